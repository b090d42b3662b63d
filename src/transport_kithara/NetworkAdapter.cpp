/*
 * Opens, configures and closes network adapters through the runtime and polls it for the cameras
 * behind them. The module's native handle is the open state: it is set as soon as the runtime
 * hands out an adapter and cleared once a close has released it, and 0 means closed. Opening maps
 * the shared block and writes the adapter's handle there, and a virtual adapter also opens and
 * joins its members. Discovery needs an open adapter and fills the device list that the base class
 * hands out and closes on destruction.
 */
#include "NetworkAdapter.h"

#include "AcquisitionDevice.h"
#include "KsCall.h"
#include "TransportConsole.h"
#include "gev_kernel_block/SharedData.h"
#include "transport_kithara/Exceptions.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace QVI {

namespace {

// These texts only name the call in printed errors and exceptions. The two mapping texts differ,
// so a report tells a failed close from a failed open or discovery.
const char* const systemInfoCommand = "KS_getSystemInformation(&systemInfo, 0)";
const char* const mapCommand = "KS_getSharedMemEx(m_sharedMemoryHandle, (void**)&sharedMem, 0)";
const char* const closeMapCommand = "KS_getSharedMemEx(m_sharedMemoryHandle, (void**)&sd, 0)";
const char* const targetCommand = "KS_setTargetProcessor(m_targetCPU, KSF_NO_FLAGS)";
const char* const openVirtualCommand =
    "KS_openNetworkAdapterEx(&adapterH, KS_INVALID_HANDLE, &adapterConfig, KSF_NO_FLAGS)";
const char* const aggregateCommand =
    "KS_aggregateNetworkAdapter(adapterH, (KSHandle)adapter->nativeHandle(), KSF_NO_FLAGS)";
const char* const ipConfigCommand =
    "KS_execNetworkCommand((KSHandle)nativeHandle(), KS_NETWORK_SET_IP_CONFIG, &m_ipConfig, 0)";
const char* const closeCommand = "kernelCloseNetworkAdapter((KSHandle)nativeHandle(), 0)";

constexpr uint32_t discoveryTimeoutSeconds = 25;
constexpr auto retryDelay = std::chrono::milliseconds(300);

// The runtime's handles are 32-bit; the module keeps them sign-extended.
uint64_t moduleHandleOf(KSHandle handle)
{
    // Going through the signed 32-bit type copies the top bit upward: 0x80000001 is kept as
    // 0xFFFFFFFF80000001. Casting back to KSHandle drops the upper half again.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(handle)));
}

// Whether a close left no adapter behind: it closed it, or the runtime holds none by that handle
// (any more: a closed driver takes its adapters with it).
bool adapterReleased(KSError error)
{
    return error == KS_OK || error == KSERROR_INVALID_HANDLE || error == KSERROR_DRIVER_NOT_OPEN;
}

uint32_t packOctets(const int32_t (&octets)[4])
{
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        packed |= (static_cast<uint32_t>(octets[i]) & 0xFFu) << (8 * i);
    }
    return packed;
}

} // namespace

// --- NetworkInterfaceBase --------------------------------------------------------------------

NetworkInterfaceBase::NetworkInterfaceBase(std::string name) : ModuleForwarder(QVI_INTERFACE_MODULE, std::move(name)) {}

// The derived adapter's destructor has already run here, so nothing below may depend on it.
NetworkInterfaceBase::~NetworkInterfaceBase()
{
    closeDevices();
}

void NetworkInterfaceBase::closeDevices()
{
    for (const auto& device : m_devices) {
        if (!device->isOpen()) {
            continue;
        }
        // Caught per device, so that one failing close does not keep the remaining devices open.
        try {
            device->close();
        } catch (const std::exception& e) {
            printLine(std::string("Warning: Error when closing device! Error: ") + e.what() + "\n");
        }
    }
}

void NetworkInterfaceBase::discoverDevices()
{
    onDiscoverDevices(discoveryTimeoutSeconds, true);
}

// The returned copy shares ownership, so a caller's devices outlive the clearing of the list by a
// later discovery.
std::vector<std::shared_ptr<CameraInterface>> NetworkInterfaceBase::getDevices()
{
    return m_devices;
}

// --- NetworkAdapterKithara -------------------------------------------------------------------

NetworkAdapterKithara::NetworkAdapterKithara(NetworkAdapterInfo info, int32_t targetCPU, uint32_t sharedMemoryHandle,
                                             uint8_t option, uint8_t adapterOption)
    : NetworkInterfaceBase(info.name), m_info(std::move(info)), m_sharedMemoryHandle(sharedMemoryHandle),
      m_targetCPU(targetCPU), m_option(option), m_adapterOption(adapterOption)
{
}

