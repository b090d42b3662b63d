#include "ProducerDiscovery.h"

#include "camsim/CameraSetSource.h"
#include "text/FixedText.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <set>
#include <system_error>

namespace QviSim {

namespace fs = std::filesystem;

namespace {

// The directories of a search path in their order, each once: "dir", "dir/" and a link to dir
// are one directory. Entries that are no directory are left out.
std::vector<fs::path> searchDirectories(const std::string& searchPath)
{
    std::vector<fs::path> result;
    std::set<fs::path> seen;
    std::size_t begin = 0;
    while (begin <= searchPath.size()) {
        std::size_t end = searchPath.find(':', begin);
        if (end == std::string::npos) {
            end = searchPath.size();
        }
        const std::string directory = searchPath.substr(begin, end - begin);
        begin = end + 1;
        std::error_code error;
        if (directory.empty() || !fs::is_directory(directory, error)) {
            continue;
        }
        const fs::path canonical = fs::canonical(directory, error);
        if (!error && seen.insert(canonical).second) {
            result.push_back(directory);
        }
    }
    return result;
}

// A regular file, or a link whose target cannot be found (dangling or looping): discovery
// reports the latter as unreadable, as a real consumer fails to load it.
bool isProducerFile(const fs::directory_entry& entry)
{
    std::error_code error;
    const fs::file_status target = entry.status(error);
    if (fs::is_regular_file(target)) {
        return true;
    }
    std::error_code linkError;
    return entry.is_symlink(linkError) && !fs::exists(target);
}

// The devices of one producer are added all or none.
void addDevices(const CamSim::CameraSet& set, const fs::path& file, uint32_t producerIndex,
                std::vector<DiscoveredDevice>& devices)
{
    const std::string stem = file.stem().string();
    std::vector<DiscoveredDevice> found;
    for (std::size_t d = 0; d < set.cameras.size(); ++d) {
        DiscoveredDevice device;
        device.config = set.cameras[d];
        device.producerIndex = producerIndex;
        device.deviceIndex = static_cast<uint32_t>(d);
        qviDeviceInfo& info = device.info;
        QV::copyText(info.deviceId, fmt::format("{}_{}", stem, device.config.identifier));
        QV::copyText(info.name, device.config.name);
        // Link-local addresses, as a camera without DHCP would take.
        QV::copyText(info.address, fmt::format("169.254.{}.{}", (producerIndex + 1) % 256, (d + 10) % 256));
        QV::copyText(info.identifier, device.config.identifier);
        info.consistentSoftwarePackage = device.config.packageConsistent ? 1 : 0;
        QV::copyText(info.tlName, set.tlName);
        QV::copyText(info.producerPath, file.string());
        found.push_back(std::move(device));
    }
    devices.reserve(devices.size() + found.size());
    std::move(found.begin(), found.end(), std::back_inserter(devices));
}

} // namespace

std::vector<fs::path> findProducerFiles(const std::string& searchPath)
{
    std::vector<fs::path> result;
    for (const fs::path& directory : searchDirectories(searchPath)) {
        std::error_code error;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(directory, error), last; !error && it != last; it.increment(error)) {
            if (it->path().extension() == ".cti" && isProducerFile(*it)) {
                files.push_back(fs::absolute(it->path(), error).lexically_normal());
            }
        }
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        result.insert(result.end(), files.begin(), files.end());
    }
    return result;
}

Discovery discoverDevices(const std::string& searchPath)
{
    Discovery discovery;
    const auto files = findProducerFiles(searchPath);
    for (std::size_t p = 0; p < files.size(); ++p) {
        try {
            addDevices(CamSim::parseCameraSetFile(files[p]), files[p], static_cast<uint32_t>(p), discovery.devices);
        } catch (const CamSim::CameraSetError& error) {
            discovery.skipped.push_back(
                fmt::format("Skipped GenTL producer '{}': {}", files[p].string(), error.what()));
        } catch (const std::bad_alloc&) {
            // One producer too big for memory leaves the others to be found.
            discovery.skipped.push_back(
                fmt::format("Skipped GenTL producer '{}': not enough memory to load it", files[p].string()));
        }
    }
    return discovery;
}

} // namespace QviSim
