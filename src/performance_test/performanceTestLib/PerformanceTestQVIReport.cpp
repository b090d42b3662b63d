// The SDK source's last step: restore the camera, write the report, release camera and SDK.
#include "PerformanceTestQVI.h"
#include "Report.h"
#include "SystemInformation.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <map>
#include <string>

namespace QV::PerformanceTest::QVIAPI {

namespace {

// The text of the exception being handled.
std::string currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text;
    } catch (...) {
        return "Unknown Exception";
    }
}

// A report that could not be composed in full keeps what was composed, then the reason it
// ends there. Failing to write this is not reported, the reason itself is; a file that could not
// take it is removed rather than left cut short.
void writeIncompleteReport(PendingReportFile& reportFile, const std::string& composed, const std::string& reason)
{
    if (reportFile.write(composed + reportLineText("Error", reason) + '\n') || reportFile.sync()) {
        reportFile.discard();
        return;
    }
    reportFile.release();
}

// Writes the whole text into the file and puts it on the disk; the reason when it cannot.
std::string writeWhole(const PendingReportFile& file, const std::string& text)
{
    if (const std::error_code error = file.write(text)) {
        return error.message();
    }
    if (const std::error_code error = file.sync()) {
        return error.message();
    }
    return {};
}

} // namespace

// The report is written through the file that took its name at the initialisation; its path is
// opened again only to create the file anew, exclusively, when it was deleted meanwhile
// (takeReportNameAgain). The base's stream stays unused.
void QVISrc::FinishIntern(std::ofstream&)
{
    // Runs also without an open camera: the SDK answers "not found" for handle 0.
    restoreUserSettings();
    printLine("Finish Measurement, Writing Report");

    if (!m_pendingReport.pending()) {
        // The initialisation took no name: the options were not supported. The camera and the
        // SDK are released by the destructor then.
        checkErrorThrow(1, "Error opening Report File");
    }
    // The report's last section names its path: the path is settled first.
    if (const std::string failure = followReportFolder(); !failure.empty()) {
        m_pendingReport.discard();
        checkErrorThrow(1, fmt::format("Error writing Report File {}: {}", m_reportFilePath, failure));
    }
    try {
        composeReport();
    } catch (...) {
        writeIncompleteReport(m_pendingReport, m_report.str(), currentExceptionText());
        throw;
    }

    // The last line says that all went well: the console shows it only once the file holds the
    // whole report, on the disk.
    const std::string finished = reportFinishedLine();
    m_report << finished << '\n';
    const std::string failure = storeReport();
    // Until here a signal removes the file rather than leave a part of the report; a report that
    // is not whole on the disk at its name is removed too.
    if (!failure.empty()) {
        m_pendingReport.discard();
        checkErrorThrow(1, fmt::format("Error writing Report File {}: {}", m_reportFilePath, failure));
    }
    m_pendingReport.release();
    echoReportLine(finished);

    cleanup();
}

std::string QVISrc::followReportFolder()
{
    // Deleted or replaced names are storeReport's to handle.
    if (m_pendingReport.whatIsAtItsName() != PendingReportFile::AtName::thisFile ||
        m_pendingReport.isAt(m_reportFilePath)) {
        return {};
    }
    const std::string current = m_pendingReport.currentPath();
    if (current.empty()) {
        return "the report's folder was renamed or moved during the run, and no path that leads to it is known";
    }
    printWarning(
        fmt::format("The report's folder was renamed or moved during the run: the report is written to {}", current));
    m_reportFilePath = current;
    return {};
}

std::string QVISrc::storeReport()
{
    using AtName = PendingReportFile::AtName;
    // Deleted meanwhile, as when a folder is cleaned: the report takes its name again.
    if (m_pendingReport.whatIsAtItsName() == AtName::nothing) {
        if (std::string failure = takeReportNameAgain(); !failure.empty()) {
            return failure;
        }
    }
    if (std::string failure = writeWhole(m_pendingReport, m_report.str()); !failure.empty()) {
        return failure;
    }
    switch (m_pendingReport.whatIsAtItsName()) {
    case AtName::thisFile:
        break;
    case AtName::nothing:
        return "the file was deleted while the report was written";
    case AtName::otherFile:
        // Written all the same, but where no one finds it: the name now leads elsewhere.
        return m_pendingReport.deleted()
                   ? "the file was deleted while the report was pending and its name was taken by another file"
                   : "the file at that name was replaced while the report was pending";
    }
    // The report names its path: that path must lead to it.
    if (!m_pendingReport.isAt(m_reportFilePath)) {
        return "the report's folder was renamed or moved while the report was written";
    }
    return {};
}

std::string QVISrc::takeReportNameAgain()
{
    std::error_code error;
    PendingReportFile anew = PendingReportFile::create(m_reportFilePath, error);
    if (error) {
        return fmt::format("the file was deleted while the report was pending and could not be created again: {}",
                           error.message());
    }
    // The deleted file is no one's now.
    m_pendingReport.release();
    m_pendingReport = std::move(anew);
    return {};
}

void QVISrc::composeReport()
{
    writeReportHeader(m_report);
    writeStartupOptions(m_report, m_options);
    writeSystemInformation(m_report, getSystemInformation());
    writeLibraryVersion(m_report);
    writeDetectedDevices(m_report, m_discoveryList);
    if (m_deviceHandle != 0) {
        writeTestedDevice(m_report, m_deviceInfo, getDeviceVersions());
        qviEnumValue pixelFormat{};
        checkErrorThrow(qviGetFeatureEnum(m_deviceHandle, m_optionFeatures[m_keyPixelFormat].c_str(), &pixelFormat,
                                          QVI_MODULE_DEVICE),
                        "Error Getting Pixel Formats");
        writeMeasurements(m_report, m_measurements, fieldText(pixelFormat.displayText));
    }
    writeReportFileSection(m_report, m_reportFilePath);
}

std::map<std::string, std::string> QVISrc::getDeviceVersions()
{
    static const std::map<std::string, std::string> versionFeatures{
        {"DeviceSensorFileVersion", "Sensor File Version"},
        {"DevicePackageVersion", "Package Version"},
        {"DeviceFPGAVersion", "FPGA Version"},
        {"DeviceFirmwareVersion", "Firmware Version"},
    };
    std::map<std::string, std::string> versions;
    for (const auto& [feature, label] : versionFeatures) {
        char buffer[QVI_STRING_BUFFER_SIZE]{};
        uint64_t size = sizeof buffer;
        if (qviGetFeatureString(m_deviceHandle, feature.c_str(), buffer, &size, QVI_MODULE_DEVICE) != QVI_ERR_SUCCESS) {
            printWarning(fmt::format("Unable to Get {}", feature));
            versions[label] = "n.n.";
            continue;
        }
        versions[label] = fieldText(buffer);
    }
    return versions;
}

} // namespace QV::PerformanceTest::QVIAPI
