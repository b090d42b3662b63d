// Network interfaces under the runtime's control: a real adapter, or a virtual adapter that
// aggregates several into one link. An open interface discovers the cameras behind it.
#pragma once

#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/ModuleInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QVI {

struct NetworkAdapterInfo {
    std::string name; // the runtime's device name; empty for the virtual adapter
    std::string displayName;
    std::string description;
    uint8_t isVirtual = 0;
    uint8_t adapterIndex = 0; // position among the adapters whose display name holds "Kithara"
};

// Address, subnet mask and gateway, four dotted-decimal octets each; only the low 8 bits count.
struct IpSettings {
    int32_t address[4];
    int32_t subnetMask[4];
    int32_t gateway[4];
};

class NetworkInterface : public ModuleInterface {
public:
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual const char* getAdapterName() = 0;
    virtual void setIpConfig(const IpSettings& settings) = 0;
    virtual void discoverDevices() = 0;
    virtual std::vector<std::shared_ptr<CameraInterface>> getDevices() = 0;
    virtual NetworkAdapterInfo getAdapterInfo() = 0;
    virtual void onDiscoverDevices(uint32_t timeoutSeconds, bool stopAtFirst) = 0;
};

} // namespace QVI
