/*
 * Runs the session behind the KS calls. The first openDriver builds cameras, adapters and
 * processor numbers from the configured values or the defaults, further opens only count, and the
 * last closeDriver takes everything down. In between, calls go through precheck and look objects
 * up by handle and kind. m_driverMutex orders opens and closes and is taken before m_mutex, which
 * guards the tables; m_mutex is not recursive, so library unloads, event and camera closes and
 * thread joins run with it released. The free functions at the end forward to the single instance.
 */
#include "Runtime.h"

#include "GevKernelLibrary.h"
#include "camsim/CameraSetSource.h"

#include <fmt/format.h>

#include <cstdlib>
#include <new>
#include <set>
#include <thread>

namespace KsSim {

namespace {

// Threads still running at the last close get this long to end before it goes on.
constexpr auto closeGrace = std::chrono::seconds(2);

// Kept per thread, so a failure in one thread cannot replace the text another is about to fetch.
thread_local KSError t_detailCode = KS_OK;
thread_local std::string t_detail;

// Prefixes the identifier and adds the camera's index when that name is taken: two cameras "A" at
// indexes 0 and 1 become "GEV-A" and "GEV-A-1".
std::string uniqueCameraId(const CamSim::CameraConfig& config, std::size_t index, const std::set<std::string>& used)
{
    std::string id = "GEV-" + config.identifier;
    if (used.count(id) != 0) {
        id += fmt::format("-{}", index);
    }
    return id;
}

// ASCII only: the locale's tolower leaves 'I' alone under a Turkish one.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void setErrorDetail(KSError code, std::string detail)
{
    t_detailCode = code;
    t_detail = std::move(detail);
}

// Answers only for the code stored last by this thread; otherwise it returns false and leaves
// detail as it was.
bool errorDetail(KSError code, std::string& detail)
{
    if (code != t_detailCode || t_detail.empty()) {
        return false;
    }
    detail = t_detail;
    return true;
}

std::vector<SimAdapter> defaultAdapters()
{
    return {
        {"PCI\\VEN_8086&DEV_1533&SUBSYS_00018086&REV_03\\0",
         "Intel(R) I210 Gigabit Network Connection",
         "Kithara Intel(R) I210 Gigabit Network Connection",
         {}},
        {"PCI\\VEN_8086&DEV_1533&SUBSYS_00018086&REV_03\\1",
         "Intel(R) I210 Gigabit Network Connection #2",
         "Kithara Intel(R) I210 Gigabit Network Connection #2",
         {}},
    };
}

// The pointer is never deleted: destroying the registry with a std::thread still joinable would
// call std::terminate.
Runtime& Runtime::instance()
{
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime()
{
    m_libraries.emplace(gevKernelLibrary().fileName, gevKernelLibrary());
}

// The session is loaded before the count goes up, so a failed load leaves the driver closed and
// the next open tries again.
KSError Runtime::openDriver()
{
    std::lock_guard driverLock(m_driverMutex);
    // Readable without m_mutex, because the count is written only with both mutexes held.
    if (m_openCount == 0) {
        if (const KSError error = loadSession(); error != KS_OK) {
            return error;
        }
    }
    std::lock_guard lock(m_mutex);
    ++m_openCount;
    return KS_OK;
}

KSError Runtime::loadSession()
{
    std::vector<CamSim::CameraConfig> configs;
    try {
        configs = m_cameraConfig ? *m_cameraConfig : CamSim::camerasFromEnvironment();
    } catch (const std::bad_alloc&) {
        setErrorDetail(KSERROR_OUT_OF_MEMORY, "The camera set does not fit in memory.");
        return KSERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        // Keeps the message of the failed configuration for errorDetail, since the status alone
        // does not tell what was wrong.
        setErrorDetail(KSERROR_IO_FAILURE, e.what());
        return KSERROR_IO_FAILURE;
    }
    std::vector<std::shared_ptr<SimCamera>> cameras;
    std::set<std::string> used;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const std::string id = uniqueCameraId(configs[i], i, used);
        used.insert(id);
        cameras.push_back(std::make_shared<SimCamera>(configs[i], id));
    }
    std::vector<SimAdapter> adapters = m_adapterConfig ? *m_adapterConfig : defaultAdapters();
    // Default adapters know no cameras, so all of them go on the first one, by index into the
    // session's cameras. Configured adapters keep the lists they came with.
    if (!m_adapterConfig && !adapters.empty()) {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            adapters.front().cameras.push_back(i);
        }
    }
    // hardware_concurrency may return 0; raising it to 1 keeps hardware - 1 from wrapping around.
    const uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const auto [processors, target] = m_processorConfig.value_or(std::make_pair(hardware, hardware - 1));

