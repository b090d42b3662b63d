/*
 * Turns the TOML text of a camera set into checked CameraConfig records. Each camera starts from
 * the defaults of its profile, the keys that are present overwrite them, and every group of keys
 * is checked once it has been read, so limits are tested on the final mixture of given and default
 * values. TableReader does the typed reading, remembers the keys that were asked for and builds
 * the error messages. The first problem ends the parse with a CameraSetError. The order of the
 * reading steps matters, as later checks divide by or look up values that earlier ones have
 * verified.
 */
#include "camsim/CameraSetParser.h"

#include "KeyNesting.h"
#include "camsim/PixelFormat.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace CamSim {

namespace {

const std::vector<std::string> knownPatterns{"Off", "GreyHorizontalRamp", "GreyHorizontalRampMoving"};

constexpr double microsecondsPerSecond = 1000000.0;

// Reads the keys of one table, remembering which were seen so that typos are reported.
class TableReader {
public:
    // Keeps a reference to the table, which must outlive the reader. The prefix is the path of the
    // table and goes before the key in messages, as in "camera[0].faults.seed".
    TableReader(const toml::table& table, std::string source, std::string prefix)
        : m_table(table), m_source(std::move(source)), m_prefix(std::move(prefix))
    {
    }

    // Does not return, so the callers go on after it as if the check had passed.
    [[noreturn]] void fail(const std::string& key, const std::string& what) const
    {
        throw CameraSetError(CameraSetError::Kind::Invalid,
                             fmt::format("camera set '{}': key '{}{}': {}", m_source, m_prefix, key, what));
    }

    const toml::node* node(const std::string& key)
    {
        // Asking for a key is what makes it known, whether or not it is present. A key that no
        // code asks for is reported by rejectUnknownKeys.
        m_seen.insert(key);
        return m_table.get(key);
    }

    void text(const std::string& key, std::string& out)
    {
        // An absent key leaves out as it was. All the readers of this class work that way, which
        // is how the defaults survive.
        if (const toml::node* n = node(key)) {
            if (!n->is_string()) {
                fail(key, "expected a text");
            }
            out = n->as_string()->get();
        }
    }

    void integer(const std::string& key, int64_t& out)
    {
        if (const toml::node* n = node(key)) {
            if (!n->is_integer()) {
                fail(key, "expected an integer");
            }
            out = n->as_integer()->get();
        }
    }

    void unsignedInteger(const std::string& key, uint64_t& out)
    {
        // TOML integers are signed, so the value is read as one and tested before the cast, which
        // would turn -1 into the largest count.
        int64_t value = static_cast<int64_t>(out);
        integer(key, value);
        if (value < 0) {
            fail(key, "expected a number of at least 0");
        }
        out = static_cast<uint64_t>(value);
    }

    void number(const std::string& key, double& out)
    {
        if (const toml::node* n = node(key)) {
            // A whole number is accepted as well, so 50 and 50.0 mean the same.
            if (n->is_integer()) {
                out = static_cast<double>(n->as_integer()->get());
            } else if (n->is_floating_point()) {
                out = n->as_floating_point()->get();
            } else {
                fail(key, "expected a number");
            }
            // TOML can spell inf and nan. A NaN has to stop here because every later range
            // comparison with it would be false and let it through.
            if (!std::isfinite(out)) {
                fail(key, "expected a finite number");
            }
        }
    }

    void boolean(const std::string& key, bool& out)
    {
        if (const toml::node* n = node(key)) {
            if (!n->is_boolean()) {
                fail(key, "expected true or false");
            }
            out = n->as_boolean()->get();
        }
    }

    void texts(const std::string& key, std::vector<std::string>& out)
    {
        if (const toml::node* n = node(key)) {
            const toml::array* array = n->as_array();
            if (array == nullptr) {
                fail(key, "expected a list of texts");
            }
            // A given list replaces the default list instead of adding to it. An empty list is
            // passed on, and the caller decides whether that is allowed.
            out.clear();
            for (const auto& element : *array) {
                if (!element.is_string()) {
                    fail(key, "expected a list of texts");
                }
                out.push_back(element.as_string()->get());
            }
        }
    }

    // Null when the key is absent. The pointer leads into the parsed document and is valid only as
    // long as that is.
    const toml::table* subTable(const std::string& key)
    {
        if (const toml::node* n = node(key)) {
            if (!n->is_table()) {
                fail(key, "expected a table");
            }
            return n->as_table();
        }
        return nullptr;
    }

