// Controls of the simulated real-time runtime, for tests and for the kernel-side library.
//
// The configuration takes effect at the next first KS_openDriver (when no open is pending).
// Without it the runtime offers two network adapters, "Kithara" adapters both, and the
// cameras of the camera-set file named by QV_SIM_CAMERAS (the default camera when it is
// unset, none when it is set but empty), all reachable through the first adapter.
#pragma once

#include "camsim/CameraConfig.h"

#include <ks.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KsSim {

// One "NET" device on "PCI".
struct SimAdapter {
    std::string name;                 // the device name an adapter is opened by
    std::string description;          // device information text at 84
    std::string friendlyName;         // device information text at 244 (may be empty)
    std::vector<std::size_t> cameras; // indices into the camera list reachable through it
};

// The adapters used when none are configured.
std::vector<SimAdapter> defaultAdapters();

void setAdapters(std::vector<SimAdapter> adapters);
// Cameras instead of the camera-set file.
void setCameras(std::vector<CamSim::CameraConfig> cameras);
// Processor count and first target processor of the system information.
void setProcessors(uint32_t count, uint32_t targetProcessor);
// Back to the defaults above.
void resetConfiguration();

// The next count calls of the named KS function fail with code (before doing anything).
void failNext(const std::string& function, KSError code, int count = 1);
void clearFailures();

// The camera (by its open handle) reports an error to its error receiver.
KSError raiseCameraError(KSHandle hCamera, KSError code);

// Real-time threads started and not yet joined (the ones that have ended are joined first).
std::size_t threadCount();
// Threads waiting on the event now (0 for an unknown handle).
uint32_t eventWaiters(KSHandle hEvent);
// Objects of any kind that hold a handle (0 after the last close).
std::size_t objectCount();
// Opens of the driver not yet closed.
int driverOpenCount();

// A kernel-side library: its functions by name, and what to do when it is unloaded.
using KSKernelFunction = KSError (*)(void* pArgs, void* pContext);
struct KernelExport {
    std::string name;
    KSKernelFunction function;
};
struct KernelLibrary {
    std::string fileName; // matched case-insensitively against the file name of the load path
    std::vector<KernelExport> exports;
    void (*onUnload)() = nullptr; // when its last loaded handle goes
};
// Makes a library loadable (replaces one of the same file name).
void registerKernelLibrary(KernelLibrary library);
void unregisterKernelLibrary(const std::string& fileName);

// Keeps a shared block alive for the kernel side while it works on it (null when unknown).
std::shared_ptr<void> retainSharedBlock(const void* address);

} // namespace KsSim