    // Everything is built before this lock, so an earlier error return leaves the previous tables
    // untouched.
    std::lock_guard lock(m_mutex);
    m_cameras = std::move(cameras);
    m_adapters = std::move(adapters);
    m_systemInfo = KSSystemInformation{};
    m_systemInfo.structSize = sizeof(KSSystemInformation);
    m_systemInfo.numberOfCPUs = processors;
    m_systemInfo.targetProcessor = target;
    // 8 processors with target 7 leave 1 for real time, 8 with target 4 leave 4. A target at or
    // above the count gives 1 rather than an unsigned wrap.
    m_systemInfo.numberOfRealTimeCPUs = processors > target ? processors - target : 1;
    return KS_OK;
}

KSError Runtime::closeDriver()
{
    std::lock_guard driverLock(m_driverMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_openCount == 0) {
            return KSERROR_DRIVER_NOT_OPEN;
        }
        // Only the last close goes on to release. The count stays at 1 until releaseAll clears it,
        // so calls made by unloading libraries still pass precheck.
        if (m_openCount > 1) {
            --m_openCount;
            return KS_OK;
        }
    }
    releaseAll();
    return KS_OK;
}

// The last close: the kernel-side libraries let go of their cameras first (the driver is
// still open for them), then every object goes and the ended threads are joined.
void Runtime::releaseAll()
{
    // Handles are gathered first because freeKernel locks m_mutex itself and erases from the map
    // walked here.
    std::vector<KSHandle> kernels;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [handle, entry] : m_objects) {
            if (entry.kind == ObjectKind<LoadedKernel>::value) {
                kernels.push_back(handle);
            }
        }
    }
    for (const KSHandle handle : kernels) {
        freeKernel(handle);
    }
    // Swapping the tables out lets objects be closed and destroyed without m_mutex, and lookups
    // find nothing from then on.
    std::map<KSHandle, Entry> objects;
    std::vector<std::shared_ptr<SimCamera>> cameras;
    {
        std::lock_guard lock(m_mutex);
        m_openCount = 0;
        objects.swap(m_objects);
        cameras.swap(m_cameras);
        m_adapters.clear();
    }
    // Threads blocked in Event::wait return KSERROR_ABORTED, which gives them the chance to end
    // before joinAll. Clearing the map alone would not wake them, as a waiter may hold its own
    // reference.
    for (auto& [handle, entry] : objects) {
        if (entry.kind == ObjectKind<Event>::value) {
            std::static_pointer_cast<Event>(entry.object)->close();
        }
    }
    for (const auto& camera : cameras) {
        camera->close();
    }
    objects.clear();
    cameras.clear();
    m_threads.joinAll(closeGrace);
}

bool Runtime::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_openCount > 0;
}

int Runtime::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

KSError Runtime::precheck(const char* function)
{
    // Comes before the open check, so an injected failure is used up and returned even while the
    // driver is closed.
    if (const KSError error = injected(function); error != KS_OK) {
        return error;
    }
    return isOpen() ? KS_OK : KSERROR_DRIVER_NOT_OPEN;
}

// Takes the oldest queued code for this function, so each injected failure hits one call. After
// failNext(f, code, 2) two calls fail and the third goes through; other functions are unaffected.
KSError Runtime::injected(const char* function)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_failures.find(function);
    if (it == m_failures.end() || it->second.empty()) {
        return KS_OK;
    }
    const KSError code = it->second.front();
    it->second.erase(it->second.begin());
    return code;
}

void Runtime::failNext(const std::string& function, KSError code, int count)
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < count; ++i) {
        m_failures[function].push_back(code);
    }
}

void Runtime::clearFailures()
{
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

// Reserves a number without a table entry; insert can fill it later. The counter is not reset at a
// close, so a handle from an earlier session does not name a new object.
KSHandle Runtime::newHandle()
{
    std::lock_guard lock(m_mutex);
    return m_nextHandle++;
}

std::size_t Runtime::objectCount() const
{
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

// Matches the start of a block only, not an address inside it. The returned pointer shares
// ownership, so the memory outlives the removal of its handle for as long as the caller keeps it.
std::shared_ptr<void> Runtime::blockAt(const void* address) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [handle, entry] : m_objects) {
        if (entry.kind == ObjectKind<SharedBlock>::value &&
            std::static_pointer_cast<SharedBlock>(entry.object)->data() == address) {
            return entry.object;
        }
    }
    return nullptr;
}

bool Runtime::adapterOpen(std::size_t device) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [handle, entry] : m_objects) {
        if (entry.kind == ObjectKind<Adapter>::value) {
            const auto adapter = std::static_pointer_cast<Adapter>(entry.object);
            // device means something for real adapters only; a virtual one left at the default 0
            // would otherwise make device 0 look open.
            if (!adapter->isVirtual && adapter->device == device) {
                return true;
            }
        }
    }
    return false;
}

