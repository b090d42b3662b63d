// The source that measures through the camera SDK.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Measurement.h"
#include "Source.h"
#include "SourceFactory.h"
#include "qvi.h"

namespace QV::PerformanceTest::QVIAPI {

class QVISrc : public IStatistics, public Source {
public:
    QVISrc();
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
    // Width, height, pixel format from the options; arms the image-consistency check.
    void setupDeviceImageFeatures();
    // Calibration mode back to "OFF" (when the check was asked for), remembered user set.
    void restoreUserSettings();

    // Prints text followed by two line ends, each flushed.
    static void printLine(const std::string& text);

    const OptionMap& options() const { return m_options; }
    const OptionMap& imageCheckOptions() const { return m_imageCheckOptions; }
    uint32_t deviceIndex() const { return m_deviceIndex; }
    uint64_t deviceHandle() const { return m_deviceHandle; }
    bool initialised() const { return m_initialised; }

protected:
    void InitIntern() override;
    void ProcessIntern(std::string& result) override;
    void FinishIntern(std::ofstream& reportFile) override;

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
    qviEnumValue m_userSetBackup{};
    OptionMap m_options;
    OptionMap m_imageCheckOptions;
    std::vector<Measurement> m_measurements;
    OptionMap m_optionFeatures;

private:
    friend std::shared_ptr<ISource> (::createSource)(const std::string&, const OptionMap&);

    void setIntFeatureFromOption(const std::string& key, const char* errorMessage);
    bool testPatternAvailable();
    void selectTestPattern(const std::string& method);
    void setupCalibration();
    void setupInfoBlock();
    int64_t readPixelFormatCode();
};

} // namespace QV::PerformanceTest::QVIAPI
