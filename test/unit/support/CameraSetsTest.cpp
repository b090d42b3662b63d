// The test cameras' builder: what it renders is read by the simulator as the camera built.
#include "CameraSets.h"

#include "camsim/CameraSetParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TestSupport::Camera;
using TestSupport::CameraSet;

// Checks the test cameras' builder by a round trip: a set is built, rendered with toml(), read by
// the simulator's own parser and compared field by field. The later tests follow the same text
// into files, reading it back and comparing it with a fresh rendering of an equally built camera,
// so equal cameras have to render to equal text. The two placement tests also check that an
// environment variable and a scratch folder last exactly as long as the object that made them.
CamSim::CameraSet parsed(const CameraSet& cameras)
{
    return CamSim::parseCameraSet(cameras.toml(), "built set");
}

// A lost setter is noticed only where the value given here differs from what the parser fills in
// by itself; keep that in mind when changing a number.
TEST(CameraSets, EverySetterReachesTheCameraTheSimulatorReads)
{
    // The values fit each other: width 256 is 16 steps of 16, RGB8 is among the listed formats,
    // and exposure 10 lies between 1 and 30. tlName is set on the whole set, the rest on its one
    // camera.
    const auto set = parsed(CameraSet{Camera()
                                          .profile("linescan")
                                          .name("Built")
                                          .identifier("B-1")
                                          .vendor("Quarvel")
                                          .width(256)
                                          .set("width_min", 16)
                                          .set("width_inc", 16)
                                          .height(8)
                                          .heightMin(2)
                                          .pixelFormats({"Mono8", "RGB8"})
                                          .pixelFormat("RGB8")
                                          .lineTime(60)
                                          .lineTimeMin(1.5)
                                          .lineTimeMax(1000000.0)
                                          .lineTimeFixed(62.5)
                                          .exposureTime(10.0)
                                          .exposureTimeMin(1.0)
                                          .exposureTimeMax(30.0)
                                          .frameRate(500)
                                          .frameRateMax(2000.0)
                                          .packetSize(576)
                                          .packetSizeMax(8000)
                                          .testPatterns({"Off"})
                                          .testPattern("Off")
                                          .omit({"UserSetSelector", "DeviceFPGAVersion"})
                                          .refuseWrite("InfoBlockMode", -112)
                                          .dropEvery(4)
                                          .corruptEvery(3)
                                          .packetErrorRate(0.05)
                                          .faultSeed(7)}
                                .tlName("Built TL"));
    // Stops the test here if the count is wrong, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(set.cameras.size(), 1u);
    const CamSim::CameraConfig& c = set.cameras[0];
    EXPECT_EQ(set.tlName, "Built TL");
    EXPECT_EQ(c.profile, CamSim::Profile::LineScan);
    EXPECT_EQ(c.name, "Built");
    EXPECT_EQ(c.identifier, "B-1");
    EXPECT_EQ(c.vendor, "Quarvel");
    EXPECT_EQ(c.width.value, 256);
    // The minimum and the increment went in through the generic set() with the keys width_min and
    // width_inc, so these two lines check the key spelling as well.
    EXPECT_EQ(c.width.min, 16);
    EXPECT_EQ(c.widthIncrement, 16);
    EXPECT_EQ(c.height.value, 8);
    EXPECT_EQ(c.height.min, 2);
    EXPECT_EQ(c.pixelFormats, (std::vector<std::string>{"Mono8", "RGB8"}));
    EXPECT_EQ(c.pixelFormat, "RGB8");
    EXPECT_EQ(c.lineTime.value, 60.0);
    EXPECT_EQ(c.lineTime.min, 1.5);
    EXPECT_EQ(c.lineTime.max, 1000000.0);
    EXPECT_EQ(c.lineTimeFixed, 62.5);
    EXPECT_EQ(c.exposureTime.value, 10.0);
    EXPECT_EQ(c.exposureTime.min, 1.0);
    EXPECT_EQ(c.exposureTime.max, 30.0);
    EXPECT_EQ(c.frameRate.value, 500.0);
    EXPECT_EQ(c.frameRate.max, 2000.0);
    EXPECT_EQ(c.packetSize.value, 576);
    EXPECT_EQ(c.packetSize.max, 8000);
    EXPECT_EQ(c.testPatterns, (std::vector<std::string>{"Off"}));
    EXPECT_EQ(c.omittedFeatures, (std::vector<std::string>{"UserSetSelector", "DeviceFPGAVersion"}));
    // Compares the whole map, so an extra refused feature fails as well as a missing one.
    EXPECT_EQ(c.writeStatus, (std::map<std::string, int32_t>{{"InfoBlockMode", -112}}));
    EXPECT_EQ(c.faults.dropEvery, 4u);
    EXPECT_EQ(c.faults.corruptEvery, 3u);
    // 0.05 has no exact binary form; equality holds only if the rendered text keeps enough digits
    // to read back as the same double.
    EXPECT_EQ(c.faults.packetErrorRate, 0.05);
    EXPECT_EQ(c.faults.seed, 7u);
}

