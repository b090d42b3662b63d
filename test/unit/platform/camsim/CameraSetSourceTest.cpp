// Where camera sets come from: files read whole or refused naming their path, and the variable
// QV_SIM_CAMERAS, which the GigE Vision library and the runtime stand-ins read alike.
#include "camsim/CameraSetSource.h"

#include "camsim/CameraSetParser.h"
#include "kithara/KsSim.h"
#include "sphinx/SphinxSim.h"
#include "support/TestSupport.h"

#include <SphinxLib.h>
#include <ks.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs call on a thread of its own. A call still running after a generous deadline is a
// failure naming the case; unblock then frees it, so that the thread can still be joined.
void withinDeadline(const std::string& name, const std::function<void()>& call, const std::function<void()>& unblock)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    if (finished.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << name << ": the call hangs";
        unblock();
    }
    worker.join();
}

// A reader blocked in opening the FIFO goes on once a writer opens it; the writer's close is
// the end of the text.
void openFifoForWriting(const fs::path& fifo)
{
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    }
}

fs::path makeFifo(const fs::path& path)
{
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

// A file of size bytes, without writing them: a hole reads as zeros.
fs::path sparseFile(const fs::path& path, std::uintmax_t size)
{
    std::ofstream(path).close();
    fs::resize_file(path, size);
    return path;
}

std::string twoCameras(std::size_t commentBytes)
{
    return "[[camera]]\nidentifier = \"FIRST\"\n#" + std::string(commentBytes, 'x') +
           "\n[[camera]]\nidentifier = \"SECOND\"\n";
}

struct ReadCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    const char* error; // empty: read whole
};

TEST(CamsimCameraSetSource, OnlyARegularFileIsReadAndThenWhole)
{
    // Within the limit, the second camera after a long comment is still there.
    const std::size_t fits = CamSim::largestCameraSetBytes - twoCameras(0).size();
    const ReadCase cases[] = {
        {"a file of the largest size",
         [fits](const fs::path& dir) {
             std::ofstream(dir / "Whole.cti") << twoCameras(fits);
             return dir / "Whole.cti";
         },
         ""},
        {"one byte more",
         [fits](const fs::path& dir) {
             std::ofstream(dir / "Large.cti") << twoCameras(fits + 1);
             return dir / "Large.cti";
         },
         "16 MiB"},
        {"a sparse file far above the limit",
         [](const fs::path& dir) { return sparseFile(dir / "Huge.cti", std::uintmax_t{32} << 20); }, "16 MiB"},
        {"a directory", [](const fs::path& dir) { return dir; }, "cannot be read (not a regular file)"},
        {"a FIFO", [](const fs::path& dir) { return makeFifo(dir / "Fifo.cti"); },
         "cannot be read (not a regular file)"},
        {"a missing file", [](const fs::path& dir) { return dir / "Missing.cti"; }, "cannot be read (No such file"},
        {"a dangling link",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "nowhere", dir / "Dangling.cti");
             return dir / "Dangling.cti";
         },
         "cannot be read (No such file"},
        {"a looping link",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "Loop.cti", dir / "Loop.cti");
             return dir / "Loop.cti";
         },
         "cannot be read (Too many levels of symbolic links"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const fs::path path = c.make(dir.path());
        withinDeadline(
            c.name,
            [&] {
                try {
                    const CamSim::CameraSet set = CamSim::parseCameraSetFile(path);
                    EXPECT_STREQ(c.error, "") << "read";
                    ASSERT_EQ(set.cameras.size(), 2u);
                    EXPECT_EQ(set.cameras[1].identifier, "SECOND");
                } catch (const CamSim::CameraSetError& error) {
                    const std::string text = error.what();
                    EXPECT_NE(std::string(c.error), "") << text;
                    EXPECT_NE(text.find("camera set '" + path.string() + "'"), std::string::npos) << text;
                    EXPECT_NE(text.find(c.error), std::string::npos) << text;
                }
            },
            [&] { openFifoForWriting(path); });
    }
}

// What QV_SIM_CAMERAS names, as a stand-in's discovery sees it.
struct Outcome {
    bool found = false;      // the discovery succeeded
    std::size_t cameras = 0; // cameras it found
    std::string error;       // why it failed
};

