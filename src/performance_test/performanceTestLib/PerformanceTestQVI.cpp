/*
 * Prepares a camera for a measurement through the QVI SDK and closes it again. InitIntern settles
 * everything that needs no camera first, namely the option keys, the image check and the report
 * file; then it starts the SDK, discovers and opens a device, notes its user set and applies the
 * image features. Options stay text in m_options until the step that needs them reads them. A
 * failed step leaves through checkErrorThrow, and the destructor then closes the device and
 * discards a report file that is still pending.
 */
#include "PerformanceTestQVI.h"

#include "Report.h"
#include "performanceTestLib/ImageConsistency.h"
#include "text/FixedText.h"
#include "text/IntegerText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace QV::PerformanceTest::QVIAPI {

namespace {

// The module argument of the feature calls below, which all address the camera itself.
constexpr int32_t deviceModule = QVI_MODULE_DEVICE;

// The constant arguments of the SDK's start, discovery and device open, named after the SDK's
// parameters; what each value selects is the SDK's own.
// qviInit: the SDK interface version this source asks for, no start flags, the reserved 0.
constexpr uint32_t sdkInterfaceVersion = 8;
constexpr uint32_t sdkStartFlags = 0;
constexpr uint32_t sdkStartReserved = 0;
// qviDiscoverDevices: no interface filter, time-out argument 0, the list discovered afresh.
constexpr uint32_t discoveryInterfaceFilter = 0;
constexpr uint32_t discoveryTimeoutMs = 0;
constexpr bool discoveryRefresh = true;
// qviOpenDevice: the time-out of the open in milliseconds, then the access mode asked for.
constexpr uint32_t deviceOpenTimeoutMs = 200;
constexpr uint32_t deviceAccessMode = 2;

// NOT_FOUND means the camera lacks an optional feature, which is not a failure here.
int32_t toleratingNotFound(qviErr status)
{
    return status == QVI_ERR_NOT_FOUND ? 0 : status;
}

// One wording for both ways a reservation can fail: the folder's exception and the error returned
// with the name.
std::string reportFileError(const std::string& path, const std::error_code& reason)
{
    return fmt::format("Error opening Report File {}: {}", path, reason.message());
}

} // namespace

// The descriptions are also the list of accepted keys: a key without an entry here is refused by
// validateOptions. The feature map is read with at(), which throws for a missing key, so an option
// applied through setIntFeatureFromOption needs an entry in both maps.
QVISrc::QVISrc(OptionMap options, SweepClock clock)
    : m_optionDescriptions{
          {m_keyDeviceSelection, "(QVI) auto or manual"},
          {m_keyHeight, "(QVI) Height in pixel"},
          {m_keyWidth, "(QVI) Width in pixel"},
          {m_keyPixelFormat, "(QVI) GeniCam SFNC Pixel Format"},
          {m_keyUseFilterDriver, "(QVI) 1 for on or 0 for off, default off"},
          {m_keyRingBufferCount, "(QVI) Number of used frame buffers"},
          {m_keyStartLineTime, "(QVI) Line time to start with in us."},
          {m_keyStopLineTime, "(QVI) When this line time is reached, the test will be stopped."},
          {m_keyLineTimeStepWidth, "(QVI) Number of microseconds to increase from one test run to the next"},
          {m_keySingleTestDuration, "(QVI) Duration in seconds for a single integration time"},
          {m_keyCheckImageConsistency,
           "(QVI) Method for checking error proune images (None, GreyHorizontalRamp or GreyHorizontalRampMoving)"},
          {m_keyCheckImageConsistencyOption,
           "(QVI) Option for checking error proune images (STSISDComplete or STSISD)"},
          {m_keyReportFileDir, "(QVI) Option for setting directory of written report file"},
      },
      m_options(std::move(options)),
      m_optionFeatures{
          {m_keyHeight, "Height"},
          {m_keyWidth, "Width"},
          {m_keyPixelFormat, "PixelFormat"},
      },
      m_clock(std::move(clock))
{
}