    // Every key of the table must have been read.
    void rejectUnknownKeys() const
    {
        // Has to run after the last read from this table, since a key not asked for until then
        // counts as unknown.
        for (const auto& [key, value] : m_table) {
            if (m_seen.count(std::string(key.str())) == 0) {
                fail(std::string(key.str()), "unknown key");
            }
        }
    }

    const std::string& source() const { return m_source; }
    const std::string& prefix() const { return m_prefix; }

private:
    const toml::table& m_table;
    std::string m_source;
    std::string m_prefix;
    std::set<std::string> m_seen;
};

template <typename T>
void requireOrderedRange(TableReader& reader, const std::string& key, const Range<T>& range)
{
    // The limits are compared first, because the message about the value below makes sense only
    // for a range that is in order.
    if (range.min > range.max) {
        reader.fail(key + "_min", fmt::format("minimum {} above maximum {}", range.min, range.max));
    }
    // Applies to defaults as well: with limits of 8..16384 by default, a width of 20000 given
    // alone fails until width_max is raised too.
    if (range.value < range.min || range.value > range.max) {
        reader.fail(key, fmt::format("value {} outside {}..{}", range.value, range.min, range.max));
    }
}

void readRange(TableReader& reader, const std::string& key, Range<double>& range)
{
    reader.number(key, range.value);
    reader.number(key + "_min", range.min);
    reader.number(key + "_max", range.max);
    // Waits until all three keys are read; a value tested earlier would be held against default
    // limits that the set is about to change.
    requireOrderedRange(reader, key, range);
}

// An integer key that stands for an unsigned 32-bit register of the camera.
void readRegister(TableReader& reader, const std::string& key, int64_t& out)
{
    reader.integer(key, out);
    // Also tests a default that no key has replaced. Both ends, 0 and largestRegisterValue, are
    // allowed.
    if (out < 0 || out > largestRegisterValue) {
        reader.fail(key, fmt::format("{} is outside the register range 0..{}", out, largestRegisterValue));
    }
}

// The integer features (geometry, packet size, heartbeat) are registers, so their limits are.
void readRange(TableReader& reader, const std::string& key, Range<int64_t>& range)
{
    readRegister(reader, key + "_min", range.min);
    readRegister(reader, key + "_max", range.max);
    readRegister(reader, key, range.value);
    requireOrderedRange(reader, key, range);
}

// A write must be the minimum plus a multiple of the increment, so the value and the maximum
// lie on that grid too; otherwise the maximum could never be set.
void requireOnGrid(TableReader& reader, const std::string& key, const Range<int64_t>& range, int64_t increment)
{
    // Registers are at most 32 bits wide, so the differences cannot overflow.
    for (const auto& [name, value] : {std::pair{key + "_max", range.max}, std::pair{key, range.value}}) {
        // With a minimum of 8 and an increment of 16, 104 passes (96 % 16 = 0) and 100 fails (92 %
        // 16 = 12). The increment must be at least 1, which readIncrement ensures for width and
        // height before this is called.
        if ((value - range.min) % increment != 0) {
            reader.fail(name, fmt::format("{} is not {}_min {} plus a multiple of the increment {}", value, key,
                                          range.min, increment));
        }
    }
}

void readProfile(TableReader& reader, Profile& profile)
{
    // The profile passed in is spelled out as the default text, so an absent key comes out as the
    // same profile. The comparison is exact: "Area" is refused.
    std::string text = profile == Profile::Area ? "area" : "linescan";
    reader.text("profile", text);
    if (text == "area") {
        profile = Profile::Area;
    } else if (text == "linescan") {
        profile = Profile::LineScan;
    } else {
        reader.fail("profile", fmt::format("'{}' is neither \"area\" nor \"linescan\"", text));
    }
}

void readIdentity(TableReader& reader, CameraConfig& config)
{
    reader.text("name", config.name);
    // Only the type is checked here. Whether the identifier is unique can be told only when all
    // cameras are read, in requireUniqueIdentifiers.
    reader.text("identifier", config.identifier);
    reader.text("vendor", config.vendor);
    reader.text("fpga_version", config.fpgaVersion);
    reader.text("firmware_version", config.firmwareVersion);
    reader.text("package_version", config.packageVersion);
    reader.text("sensor_file_version", config.sensorFileVersion);
    reader.boolean("package_consistent", config.packageConsistent);
}

// The format with the largest pixel among those the camera can switch to.
PixelFormatInfo largestPixelFormat(const std::vector<std::string>& formats)
{
    // Needs a list that is not empty and holds only known names, since neither front nor the
    // dereferences are checked. readPixelFormats has refused everything else by then.
    PixelFormatInfo largest = *findPixelFormat(formats.front());
    for (const auto& name : formats) {
        const PixelFormatInfo format = *findPixelFormat(name);
        // Among formats of equal size the first one stays, which affects only the name in the
        // error message.
        if (format.bytesPerPixel() > largest.bytesPerPixel()) {
            largest = format;
        }
    }
    return largest;
}

void readPixelFormats(TableReader& reader, CameraConfig& config)
{
    reader.texts("pixel_formats", config.pixelFormats);
    if (config.pixelFormats.empty()) {
        reader.fail("pixel_formats", "no pixel format");
    }
    // Every name is checked before the starting format is chosen, so whichever entry the camera
    // starts with is a known one.
    for (const auto& format : config.pixelFormats) {
        if (!findPixelFormat(format)) {
            reader.fail("pixel_formats", fmt::format("unknown pixel format '{}'", format));
        }
    }
    reader.text("pixel_format", config.pixelFormat);
    if (std::find(config.pixelFormats.begin(), config.pixelFormats.end(), config.pixelFormat) ==
        config.pixelFormats.end()) {
        // A camera without the default format starts with its first one.
        if (reader.node("pixel_format") != nullptr) {
            reader.fail("pixel_format", fmt::format("'{}' is not among pixel_formats", config.pixelFormat));
        }
        config.pixelFormat = config.pixelFormats.front();
    }
}

// Every geometry the features allow must give a line whose pitch the 32-bit frame records hold
// and a payload that PayloadSize (a signed 64-bit integer) holds.
void requireRepresentableFrames(TableReader& reader, const CameraConfig& config)
{
    constexpr uint64_t longestLine = UINT32_MAX;
    const PixelFormatInfo largest = largestPixelFormat(config.pixelFormats);
    // The widest line in the largest format bounds all the others. The width is a 32-bit register
    // value, so the product with a few bytes per pixel fits in 64 bits: 16384 pixels of 3 bytes
    // are 49152 bytes.
    const uint64_t lineBytes = static_cast<uint64_t>(config.width.max) * largest.bytesPerPixel();
    if (lineBytes > longestLine) {
        reader.fail("width_max", fmt::format("a line of {} {} pixels ({} bytes) is longer than the {} bytes a line "
                                             "pitch can hold",
                                             config.width.max, largest.name, lineBytes, longestLine));
    }
    // Divides instead of multiplying, because the product of line and height could itself
    // overflow. The divisor is at least 1, since readGeometry has refused a height_min below 1 and
    // the maximum is not below the minimum.
    if (lineBytes > static_cast<uint64_t>(INT64_MAX) / static_cast<uint64_t>(config.height.max)) {
        reader.fail("height_max", fmt::format("a frame of {} lines of {} bytes is larger than a payload size can "
                                              "hold",
                                              config.height.max, lineBytes));
    }
}

void readIncrement(TableReader& reader, const std::string& key, int64_t& increment)
{
    readRegister(reader, key, increment);
    // Zero would be a division by zero in requireOnGrid.
    if (increment < 1) {
        reader.fail(key, "increment below 1");
    }
}

void readGeometry(TableReader& reader, CameraConfig& config)
{
    readRange(reader, "width", config.width);
    readRange(reader, "height", config.height);
    // Testing the minimum is enough, as readRange has already shown that the value and the maximum
    // are not below it.
    if (config.width.min < 2) {
        reader.fail("width_min", "a line needs at least 2 pixels");
    }
    if (config.height.min < 1) {
        reader.fail("height_min", "a frame needs at least 1 line");
    }
    // The increments come before the grid checks, which divide by them.
    readIncrement(reader, "width_inc", config.widthIncrement);
    readIncrement(reader, "height_inc", config.heightIncrement);
    requireOnGrid(reader, "width", config.width, config.widthIncrement);
    requireOnGrid(reader, "height", config.height, config.heightIncrement);
    readPixelFormats(reader, config);
    // Comes last because it needs the checked format list and a height of at least 1.
    requireRepresentableFrames(reader, config);
}

void requireAtLeast(TableReader& reader, const std::string& key, double value, double least, const char* unit)
{
    // A value equal to the limit passes, here and in requireAtMost.
    if (value < least) {
        reader.fail(key, fmt::format("{} {} is below the {} {} the camera can keep", value, unit, least, unit));
    }
}

void requireAtMost(TableReader& reader, const std::string& key, double value, double most, const char* unit)
{
    if (value > most) {
        reader.fail(key, fmt::format("{} {} is above the {} {} the camera can keep", value, unit, most, unit));
    }
}

// Every time and rate the features allow gives a frame period between the camera's shortest
// and longest one, so periods are never zero, infinite or beyond the clock.
void requireKeepableTimes(TableReader& reader, const CameraConfig& config)
{
    // Only the ends of each range are tested, as everything between them lies within the same
    // limits. The profile plays no part: an area camera's line times are checked too.
    requireAtLeast(reader, "exposure_time_min", config.exposureTime.min, shortestTimeUs, "us");
    requireAtMost(reader, "exposure_time_max", config.exposureTime.max, longestFramePeriodUs, "us");
    // Rate and period are inverse, so the longest period sets the lowest rate: a period of 2000000
    // us would correspond to 0.5 Hz.
    requireAtLeast(reader, "frame_rate_min", config.frameRate.min, microsecondsPerSecond / longestFramePeriodUs, "Hz");
    requireAtMost(reader, "frame_rate_max", config.frameRate.max, microsecondsPerSecond / shortestFramePeriodUs, "Hz");
    requireAtLeast(reader, "line_time_min", config.lineTime.min, shortestTimeUs, "us");
    // The worst case is the slowest line with the highest frame: 1000 us x 65535 lines are
    // 65535000 us. Each maximum may be fine on its own and the pair still fail.
    if (config.lineTime.max * static_cast<double>(config.height.max) > longestFramePeriodUs) {
        reader.fail("line_time_max", fmt::format("{} us x height_max {} is above the longest frame of {} us the "
                                                 "camera can keep",
                                                 config.lineTime.max, config.height.max, longestFramePeriodUs));
    }
    // 0.0 stands for no fixed line time and is exempt. Any other value must lie in the range,
    // since Camera::setLineTime would otherwise clamp it to a different one.
    if (config.lineTimeFixed != 0.0 &&
        (config.lineTimeFixed < config.lineTime.min || config.lineTimeFixed > config.lineTime.max)) {
        reader.fail("line_time_fixed", fmt::format("{} outside line_time_min..line_time_max ({}..{})",
                                                   config.lineTimeFixed, config.lineTime.min, config.lineTime.max));
    }
}

void readTiming(TableReader& reader, CameraConfig& config)
{
    readRange(reader, "exposure_time", config.exposureTime);
    readRange(reader, "frame_rate", config.frameRate);
    readRange(reader, "line_time", config.lineTime);
    reader.number("line_time_fixed", config.lineTimeFixed);
    requireKeepableTimes(reader, config);
    readRange(reader, "packet_size", config.packetSize);
    // A packet no larger than its header has no room for image data; FrameSetup::packetPayload
    // would be 0 and the frame would count no packets.
    if (config.packetSize.min <= packetHeaderBytes) {
        reader.fail("packet_size_min", fmt::format("must exceed the packet header of {} bytes", packetHeaderBytes));
    }
    // The increment is a constant of the camera, so unlike width and height there is no key for
    // it.
    requireOnGrid(reader, "packet_size", config.packetSize, packetSizeIncrement);
    readRange(reader, "heartbeat_timeout", config.heartbeatTimeout);
}

void readPatterns(TableReader& reader, CameraConfig& config)
{
    reader.texts("test_patterns", config.testPatterns);
    for (const auto& pattern : config.testPatterns) {
        if (std::find(knownPatterns.begin(), knownPatterns.end(), pattern) == knownPatterns.end()) {
            reader.fail("test_patterns", fmt::format("unknown test pattern '{}'", pattern));
        }
    }
    // An empty list passes the loop above without a look, and front further down needs an entry.
    if (config.testPatterns.empty()) {
        reader.fail("test_patterns", "no entry");
    }
    // Noted separately because text leaves the default in place without a sign. A default missing
    // from the list gives way to the first entry, whereas a pattern the set names itself must be
    // in the list.
    const bool given = reader.node("test_pattern") != nullptr;
    reader.text("test_pattern", config.testPattern);
    if (std::find(config.testPatterns.begin(), config.testPatterns.end(), config.testPattern) ==
        config.testPatterns.end()) {
        if (given) {
            reader.fail("test_pattern", fmt::format("'{}' is not among test_patterns", config.testPattern));
        }
        config.testPattern = config.testPatterns.front();
    }
}

void requireKnownFeature(TableReader& reader, const std::string& key, const std::string& feature)
{
    // The list covers camera and stream features together, so either kind can be omitted or given
    // a write status.
    const auto& known = knownFeatureNames();
    if (std::find(known.begin(), known.end(), feature) == known.end()) {
        reader.fail(key, fmt::format("unknown feature '{}'", feature));
    }
}

void readFeatureChanges(TableReader& reader, CameraConfig& config)
{
    reader.texts("omit", config.omittedFeatures);
    for (const auto& feature : config.omittedFeatures) {
        requireKnownFeature(reader, "omit", feature);
    }
    if (const toml::table* table = reader.subTable("write_status")) {
        // A reader of its own, so that messages carry the full path, such as
        // "camera[0].write_status.Width".
        TableReader statuses(*table, reader.source(), reader.prefix() + "write_status.");
        // The keys are feature names and not a fixed vocabulary. The loop visits each one and
        // refuses unknown names itself, which is why rejectUnknownKeys is not called for this
        // table.
        for (const auto& [key, value] : *table) {
            const std::string feature(key.str());
            requireKnownFeature(statuses, feature, feature);
            int64_t status = 0;
            statuses.integer(feature, status);
            // Within these bounds the cast to 32 bits below loses nothing: -1 is accepted, 0 and 1
            // are refused.
            if (status >= 0 || status < INT32_MIN) {
                statuses.fail(feature, "expected a negative status");
            }
            config.writeStatus[feature] = static_cast<int32_t>(status);
        }
    }
}

bool hasFeature(const CameraConfig& config, const std::string& feature)
{
    // Tells only that the set does not omit the feature. Whether the profile has it at all is left
    // to the caller.
    return std::find(config.omittedFeatures.begin(), config.omittedFeatures.end(), feature) ==
           config.omittedFeatures.end();
}

// The shortest frame the features allow is no shorter than the camera's shortest frame period,
// so the camera always sends frames at the period its features say.
void requireShortestFramePeriod(TableReader& reader, const CameraConfig& config)
{
    if (config.profile == Profile::LineScan) {
        // The quickest line with the lowest frame is the shortest possible frame: 1.5 us x 4 lines
        // are 6 us.
        const double shortest = config.lineTime.min * static_cast<double>(config.height.min);
        if (shortest < shortestFramePeriodUs) {
            reader.fail("line_time_min", fmt::format("{} us x height_min {} is below the shortest frame of {} us the "
                                                     "camera can keep",
                                                     config.lineTime.min, config.height.min, shortestFramePeriodUs));
        }
    } else if (!hasFeature(config, "AcquisitionFrameRate") && config.exposureTime.min < shortestFramePeriodUs) {
        // Without a frame rate to bound it, every exposure is a frame.
        reader.fail("exposure_time_min", fmt::format("{} us is below the shortest frame of {} us the camera can keep "
                                                     "without AcquisitionFrameRate",
                                                     config.exposureTime.min, shortestFramePeriodUs));
    }
}

void readFaults(TableReader& reader, FaultConfig& faults)
{
    const toml::table* table = reader.subTable("faults");
    // Without the table, the faults keep the defaults of the configuration.
    if (table == nullptr) {
        return;
    }
    TableReader fault(*table, reader.source(), reader.prefix() + "faults.");
    fault.number("packet_error_rate", faults.packetErrorRate);
    if (faults.packetErrorRate < 0.0 || faults.packetErrorRate > 1.0) {
        fault.fail("packet_error_rate", "expected a probability 0..1");
    }
    fault.unsignedInteger("corrupt_every", faults.corruptEvery);
    fault.unsignedInteger("drop_every", faults.dropEvery);
    fault.unsignedInteger("seed", faults.seed);
    // The outer reader knows only that "faults" was read, so the keys inside need a check of their
    // own.
    fault.rejectUnknownKeys();
}

CameraConfig readCamera(const toml::table& table, const std::string& source, std::size_t index)
{
    TableReader reader(table, source, fmt::format("camera[{}].", index));
    Profile profile = Profile::Area;
    // Has to be the first key read, because the profile selects the defaults that all the other
    // keys overwrite.
    readProfile(reader, profile);
    CameraConfig config = defaultCamera(profile, index);
    readIdentity(reader, config);
    readGeometry(reader, config);
    readTiming(reader, config);
    readPatterns(reader, config);
    readFeatureChanges(reader, config);
    // Needs the omitted features as well as the times and the geometry, so it cannot move up into
    // readTiming.
    requireShortestFramePeriod(reader, config);
    readFaults(reader, config.faults);
    reader.rejectUnknownKeys();
    return config;
}

// Cameras are told apart by their identifiers (device ids, serial numbers), so no two of one set
// share one, given or default.
void requireUniqueIdentifiers(const toml::array& tables, const std::vector<CameraConfig>& cameras,
                              const std::string& source)
{
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // emplace leaves an existing entry alone, so the map keeps the first camera with each
        // identifier. If cameras 0 and 2 share one, the error is reported for camera[2] and names
        // camera[0].
        const auto [earlier, isNew] = first.emplace(cameras[i].identifier, i);
        if (!isNew) {
            // The index fits both lists because parseCameraSet adds exactly one camera per table,
            // in the same order.
            TableReader(*tables.get(i)->as_table(), source, fmt::format("camera[{}].", i))
                .fail("identifier", fmt::format("'{}' is already the identifier of camera[{}]", cameras[i].identifier,
                                                earlier->second));
        }
    }
}

} // namespace

