// Randomized camera sets from a fixed seed. Every set is either refused with an error that names
// the file and a key (or, for text that is no TOML, a line), or simulated with the period and
// geometry its features say, at the limits of every feature.
#include "camsim/Camera.h"
#include "camsim/CameraSetParser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Random = std::mt19937_64;
using CamSim::FeatureError;

// Passed to parseCameraSet as the name of the set; expectNamesFileAndKey then looks for the same
// name at the start of the error message, so both must use this constant.
const char* const source = "fuzz.cti";

// Draws one item with equal chance. The list must not be empty: size() - 1 would wrap round to the
// largest std::size_t. The result refers into the list, so a caller that passes a temporary vector
// has to use or copy it within the same expression.
template <typename T>
const T& pick(Random& random, const std::vector<T>& items)
{
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

bool chance(Random& random, double probability)
{
    return std::bernoulli_distribution(probability)(random);
}

// Both ends can be drawn, and low must not exceed high.
int64_t between(Random& random, int64_t low, int64_t high)
{
    return std::uniform_int_distribution<int64_t>(low, high)(random);
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// A list of some of the texts, each at most once, in random order.
std::string someOf(Random& random, std::vector<std::string> texts, std::size_t atLeast)
{
    // Shuffling first and cutting afterwards gives a random choice in random order. The texts come
    // in by value, so the caller's list keeps its own order and length. atLeast must not exceed
    // the number of texts; with 0 the result can be the empty list "[]".
    std::shuffle(texts.begin(), texts.end(), random);
    texts.resize(
        static_cast<std::size_t>(between(random, static_cast<int64_t>(atLeast), static_cast<int64_t>(texts.size()))));
    std::string list = "[";
    for (const auto& text : texts) {
        // The list starts as "[", so a size above 1 means that an element is already there and a
        // comma is due.
        list += (list.size() > 1 ? ", \"" : "\"") + text + "\"";
    }
    return list + "]";
}

// The suffixes matter: rangePosition tells a minimum from a maximum by "_min" and "_max", and
// plausibleRegister picks the range by how the key starts. A key that starts like none of its
// three tests gets the range of the last return.
const std::vector<std::string> registerKeys{"width",
                                            "width_min",
                                            "width_max",
                                            "height",
                                            "height_min",
                                            "height_max",
                                            "packet_size",
                                            "packet_size_min",
                                            "packet_size_max",
                                            "heartbeat_timeout",
                                            "heartbeat_timeout_min",
                                            "heartbeat_timeout_max"};
const std::vector<std::string> timeKeys{"exposure_time",  "exposure_time_min", "exposure_time_max", "frame_rate",
                                        "frame_rate_min", "frame_rate_max",    "line_time",         "line_time_min",
                                        "line_time_max",  "line_time_fixed"};
// Kept as text because they are pasted into the set as they stand. They include both ends of the
// signed 64-bit range and the two neighbours around the unsigned 32-bit limit, 4294967295 and
// 4294967296.
const std::vector<std::string> boundaryIntegers{"-9223372036854775808",
                                                "-1",
                                                "0",
                                                "1",
                                                "2",
                                                "3",
                                                "7",
                                                "8",
                                                "36",
                                                "37",
                                                "576",
                                                "577",
                                                "4096",
                                                "8192",
                                                "65535",
                                                "4294967295",
                                                "4294967296",
                                                "9223372036854775807"};
// Text again, so that spellings such as -0.0, inf and nan reach the parser unchanged.
const std::vector<std::string> boundaryTimes{"0.0", "-0.0", "1e-300",    "0.0009",        "0.001",         "0.5",
                                             "1.0", "1.5",  "1000000.0", "86400000000.0", "86400000001.0", "1e300",
                                             "inf", "-inf", "nan",       "-5.0"};
const std::vector<std::string> formatNames{"Mono8", "Mono10", "Mono12",   "Mono16",   "RGB8",     "BGR8",    "RGBa8",
                                           "BGRa8", "RGB16",  "BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8"};
const std::vector<std::string> patternNames{"Off", "GreyHorizontalRamp", "GreyHorizontalRampMoving"};
// A small pool, so that two cameras of one set can draw the same identifier. The test requires the
// identifiers within an accepted set to differ.
const std::vector<std::string> identifiers{"A", "B", "C", "SIMA00001", "SIMA00002", "SIML00001", "SIML00002"};

// Where in its range a plausible value lies: a minimum low, a maximum high, a value between.
double rangePosition(Random& random, const std::string& key)
{
    // The bands are 0.0 to 0.3 for a minimum, 0.3 to 0.6 for a plain value and 0.7 to 1.0 for a
    // maximum. When all three are drawn as plausible values for one feature, they therefore come
    // out in order; against a limit that was not drawn, a value may still be out of range.
    const double low = key.ends_with("_min") ? 0.0 : key.ends_with("_max") ? 0.7 : 0.3;
    return std::uniform_real_distribution<double>(low, low + 0.3)(random);
}

// A value near the default camera's, mostly on the default grid.
std::string plausibleRegister(Random& random, const std::string& key)
{
    const double at = rangePosition(random, key);
    // Nine times in ten this adds nothing; otherwise it adds 1 to most, which is less than one
    // step and so moves the value off the grid.
    const auto offGrid = [&](int64_t most) { return chance(random, 0.1) ? between(random, 1, most) : 0; };
    if (key.starts_with("width")) {
        // Multiples of 8 from 8 to 8192 before the offset. A position of 0.25 gives
        // llround(255.75) = 256, so 8 + 8 * 256 = 2056.
        return std::to_string(8 + 8 * std::llround(at * 1023) + offGrid(7));
    }
    if (key.starts_with("height")) {
        return std::to_string(1 + std::llround(at * 8191));
    }
    if (key.starts_with("packet_size")) {
        // Steps of 4 from 576 up to 576 + 4 * 2106 = 9000, before an offset of at most 3.
        return std::to_string(576 + 4 * std::llround(at * 2106) + offGrid(3));
    }
    return std::to_string(500 + std::llround(at * 59500));
}

// Interpolates between the logarithms of the ends, so that small and large magnitudes are drawn
// alike; a linear draw over so many decades would hardly ever give a small one. For a frame rate,
// position 0.3 gives 0.1 * 10^(7 * 0.3), about 12.6, and position 0.6 gives about 1585.
std::string plausibleTime(Random& random, const std::string& key)
{
    const auto [low, high] = key.starts_with("frame_rate")  ? std::pair{0.1, 1000000.0}
                             : key.starts_with("line_time") ? std::pair{0.001, 1000000.0}
                                                            : std::pair{0.001, 100000000.0};
    return fmt::format("{}", std::exp(std::log(low) + rangePosition(random, key) * (std::log(high) - std::log(low))));
}

// One way to write a line of a camera table. The kind is a label for the failure trace and has no
// effect on the text.
struct KeyGenerator {
    const char* kind;
    double weight;                            // how often it is drawn, relative to the others
    std::function<std::string(Random&)> line; // one "key = value" line of a camera table
};

// The keys of one camera: boundary values, plausible values and random mixes of both.
const std::vector<KeyGenerator>& keyGenerators()
{
    static const std::vector<KeyGenerator> generators{
        {"register at a boundary", 1,
         [](Random& r) { return pick(r, registerKeys) + " = " + pick(r, boundaryIntegers); }},
        {"plausible register", 4,
         [](Random& r) {
             // The key is drawn once and kept, because the value's range depends on it and the
             // line must name the same key.
             const std::string key = pick(r, registerKeys);
             return key + " = " + plausibleRegister(r, key);
         }},
        {"increment", 1,
         [](Random& r) {
             return std::string(chance(r, 0.5) ? "width_inc" : "height_inc") + " = " +
                    pick(r, std::vector<std::string>{"0", "1", "2", "3", "4", "8", "16", "4294967295", "4294967296"});
         }},
        {"time at a boundary", 1, [](Random& r) { return pick(r, timeKeys) + " = " + pick(r, boundaryTimes); }},
        {"plausible time", 4,
         [](Random& r) {
             const std::string key = pick(r, timeKeys);
             return key + " = " + plausibleTime(r, key);
         }},
        {"profile", 2,
         [](Random& r) {
             // Repeated entries serve as weights: "linescan" has three chances in six, "area" two
             // and the odd name "round" one.
             return "profile = " + pick(r, std::vector<std::string>{"\"area\"", "\"linescan\"", "\"linescan\"",
                                                                    "\"area\"", "\"linescan\"", "\"round\""});
         }},
        {"pixel formats", 1,
         [](Random& r) {
             // Works on a copy, so that the extra name Mono9 does not stay in the shared list.
             // someOf may still cut it out again, so fewer than one list in ten contains it.
             std::vector<std::string> names = formatNames;
             if (chance(r, 0.1)) {
                 names.push_back("Mono9");
             }
             return "pixel_formats = " + someOf(r, names, 0);
         }},
        {"pixel format", 1, [](Random& r) { return "pixel_format = \"" + pick(r, formatNames) + "\""; }},
        {"test patterns", 1, [](Random& r) { return "test_patterns = " + someOf(r, patternNames, 0); }},
        {"omitted features", 1, [](Random& r) { return "omit = " + someOf(r, CamSim::knownFeatureNames(), 0); }},
        {"identifier", 1, [](Random& r) { return "identifier = \"" + pick(r, identifiers) + "\""; }},
        {"write status", 1,
         [](Random& r) {
             // Writes an inline table with one feature and one status. The last value,
             // -2147483649, is one below the smallest signed 32-bit integer.
             return "write_status = { " + pick(r, CamSim::knownFeatureNames()) + " = " +
                    pick(r, std::vector<std::string>{"-112", "-104", "-1", "0", "5", "-2147483649"}) + " }";
         }},
        {"faults", 1,
         [](Random& r) {
             // Doubled braces are how fmt writes a literal brace, so the line contains a plain
             // inline table. Both counters range from -1 to 20, which takes in a negative value
             // and zero.
             return fmt::format("faults = {{ packet_error_rate = {}, corrupt_every = {}, drop_every = {} }}",
                                pick(r, std::vector<std::string>{"0.0", "0.001", "1.0", "1.5", "-0.1", "nan"}),
                                between(r, -1, 20), between(r, -1, 20));
         }},
        {"wrong type", 0.5,
         [](Random& r) {
             return pick(r, registerKeys) + " = " +
                    pick(r, std::vector<std::string>{"\"64\"", "true", "[1, 2]", "{ a = 1 }", "1.5", "1979-05-27"});
         }},
    };
    return generators;
}

// Draws by weight. The weights are collected once, in the order of the generators, so the index
// drawn fits both lists. They need not add up to 1: they sum to 20.5 here, so the two plausible
// kinds with weight 4 make up 8 / 20.5, about 39 percent of the keys.
const KeyGenerator& drawKey(Random& random)
{
    static const std::vector<KeyGenerator>& generators = keyGenerators();
    static const std::vector<double> weights = [] {
        std::vector<double> result;
        for (const auto& generator : generators) {
            result.push_back(generator.weight);
        }
        return result;
    }();
    return generators[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random)];
}

struct Abuse {
    const char* kind;
    std::function<std::string(Random&)> text; // a whole set, or a part of one
};

// Text that is structurally wrong, or too deep for a recursive parser.
const std::vector<Abuse>& abuses()
{
    static const std::vector<Abuse> texts{
        {"deep dotted key",
         [](Random& r) {
             // 33 repeats make a key of 34 parts, a moderate depth; the larger counts are there to
             // exhaust the stack of a parser that recurses once per part.
             return "x" + repeated(".a", pick(r, std::vector<std::size_t>{33, 2000, 100000})) + " = 1\n";
         }},
        {"deep table header",
         [](Random& r) {
             return "[camera" + repeated(".a", pick(r, std::vector<std::size_t>{33, 50000})) + "]\n";
         }},
        {"deeply nested arrays", [](Random&) { return "x = " + repeated("[", 300) + repeated("]", 300) + "\n"; }},
        {"camera as a table", [](Random&) { return std::string("[camera]\nwidth = 64\n"); }},
        {"camera as a number", [](Random&) { return std::string("camera = 3\n"); }},
        {"array of fault tables", [](Random&) { return std::string("[[camera]]\n[[camera.faults]]\nseed = 1\n"); }},
        {"table defined twice",
         [](Random&) { return std::string("[[camera]]\n[camera.faults]\nseed = 1\n[camera.faults]\nseed = 2\n"); }},
        {"unterminated text", [](Random&) { return std::string("[[camera]]\nname = \"abc\nwidth = 64\n"); }},
        {"invalid UTF-8", [](Random&) { return std::string("[[camera]]\nname = \"\xff\xfe\"\n"); }},
        {"NUL byte",
         [](Random&) {
             // The literal is split after \0 because an octal escape takes up to three digits:
             // written together, \04 would be a single character and the NUL would be gone.
             static const char text[] = "[[camera]]\nwidth = 6\0"
                                        "4\n";
             // The explicit length keeps the bytes behind the NUL and drops the terminator;
             // building the string from the pointer alone would stop at "width = 6".
             return std::string(text, sizeof text - 1);
         }},
        {"integer beyond 64 bits", [](Random&) { return std::string("[[camera]]\nwidth = 99999999999999999999\n"); }},
        {"transport-layer name of the wrong type", [](Random&) { return std::string("tl_name = 1\n"); }},
        {"unknown top-level key", [](Random&) { return std::string("cameras = []\n"); }},
    };
    return texts;
}

struct GeneratedSet {
    std::string text;
    std::vector<std::string> kinds;
};

// Builds one to three camera tables with up to five lines each. Nothing stops a key from being
// drawn twice for one camera, which TOML forbids, so some sets are malformed even without an
// abuse. A camera with no lines relies on defaults throughout.
GeneratedSet generateSet(Random& random)
{
    GeneratedSet set;
    // This has to come before the first table header: after [[camera]], TOML would count tl_name
    // as a key of that camera.
    if (chance(random, 0.5)) {
        set.text = "tl_name = \"Fuzz\"\n";
    }
    const int64_t cameras = between(random, 1, 3);
    for (int64_t c = 0; c < cameras; ++c) {
        set.text += "[[camera]]\n";
        const int64_t keys = between(random, 0, 5);
        for (int64_t k = 0; k < keys; ++k) {
            const KeyGenerator& generator = drawKey(random);
            set.kinds.push_back(generator.kind);
            set.text += generator.line(random) + "\n";
        }
    }
    if (chance(random, 0.15)) {
        const Abuse& abuse = pick(random, abuses());
        set.kinds.push_back(abuse.kind);
        // The abuse either replaces the set or follows it. Appended text lands inside the last
        // table, so "tl_name = 1" is a top-level key when it stands alone but a key of the last
        // camera when it is appended.
        set.text = chance(random, 0.5) ? abuse.text(random) : set.text + abuse.text(random);
    }
    return set;
}

void expectNamesFileAndKey(const std::string& message)
{
    // rfind with position 0 can match at index 0 alone, which makes this a test for the prefix.
    EXPECT_EQ(message.rfind(std::string("camera set '") + source + "': ", 0), 0u) << message;
    // The text sought begins with the quote that closes the file name, as in "camera set
    // 'fuzz.cti': key '...", so a mere mention of the word key does not satisfy it.
    const bool namesKey = message.find("': key '") != std::string::npos;
    const bool namesLine = message.find("': line ") != std::string::npos;
    EXPECT_TRUE(namesKey || namesLine) << message;
}

// The integer features are 32-bit registers whose every limit can be set.
void expectRegistersKeepTheirLimits(CamSim::Camera& camera)
{
    for (const char* name : {"Width", "Height", "GevSCPSPacketSize", "GevHeartbeatTimeout"}) {
        CamSim::Feature feature;
        if (camera.describe(name, feature) != FeatureError::None) {
            continue;
        }
        EXPECT_GE(feature.intMin, 0) << name;
        EXPECT_LE(feature.intMin, feature.intValue) << name;
        EXPECT_LE(feature.intValue, feature.intMax) << name;
        EXPECT_LE(feature.intMax, int64_t{UINT32_MAX}) << name;
        // A feature that carries a refusal is left unwritten, since its writes are not expected to
        // succeed. For the others the maximum goes first and the minimum last, and the caller
        // counts on the register staying at its minimum.
        if (!feature.refusal) {
            EXPECT_EQ(camera.setInt(name, feature.intMax), FeatureError::None) << name << " to its maximum";
            EXPECT_EQ(camera.setInt(name, feature.intMin), FeatureError::None) << name << " to its minimum";
        }
    }
}

// Writes a feature's minimum or maximum, where the camera has it and takes writes.
void setIntLimit(CamSim::Camera& camera, const char* name, bool maximum)
{
    CamSim::Feature feature;
    if (camera.describe(name, feature) == FeatureError::None && !feature.refusal) {
        EXPECT_EQ(camera.setInt(name, maximum ? feature.intMax : feature.intMin), FeatureError::None) << name;
    }
}

// The counterpart of setIntLimit for floating-point features. A camera without the feature, or
// with a refusal on it, is passed over silently, which lets one sequence of calls serve area and
// line-scan cameras alike.
void setFloatLimit(CamSim::Camera& camera, const char* name, bool maximum)
{
    CamSim::Feature feature;
    if (camera.describe(name, feature) == FeatureError::None && !feature.refusal) {
        EXPECT_EQ(camera.setFloat(name, maximum ? feature.floatMax : feature.floatMin), FeatureError::None) << name;
    }
}

// The status of getFloat is dropped: the fallback comes back provided that a failed read leaves
// value untouched. intOr rests on the same condition.
double floatOr(const CamSim::Camera& camera, const char* name, double fallback)
{
    double value = fallback;
    camera.getFloat(name, value);
    return value;
}

int64_t intOr(const CamSim::Camera& camera, const char* name, int64_t fallback)
{
    int64_t value = fallback;
    camera.getInt(name, value);
    return value;
}

// The frame period the features say: Height x line time on a line-scan camera, the exposure
// bounded by the frame rate on an area camera.
double featurePeriodUs(const CamSim::Camera& camera)
{
    const CamSim::CameraConfig& config = camera.config();
    if (config.profile == CamSim::Profile::LineScan) {
        // A fixed line time above 0 takes precedence over the configured one; 0 means that none is
        // fixed.
        const double configured = config.lineTimeFixed > 0.0 ? config.lineTimeFixed : config.lineTime.value;
        double rate = 0.0;
        // The variable rate holds a line time in the first case and lines per second in the
        // second. A line rate of 50000 gives 1000000 / 50000 = 20 us per line, and with a Height
        // of 1000 a period of 20000 us. If the camera offers neither feature, the configured line
        // time applies.
        const double lineTime = camera.getFloat("AcquisitionLineTime", rate) == FeatureError::None   ? rate
                                : camera.getFloat("AcquisitionLineRate", rate) == FeatureError::None ? 1000000.0 / rate
                                                                                                     : configured;
        return lineTime * static_cast<double>(intOr(camera, "Height", config.height.value));
    }
    double period = floatOr(camera, "ExposureTime", config.exposureTime.value);
    double rate = 0.0;
    if (camera.getFloat("AcquisitionFrameRate", rate) == FeatureError::None) {
        // The longer of the two times wins. At 100 frames per second the interval is 10000 us, so
        // an exposure of 5000 us gives a period of 10000 us, while one of 20000 us gives 20000 us.
        period = std::max(period, 1000000.0 / rate);
    }
    return period;
}

void expectPeriodAsFeaturesSay(const CamSim::Camera& camera, const char* when)
{
    const double periodUs = featurePeriodUs(camera);
    EXPECT_GE(periodUs, CamSim::shortestFramePeriodUs) << when;
    EXPECT_LE(periodUs, CamSim::longestFramePeriodUs) << when;
    // The expected value is rounded to whole nanoseconds, and the comparison is exact:
    // 33333.333... us must come out as 33333333 ns.
    EXPECT_EQ(camera.framePeriod(), std::chrono::nanoseconds(std::llround(periodUs * 1000.0))) << when;
}

void expectGeometryAsFeaturesSay(const CamSim::Camera& camera)
{
    const CamSim::CameraConfig& config = camera.config();
    const CamSim::FrameSetup setup = camera.frameSetup();
    EXPECT_EQ(setup.width, intOr(camera, "Width", config.width.value));
    EXPECT_EQ(setup.height, intOr(camera, "Height", config.height.value));
    // Lines carry no padding. The width is widened before the multiplication, because 4294967295
    // pixels of 2 bytes need more than 32 bits.
    EXPECT_EQ(setup.linePitch, uint64_t{setup.width} * setup.format.bytesPerPixel());
    // Where PayloadSize cannot be read, the fallback is the value under test itself, so the
    // comparison holds trivially; the other fallbacks in this function come from the
    // configuration.
    EXPECT_EQ(static_cast<int64_t>(setup.payloadSize),
              intOr(camera, "PayloadSize", static_cast<int64_t>(setup.payloadSize)));
    EXPECT_EQ(setup.packetSize, intOr(camera, "GevSCPSPacketSize", config.packetSize.value));
}

// The shortest and the longest frame the features allow, and the geometry at both ends.
void expectSimulatedAsFeaturesSay(const CamSim::CameraConfig& config)
{
    CamSim::Camera camera(config);
    expectGeometryAsFeaturesSay(camera);
    expectPeriodAsFeaturesSay(camera, "as configured");
    expectRegistersKeepTheirLimits(camera); // leaves every register at its minimum
    // Checked again because the writes just made must show in the frame setup as well as in the
    // features.
    expectGeometryAsFeaturesSay(camera);
    for (const bool longest : {false, true}) {
        const char* when = longest ? "longest frame" : "shortest frame";
        setIntLimit(camera, "Height", longest);
        setFloatLimit(camera, "ExposureTime", longest);
        // Rates get the opposite limit to times, since a high rate makes a short frame. The same
        // holds for AcquisitionLineRate below.
        setFloatLimit(camera, "AcquisitionFrameRate", !longest);
        setFloatLimit(camera, "AcquisitionLineTime", longest);
        setFloatLimit(camera, "AcquisitionLineRate", !longest);
        expectPeriodAsFeaturesSay(camera, when);
        expectGeometryAsFeaturesSay(camera);
    }
}

// Each generated set must end in one of two ways: parseCameraSet throws a CameraSetError whose
// message passes expectNamesFileAndKey, or it returns cameras that are each simulated and compared
// with their own features. Any other standard exception fails the test and ends the loop.
TEST(CamsimCameraSetFuzz, EverySetIsRefusedNamingAKeyOrSimulatedAsItsFeaturesSay)
{
    constexpr int sets = 400;
    // One generator serves all the sets, so a set depends on the draws made before it. Changing a
    // list, a weight or the order of draws changes the sets that follow, and a failing set is
    // reproduced by running from the first one.
    Random random(20240611);
    int refused = 0;
    int simulated = 0;
    for (int i = 0; i < sets; ++i) {
        const GeneratedSet generated = generateSet(random);
        std::string kinds;
        for (const auto& kind : generated.kinds) {
            kinds += kind + std::string("; ");
        }
        // Cut to 1000 characters because an abuse can be huge: 100000 repeats of ".a" alone are
        // 200000 characters.
        SCOPED_TRACE(fmt::format("set {} ({}):\n{}", i, kinds, generated.text.substr(0, 1000)));
        CamSim::CameraSet set;
        try {
            set = CamSim::parseCameraSet(generated.text, source);
        } catch (const CamSim::CameraSetError& error) {
            expectNamesFileAndKey(error.what());
            ++refused;
            continue;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused without naming file and key: " << error.what();
            break;
        }
        ++simulated;
        // Started anew for each set, as identifiers have to be unique within a set but may recur
        // in another.
        std::set<std::string> seen;
        for (const CamSim::CameraConfig& config : set.cameras) {
            EXPECT_TRUE(seen.insert(config.identifier).second) << "identifier " << config.identifier << " twice";
            expectSimulatedAsFeaturesSay(config);
        }
        if (testing::Test::HasFailure()) {
            break; // the first set that fails tells enough
        }
    }
    // The seed is fixed, so both counts are too; each side must be exercised.
    EXPECT_GE(refused, sets / 5);
    // With 400 sets, at least 80 must be refused and 50 simulated. Without these floors the test
    // could pass with nearly all sets refused and hardly a camera simulated, for instance after a
    // change to the generators.
    EXPECT_GE(simulated, sets / 8);
}

} // namespace
