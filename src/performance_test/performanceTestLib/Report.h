// The SDK source's CSV report: file name, line writers and the report sections.
//
// Every line is a list of cells, each followed by a tab, then one line end. Each line is also
// echoed to standard output, followed there by an empty line.
#pragma once

#include "PendingReportFile.h"
#include "performanceTestLib/Measurement.h"
#include "text/FixedText.h"

#include <qvi.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace QV::PerformanceTest {

struct SystemInformation;

// First cell of every section title line: "#############".
extern const std::string reportSectionMarker;

// The C library's ctime text of t in local time, without its line end,
// e.g. "Sat Dec  5 09:03:07 2026".
std::string dateText(std::time_t t);

// The file-name stamp of t: the date text with every blank replaced by "_" and every ":" by ".".
std::string makeReportTimeStamp(std::time_t t);

// A report file created for its caller, or the name that could not be taken and why.
struct ReportFileName {
    std::string path;
    std::error_code error;
    // The folder the report goes to; named when no free name is found there.
    std::string folder;
    // The file, pending until it holds its report; not pending when error is set.
    PendingReportFile file;
};

// "<dir>/QVI_Performance_Report_<stamp>.csv" with the stamp of now. A non-empty directory is
// created with its missing parents; an empty one means the working directory. File-system
// errors leave as std::filesystem::filesystem_error.
// The name is taken by creating the empty file exclusively; when a report of that name exists
// already, "_2", "_3", ... is put before ".csv", so no report ever replaces another. When every
// such name is taken, error is std::errc::file_exists and path names the first of them. When the
// file cannot be created for another reason (a read-only folder, a path too long), error says
// why and path names the file that was tried.
ReportFileName takeReportFileName(const std::string& reportFileDir, std::time_t now = std::time(nullptr));

// The path of takeReportFileName alone: its file stays, empty; a file that could not be created
// is found out when the report is opened. The SDK source takes the name with takeReportFileName
// instead, and keeps the file it created, so no other file can take the name meanwhile.
std::string makeReportFilePath(const std::string& reportFileDir, std::time_t now = std::time(nullptr));

// One line of cells as the report holds it, without its line end: each cell followed by a tab.
template <typename... Cells>
std::string reportLineText(const Cells&... cells)
{
    std::ostringstream line;
    ((line << cells << '\t'), ...);
    return line.str();
}

// The console echo of a report line: the line, then an empty line.
void echoReportLine(const std::string& lineText);

// Writes one line of cells: each cell and a tab to the report and to standard output, then one
// line end to the report and two to standard output.
template <typename... Cells>
void writeReportCells(std::ostream& report, const Cells&... cells)
{
    const std::string line = reportLineText(cells...);
    report << line << '\n' << std::flush;
    echoReportLine(line);
}

// The line writers.
void writeReportLine(std::ostream& report, const char* text);
void writeReportLine(std::ostream& report, const char* label, const char* value);
void writeReportLine(std::ostream& report, const char* label1, uint32_t value1, const char* label2, uint32_t value2,
                     const char* label3, uint32_t value3, const char* label4, const std::string& value4);
void writeReportLine(std::ostream& report, const char* label1, unsigned long value1, const char* label2,
                     unsigned long value2, const char* label3, unsigned long value3, const char* label4,
                     unsigned long value4);
void writeReportLine(std::ostream& report, const char* label, int64_t value);
void writeReportLine(std::ostream& report, const std::string& name, const std::string& value);
void writeReportLine(std::ostream& report, const std::string& line);

// The SDK and platform calls the sections read through; tests hand in their own.
using LibraryVersionReader = std::function<qviErr(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)>;
using DeviceInfoReader = std::function<qviErr(uint32_t, qviDeviceInfo*)>;
// Fills the four numbers of a file's version; leaves them untouched on failure.
using FileVersionReader = std::function<void(const wchar_t*, uint32_t&, uint32_t&, uint32_t&, uint32_t&)>;

LibraryVersionReader sdkLibraryVersionReader();
DeviceInfoReader sdkDeviceInfoReader();
FileVersionReader platformFileVersionReader();

// The sections, in the order of the report.
void writeReportHeader(std::ostream& report, std::time_t now = std::time(nullptr));
void writeStartupOptions(std::ostream& report, const std::map<std::string, std::string>& options);
void writeSystemInformation(std::ostream& report, const SystemInformation& info, std::time_t now = std::time(nullptr),
                            const FileVersionReader& readFileVersion = platformFileVersionReader());
void writeLibraryVersion(std::ostream& report, const LibraryVersionReader& readVersion = sdkLibraryVersionReader());
void writeDetectedDevices(std::ostream& report, const qviDeviceList& discoveryList,
                          const DeviceInfoReader& readDeviceInfo = sdkDeviceInfoReader());
void writeTestedDevice(std::ostream& report, const qviDeviceInfo& deviceInfo,
                       const std::map<std::string, std::string>& versions);
void writeMeasurements(std::ostream& report, const std::vector<Measurement>& measurements,
                       const std::string& pixelFormat);
void writeFrameProperties(std::ostream& report, const qviImageInfo& info, const std::string& pixelFormat);
void writeReportFooter(std::ostream& report, const std::string& reportFilePath);
// The footer in two parts: the lines naming the report file, and its last line, which says
// that the measurement finished successfully.
void writeReportFileSection(std::ostream& report, const std::string& reportFilePath);
std::string reportFinishedLine();

// Names of the measurement table's columns; each column is as wide as its name.
const std::vector<std::string>& measurementTableColumns();

// The table cell text of one record: one formatted value per column.
std::vector<std::string> measurementTableValues(const Measurement& measurement);

// One table line: every value padded with blanks to its column's width and followed by a tab.
// Throws the C string "Report Table Inconsistent" when the number of values is not the number
// of columns.
std::string formatMeasurementTableRow(const std::vector<std::string>& values);

} // namespace QV::PerformanceTest