// Also runs after an Init that failed early: a device handle of 0 skips the device close, and
// discard returns at once when no file is pending.
QVISrc::~QVISrc()
{
    cleanup();
    // A run that ended before its report leaves no empty report behind.
    m_pendingReport.discard();
}

std::vector<Measurement> QVISrc::getStatistics()
{
    return m_measurements;
}

void QVISrc::printLine(const std::string& text)
{
    // The second std::endl leaves an empty line after each message; the flush shows it before a
    // slow SDK call or a question.
    std::cout << text << std::endl << std::endl;
}

// Only keys are compared; a bad value is found later, by the step that reads the option. The
// result is empty when every key is known.
std::vector<std::string> QVISrc::unsupportedOptions() const
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_options) {
        if (!m_optionDescriptions.contains(key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

bool QVISrc::validateOptions()
{
    const std::vector<std::string> keys = unsupportedOptions();
    for (const std::string& key : keys) {
        printLine(fmt::format("Unsupported option: {}", key));
    }
    if (!keys.empty()) {
        printLine("Please use --help, or consult documentation");
    }
    return keys.empty();
}

void QVISrc::InitIntern()
{
    if (!validateOptions()) {
        printLine("Unsupported options: Please Use --help!");
        // A refusal is Init's failure: a run that went on without a device would fail later at its
        // report, and that would read as the cause.
        const std::vector<std::string> keys = unsupportedOptions();
        checkErrorThrow(1, fmt::format("Unsupported option{}: {}", keys.size() > 1 ? "s" : "", fmt::join(keys, ", ")));
    }
    printLine("Initialise Measurement");
    printLine(fmt::format("Arguments: {}", formatOptions(m_options)));
    // Read before the report file is created and the SDK started, so a misspelt check method fails
    // without having touched either.
    m_imageCheckOptions = readImageCheckSetup();
    reserveReportFile();

    checkErrorThrow(qviInit(sdkInterfaceVersion, sdkStartFlags, sdkStartReserved), "Error Initialising QVI");
    checkErrorThrow(qviDiscoverDevices(&m_discoveryList, QVI_MAX_DEVICES, discoveryInterfaceFilter, discoveryTimeoutMs,
                                       discoveryRefresh),
                    "Error Discovering Devices");
    // No camera is not an error at this point: Init returns normally, with the report file
    // reserved and no device opened.
    if (m_discoveryList.count == 0) {
        return;
    }
    // The index may lie beyond the list when it was given as an option; the status of
    // qviGetDeviceInfo then decides whether Init goes on.
    m_deviceIndex = getDeviceIndex();
    checkErrorThrow(qviGetDeviceInfo(m_deviceIndex, &m_deviceInfo), "Error Getting Device Info");
    checkErrorThrow(
        qviOpenDevice(&m_deviceInfo, m_deviceInfo.address, &m_deviceHandle, deviceOpenTimeoutMs, deviceAccessMode),
        "Error Opening Device");
    // The selected user set is read before any feature is changed, so that restoreUserSettings can
    // select the same one again.
    backupUserSettings();
    setupDeviceImageFeatures();
}

// Options that are absent keep the defaults of ImageCheckSetup. The check is not armed here: that
// happens at the end of setupDeviceImageFeatures, once the camera has accepted its settings.
ImageCheckSetup QVISrc::readImageCheckSetup() const
{
    ImageCheckSetup setup;
    if (const auto method = m_options.find(m_keyCheckImageConsistency); method != m_options.end()) {
        const std::optional<CheckMethod> parsed = parseCheckMethod(method->second);
        // A misspelt method would measure with the check off, and a run without the check passes.
        if (!parsed) {
            checkErrorThrow(1, fmt::format("Error Invalid Image Consistency Check Method \"{}\"", method->second));
        }
        setup.method = *parsed;
    }
    if (const auto option = m_options.find(m_keyCheckImageConsistencyOption); option != m_options.end()) {
        // Unlike the method, the option's parsed value is taken without a test for an unreadable
        // one.
        setup.mode = parseCheckOption(option->second);
    }
    return setup;
}

void QVISrc::reserveReportFile()
{
    const auto reportFileDir = m_options.find(m_keyReportFileDir);
    ReportFileName name;
    try {
        // Failures arrive in two ways: a folder problem as an exception, a problem with the file
        // itself in name.error. Without the directory option an empty folder name is passed.
        name = takeReportFileName(reportFileDir != m_options.end() ? reportFileDir->second : "");
    } catch (const std::filesystem::filesystem_error& e) {
        // The report folder cannot be made or looked at.
        checkErrorThrow(1, reportFileError(e.path1().string(), e.code()));
    }
    // Found out now, not after a sweep whose report could never be written.
    if (name.error == std::errc::file_exists) {
        checkErrorThrow(1, fmt::format("Error opening Report File {}: no free report file name in {}, it and the "
                                       "names numbered after it are taken",
                                       name.path, name.folder));
    }
    if (name.error) {
        checkErrorThrow(1, reportFileError(name.path, name.error));
    }
    // Ownership of the created file passes to m_pendingReport, so from here on the destructor
    // removes it if no report was finished. Only the file is moved out of name; its path is still
    // valid for the next line.
    m_pendingReport = std::move(name.file);
    m_reportFilePath = name.path;
}

uint32_t QVISrc::getDeviceIndex()
{
    const uint32_t deviceCount = m_discoveryList.count;
    uint32_t index = 0;
    const auto selection = m_options.find(m_keyDeviceSelection);
    // A missing option counts as "manual". "auto" skips both branches below and keeps index 0; any
    // other text is read as a device number.
    const bool manual = selection == m_options.end() || selection->second == "manual";

    if (manual) {
        // A single camera is taken without a question.
        if (deviceCount > 1) {
            for (uint32_t i = 0; i < deviceCount; ++i) {
                qviDeviceInfo info{};
                checkErrorThrow(qviGetDeviceInfo(i, &info), "Error Getting Device Info");
                printLine(fmt::format("Device {} {} {}, Producer {}", i, fieldText(info.name),
                                      fieldText(info.identifier), fieldText(info.tlName)));
                printLine(fmt::format("Full GenTL Path {}", fieldText(info.producerPath)));
            }
            std::cout << "Enter Device:" << std::flush;
            // At end of input no word arrives; the default is taken and nothing waits again.
            std::string word;
            std::cin >> word;
            const auto number = parseInt32(word);
            if (!number) {
                printLine("Wrong input mode. Default is used.");
            } else {
                // A number past the end selects the last device: 7 with three devices becomes 2.
                // The subtraction cannot wrap, because this branch runs only with more than one
                // device.
                index = std::min(static_cast<uint32_t>(*number), deviceCount - 1);
            }
        }
    } else if (selection->second != "auto") {
        const auto number = parseInt32(selection->second);
        if (!number) {
            printLine("Wrong input index. Default is used.");
        } else {
            // Not limited to the list, unlike the typed number: with two devices "5" stays 5.
            index = static_cast<uint32_t>(*number);
        }
    }

    // An index outside the list has no device to show; it is returned without a message and left
    // to the caller's own query.
    if (index < deviceCount) {
        qviDeviceInfo info{};
        checkErrorThrow(qviGetDeviceInfo(index, &info), "Error Getting Device Info");
        printLine(fmt::format("Used Device: {} {} {}", index, fieldText(info.name), fieldText(info.identifier)));
    }
    return index;
}

// The device is closed before the SDK, and the handle is set to 0 so that a second call does not
// close it again. The status goes to checkError, not checkErrorThrow, since the destructor comes
// through here and an exception leaving a destructor ends the program.
void QVISrc::cleanup()
{
    if (m_deviceHandle != 0) {
        checkError(qviCloseDevice(m_deviceHandle), "Error Closing Device during Cleanup");
        m_deviceHandle = 0;
    }
    qviClose();
}

// A camera without UserSetSelector passes this step. The display text is only for the operator;
// restoreUserSettings uses the entry name from the same structure.
void QVISrc::backupUserSettings()
{
    const std::string feature = "UserSetSelector";
    checkErrorThrow(
        toleratingNotFound(qviGetFeatureEnum(m_deviceHandle, feature.c_str(), &m_userSetBackup, deviceModule)),
        fmt::format("Error Get : {}", feature));
    printLine(fmt::format("Backup current choosen camera settings:{}", fieldText(m_userSetBackup.displayText)));
}

void QVISrc::restoreUserSettings()
{
    // Depends on the option being given, not on the check being armed, so the mode is also set to
    // OFF after the method None or after a check that the camera could not support.
    if (m_options.contains(m_keyCheckImageConsistency)) {
        // A failure here goes to checkError, while the user set below uses checkErrorThrow; a
        // camera that lacks either feature is accepted in both places.
        checkError(toleratingNotFound(qviSetFeatureEnum(m_deviceHandle, "ImageCalibrationMode", "OFF", deviceModule)),
                   "Image consistency check: Cannot switch image calibration mode back to OFF");
        printLine("Image Consistency Check: Reset Image Calibration Mode to OFF");
    }
    printLine("Restore previously choosen camera settings");
    const std::string feature = "UserSetSelector";
    const std::string entry = fieldText(m_userSetBackup.entryName);
    checkErrorThrow(toleratingNotFound(qviSetFeatureEnum(m_deviceHandle, feature.c_str(), entry.c_str(), deviceModule)),
                    fmt::format("Error Set : {}", feature));
}

// Without the option the camera keeps its present value. The key must be one of those in
// m_optionFeatures, and the value must fit a 32-bit integer.
void QVISrc::setIntFeatureFromOption(const std::string& key, const char* errorMessage)
{
    const auto option = m_options.find(key);
    if (option == m_options.end()) {
        return;
    }
    // The code printed is 1 whether the value is unreadable or the camera refuses it.
    const auto value = parseInt32(option->second);
    if (!value) {
        checkErrorThrow(1, errorMessage);
    }
    const std::string& feature = m_optionFeatures.at(key);
    if (qviSetFeatureInt(m_deviceHandle, feature.c_str(), *value, deviceModule) != QVI_ERR_SUCCESS) {
        checkErrorThrow(1, errorMessage);
    }
}

// Tells a camera without the feature, which only turns the check off, from one that fails to
// answer, which ends Init. The parameter's content is not needed, just the status.
bool QVISrc::testPatternAvailable()
{
    qviFeatureParameter parameter{};
    const qviErr status = qviGetFeatureParameter(m_deviceHandle, "TestPattern", &parameter, deviceModule);
    if (status == QVI_ERR_NOT_FOUND) {
        printLine("Image consistency check cannot be used, test pattern not available");
        return false;
    }
    checkErrorThrow(status, "Test pattern not available");
    return true;
}

bool QVISrc::selectTestPattern(const std::string& method)
{
    uint32_t count = 0;
    // If count stays 0, the list of entries stays empty, the method is not found in it and the
    // check is left out.
    qviGetFeatureEnumEntryCount(m_deviceHandle, "TestPattern", &count, deviceModule);
    std::vector<std::string> entries;
    for (uint32_t index = 0; index < count; ++index) {
        // An entry the SDK did not fill contributes no name.
        qviEnumValue entry{};
        if (qviGetFeatureEnumEntryByIndex(m_deviceHandle, "TestPattern", index, &entry, deviceModule) ==
            QVI_ERR_SUCCESS) {
            entries.push_back(fieldText(entry.entryName));
        }
    }
    qviEnumValue current{};
    // Only the status counts: a camera that cannot tell its present pattern fails here, before a
    // new one is set.
    checkErrorThrow(qviGetFeatureEnum(m_deviceHandle, "TestPattern", &current, deviceModule),
                    "Cannot Get Test Pattern");
    // Checked against another pattern every image would count as corrupt: the check cannot be
    // made with this camera, as with one that has no test pattern at all.
    if (std::find(entries.begin(), entries.end(), method) == entries.end()) {
        printLine("Image consistency check cannot be used, test pattern not available");
        return false;
    }
    checkErrorThrow(qviSetFeatureEnum(m_deviceHandle, "TestPattern", method.c_str(), deviceModule),
                    "Cannot Update Test Pattern");
    return true;
}

void QVISrc::setupCalibration()
{
    // A camera without this mode is accepted with a message, and any other error throws. The line
    // distance below has no such exception: there even QVI_ERR_NOT_FOUND ends Init.
    const qviErr mode =
        qviSetFeatureEnum(m_deviceHandle, "ImageCalibrationMode", "ImageCalibrationModeDSNU", deviceModule);
    if (mode == QVI_ERR_NOT_FOUND) {
        printLine("Image consistency check: Image calibration mode not available");
    } else {
        checkErrorThrow(mode, "Image consistency check: Cannot switch image calibration mode to DSNU mode");
    }
    checkErrorThrow(qviSetFeatureFloat(m_deviceHandle, "ImageCalibrationLineDistance", 0.0, deviceModule),
                    "Image consistency check: Cannot set line distance to zero");
}

void QVISrc::setupInfoBlock()
{
    const qviErr status = qviSetFeatureEnum(m_deviceHandle, "InfoBlockMode", "Off", deviceModule);
    // Three refusals are only reported and the check goes on. Success also reaches the default
    // branch, where checkErrorThrow lets it pass and throws for any remaining error.
    switch (status) {
    case QVI_ERR_NOT_FOUND:
        printLine("Image consistency check: Info Block Mode Not Available");
        break;
    case QVI_ERR_INVALID_PARAMETER:
        printLine("Image consistency check: Info Block Mode Is Invalid Parameter");
        break;
    case QVI_ERR_NO_ACCESS:
        printLine("Image consistency check: Info Block Mode Not Accessable");
        break;
    default:
        checkErrorThrow(status, "Image consistency check: Info Block Mode Not Settable");
        break;
    }
}

void QVISrc::requirePixelFormat()
{
    // Each image is checked with the pixel format it arrives in, so the code itself is not kept;
    // a camera that cannot tell its format fails here, before the check is armed.
    int64_t code = -1;
    checkErrorThrow(
        qviGetFeatureInt(m_deviceHandle, m_optionFeatures.at(m_keyPixelFormat).c_str(), &code, deviceModule),
        "Error Getting Pixel Format");
}

// Size and pixel format are applied whether or not images are checked. They come first, so
// requirePixelFormat later asks for the format that is really in use.
void QVISrc::setupDeviceImageFeatures()
{
    setIntFeatureFromOption(m_keyWidth, "Error Setting Width");
    setIntFeatureFromOption(m_keyHeight, "Error Setting Height");
    if (const auto format = m_options.find(m_keyPixelFormat); format != m_options.end()) {
        // The format is passed on as the option's text and set by entry name, so it is not parsed
        // as a number like width and height.
        checkErrorThrow(qviSetFeatureEnum(m_deviceHandle, m_optionFeatures.at(m_keyPixelFormat).c_str(),
                                          format->second.c_str(), deviceModule),
                        "Error Setting Pixel Format");
    }

    if (m_imageCheckOptions.method == CheckMethod::None) {
        return;
    }
    // The order matters: the entries are only queried once the feature is known to exist. If
    // either call returns false, armed is left unset and Init still succeeds, so the measurement
    // runs without the check.
    if (!testPatternAvailable() || !selectTestPattern(checkMethodName(m_imageCheckOptions.method))) {
        return;
    }
    setupCalibration();
    setupInfoBlock();
    requirePixelFormat();
    // Set last, so the check is armed only when none of the steps before it has thrown.
    m_imageCheckOptions.armed = true;
    printLine("Image consistency check will be used");
}

} // namespace QV::PerformanceTest::QVIAPI
