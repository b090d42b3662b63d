#include "LegacyParameters.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace QV::PerformanceTest {

LegacyParameters legacyParameters;

LegacyParameters::LegacyParameters(LegacyParameters&& other) noexcept
    : stopRequested(other.stopRequested.load())
{
    takeFieldsOf(other);
}

LegacyParameters& LegacyParameters::operator=(LegacyParameters&& other) noexcept
{
    if (this != &other) {
        stopRequested.store(other.stopRequested.load());
        takeFieldsOf(other);
    }
    return *this;
}

void LegacyParameters::takeFieldsOf(LegacyParameters& other) noexcept
{
    cameraNo = other.cameraNo;
    iterationTime = other.iterationTime;
    startLineTime = other.startLineTime;
    lineTimeStep = other.lineTimeStep;
    stopLineTime = other.stopLineTime;
    exposureTime = other.exposureTime;
    userManagedBuffer = other.userManagedBuffer;
    ringBufferCount = other.ringBufferCount;
    heartBeatRate = other.heartBeatRate;
    legacyLog = std::move(other.legacyLog); // closes a log this record still had open
    width = other.width;
    height = other.height;
    payloadSize = other.payloadSize;
    bitsPerPixel = other.bitsPerPixel;
    pixelFormat = other.pixelFormat;
    packetSize = other.packetSize;
    filterDriverVersion = other.filterDriverVersion;
    links = other.links;
    display = other.display;
    requestedPixelFormat = other.requestedPixelFormat;
    rgb10 = other.rgb10;
    useFilterDriver = other.useFilterDriver;
    useSwir = other.useSwir;
    libraryName = std::move(other.libraryName);
}

bool findArgument(const char* const* argv, uint32_t count, const char* key, std::string& value)
{
    if (argv == nullptr || key == nullptr) {
        return false;
    }
    const size_t keyLength = std::strlen(key);
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], key, keyLength) != 0) {
            continue;
        }
        const bool hasNext = i + 1 < count && argv[i + 1] != nullptr;
        value = hasNext ? argv[i + 1] : "";
        found = true;
    }
    return found;
}

namespace {

// atoi without its undefined overflow: out-of-range values saturate.
int toInt(const std::string& text)
{
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT_MAX) {
        return INT_MAX;
    }
    if (number < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(number);
}

double toDouble(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// Counts and sizes: what is not positive reads as 0, what does not fit saturates.
template <typename Unsigned> Unsigned toCount(const std::string& text)
{
    const int number = toInt(text);
    if (number <= 0) {
        return 0;
    }
    constexpr auto limit = std::numeric_limits<Unsigned>::max();
    return static_cast<unsigned>(number) > limit ? limit : static_cast<Unsigned>(number);
}

void readLibrary(const char* const* argv, uint32_t count, int& libraryIndex,
                 LegacyParameters& parameters)
{
    libraryIndex = legacyLibrarySphinx;
    parameters.libraryName = "QVI";
    std::string value;
    if (findArgument(argv, count, "--gev_lib", value)) {
        if (value == "GevKithara") {
            libraryIndex = legacyLibraryKithara;
        }
        parameters.libraryName = value;
    } else if (findArgument(argv, count, "gev_lib", value)) {
        libraryIndex = toInt(value) == 1 ? legacyLibraryKithara : legacyLibrarySphinx;
    }
}

void readFlags(const char* const* argv, uint32_t count, LegacyParameters& parameters)
{
    std::string value;
    if (findArgument(argv, count, "use_swir", value)) {
        parameters.useSwir = !(value == "0" || value.empty());
    }
    if (findArgument(argv, count, "use_filter_driver", value)) {
        parameters.useFilterDriver = value == "1" || value.empty();
    }
    if (findArgument(argv, count, "user_managed_buffer", value)) {
        parameters.userManagedBuffer = !(value == "0" || value.empty());
    }
}

void readTimes(const char* const* argv, uint32_t count, LegacyParameters& parameters)
{
    std::string value;
    if (findArgument(argv, count, "iteration_time", value) ||
        findArgument(argv, count, "single_test_duration", value)) {
        parameters.iterationTime = toInt(value);
    }
    if (findArgument(argv, count, "start_line_time", value)) {
        parameters.startLineTime = toDouble(value);
    }
    if (findArgument(argv, count, "stop_line_time", value)) {
        parameters.stopLineTime = toDouble(value);
    }
    if (findArgument(argv, count, "line_time_step_width", value)) {
        parameters.lineTimeStep = toDouble(value);
    }
}

void readImageAndStream(const char* const* argv, uint32_t count, LegacyParameters& parameters)
{
    std::string value;
    if (findArgument(argv, count, "width", value)) {
        parameters.width = toCount<uint32_t>(value);
    }
    if (findArgument(argv, count, "height", value)) {
        parameters.height = toCount<uint32_t>(value);
    }
    if (findArgument(argv, count, "rgb10", value)) {
        parameters.rgb10 = toInt(value) > 0;
    }
    if (findArgument(argv, count, "ring_buffer_count", value)) {
        parameters.ringBufferCount = toCount<uint16_t>(value);
    }
    if (findArgument(argv, count, "heart_beat_rate", value)) {
        parameters.heartBeatRate = toCount<uint32_t>(value);
    }
    if (findArgument(argv, count, "camera_no", value)) {
        // A number beyond the one-byte range selects no camera rather than a wrapped one.
        const int number = toInt(value);
        parameters.cameraNo = number > 0 && number <= UINT8_MAX ? static_cast<uint8_t>(number) : 0;
    }
}

} // namespace

LegacyParameters parseLegacyArguments(const char* const* argv, uint32_t count, int& libraryIndex,
                                      std::map<std::string, std::string>& rawPairs)
{
    LegacyParameters parameters;
    if (argv == nullptr) {
        count = 0;
    }
    for (uint32_t i = 1; i + 1 < count; i += 2) {
        if (argv[i] != nullptr && argv[i + 1] != nullptr) {
            rawPairs[argv[i]] = argv[i + 1];
        }
    }
    readLibrary(argv, count, libraryIndex, parameters);
    readFlags(argv, count, parameters);
    readTimes(argv, count, parameters);
    readImageAndStream(argv, count, parameters);
    return parameters;
}

} // namespace QV::PerformanceTest
