/*
 * Turns the key and value arguments of a legacy run into a parameter record and checks the
 * line-time sweep. parseLegacyArguments hands the arguments to one reader per group; each looks
 * its keys up with findArgument, and a missing key leaves the record's default. Integers that a
 * field cannot hold end the parse with an exception, while flags and choices accept any number.
 * The result is a fresh record; the global one is not touched here. The sweep check stands apart
 * and answers with the reason for refusal, or an empty text.
 */
#include "performanceTestLib/LegacyParameters.h"

#include "text/IntegerText.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace QV::PerformanceTest {

LegacyParameters legacyParameters;

// An atomic cannot be moved, so its value is read and stored anew; the remaining fields go through
// takeFieldsOf, as in the assignment.
LegacyParameters::LegacyParameters(LegacyParameters&& other) noexcept : stopRequested(other.stopRequested.load())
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

// Each field is listed by hand: one added to the record but not here would silently keep its old
// value after a move. The log and the library name are moved out of the source; the plain fields
// are copied.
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
        // Only the first keyLength characters are compared, so a key also matches a longer
        // argument that begins with it; a new key must not begin with an existing one. The search
        // runs on after a match, and the last one wins: "width 640 width 800" gives "800".
        if (argv[i] == nullptr || std::strncmp(argv[i], key, keyLength) != 0) {
            continue;
        }
        // A key at the very end counts as found with an empty value, to which the flag readers
        // give a meaning of their own.
        const bool hasNext = i + 1 < count && argv[i + 1] != nullptr;
        value = hasNext ? argv[i + 1] : "";
        found = true;
    }
    return found;
}

namespace {

// atoi without its undefined overflow: out-of-range values saturate. Only for values read as a
// flag or a choice, where any large number means the same.
int toInt(const std::string& text)
{
    return static_cast<int>(parseInteger(text, INT_MIN, INT_MAX).value);
}

double toDouble(const std::string& text)
{
    // Text without a number gives 0. Infinity and NaN can come out of this too; legacySweepRefusal
    // turns them down.
    return std::strtod(text.c_str(), nullptr);
}

// A number as atoi reads it (text without a number is 0, a fraction is cut), for a field of
// type Field. A number the field cannot hold is refused rather than wrapped or clamped: it is
// not what the operator asked for.
template <typename Field>
Field toField(const char* key, const std::string& text)
{
    using Limits = std::numeric_limits<Field>;
    // The limits are passed on as long long, so a field type such as uint64_t, whose maximum does
    // not fit, is stopped at compile time.
    static_assert(std::in_range<long long>(Limits::min()) && std::in_range<long long>(Limits::max()));
    const ParsedInteger number = parseInteger(text, Limits::min(), Limits::max());
    if (number.found && !number.inRange) {
        // The unary + prints one-byte fields as numbers.
        throw std::out_of_range(fmt::format("Legacy argument {}: {} is outside its range {} to {}", key, text,
                                            +Limits::min(), +Limits::max()));
    }
    return static_cast<Field>(number.value);
}

// A count or a choice that only means something above 0: 0 for a value at or below 0 (the
// camera number -2 selects no camera), refused above the field's range as toField does.
template <typename Field>
Field toPositiveField(const char* key, const std::string& text)
{
    // Read over the full range first, so that a negative number becomes 0 and does not reach the
    // range check of toField. For a uint8_t field, "-2" gives 0, "7" gives 7 and "300" throws.
    const ParsedInteger number = parseInteger(text, LLONG_MIN, LLONG_MAX);
    if (number.value <= 0) {
        return 0;
    }
    return toField<Field>(key, text);
}

void readLibrary(const char* const* argv, uint32_t count, int& libraryIndex, LegacyParameters& parameters)
{
    libraryIndex = legacyLibrarySphinx;
    parameters.libraryName = "QVI";
    std::string value;
    // The two spellings take different values: "--gev_lib" a name, "gev_lib" a number, and the
    // name wins when both are given. An unknown name is stored but leaves the index at its
    // default; "gev_lib 1" changes the index and leaves the name "QVI".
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
        // The flags read their values differently. This one is on for any text but "0" and an
        // empty value, whereas use_filter_driver is on only for "1" or an empty value: "yes" turns
        // this one on and that one off.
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
    // single_test_duration is a second key for the same field and is looked up only when
    // iteration_time is absent.
    if (findArgument(argv, count, "iteration_time", value)) {
        parameters.iterationTime = toField<int32_t>("iteration_time", value);
    } else if (findArgument(argv, count, "single_test_duration", value)) {
        parameters.iterationTime = toField<int32_t>("single_test_duration", value);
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
        // A negative size is refused with an exception, unlike a negative ring buffer count, which
        // becomes 0.
        parameters.width = toField<uint32_t>("width", value);
    }
    if (findArgument(argv, count, "height", value)) {
        parameters.height = toField<uint32_t>("height", value);
    }
    if (findArgument(argv, count, "rgb10", value)) {
        parameters.rgb10 = toInt(value) > 0;
    }
    if (findArgument(argv, count, "ring_buffer_count", value)) {
        parameters.ringBufferCount = toPositiveField<uint16_t>("ring_buffer_count", value);
    }
    if (findArgument(argv, count, "heart_beat_rate", value)) {
        parameters.heartBeatRate = toPositiveField<uint32_t>("heart_beat_rate", value);
    }
    if (findArgument(argv, count, "camera_no", value)) {
        parameters.cameraNo = toPositiveField<uint8_t>("camera_no", value);
    }
}

} // namespace

std::string legacySweepRefusal(double start, double stop, double step)
{
    const std::pair<const char*, double> values[] = {{"start", start}, {"stop", stop}, {"step", step}};
    for (const auto& [what, value] : values) {
        // Must come first: comparisons with NaN are false, so the later checks on the two ends
        // would let it pass.
        if (!std::isfinite(value)) {
            return fmt::format("Line time {} must be a finite number: {}", what, value);
        }
    }
    if (!(step > 0.0)) {
        return fmt::format("Line time step must be greater than 0: {}", step);
    }
    // The sweep runs from the smaller to the larger value; the step must move every line time
    // on the way, and the larger the magnitude, the coarser the doubles.
    const double first = std::min(start, stop);
    const double last = std::max(start, stop);
    // Near 1e17 neighbouring doubles lie 16 apart, so adding a step of 1 gives the same number
    // again and a sweep would never end. Both ends are tested, since either may have the larger
    // magnitude.
    if (first + step == first || last + step == last) {
        return fmt::format("Line time step {} cannot move the line time between {} and {}", step, first, last);
    }
    // Compared as doubles, so a huge quotient is not squeezed into an integer. From 10 to 20 by
    // 0.5 the quotient is 20, but with both ends counted there are 21 line times, hence a quotient
    // equal to the limit is refused.
    if ((last - first) / step >= static_cast<double>(maxLegacySweepSteps)) {
        return fmt::format("Line time sweep from {} to {} by {} has more than {} steps", first, last, step,
                           maxLegacySweepSteps);
    }
    return {};
}

LegacyParameters parseLegacyArguments(const char* const* argv, uint32_t count, int& libraryIndex,
                                      std::map<std::string, std::string>& rawPairs)
{
    LegacyParameters parameters;
    if (argv == nullptr) {
        // Without arguments nothing is looked up and the defaults stand.
        count = 0;
    }
    // Starts behind the program name and goes in pairs, whereas findArgument looks at every
    // position. For "prog width 640 height" only width is stored, yet height is still found, with
    // an empty value. A repeated key keeps its last value. As this runs before the readers, the
    // caller has the pairs even when a reader throws.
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
