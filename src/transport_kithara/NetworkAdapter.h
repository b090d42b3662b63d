// The network interfaces of the runtime: a real adapter, or a virtual adapter that aggregates
// several into one link. An open interface discovers the cameras behind it.
#pragma once

#include "Module.h"
#include "gev_kernel_block/SharedData.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/NetworkInterface.h"

#include <ks.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QVI {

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
