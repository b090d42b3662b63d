/*
 * Builds the CSV performance report line by line and takes the file name it is stored under. The
 * section writers compose their text and pass it on, directly or through the writeReportLine
 * overloads, to the writeReportCells template, so a line has the same form in the report stream
 * and on the console. dateText supplies both the dates inside the report and, through
 * makeReportTimeStamp, the stamp in the file name. The measurement table rests on two lists that
 * must stay in step: the column names, which also give the widths, and the values of one record.
 */
#include "Report.h"
// Generated at build time: the revision of the tree the program is built from.
#include "SourceRevision.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace QV::PerformanceTest {

// A const at namespace scope is normally private to its source file; the extern declaration in
// Report.h is what lets other files link to this one.
const std::string reportSectionMarker = "#############";

namespace {

// Shared by writeReportFooter and reportFinishedLine, so the closing line reads the same whichever
// of them produces it.
constexpr const char* finishedTitle = "Performance Measurement Successfully Finished";

// The line is not quite empty: it holds one empty cell, so the report gets a tab before the line
// end.
void writeBlankLine(std::ostream& report)
{
    writeReportLine(report, "");
}

void writeSectionTitle(std::ostream& report, const char* title)
{
    writeReportCells(report, reportSectionMarker, title);
}

// Name, producer, producer path and package flag of a device record.
void writeDeviceDescription(std::ostream& report, const qviDeviceInfo& info)
{
    // The text returned by fieldText is a temporary that lives until the call ends, which is long
    // enough for its c_str() to be written.
    writeReportLine(report, "Name", fieldText(info.name).c_str());
    writeReportLine(report, "TL Name", fieldText(info.tlName).c_str());
    writeReportLine(report, "Full Path", fieldText(info.producerPath).c_str());
    writeReportLine(report, "Consistent Camera Software Package", static_cast<int64_t>(info.consistentSoftwarePackage));
}

} // namespace

std::string dateText(std::time_t t)
{
    // Formatted here rather than with ctime or strftime: ctime is not thread-safe and
    // strftime's names follow the locale, while the report always uses the English ones.
    static constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    // localtime_r returns null when the year does not fit into the tm structure; local would then
    // hold nothing worth formatting.
    if (localtime_r(&t, &local) == nullptr) {
        throw std::runtime_error("Time not representable as local time");
    }
    // The day is padded with a blank and the clock fields with zeros, so the text keeps its width:
    // day 5 at 9:03:07 gives "Dec  5 09:03:07". tm_year counts from 1900, and adding it as long
    // long keeps the sum from overflowing an int.
    return fmt::format("{} {} {:2} {:02}:{:02}:{:02} {}", weekdays.at(local.tm_wday), months.at(local.tm_mon),
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900LL);
}

// Works on the finished date text character by character, so the two blanks before a one-digit day
// become two underscores: "Sat Dec  5 09:03:07 2026" turns into "Sat_Dec__5_09.03.07_2026".
std::string makeReportTimeStamp(std::time_t t)
{
    std::string stamp = dateText(t);
    for (char& c : stamp) {
        if (c == ' ') {
            c = '_';
        } else if (c == ':') {
            c = '.';
        }
    }
    return stamp;
}

namespace {

// Bounds the search in takeReportFileName, so a folder full of equal stamps ends in an error
// instead of an endless loop.
constexpr unsigned maxReportNameSuffix = 9999;

} // namespace

ReportFileName takeReportFileName(const std::string& reportFileDir, std::time_t now)
{
    std::string directory = std::filesystem::current_path().string();
    if (!reportFileDir.empty()) {
        if (!std::filesystem::exists(reportFileDir)) {
            std::filesystem::create_directories(reportFileDir);
        }
        directory = reportFileDir;
    }
    const std::string stem = fmt::format("{}/QVI_Performance_Report_{}", directory, makeReportTimeStamp(now));
    const std::string path = stem + ".csv";
    // Reports started within the same second share the stamp; a later one never replaces an
    // earlier one but takes the next free "_<n>".
    for (unsigned suffix = 1; suffix <= maxReportNameSuffix; ++suffix) {
        // Suffix 1 stands for the plain name, so the names tried are "<stem>.csv", "<stem>_2.csv",
        // "<stem>_3.csv" and so on up to "_9999".
        std::string candidate = suffix == 1 ? path : fmt::format("{}_{}.csv", stem, suffix);
        std::error_code error;
        PendingReportFile file = PendingReportFile::create(candidate, error);
        // Only a name already in use leads to another try. Success and every other error both
        // leave here, the caller telling them apart by error; a different suffix would not help
        // against, say, a read-only folder.
        if (error != std::errc::file_exists) {
            return {std::move(candidate), error, directory, std::move(file)};
        }
    }
    // No file was created on this way out, so the file member is a default one and path is the
    // name without a suffix.
    return {path, std::make_error_code(std::errc::file_exists), directory, {}};
}

