// Helpers of the report tests: time zone, scratch directories, report lines, records.
#pragma once

#include "PendingReportFile.h"
#include "performanceTestLib/Measurement.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using QV::PerformanceTest::Measurement;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Local time is UTC while an object lives, so dates in the report are fixed.
class UtcTimeZone {
public:
    UtcTimeZone() { tzset(); }
    ~UtcTimeZone()
    {
        m_tz.reset();
        tzset();
    }
    UtcTimeZone(const UtcTimeZone&) = delete;
    UtcTimeZone& operator=(const UtcTimeZone&) = delete;

private:
    std::optional<ScopedEnv> m_tz{std::in_place, "TZ", "UTC0"};
};

// The calls of pending files replaced while an object lives.
class FileCallsReplaced {
public:
    explicit FileCallsReplaced(QV::PerformanceTest::PendingReportFile::FileCalls calls)
        : m_saved(QV::PerformanceTest::PendingReportFile::replaceFileCalls(calls))
    {
    }
    ~FileCallsReplaced() { QV::PerformanceTest::PendingReportFile::replaceFileCalls(m_saved); }
    FileCallsReplaced(const FileCallsReplaced&) = delete;
    FileCallsReplaced& operator=(const FileCallsReplaced&) = delete;

private:
    QV::PerformanceTest::PendingReportFile::FileCalls m_saved;
};

// Changes the working directory while an object lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : m_saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(m_saved, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_saved;
};

// The lines of a report text without their line ends; a last line without one is kept too.
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A record with every value set to something that shows in the report.
inline Measurement makeMeasurement()
{
    Measurement m{};
    m.startTime = 1797299722;
    m.stopTime = 1797299725;
    m.duration = 3.0;
    m.lineOrFrameTime = 20.0;
    m.timeFeature = "AcquisitionLineTime";
    m.exposureTime = 10.0;
    m.gbitRate = 1.6384;
    m.imagesReceived = 150.0;
    m.stat = {0, 0, 150, 18000, 0};
    m.defectStat = {-1.0, 0, 0};
    m.imgInfo = {4096, 1024, 4096, 1, QV::Pfnc::Mono8};
    m.firstFrameStat = {0, 0, 1, 120, 0};
    m.streamParameters = {{"Number of Buffers", "5"}, {"Packet Size", "8192"}, {"Filter Driver", "0"}};
    return m;
}