Outcome sphinxDiscovery()
{
    SphinxSim::reset();
    auto list = std::make_unique<SphinxDiscoveryList>();
    TestSupport::StderrCapture err;
    const SphinxStatus status = GEVDiscovery(list.get(), 0, 200, 0, 0);
    Outcome outcome;
    outcome.error = err.take();
    outcome.found = status == SphinxLib::STATUS_SUCCESS;
    outcome.cameras = outcome.found ? list->count : 0;
    SphinxSim::reset();
    return outcome;
}

// The cameras behind the runtime's first adapter, which reaches all of them.
std::size_t runtimeCameras()
{
    char name[256] = {};
    KSAdapterConfig config{};
    config.structSize = sizeof(config);
    KSHandle adapter = KS_INVALID_HANDLE;
    if (kernelEnumDevices("NET", "PCI", 0, 0, name, 0) != KS_OK ||
        kernelOpenNetworkAdapter(&adapter, name, &config, 0) != KS_OK) {
        ADD_FAILURE() << "no adapter";
        return 0;
    }
    std::size_t count = 0;
    KSCameraInfo info{};
    info.structSize = sizeof(info);
    while (kernelEnumCameras(adapter, static_cast<uint32_t>(count), &info, 0) == KS_OK) {
        ++count;
    }
    kernelCloseNetworkAdapter(adapter, 0);
    return count;
}

Outcome runtimeDiscovery()
{
    KsSim::resetConfiguration();
    Outcome outcome;
    const KSError status = KS_openDriver();
    outcome.found = status == KS_OK;
    if (outcome.found) {
        outcome.cameras = runtimeCameras();
        kernelCloseDriver();
    } else {
        const char* description = nullptr;
        kernelGetErrorDescription(status, "KS_openDriver()", &description, 0);
        outcome.error = description != nullptr ? description : "";
    }
    return outcome;
}

struct VariableCase {
    const char* name;
    // The variable's value (no value: unset) for a scratch directory.
    std::function<std::optional<std::string>(const fs::path& dir)> value;
    std::optional<std::size_t> cameras; // no value: an error naming the path
};

TEST(CamsimCameraSetSource, BothStandInsReadTheVariableAlike)
{
    const VariableCase cases[] = {
        {"unset", [](const fs::path&) { return std::nullopt; }, 1},
        {"set but empty", [](const fs::path&) { return std::string(); }, 0},
        {"a camera set",
         [](const fs::path& dir) {
             std::ofstream(dir / "cameras.toml") << twoCameras(10);
             return (dir / "cameras.toml").string();
         },
         2},
        {"a directory", [](const fs::path& dir) { return dir.string(); }, std::nullopt},
        {"a FIFO", [](const fs::path& dir) { return makeFifo(dir / "cameras.fifo").string(); }, std::nullopt},
        {"a file above the limit",
         [](const fs::path& dir) { return sparseFile(dir / "big.toml", CamSim::largestCameraSetBytes + 1).string(); },
         std::nullopt},
    };
    const std::pair<const char*, Outcome (*)()> standIns[] = {
        {"GigE Vision library", &sphinxDiscovery},
        {"runtime", &runtimeDiscovery},
    };
    for (const VariableCase& c : cases) {
        TestSupport::TempDir dir;
        const std::optional<std::string> value = c.value(dir.path());
        const TestSupport::ScopedEnv variable(CamSim::cameraSetVariable, value);
        for (const auto& [standIn, discover] : standIns) {
            const std::string name = std::string(c.name) + " on the " + standIn;
            SCOPED_TRACE(name);
            Outcome outcome;
            withinDeadline(
                name, [&] { outcome = discover(); }, [&] { openFifoForWriting(value.value_or("")); });
            if (c.cameras) {
                EXPECT_TRUE(outcome.found) << outcome.error;
                EXPECT_EQ(outcome.cameras, *c.cameras);
            } else {
                EXPECT_FALSE(outcome.found) << outcome.cameras << " cameras";
                EXPECT_NE(outcome.error.find("camera set '" + value.value_or("") + "'"), std::string::npos)
                    << outcome.error;
            }
        }
    }
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
}

} // namespace