// A named camera varied by a test: the later value stands, and the key is written once (a
// repeated key would make the set invalid).
TEST(CameraSets, ASetterCalledAgainReplacesTheValue)
{
    const Camera base = Camera().profile("linescan").height(16).refuseWrite("Width", -101).dropEvery(2);
    // Works on a copy of base: height goes from 16 to 4, the status for Width from -101 to -112,
    // and dropEvery from 2 to 5.
    const auto set = parsed(Camera(base).height(4).refuseWrite("Width", -112).dropEvery(5));
    ASSERT_EQ(set.cameras.size(), 1u);
    EXPECT_EQ(set.cameras[0].height.value, 4);
    EXPECT_EQ(set.cameras[0].writeStatus.at("Width"), -112);
    EXPECT_EQ(set.cameras[0].faults.dropEvery, 5u);
    // Renders base only after its copy was changed, which would reveal state shared between the
    // two.
    EXPECT_EQ(parsed(base).cameras[0].height.value, 16) << "the named camera itself is unchanged";
}

TEST(CameraSets, CamerasKeepTheirOrderAndAnEmptySetIsTheDefaultCamera)
{
    // The unnamed camera in the middle must still take a place, or C would not be at index 2.
    const auto three = parsed({Camera().name("A"), Camera(), Camera().name("C")});
    ASSERT_EQ(three.cameras.size(), 3u);
    EXPECT_EQ(three.cameras[0].name, "A");
    EXPECT_EQ(three.cameras[2].name, "C");
    // An empty set renders to no text at all, and the parser answers that with one camera, so it
    // is no way to ask for none.
    EXPECT_EQ(CameraSet{}.toml(), "");
    EXPECT_EQ(parsed(CameraSet{}).cameras.size(), 1u);
}

// A file that cannot be opened gives an empty text, not an error, so a missing file shows up as a
// mismatch in the comparison.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A producer that could not be written would leave a search path without the camera, and the
// test or benchmark would fail later on a camera it never had.
TEST(CameraSets, AProducerThatCannotBeWrittenIsAnError)
{
    const TestSupport::TempDir dir;
    // A directory already holds the name that the producer "Taken" would get, so the file cannot
    // be opened for writing, whatever rights the user has.
    std::filesystem::create_directory(dir.path() / "Taken.cti");
    EXPECT_THROW(CameraSets::writeProducer(dir.path(), Camera(), "Taken"), std::runtime_error);
    // The target folder does not exist yet, so this also requires writeProducer to create it and
    // to return the path of the file written.
    EXPECT_EQ(contentOf(CameraSets::writeProducer(dir.path() / "new folder", Camera().name("Made"), "Made")),
              Camera().name("Made").toml());
}

TEST(CameraSets, TheFilePlacementNamesTheSetWhileItLives)
{
    // Gives the variable a known earlier value, so that putting it back can be told from merely
    // removing it.
    const TestSupport::ScopedEnv before("QV_SIM_CAMERAS", "before");
    // Kept outside the block because the path is still needed once the object that owns the file
    // is gone.
    std::filesystem::path file;
    {
        const TestSupport::CameraSetFile cameras(Camera().name("Filed"));
        file = cameras.path();
        EXPECT_EQ(std::getenv("QV_SIM_CAMERAS"), file.string());
        EXPECT_EQ(contentOf(file), Camera().name("Filed").toml());
    }
    // EXPECT_STREQ accepts a null pointer, so a variable that was removed is reported as a
    // failure.
    EXPECT_STREQ(std::getenv("QV_SIM_CAMERAS"), "before");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CameraSets, TheProducerPlacementPutsItsFolderOnTheSearchPathWhileItLives)
{
    const TestSupport::ScopedEnv before("GENICAM_GENTL64_PATH", "before");
    std::filesystem::path folder;
    {
        const TestSupport::ProducerDir producer(Camera().name("Produced"), "Named");
        folder = producer.dir();
        EXPECT_EQ(std::getenv("GENICAM_GENTL64_PATH"), folder.string());
        // The second constructor argument becomes the file name, with ".cti" added: "Named" gives
        // Named.cti directly in the folder.
        EXPECT_EQ(producer.producer(), folder / "Named.cti");
        EXPECT_EQ(contentOf(producer.producer()), Camera().name("Produced").toml());
    }
    EXPECT_STREQ(std::getenv("GENICAM_GENTL64_PATH"), "before");
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Chooses the constructor that writes no producer; the folder still exists and is on the
    // search path. Being declared after before, it is destroyed first, so the variable returns to
    // "before" and then to the caller's value.
    const TestSupport::ProducerDir empty(std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(empty.dir()));
}

} // namespace
