// Entry point of the transport: opens the runtime, creates the block shared with the
// kernel-side library, loads that library, lists the network adapters and makes the network
// interfaces. It also installs the terminate handler that releases the camera and the adapter
// when the program dies.
#pragma once

#include "Module.h"
#include "NetworkAdapter.h"
#include "gev_kernel_block/SharedData.h"
#include "transport_kithara/GEVBackend.h"

#include <ks.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QVI {

// Releases the camera and the adapter of the current backend and unloads everything, then ends
// the process with -1. Installed as the process's terminate handler by every backend.
[[noreturn]] void terminateHandler();

class GEVBackendBase : public ModuleForwarder<GEVBackend> {
public:
    explicit GEVBackendBase(std::string name);
    GEVBackendBase(const GEVBackendBase&) = delete;
    GEVBackendBase& operator=(const GEVBackendBase&) = delete;

    void discoverAdapters() override;
    std::vector<NetworkAdapterInfo> getAdapterInfos() override;
    // Opens the first of the adapters.
    void openInterface(std::shared_ptr<NetworkInterface>& out,
                       const std::vector<NetworkAdapterInfo>& adapters) override;
    using GEVBackend::openInterface;

protected:
    std::vector<NetworkAdapterInfo> m_adapters;
};

class GEVBackendKithara : public GEVBackendBase {
public:
    GEVBackendKithara(uint8_t option, uint8_t addAdapterIndexToCpu, const char* kernelDir);
    ~GEVBackendKithara() override;

    void init() override;
    void openInterface(std::shared_ptr<NetworkInterface>& out,
                       const std::vector<NetworkAdapterInfo>& adapters) override;
    void openInterface(std::shared_ptr<NetworkInterface>& out, const NetworkAdapterInfo& adapter) override;
    void onDiscoverAdapters() override;

    void shutdown();
    int32_t getAdapterTargetCPU(int32_t adapterIndex);
    std::string getKernelLibraryPath();
    uint32_t getSharedDataHandle() const { return m_sharedMemHandle; }
    void closeSharedHandles();
    void setAdapterOption(uint8_t option) { m_adapterOption = option; }
    uint32_t getState() const { return m_state; }

private:
    friend void terminateHandler();

    void openDriverAndBlock();
    SharedData* mapBlock(const char* command);
    void closeInterfaces();
    // Unloads the library, frees the block and closes the driver.
    void releaseRuntime();

    uint32_t m_state = 0;
    KSSystemInformation m_systemInfo{};
    uint32_t m_sharedMemHandle = 0;
    std::string m_kernelDir;
    uint8_t m_option;
    uint8_t m_addAdapterIndexToCpu;
    const char* m_kernelLibraryName = GevKernel::libraryName;
    uint8_t m_adapterOption = 0;
    // The interfaces made by openInterface, so that shutdown ends what still runs on them.
    std::vector<std::weak_ptr<NetworkAdapterKithara>> m_interfaces;
};

} // namespace QVI
