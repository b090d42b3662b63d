/*
 * Redirects the producer search path for one test and prepares a row's options for its run. Both
 * fixtures save the old value of the environment variable in SetUp and hand it back in TearDown; a
 * row may set another directory in between. The variable belongs to the whole process, so the
 * order save, change, restore must hold for each test.
 */
#include "PerformanceToolSuite.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace QVI::Testing {

namespace {

std::string workingDirectory()
{
    return std::filesystem::current_path().string();
}

// An empty value removes the variable, as an assignment ending at "=" does.
void putGenTLPath(const std::string& value)
{
    if (value.empty()) {
        ::unsetenv(genTLPathEnvVar.c_str());
    } else {
        ::setenv(genTLPathEnvVar.c_str(), value.c_str(), 1);
    }
}

} // namespace

void setUpGenTLPath(std::string& curPath, std::string& updatedGenTLPath)
{
    // The value is copied before putGenTLPath runs, because setenv may invalidate the pointer that
    // getenv returned. An unset variable is saved as an empty string, which later makes
    // setGenTLPath remove it again.
    const char* savedPath = std::getenv(genTLPathEnvVar.c_str());
    curPath = savedPath ? savedPath : "";

    const std::string workingDir = workingDirectory();
    putGenTLPath(workingDir);

    const char* updatedPath = std::getenv(genTLPathEnvVar.c_str());
    // Stops here on null, since a std::string must not be assigned from a null pointer.
    ASSERT_TRUE(updatedPath);
    updatedGenTLPath = updatedPath;
    ASSERT_TRUE(workingDir == updatedPath);
    // A variable that already held the working directory would hide a missing restore.
    ASSERT_TRUE(workingDir != curPath);
}

void setGenTLPath(const std::string& path)
{
    putGenTLPath(path);

    const char* updatedPath = std::getenv(genTLPathEnvVar.c_str());
    if (path.empty()) {
        ASSERT_FALSE(updatedPath);
    } else {
        ASSERT_TRUE(updatedPath && (path == updatedPath));
    }
}

void setDefaultReportFileDir(std::map<std::string, std::string>& arguments, const std::string& outDir,
                             const std::string& reportFileName)
{
    // An explicit report directory always wins.
    if (arguments.contains("--reportFileDir")) {
        return;
    }
    std::filesystem::path reportDir(fmt::format("{}/{}/{}", workingDirectory(), outDir, reportFileName));
    // Without an argument this drops the extension: "reportFileNameQVIminParams.txt" gives a
    // directory ending in "reportFileNameQVIminParams".
    reportDir.replace_extension();
    arguments["--reportFileDir"] = reportDir.string();
}

std::vector<const char*> makeLegacyArgv(const std::map<std::string, std::string>& arguments)
{
    // Grows with the row, so no row is too long for it.
    std::vector<const char*> argv;
    // Two entries per option plus the leading name: ten options give 21 entries.
    argv.reserve(2 * arguments.size() + 1);
    argv.push_back("UnitTest");
    for (const auto& [key, value] : arguments) {
        argv.push_back(key.c_str());
        argv.push_back(value.c_str());
    }
    return argv;
}

std::string getRefReportDir()
{
    return workingDirectory() + "/" + refReportDir;
}

std::string getHardwareRefReportDir()
{
    return workingDirectory() + "/" + hardwareRefReportDir;
}

void BasePerformanceToolSuite::SetUp()
{
    setUpGenTLPath(curPath, updatedGenTLPath);
}

void BasePerformanceToolSuite::TearDown()
{
    setGenTLPath(curPath);
}

void HardwarePerformanceToolSuite::SetUp()
{
    setUpGenTLPath(curPath, updatedGenTLPath);
}

void HardwarePerformanceToolSuite::TearDown()
{
    setGenTLPath(curPath);
}

} // namespace QVI::Testing