KSSystemInformation Runtime::systemInformation() const
{
    std::lock_guard lock(m_mutex);
    return m_systemInfo;
}

// Replaces a library registered under exactly the same name. Keys are case-sensitive here and in
// unregisterLibrary, unlike the lookup in library.
void Runtime::registerLibrary(KernelLibrary library)
{
    std::lock_guard lock(m_mutex);
    std::string key = library.fileName;
    m_libraries[key] = std::move(library);
}

void Runtime::unregisterLibrary(const std::string& fileName)
{
    std::lock_guard lock(m_mutex);
    m_libraries.erase(fileName);
}

// Walks the map because its order is case-sensitive and the match is not. Returning a copy lets
// the caller use the callbacks without the lock, even if the library is unregistered meanwhile.
std::optional<KernelLibrary> Runtime::library(const std::string& fileName) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [name, library] : m_libraries) {
        // The sizes must agree first, since std::equal takes the second range to be as long as the
        // first.
        if (name.size() == fileName.size() &&
            std::equal(name.begin(), name.end(), fileName.begin(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
            return library;
        }
    }
    return std::nullopt;
}

// Removes the handle before looking for others with the same file name, so it does not count
// itself. With a library loaded twice, the first free only drops a handle and the second runs
// onUnload.
KSError Runtime::freeKernel(KSHandle handle)
{
    const auto kernel = remove<LoadedKernel>(handle);
    if (!kernel) {
        return KSERROR_INVALID_HANDLE;
    }
    bool stillLoaded = false;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [h, entry] : m_objects) {
            if (entry.kind == ObjectKind<LoadedKernel>::value &&
                std::static_pointer_cast<LoadedKernel>(entry.object)->fileName == kernel->fileName) {
                stillLoaded = true;
            }
        }
    }
    if (!stillLoaded) {
        // Called without m_mutex, so the library may call back into the runtime. One unregistered
        // since loading is no longer found and gets no unload call.
        if (const auto lib = library(kernel->fileName); lib && lib->onUnload != nullptr) {
            lib->onUnload();
        }
    }
    return KS_OK;
}

void Runtime::setAdapters(std::vector<SimAdapter> adapters)
{
    std::lock_guard lock(m_mutex);
    m_adapterConfig = std::move(adapters);
}

void Runtime::setCameras(std::vector<CamSim::CameraConfig> cameras)
{
    std::lock_guard lock(m_mutex);
    m_cameraConfig = std::move(cameras);
}

void Runtime::setProcessors(uint32_t count, uint32_t target)
{
    std::lock_guard lock(m_mutex);
    m_processorConfig = std::make_pair(count, target);
}

// Takes effect at the next first open; a session already running keeps its cameras and adapters.
// Registered libraries and injected failures stay.
void Runtime::resetConfiguration()
{
    std::lock_guard lock(m_mutex);
    m_adapterConfig.reset();
    m_cameraConfig.reset();
    m_processorConfig.reset();
}

// Controls of KsSim.h.
void setAdapters(std::vector<SimAdapter> adapters)
{
    Runtime::instance().setAdapters(std::move(adapters));
}
void setCameras(std::vector<CamSim::CameraConfig> cameras)
{
    Runtime::instance().setCameras(std::move(cameras));
}
void setProcessors(uint32_t count, uint32_t targetProcessor)
{
    Runtime::instance().setProcessors(count, targetProcessor);
}
void resetConfiguration()
{
    Runtime::instance().resetConfiguration();
}
void failNext(const std::string& function, KSError code, int count)
{
    Runtime::instance().failNext(function, code, count);
}
void clearFailures()
{
    Runtime::instance().clearFailures();
}
std::size_t threadCount()
{
    return Runtime::instance().threads().count();
}

// Gives 0 both for an event nobody waits on and for a handle that names no event.
uint32_t eventWaiters(KSHandle hEvent)
{
    const auto event = Runtime::instance().find<Event>(hEvent);
    return event ? event->waiters() : 0;
}
std::size_t objectCount()
{
    return Runtime::instance().objectCount();
}
int driverOpenCount()
{
    return Runtime::instance().openCount();
}
void registerKernelLibrary(KernelLibrary library)
{
    Runtime::instance().registerLibrary(std::move(library));
}
void unregisterKernelLibrary(const std::string& fileName)
{
    Runtime::instance().unregisterLibrary(fileName);
}
std::shared_ptr<void> retainSharedBlock(const void* address)
{
    return Runtime::instance().blockAt(address);
}

// The shared pointer from find keeps the camera alive during the report, even if its handle is
// closed at the same time.
KSError raiseCameraError(KSHandle hCamera, KSError code)
{
    const auto camera = Runtime::instance().find<SimCamera>(hCamera);
    return camera ? camera->reportError(code) : KSERROR_INVALID_HANDLE;
}

} // namespace KsSim
