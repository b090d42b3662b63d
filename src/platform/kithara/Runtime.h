// The simulated runtime behind the KS calls: the driver's open count, the handle table of
// every object, the network adapters and cameras of the session, the kernel-side libraries
// and the real-time threads. One process-wide instance that is never destroyed, so threads
// still running at process exit find it intact.
#pragma once

#include "KsObjects.h"
#include "KsThreads.h"
#include "SimCamera.h"
#include "kithara/KsSim.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KsSim {

struct LoadedKernel {
    std::string fileName;
    std::vector<KernelExport> exports;
};

struct Adapter {
    std::mutex mutex; // members and IP configuration
    bool isVirtual = false;
    std::size_t device = 0;                        // index into the session's adapters (real ones)
    std::vector<std::shared_ptr<Adapter>> members; // of a virtual adapter
    KSAdapterConfig config{};
    KSIpConfig ip{};
    KSHandle handle = KS_INVALID_HANDLE;
};

// An open camera stream and the camera it belongs to.
struct StreamRecord {
    std::shared_ptr<SimCamera> camera;
    std::shared_ptr<CameraStream> stream;
};

template <typename T>
struct ObjectKind;
template <>
struct ObjectKind<SharedBlock> {
    static constexpr int value = 1;
};
template <>
struct ObjectKind<LoadedKernel> {
    static constexpr int value = 2;
};
template <>
struct ObjectKind<Event> {
    static constexpr int value = 3;
};
template <>
struct ObjectKind<Pipe> {
    static constexpr int value = 4;
};
template <>
struct ObjectKind<Adapter> {
    static constexpr int value = 5;
};
template <>
struct ObjectKind<SimCamera> {
    static constexpr int value = 6;
};
template <>
struct ObjectKind<StreamRecord> {
    static constexpr int value = 7;
};

class Runtime {
public:
    static Runtime& instance();

    KSError openDriver();
    KSError closeDriver();
    bool isOpen() const;
    int openCount() const;

    // A failure injected for the named call, else 0.
    KSError injected(const char* function);
    // What every call checks first: an injected failure, or the driver not open.
    KSError precheck(const char* function);
    void failNext(const std::string& function, KSError code, int count);
    void clearFailures();

    template <typename T>
    KSHandle add(std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        const KSHandle handle = m_nextHandle++;
        m_objects[handle] = Entry{ObjectKind<T>::value, std::move(object)};
        return handle;
    }

    template <typename T>
    void insert(KSHandle handle, std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        m_objects[handle] = Entry{ObjectKind<T>::value, std::move(object)};
    }

    template <typename T>
    std::shared_ptr<T> find(KSHandle handle) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second.kind != ObjectKind<T>::value) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second.object);
    }

    template <typename T>
    std::shared_ptr<T> remove(KSHandle handle)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second.kind != ObjectKind<T>::value) {
            return nullptr;
        }
        auto object = std::static_pointer_cast<T>(it->second.object);
        m_objects.erase(it);
        return object;
    }

    // What a call on one object does first: the common check, then the object the handle names
    // (taken out of the table when the call closes it); a wrong handle reaches no call.
    template <typename T, typename Call>
    KSError callOn(const char* function, KSHandle handle, Call&& call)
    {
        if (const KSError error = precheck(function); error != KS_OK) {
            return error;
        }
        const auto object = find<T>(handle);
        return object ? call(*object) : KSERROR_INVALID_HANDLE;
    }

    template <typename T, typename Call>
    KSError closeWith(const char* function, KSHandle handle, Call&& call)
    {
        if (const KSError error = precheck(function); error != KS_OK) {
            return error;
        }
        const auto object = remove<T>(handle);
        return object ? call(*object) : KSERROR_INVALID_HANDLE;
    }

    KSHandle newHandle();
    std::size_t objectCount() const;
    std::shared_ptr<void> blockAt(const void* address) const;

    // Session: adapters and cameras loaded at the first open.
    const std::vector<SimAdapter>& adapters() const { return m_adapters; }
    const std::vector<std::shared_ptr<SimCamera>>& cameras() const { return m_cameras; }
    bool adapterOpen(std::size_t device) const;
    KSSystemInformation systemInformation() const;

    // Kernel-side libraries.
    void registerLibrary(KernelLibrary library);
    void unregisterLibrary(const std::string& fileName);
    std::optional<KernelLibrary> library(const std::string& fileName) const;
    // Unloads a loaded kernel; the library's unload runs when none of its handles remain.
    KSError freeKernel(KSHandle handle);

    ThreadRegistry& threads() { return m_threads; }

    // Configuration for the next session.
    void setAdapters(std::vector<SimAdapter> adapters);
    void setCameras(std::vector<CamSim::CameraConfig> cameras);
    void setProcessors(uint32_t count, uint32_t target);
    void resetConfiguration();

private:
    Runtime();
    struct Entry {
        int kind = 0;
        std::shared_ptr<void> object;
    };
    KSError loadSession();
    void releaseAll();

    mutable std::mutex m_mutex;
    std::mutex m_driverMutex; // open and close
    int m_openCount = 0;
    KSHandle m_nextHandle = 1;
    std::map<KSHandle, Entry> m_objects;
    std::map<std::string, std::vector<KSError>> m_failures;
    std::map<std::string, KernelLibrary> m_libraries;

    std::optional<std::vector<SimAdapter>> m_adapterConfig;
    std::optional<std::vector<CamSim::CameraConfig>> m_cameraConfig;
    std::optional<std::pair<uint32_t, uint32_t>> m_processorConfig;
    std::vector<SimAdapter> m_adapters;
    std::vector<std::shared_ptr<SimCamera>> m_cameras;
    KSSystemInformation m_systemInfo{};

    ThreadRegistry m_threads;
};

// Detail of the calling thread's last failure, for kernelGetErrorDescription.
void setErrorDetail(KSError code, std::string detail);
bool errorDetail(KSError code, std::string& detail);

} // namespace KsSim
