// Network interfaces under the runtime's control: a real adapter, or a virtual adapter that
// aggregates several into one link. An open interface discovers the cameras behind it.
#pragma once

#include "transport_kithara/AcquisitionDevice.h"
#include "transport_kithara/Module.h"

#include <ks.h>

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

class NetworkInterfaceBase : public ModuleForwarder<NetworkInterface> {
public:
    explicit NetworkInterfaceBase(std::string name);
    ~NetworkInterfaceBase() override;
    NetworkInterfaceBase(const NetworkInterfaceBase&) = delete;
    NetworkInterfaceBase& operator=(const NetworkInterfaceBase&) = delete;

    // Discovery for 25 seconds that ends at the first camera.
    void discoverDevices() override;
    std::vector<std::shared_ptr<CameraInterface>> getDevices() override;
    // Closes the open devices that discovery made, with their streams; a failure is printed.
    void closeDevices();

protected:
    std::vector<std::shared_ptr<CameraInterface>> m_devices;
};

class NetworkAdapterKithara : public NetworkInterfaceBase {
public:
    NetworkAdapterKithara(NetworkAdapterInfo info, int32_t targetCPU, uint32_t sharedMemoryHandle, uint8_t option,
                          uint8_t adapterOption);
    ~NetworkAdapterKithara() override;

    void open() override;
    void close() override;
    bool isOpen() override;
    const char* getAdapterName() override;
    void setIpConfig(const IpSettings& settings) override;
    NetworkAdapterInfo getAdapterInfo() override;
    void onDiscoverDevices(uint32_t timeoutSeconds, bool stopAtFirst) override;

    // Adds member adapters; only a virtual adapter has members.
    void aggregate(const std::vector<std::shared_ptr<NetworkAdapterKithara>>& adapters);
    // Sends the IP configuration when the adapter is open and has an address.
    void applyIpConfig();

    // The configuration the adapter is opened with.
    static KSAdapterConfig makeAdapterConfig(uint8_t adapterOption);

    const KSIpConfig& ipConfig() const { return m_ipConfig; }
    int32_t targetCPU() const { return m_targetCPU; }
    const std::vector<std::shared_ptr<NetworkAdapterKithara>>& aggregatedAdapters() const
    {
        return m_aggregatedAdapters;
    }

private:
    void setTargetProcessor(const KSSystemInformation& systemInfo);
    void openVirtual(const KSAdapterConfig& config, SharedData& sd);
    void openReal(const KSAdapterConfig& config, SharedData& sd);

    NetworkAdapterInfo m_info;
    uint32_t m_sharedMemoryHandle;
    int32_t m_targetCPU;
    std::vector<std::shared_ptr<NetworkAdapterKithara>> m_aggregatedAdapters;
    KSIpConfig m_ipConfig{};
    uint8_t m_option;
    uint8_t m_adapterOption;
};

} // namespace QVI