NetworkAdapterKithara::~NetworkAdapterKithara()
{
    if (m_module.nativeHandle() != 0) {
        // An exception leaving a destructor would end the program.
        try {
            close();
        } catch (const std::exception&) {
            // The failing runtime call has been printed already.
        }
    }
}

bool NetworkAdapterKithara::isOpen()
{
    return nativeHandle() != 0;
}

const char* NetworkAdapterKithara::getAdapterName()
{
    // The pointer refers to the stored name and is valid only as long as this adapter exists.
    return m_info.name.c_str();
}

NetworkAdapterInfo NetworkAdapterKithara::getAdapterInfo()
{
    return m_info;
}

KSAdapterConfig NetworkAdapterKithara::makeAdapterConfig(uint8_t adapterOption)
{
    KSAdapterConfig config;
    // Zeroing first gives every field that is not set below a defined value of 0.
    kernelFillMemory(&config, 0, sizeof(config), 0);
    config.structSize = sizeof(config);
    config.receiveQueueCount = 4;
    config.interruptModeration = adapterOption != 0 ? 10000 : 0;
    config.receiveBufferCount = 500;
    return config;
}

void NetworkAdapterKithara::open()
{
    if (isOpen()) {
        return;
    }
    const KSAdapterConfig config = makeAdapterConfig(m_adapterOption);
    KSSystemInformation systemInfo{};
    systemInfo.structSize = sizeof(systemInfo);
    // System information and mapping come before the adapter is opened, so a failure in either
    // throws while no handle is held.
    checkKsCall(KS_getSystemInformation(&systemInfo, 0), systemInfoCommand, "Could not get system information: ");
    SharedData& sd = mapSharedDataOrThrow(m_sharedMemoryHandle, mapCommand, "Unable to map shared memory!: ");
    // A negative target leaves the runtime's target processor as it is.
    if (m_targetCPU >= 0) {
        setTargetProcessor(systemInfo);
    }
    if (m_info.isVirtual == 1) {
        openVirtual(config, sd);
    } else {
        openReal(config, sd);
    }
    // Sends an address that was set while the adapter was still closed.
    applyIpConfig();
}

void NetworkAdapterKithara::setTargetProcessor(const KSSystemInformation& systemInfo)
{
    const int64_t processors = systemInfo.numberOfCPUs;
    printLine(fmt::format("SetTargetProcessor: : {}  Number of processors: {}//{}\n", m_targetCPU,
                          systemInfo.targetProcessor, processors));
    // CPUs count from 0: with 8 processors a target of 9 becomes 7. The corrected value is stored,
    // so targetCPU() reports it afterwards.
    if (m_targetCPU >= processors) {
        printLine(fmt::format("Correcting target CPU to last available one! -> {}\n", processors - 1));
        m_targetCPU = static_cast<int32_t>(processors - 1);
    }
    checkKsCall(KS_setTargetProcessor(m_targetCPU, KSF_NO_FLAGS), targetCommand, ": ");
}

void NetworkAdapterKithara::openVirtual(const KSAdapterConfig& config, SharedData& sd)
{
    KSHandle adapterH = KS_INVALID_HANDLE;
    checkKsCall(KS_openNetworkAdapterEx(&adapterH, KS_INVALID_HANDLE, &config, KSF_NO_FLAGS), openVirtualCommand,
                "Failed to open virtual adapter!: ");
    // Stored before the members are opened, so that close can still release this adapter if a
    // later step throws.
    m_module.setNativeHandle(moduleHandleOf(adapterH));
    for (const auto& member : m_aggregatedAdapters) {
        member->open();
    }
    // Must follow the opening of the members: a real member writes its own handle to hAdapter, and
    // if it maps the same block, this line puts the virtual adapter's handle back.
    sd.hAdapter = static_cast<KSHandle>(nativeHandle());
    constexpr std::size_t slots = sizeof(sd.hAggregatedAdapters) / sizeof(sd.hAggregatedAdapters[0]);
    for (std::size_t i = 0; i < m_aggregatedAdapters.size(); ++i) {
        const auto member = static_cast<KSHandle>(m_aggregatedAdapters[i]->nativeHandle());
        checkKsCall(KS_aggregateNetworkAdapter(adapterH, member, KSF_NO_FLAGS), aggregateCommand,
                    "Failed to aggregate adapter!: ");
        if (i < slots) {
            sd.hAggregatedAdapters[i] = member;
        } else {
            // The kernel-side library knows four members; later ones are aggregated only.
            printLine(fmt::format("Warning: aggregated adapter {} has no slot in the shared block\n", i));
        }
    }
}

