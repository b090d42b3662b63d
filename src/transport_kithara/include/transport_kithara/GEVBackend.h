// Entry point of the transport: opens the runtime, loads the kernel-side library, lists the
// network adapters and makes the network interfaces through which cameras are found.
#pragma once

#include "transport_kithara/ModuleInterface.h"
#include "transport_kithara/NetworkInterface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace QVI {

class GEVBackend : public ModuleInterface {
public:
    virtual void init() = 0;
    virtual void discoverAdapters() = 0;
    virtual std::vector<NetworkAdapterInfo> getAdapterInfos() = 0;
    virtual void openInterface(std::shared_ptr<NetworkInterface>& out,
                               const std::vector<NetworkAdapterInfo>& adapters) = 0;
    virtual void openInterface(std::shared_ptr<NetworkInterface>& out, const NetworkAdapterInfo& adapter) = 0;
    virtual void onDiscoverAdapters() = 0;
};

// The backend over the real-time runtime (GEVBackendKithara), not yet initialised. option goes
// into the shared block and to every adapter and device, addAdapterIndexToCpu moves each adapter
// to the base target processor plus its index, kernelDir is the kernel-side library's folder
// (empty: the search path), adapterOption goes to every adapter. It becomes the backend that the
// process's terminate handler releases.
std::unique_ptr<GEVBackend> createGEVBackendKithara(uint8_t option, uint8_t addAdapterIndexToCpu, const char* kernelDir,
                                                    uint8_t adapterOption);

} // namespace QVI
