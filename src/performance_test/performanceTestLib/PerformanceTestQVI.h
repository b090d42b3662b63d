// The source that measures through the camera SDK.
#pragma once

#include "PendingReportFile.h"
#include "console/ConsoleWriter.h"
#include "performanceTestLib/ImageCheckSetup.h"
#include "performanceTestLib/Measurement.h"
#include "performanceTestLib/OptionMap.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"
#include "performanceTestLib/Source.h"
#include "performanceTestLib/Statistics.h"
#include "performanceTestLib/SweepClock.h"

#include <qvi.h>

#include <cstdint>
#include <map>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

namespace QV::PerformanceTest::QVIAPI {

class QVISrc : public IStatistics, public Source {
public:
    // The options are the SDK source's own (the factory strips the common ones); the clock times
    // each step's measurement.
    explicit QVISrc(OptionMap options = {}, SweepClock clock = {});
    ~QVISrc() override;
    QVISrc(const QVISrc&) = delete;
    QVISrc& operator=(const QVISrc&) = delete;

    // Copy of the measurement records in the order they were taken.
    std::vector<Measurement> getStatistics() override;

    // True when every option key is one this source knows; names every unknown key.
    bool validateOptions();
    // Chooses the device: "--deviceSelection" auto, a number, or manual (asks when several).
    uint32_t getDeviceIndex();
    // Closes the device (if open) and the SDK; never raises for SDK failures.
    void cleanup();

    // Remembers the selected "UserSetSelector" entry.
    void backupUserSettings();
    // Width, height, pixel format from the options; arms the image-consistency check when the
    // camera shows the requested ramp.
    void setupDeviceImageFeatures();
    // Calibration mode back to "OFF" (when the check was asked for), remembered user set.
    void restoreUserSettings();
    // Label to version text of the camera's four version features; "n.n." for one unreadable.
    std::map<std::string, std::string> getDeviceVersions();
    // Prints text followed by two line ends, each flushed.
    static void printLine(const std::string& text);

    // Sweep parameters; each field's option key is named beside it.
    struct AcquisitionParams {
        bool useFilterDriver = true; // "--use_filter_driver"
        uint32_t bufferCount = 5;    // "--ring_buffer_count"
        double startTime = 100000.0; // "--start_line_time", us
        double stopTime = 200000.0;  // "--stop_line_time", us, inclusive
        double stepWidth = 50000.0;  // "--line_time_step_width", us, above 0
        double testDuration = 2.0;   // "--single_test_duration", whole seconds, not negative
    };
    // Reads the sweep parameters from the options; raises for an unreadable value, a step
    // width of 0 or below and a negative duration.
    AcquisitionParams getAcquisitionParams() const;
    // The exposure read back after it was set to its minimum. A camera that keeps a longer one
    // would measure every step with it, so it is refused ("Unable to Set Minimum Exposure Time").
    static double acceptMinimumExposure(double exposure, double minimum,
                                        std::source_location location = std::source_location::current());
    // Exposure to its minimum, then the proposed time (raised to the exposure when smaller)
    // through the first timing feature the camera has; lineOrFrameTime as read back.
    void setupDeviceAcquisitionFeatures(double& time, double& lineOrFrameTime, double& exposureTime,
                                        std::string& usedFeature);

protected:
    void InitIntern() override;
    void ProcessIntern(std::string& result) override;
    void FinishIntern(std::ofstream& reportFile) override;
    // The report's lines up to the file section, composed in m_report and echoed.
    void composeReport();
    // A report whose folder was renamed or moved during the run goes where the folder is now:
    // m_reportFilePath becomes that path. The reason when the report cannot be found by a path.
    std::string followReportFolder();
    // Writes the composed report to its file and puts it on the disk; the reason when it cannot.
    std::string storeReport();
    // A file created anew at the report's name, whose first file was deleted while pending; the
    // reason when it cannot be.
    std::string takeReportNameAgain();

    // The option vocabulary; every lookup in the option maps uses these keys.
    const std::string m_keyDeviceSelection{"--deviceSelection"};
    const std::string m_keyUseFilterDriver{"--use_filter_driver"};
    const std::string m_keyRingBufferCount{"--ring_buffer_count"};
    const std::string m_keyStartLineTime{"--start_line_time"};
    const std::string m_keyStopLineTime{"--stop_line_time"};
    const std::string m_keyLineTimeStepWidth{"--line_time_step_width"};
    const std::string m_keySingleTestDuration{"--single_test_duration"};
    const std::string m_keyHeight{"--height"};
    const std::string m_keyWidth{"--width"};
    const std::string m_keyPixelFormat{"--pixelFormat"};
    const std::string m_keyCheckImageConsistency{"--checkImageConsistency"};
    const std::string m_keyCheckImageConsistencyOption{"--checkImageConsistencyOption"};
    const std::string m_keyReportFileDir{"--reportFileDir"};

    OptionMap m_optionDescriptions;
    qviDeviceList m_discoveryList{};
    uint32_t m_deviceIndex = UINT32_MAX;
    qviDeviceInfo m_deviceInfo{};
    uint64_t m_deviceHandle = 0;
    std::stringstream m_report;
    // The report file from the moment its name is taken until it holds the whole report, or as
    // much of it as could be composed.
    PendingReportFile m_pendingReport;
    qviEnumValue m_userSetBackup{};
    OptionMap m_options;
    // The image check handed to every measurement: its method and mode are read from the options
    // once in InitIntern, and it is armed there when the camera shows the method's ramp.
    ImageCheckSetup m_imageCheckOptions;
    std::vector<Measurement> m_measurements;
    OptionMap m_optionFeatures;
    SweepClock m_clock;

private:
    void setIntFeatureFromOption(const std::string& key, const char* errorMessage);
    bool testPatternAvailable();
    // Puts the camera on the requested ramp; false (and said) when its test pattern offers none such.
    bool selectTestPattern(const std::string& method);
    void setupCalibration();
    void setupInfoBlock();
    void requirePixelFormat();
    // The option keys this source does not know, in key order.
    std::vector<std::string> unsupportedOptions() const;
    // The image check the options ask for, not yet armed; refuses a "--checkImageConsistency"
    // value other than "None" and the two ramps.
    ImageCheckSetup readImageCheckSetup() const;
    // Raises when the armed image check has an option text it does not know: every image would
    // fail its check and no corruption could be found.
    void validateImageCheckOption() const;
    // Takes the report's name (m_reportFilePath) at once; raises when the file cannot be created.
    void reserveReportFile();

    // One step of the sweep at the proposed time; false when the operator ends the sweep.
    bool measureStep(const AcquisitionParams& params, int stepNumber, double& time, double& previousTime,
                     Console::ConsoleWriter& console, std::source_location location = std::source_location::current());
};

} // namespace QV::PerformanceTest::QVIAPI