void NetworkAdapterKithara::openReal(const KSAdapterConfig& config, SharedData& sd)
{
    KSHandle adapterH = KS_INVALID_HANDLE;
    checkKsCall(kernelOpenNetworkAdapter(&adapterH, getAdapterName(), &config, 0), "ksError",
                "Failed to open network adapter!: ");
    m_module.setNativeHandle(moduleHandleOf(adapterH));
    sd.hAdapter = static_cast<KSHandle>(nativeHandle());
}

// The settings are stored even when the adapter is closed; open sends them later.
void NetworkAdapterKithara::setIpConfig(const IpSettings& settings)
{
    m_ipConfig.localAddress = packOctets(settings.address);
    m_ipConfig.subnetMask = packOctets(settings.subnetMask);
    m_ipConfig.gatewayAddress = packOctets(settings.gateway);
    applyIpConfig();
}

void NetworkAdapterKithara::applyIpConfig()
{
    if (!isOpen() || m_ipConfig.localAddress == 0) {
        return;
    }
    checkKsCall(KS_execNetworkCommand(static_cast<KSHandle>(nativeHandle()), KS_NETWORK_SET_IP_CONFIG, &m_ipConfig, 0),
                ipConfigCommand, "Failed to set IP config!: ");
}

// A refused close raises its error and leaves the interface open, so that the close can be
// repeated: the runtime still holds the adapter then, and a new open of it would find it in use.
void NetworkAdapterKithara::close()
{
    if (!isOpen()) {
        throw InvalidStateException("Interface not open!");
    }
    mapSharedDataOrThrow(m_sharedMemoryHandle, closeMapCommand, ": ");
    if (const KSError error = kernelCloseNetworkAdapter(static_cast<KSHandle>(nativeHandle()), 0);
        !adapterReleased(error)) {
        // raiseKsError prints nothing itself, so the failure is reported first.
        reportKsCall(error, closeCommand, "Failed to close network adapter!: ");
        raiseKsError(error, closeCommand, "Failed to close network adapter!: ");
    }
    // Cleared before the members are closed, so this adapter counts as closed even if a member's
    // close throws.
    m_module.setNativeHandle(0);
    for (const auto& member : m_aggregatedAdapters) {
        // A member that a failed open left closed has nothing to close.
        if (member->isOpen()) {
            member->close();
        }
    }
}

void NetworkAdapterKithara::aggregate(const std::vector<std::shared_ptr<NetworkAdapterKithara>>& adapters)
{
    if (m_info.isVirtual == 0) {
        throw InvalidStateException("Tried to aggregate on a non virtual adapter!");
    }
    // Only records the members. The runtime joins them in openVirtual, so members added to an open
    // adapter take effect at the next open after a close.
    m_aggregatedAdapters.insert(m_aggregatedAdapters.end(), adapters.begin(), adapters.end());
}

void NetworkAdapterKithara::onDiscoverDevices(uint32_t timeoutSeconds, bool stopAtFirst)
{
    if (!isOpen()) {
        throw InvalidStateException("Interface not open!");
    }
    m_devices.clear();
    SharedData& sd = mapSharedDataOrThrow(m_sharedMemoryHandle, mapCommand, "Unable to map shared memory!: ");
    // Written again because another adapter using the same block may have stored its handle since
    // the open.
    sd.hAdapter = static_cast<KSHandle>(nativeHandle());

    KSCameraInfo record{};
    record.structSize = sizeof(record);
    const auto start = std::chrono::steady_clock::now();
    // The product fits 32 bits up to 4,294,967 seconds.
    const uint32_t timeoutMs = timeoutSeconds * 1000u;
    uint32_t index = 0;
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Checked only between queries, so a pause can overrun the limit: a query failing at
        // 24,900 ms of 25,000 returns at about 25,200. A timeout of 0 returns without a query, and
        // running out of time is no error.
        if (elapsed.count() >= static_cast<int64_t>(timeoutMs)) {
            return;
        }
        // Any failure counts as no camera at this index yet, and the same index is asked again
        // after the pause. Without stopAtFirst the search therefore lasts the whole timeout,
        // however many cameras have been found.
        if (kernelEnumCameras(static_cast<KSHandle>(nativeHandle()), index, &record, 0) != KS_OK) {
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        printLine("Found a device!!!!!!!! ......\n");
        ++index;
        m_devices.push_back(std::make_shared<AcquisitionDeviceKithara>(record, m_sharedMemoryHandle, m_option));
        if (stopAtFirst) {
            return;
        }
    }
}

} // namespace QVI