std::string makeReportFilePath(const std::string& reportFileDir, std::time_t now)
{
    return takeReportFileName(reportFileDir, now).path;
}

void echoReportLine(const std::string& lineText)
{
    // The first line end closes the line and the second makes the empty one; the flush shows
    // progress at once during a long measurement.
    std::cout << lineText << "\n\n" << std::flush;
}

void writeReportLine(std::ostream& report, const char* text)
{
    writeReportCells(report, text);
}

void writeReportLine(std::ostream& report, const char* label, const char* value)
{
    writeReportCells(report, label, value);
}

void writeReportLine(std::ostream& report, const char* label1, uint32_t value1, const char* label2, uint32_t value2,
                     const char* label3, uint32_t value3, const char* label4, const std::string& value4)
{
    writeReportCells(report, label1, value1, label2, value2, label3, value3, label4, value4);
}

void writeReportLine(std::ostream& report, const char* label1, unsigned long value1, const char* label2,
                     unsigned long value2, const char* label3, unsigned long value3, const char* label4,
                     unsigned long value4)
{
    writeReportCells(report, label1, value1, label2, value2, label3, value3, label4, value4);
}

void writeReportLine(std::ostream& report, const char* label, int64_t value)
{
    writeReportCells(report, label, value);
}

void writeReportLine(std::ostream& report, const std::string& name, const std::string& value)
{
    writeReportCells(report, name, value);
}

void writeReportLine(std::ostream& report, const std::string& line)
{
    writeReportCells(report, line);
}

LibraryVersionReader sdkLibraryVersionReader()
{
    return qviGetLibraryVersion;
}

DeviceInfoReader sdkDeviceInfoReader()
{
    return qviGetDeviceInfo;
}

void writeReportHeader(std::ostream& report, std::time_t now)
{
    writeReportCells(report, reportSectionMarker, "Quarvel Performance Measurement Report V 2.0", dateText(now));
    writeBlankLine(report);
    writeReportLine(report, "Version Info", fmt::format("Detailed Hash Info: {}", PTT_SOURCE_REVISION).c_str());
    writeBlankLine(report);
}

void writeStartupOptions(std::ostream& report, const std::map<std::string, std::string>& options)
{
    writeReportLine(report, "Startup Options");
    std::string line;
    // A map iterates in key order, so the options appear sorted by key, not in the order they were
    // given. Each pair brings its own leading blank: a=1 and b=2 give " a 1 b 2". Without options
    // the line is just an empty cell.
    for (const auto& [key, value] : options) {
        line += " " + key + " " + value;
    }
    writeReportLine(report, line);
}

void writeLibraryVersion(std::ostream& report, const LibraryVersionReader& readVersion)
{
    // Zeros stand when the SDK does not answer.
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t build = 0;
    uint32_t revision = 0;
    readVersion(&major, &minor, &patch, &build, &revision);
    writeReportLine(report, "QVI Version", fmt::format("{}.{}.{}.{}.{}", major, minor, patch, build, revision).c_str());
}

// Takes only the number of devices from discoveryList; the details are fetched through
// readDeviceInfo by index, from 0 to count - 1.
void writeDetectedDevices(std::ostream& report, const qviDeviceList& discoveryList,
                          const DeviceInfoReader& readDeviceInfo)
{
    if (discoveryList.count == 0) {
        writeReportLine(report, "No Device Detected");
        return;
    }
    writeReportCells(report, "Number of Detected Devices", discoveryList.count);
    for (uint32_t i = 0; i < discoveryList.count; ++i) {
        // A fresh zeroed record per device keeps fields of the previous one from showing up under
        // this index.
        qviDeviceInfo info{};
        if (readDeviceInfo(i, &info) != QVI_ERR_SUCCESS) {
            writeReportCells(report, "Error Reading Device Info", i);
            // One unreadable device costs only its own entry; the devices after it are still
            // listed.
            continue;
        }
        writeBlankLine(report);
        writeReportCells(report, reportSectionMarker, "Availabe Device, Index", i);
        writeBlankLine(report);
        writeDeviceDescription(report, info);
    }
}

void writeTestedDevice(std::ostream& report, const qviDeviceInfo& deviceInfo,
                       const std::map<std::string, std::string>& versions)
{
    writeBlankLine(report);
    writeSectionTitle(report, "Tested Device");
    writeBlankLine(report);
    writeDeviceDescription(report, deviceInfo);
    // The versions follow the device lines in the key order of the map.
    for (const auto& [label, version] : versions) {
        writeReportLine(report, label, version);
    }
}