// These names must match the features that Camera::buildFeatures and Camera::streamFeatures add. A
// feature added there but not here could not be omitted or given a write status by a camera set.
const std::vector<std::string>& knownFeatureNames()
{
    static const std::vector<std::string> names{"Width",
                                                "Height",
                                                "PixelFormat",
                                                "PayloadSize",
                                                "ExposureTime",
                                                "AcquisitionFrameRate",
                                                "AcquisitionLineTime",
                                                "AcquisitionLineTimeMin",
                                                "AcquisitionLineRate",
                                                "GevSCPSPacketSize",
                                                "GevHeartbeatTimeout",
                                                "TestPattern",
                                                "ImageCalibrationMode",
                                                "ImageCalibrationLineDistance",
                                                "InfoBlockMode",
                                                "UserSetSelector",
                                                "DeviceVendorName",
                                                "DeviceModelName",
                                                "DeviceSerialNumber",
                                                "DeviceFPGAVersion",
                                                "DeviceFirmwareVersion",
                                                "DevicePackageVersion",
                                                "DeviceSensorFileVersion",
                                                "DevicePackageConsistency",
                                                "EnableFilterDriver",
                                                "FilterDriverVersion"};
    return names;
}

// Source serves as the name in messages and as the origin of the default tl_name; the text itself
// is passed in. Every failure reported by the code here is a CameraSetError of kind Invalid.
CameraSet parseCameraSet(const std::string& text, const std::string& source)
{
    // Looks at the raw text before the TOML parser sees it. A result of 0 means that no line has
    // too many levels.
    if (const std::size_t line = firstLineWithDeepKeys(text)) {
        throw CameraSetError(CameraSetError::Kind::Invalid,
                             fmt::format("camera set '{}': line {}: keys nested more than {} levels deep", source, line,
                                         mostKeyDotsPerLine));
    }
    toml::table root;
    try {
        // The parser's own exception is turned into a CameraSetError, so callers have one type to
        // handle and still get the line number.
        root = toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        throw CameraSetError(
            CameraSetError::Kind::Invalid,
            fmt::format("camera set '{}': line {}: {}", source, error.source().begin.line, error.description()));
    }
    CameraSet set;
    TableReader reader(root, source, "");
    // Derived from the file name without folder and extension: "sets/lab.toml" gives "lab GigE
    // Vision Simulator", unless tl_name replaces it.
    set.tlName = std::filesystem::path(source).stem().string() + " GigE Vision Simulator";
    reader.text("tl_name", set.tlName);
    if (const toml::node* cameras = reader.node("camera")) {
        const toml::array* array = cameras->as_array();
        // Checked for the whole array, so the loop can dereference as_table for every element.
        if (array == nullptr || !array->is_array_of_tables()) {
            reader.fail("camera", "expected [[camera]] tables");
        }
        for (std::size_t i = 0; i < array->size(); ++i) {
            set.cameras.push_back(readCamera(*array->get(i)->as_table(), source, i));
        }
        // Compares the final identifiers, so one given by hand can also clash with another
        // camera's default, such as SIMA00001.
        requireUniqueIdentifiers(*array, set.cameras, source);
    }
    reader.rejectUnknownKeys();
    // A set without cameras, an empty text included, still yields one area camera with all its
    // defaults, so the result has at least one entry.
    if (set.cameras.empty()) {
        set.cameras.push_back(defaultCamera(Profile::Area, 0));
    }
    return set;
}

} // namespace CamSim