void writeFrameProperties(std::ostream& report, const qviImageInfo& info, const std::string& pixelFormat)
{
    writeBlankLine(report);
    writeSectionTitle(report, "Frame Properties");
    writeBlankLine(report);
    writeReportLine(report, "Width", info.width, "Height", info.height, "Channels", info.channels, "Pixel Format",
                    pixelFormat);
}

// The order here must match measurementTableValues, since names and values are paired by position
// alone. The list is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const std::vector<std::string>& measurementTableColumns()
{
    static const std::vector<std::string> columns{"Duration [s]",
                                                  "Line/Frame Time [us]",
                                                  "Acquired",
                                                  "Dropped",
                                                  "Underrun",
                                                  "Corrupted (N/Min/Max)",
                                                  "Packets OK",
                                                  "Packets Error",
                                                  "First Frame Packets Error",
                                                  "GBit/s"};
    return columns;
}

// A new column needs an entry here and one at the same position in measurementTableColumns; if the
// counts differ, formatMeasurementTableRow throws. The three defect numbers share one cell, for
// example "3/1/7" for three defective frames with one to seven defects each.
std::vector<std::string> measurementTableValues(const Measurement& m)
{
    return {fmt::format("{:4.2f}", m.duration),
            fmt::format("{:4.2f}", m.lineOrFrameTime),
            fmt::format("{}", m.imagesReceived),
            fmt::format("{}", m.stat.framesDropped),
            fmt::format("{}", m.stat.framesUnderrun),
            fmt::format("{}/{}/{}", m.defectStat.defectFrameCount, m.defectStat.minNofDefectsPerFrame,
                        m.defectStat.maxNofDefectsPerFrame),
            fmt::format("{}", m.stat.networkPacketsOK),
            fmt::format("{}", m.stat.networkPacketsError),
            fmt::format("{}", m.firstFrameStat.networkPacketsError),
            fmt::format("{:4.2f}", m.gbitRate)};
}

std::string formatMeasurementTableRow(const std::vector<std::string>& values)
{
    const auto& columns = measurementTableColumns();
    if (values.size() != columns.size()) {
        // This throws a const char*, which a handler for std::exception does not catch.
        throw "Report Table Inconsistent";
    }
    std::string row;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The inner braces take the width from the second argument: "12" under "Acquired" is
        // filled up with six blanks to eight characters. A value longer than its column name is
        // not cut and pushes the rest of the row to the right.
        row += fmt::format("{:<{}}\t", values[i], columns[i].size());
    }
    return row;
}

void writeMeasurements(std::ostream& report, const std::vector<Measurement>& measurements,
                       const std::string& pixelFormat)
{
    if (measurements.empty()) {
        writeReportLine(report, "No Measurements Available");
        return;
    }
    // Frame properties, exposure time, stream parameters and start time are printed once, from the
    // first record, and stand for the whole series; the table rows below come from each record.
    const Measurement& first = measurements.front();
    writeFrameProperties(report, first.imgInfo, pixelFormat);
    writeReportLine(report, fmt::format("Exposure Time: {:7.1f} [us]", first.exposureTime));
    writeReportLine(report, "Stream Parameter Set");
    for (const auto& [key, value] : first.streamParameters) {
        writeReportLine(report, key, value);
    }
    writeReportLine(report, "Used Feature for Time Setup: ", first.timeFeature.c_str());
    writeBlankLine(report);
    writeReportCells(report, reportSectionMarker, "Measurements", "Started",
                     dateText(static_cast<std::time_t>(first.startTime)));
    writeBlankLine(report);

    std::string header;
    for (const auto& column : measurementTableColumns()) {
        // The names need no padding because they define the widths. writeReportLine adds its own
        // tab, so the header ends in two tabs, just as the rows do.
        header += column + "\t";
    }
    writeReportLine(report, header);
    for (const auto& m : measurements) {
        writeReportLine(report, formatMeasurementTableRow(measurementTableValues(m)));
    }
}

void writeReportFileSection(std::ostream& report, const std::string& reportFilePath)
{
    writeBlankLine(report);
    writeSectionTitle(report, "Performance Report File");
    writeBlankLine(report);
    writeReportLine(report, reportFilePath);
    writeBlankLine(report);
}

// Only returns the text, without a line end, and writes nothing to the report or the console; that
// is left to the caller.
std::string reportFinishedLine()
{
    return reportLineText(reportSectionMarker, finishedTitle);
}

// The success line goes last, after the section naming the report file, so a report that ends with
// it is complete.
void writeReportFooter(std::ostream& report, const std::string& reportFilePath)
{
    writeReportFileSection(report, reportFilePath);
    writeSectionTitle(report, finishedTitle);
}

} // namespace QV::PerformanceTest
