/*
 * Brings up the runtime in steps and takes it down in reverse: driver, shared block, then the
 * kernel-side library, whose handle is kept both in the block and as the module's native handle.
 * m_state records how far this got: 0 for nothing, 1 for driver and block, 2 for a loaded library.
 * init comes before openInterface, which passes the block's handle to the adapters and picks their
 * processors from the system information init has read. Interfaces are remembered weakly, so their
 * owners decide how long they live, yet shutdown can still close those left.
 */
#include "Backend.h"

#include "KsCall.h"
#include "TransportConsole.h"
#include "gev_kernel_block/SharedCounters.h"
#include "gev_kernel_block/SharedData.h"
#include "text/FixedText.h"
#include "transport_kithara/Exceptions.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace QVI {

namespace {

const char* const backendName = "ZeltTL-Kithara";
const char* const openDriverCommand = "KS_openDriver()";
const char* const createCommand = "KS_createSharedMemEx(&m_sharedMemHandle, nullptr, sizeof(SharedData), KSF_NO_FLAGS)";
const char* const firstMapCommand = "KS_getSharedMemEx(getSharedDataHandle(), (void**)&sd, 0)";
const char* const mapCommand = "KS_getSharedMemEx(m_sharedMemHandle, (void**)&sd, KSF_NO_FLAGS)";
const char* const systemInfoCommand = "KS_getSystemInformation(&m_systemInfo, 0)";
const char* const loadCommand = "KS_loadKernel(&kernel, getKernelLibraryPath().c_str(), NULL, NULL, KSF_KERNEL_EXEC)";
const char* const kithara = "Kithara";
const char* const virtualAdapterName = "Kithara Virtual Adapter";

constexpr std::size_t deviceNameSize = 256;

// The backend the terminate handler releases. The mutex is held while the handler uses it, so
// a backend being destroyed on another thread waits until the handler is done.
std::mutex currentBackendMutex;
GEVBackendKithara* currentBackend = nullptr;

// The backend constructed last replaces the one before it, as the terminate handler releases a
// single backend.
void setCurrentBackend(GEVBackendKithara* backend)
{
    std::lock_guard lock(currentBackendMutex);
    currentBackend = backend;
}

// The comparison keeps the destruction of an older backend from clearing a newer one.
void clearCurrentBackend(GEVBackendKithara* backend)
{
    std::lock_guard lock(currentBackendMutex);
    if (currentBackend == backend) {
        currentBackend = nullptr;
    }
}

// Sign-extends the 32-bit handle: 0x80000001 becomes 0xFFFFFFFF80000001. Casting back to 32 bits,
// as init does for hKernel, gives the same handle again.
uint64_t moduleHandleOf(KSHandle handle)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(handle)));
}

} // namespace

void terminateHandler()
{
    {
        std::lock_guard lock(currentBackendMutex);
        if (currentBackend != nullptr) {
            // The dying thread may hold a device's control mutex: the camera and the adapter are
            // released by their handles instead of closing the devices.
            currentBackend->closeSharedHandles();
            // Has to come second, since it frees the block from which closeSharedHandles reads its
            // handles.
            currentBackend->releaseRuntime();
        }
    }
    // Called with the mutex free: exit runs static destructors, and a backend among them locks it
    // in clearCurrentBackend. Its shutdown then returns at once, because releaseRuntime has set
    // m_state to 0.
    std::exit(-1);
}

// --- GEVBackendBase --------------------------------------------------------------------------

GEVBackendBase::GEVBackendBase(std::string name) : ModuleForwarder(QVI_BACKEND_MODULE, std::move(name)) {}

void GEVBackendBase::discoverAdapters()
{
    onDiscoverAdapters();
}

std::vector<NetworkAdapterInfo> GEVBackendBase::getAdapterInfos()
{
    return m_adapters;
}

void GEVBackendBase::openInterface(std::shared_ptr<NetworkInterface>& out,
                                   const std::vector<NetworkAdapterInfo>& adapters)
{
    if (adapters.empty()) {
        throw InvalidParameterException("Parameter: adapters: empty!");
    }
    openInterface(out, adapters.front());
}

// --- GEVBackendKithara -----------------------------------------------------------------------

GEVBackendKithara::GEVBackendKithara(uint8_t option, uint8_t addAdapterIndexToCpu, const char* kernelDir)
    : GEVBackendBase(backendName), m_kernelDir(kernelDir != nullptr ? kernelDir : ""), m_option(option),
      m_addAdapterIndexToCpu(addAdapterIndexToCpu)
{
    std::set_terminate(&terminateHandler);
    setCurrentBackend(this);
}

std::unique_ptr<GEVBackend> createGEVBackendKithara(uint8_t option, uint8_t addAdapterIndexToCpu, const char* kernelDir,
                                                    uint8_t adapterOption)
{
    auto backend = std::make_unique<GEVBackendKithara>(option, addAdapterIndexToCpu, kernelDir);
    // Adapters receive this option when openInterface constructs them, so a later change does not
    // reach interfaces already made.
    backend->setAdapterOption(adapterOption);
    return backend;
}

GEVBackendKithara::~GEVBackendKithara()
{
    // Deregistered before the teardown, so that a terminate handler on another thread cannot pick
    // up a backend that is half released.
    clearCurrentBackend(this);
    shutdown();
}

SharedData* GEVBackendKithara::mapBlock(const char* command)
{
    return mapSharedData(m_sharedMemHandle, command);
}

void GEVBackendKithara::openDriverAndBlock()
{
    checkKsCall(KS_openDriver(), openDriverCommand, "Unable to open the driver!: ");
    KSHandle block = KS_INVALID_HANDLE;
    const KSError error = KS_createSharedMemEx(&block, nullptr, sizeof(SharedData), KSF_NO_FLAGS);
    // m_state is still 0 here, so shutdown would return without closing the driver; the failed
    // path closes it before checkKsCall raises the error.
    if (error != KS_OK) {
        // Nothing else holds the driver open yet.
        kernelCloseDriver();
    }
    checkKsCall(error, createCommand, "Unable to create shared memory!: ");
    m_sharedMemHandle = block;
    if (SharedData* sd = mapBlock(firstMapCommand)) {
        sd->backendOption = m_option;
        SharedFields::resetCounters(*sd);
    }
    // Set last, so that a failed creation leaves 0 and the next init starts again from the driver.
    m_state = 1;
}

void GEVBackendKithara::init()
{
    if (m_state == 0) {
        openDriverAndBlock();
    }
    m_systemInfo = KSSystemInformation{};
    m_systemInfo.structSize = sizeof(KSSystemInformation);
    checkKsCall(KS_getSystemInformation(&m_systemInfo, 0), systemInfoCommand, "Could not get system information: ");
    if (m_state == 2) {
        // A repeated init loads the library afresh; the earlier load is released first.
        if (SharedData* sd = mapBlock(mapCommand); sd != nullptr && sd->hKernel != 0) {
            kernelFreeKernel(sd->hKernel);
            sd->hKernel = 0;
            m_module.setNativeHandle(0);
        }
        // Lowered before the new load: if that fails, the state says driver and block only, and
        // the next init neither reopens the driver nor frees a library that is gone.
        m_state = 1;
    }
    KSHandle kernel = KS_INVALID_HANDLE;
    checkKsCall(KS_loadKernel(&kernel, getKernelLibraryPath().c_str(), nullptr, nullptr, KSF_KERNEL_EXEC), loadCommand,
                "Unable to load DLL! Is the DLL in the search path?: ");
    SharedData* sd = mapBlock(mapCommand);
    m_module.setNativeHandle(moduleHandleOf(kernel));
    if (sd != nullptr) {
        sd->hKernel = static_cast<KSHandle>(nativeHandle());
    }
    m_state = 2;
}

std::string GEVBackendKithara::getKernelLibraryPath()
{
    // Without a directory the bare library name is used, which leaves finding it to the loader's
    // search path.
    if (m_kernelDir.empty()) {
        return m_kernelLibraryName;
    }
    return m_kernelDir + "/" + m_kernelLibraryName;
}

// Devices still acquiring on interfaces of this backend are closed first, with their streams, so
// that no handler thread outlives the runtime and their owners find them closed, not broken.
void GEVBackendKithara::shutdown()
{
    if (m_state == 0) {
        return;
    }
    closeInterfaces();
    releaseRuntime();
}

// Does nothing at state 0, so it may follow an earlier release. The library goes before the block
// because its handle is read from there, and sd must not be used once the block is freed. The
// driver is closed last, even when the block cannot be mapped.
void GEVBackendKithara::releaseRuntime()
{
    if (m_state == 0) {
        return;
    }
    if (SharedData* sd = mapBlock(mapCommand)) {
        if (sd->hKernel != 0) {
            kernelFreeKernel(sd->hKernel);
            m_module.setNativeHandle(0);
            sd->hKernel = 0;
        }
        kernelFreeSharedMem(m_sharedMemHandle, 0);
        m_sharedMemHandle = 0;
    }
    kernelCloseDriver();
    m_state = 0;
}

void GEVBackendKithara::closeInterfaces()
{
    std::vector<std::weak_ptr<NetworkAdapterKithara>> interfaces;
    // Taking the list over first leaves m_interfaces empty, so a repeated shutdown does not visit
    // the same adapters again.
    interfaces.swap(m_interfaces);
    for (const auto& made : interfaces) {
        // The lock keeps the adapter alive while it is being closed, even if its owner lets go
        // meanwhile.
        const std::shared_ptr<NetworkAdapterKithara> adapter = made.lock();
        if (!adapter) {
            continue;
        }
        adapter->closeDevices();
        if (adapter->isOpen()) {
            // An error from close stays here so that the remaining interfaces are still closed;
            // shutdown also runs from the destructor, which an exception must not leave.
            try {
                adapter->close();
            } catch (const std::exception&) {
                // The failing runtime call has been printed already.
            }
        }
    }
}

void GEVBackendKithara::onDiscoverAdapters()
{
    m_adapters.clear();
    uint32_t kitharaCount = 0;
    for (uint32_t index = 0;; ++index) {
        char name[deviceNameSize] = {};
        // The number of adapters is not known beforehand: the first result other than KS_OK ends
        // the list.
        if (kernelEnumDevices("NET", "PCI", 0, index, name, 0) != KS_OK) {
            break;
        }
        NetworkAdapterInfo info;
        info.name = QV::fieldText(name);
        KSDeviceInfo device{};
        device.structSize = sizeof(device);
        if (kernelGetDeviceInfo(name, &device, 0) == KS_OK) {
            info.description = QV::fieldText(device.pDeviceDesc);
            const std::string friendly = QV::fieldText(device.pFriendlyName);
            info.displayName = friendly.empty() ? info.description : friendly;
        } else {
            info.displayName = info.name;
            info.description = info.name;
        }
        info.isVirtual = 0;
        // The index is the number of Kithara adapters listed before this one, so other adapters do
        // not use one up. Display names "Kithara A", "Other", "Kithara B" get 0, 1 and 1.
        info.adapterIndex = static_cast<uint8_t>(kitharaCount);
        if (info.displayName.find(kithara) != std::string::npos) {
            ++kitharaCount;
        }
        m_adapters.push_back(std::move(info));
    }
}

// With target processor 2 of 4 and the index added, adapters 0, 1 and 2 get processors 2, 3 and 3,
// the last one being capped. Without the addition each gets 2. Before init both figures are 0, and
// an index of 0 gives -1.
int32_t GEVBackendKithara::getAdapterTargetCPU(int32_t adapterIndex)
{
    const auto base = static_cast<int32_t>(m_systemInfo.targetProcessor);
    const auto processors = static_cast<int32_t>(m_systemInfo.numberOfCPUs);
    int32_t target = m_addAdapterIndexToCpu != 0 ? base + adapterIndex : base;
    if (target >= processors) {
        target = processors - 1;
    }
    printLine(fmt::format("getAdapterTargetCPU: adapterIDX: {}  targetCPU: {}\n", adapterIndex, target));
    return target;
}

// One adapter becomes a plain interface; several are combined under a virtual one, which is what
// the caller receives. out is assigned at the end, so an exception leaves the caller's pointer as
// it was.
void GEVBackendKithara::openInterface(std::shared_ptr<NetworkInterface>& out,
                                      const std::vector<NetworkAdapterInfo>& adapters)
{
    SharedData* sd = mapBlock(mapCommand);
    if (adapters.empty()) {
        throw InvalidParameterException("No adapter info give to create a network adapter object!");
    }
    std::shared_ptr<NetworkAdapterKithara> adapter;
    if (adapters.size() == 1) {
        adapter = std::make_shared<NetworkAdapterKithara>(adapters.front(),
                                                          getAdapterTargetCPU(adapters.front().adapterIndex),
                                                          m_sharedMemHandle, m_option, m_adapterOption);
        if (sd != nullptr) {
            // Recorded for closeSharedHandles, which has no other way to the adapter. The field
            // holds one handle, so the interface opened last is the one it finds.
            sd->hAdapter = static_cast<KSHandle>(adapter->nativeHandle());
        }
    } else {
        NetworkAdapterInfo virtualInfo = adapters.front();
        virtualInfo.name.clear();
        virtualInfo.displayName = virtualAdapterName;
        virtualInfo.description = virtualAdapterName;
        virtualInfo.isVirtual = 1;
        virtualInfo.adapterIndex = 0;
        adapter =
            std::make_shared<NetworkAdapterKithara>(virtualInfo, -1, m_sharedMemHandle, m_option, m_adapterOption);
        if (sd != nullptr) {
            // Only the virtual adapter's handle goes into the block, not those of its members.
            sd->hAdapter = static_cast<KSHandle>(adapter->nativeHandle());
        }
        std::vector<std::shared_ptr<NetworkAdapterKithara>> members;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            const NetworkAdapterInfo& record = adapters[i];
            members.push_back(std::make_shared<NetworkAdapterKithara>(record, getAdapterTargetCPU(record.adapterIndex),
                                                                      m_sharedMemHandle, m_option, m_adapterOption));
            printLine(
                fmt::format("dual config: adapterIDX: {}  cpuNo: {}\n", i, static_cast<int>(record.adapterIndex)));
        }
        adapter->aggregate(members);
    }
    // A link-local range with a 16-bit mask, where devices without a configured or assigned
    // address normally settle. Each interface made here gets the same settings.
    adapter->setIpConfig(IpSettings{{169, 254, 1, 202}, {255, 255, 0, 0}, {0, 0, 0, 0}});
    // Drops entries whose interface is gone, so that repeated opening does not make the list grow
    // without end.
    std::erase_if(m_interfaces, [](const auto& made) { return made.expired(); });
    m_interfaces.push_back(adapter);
    out = adapter;
}

void GEVBackendKithara::openInterface(std::shared_ptr<NetworkInterface>& out, const NetworkAdapterInfo& adapter)
{
    // Goes through the list version, so that one adapter gets the same recording and address
    // setup.
    openInterface(out, std::vector<NetworkAdapterInfo>{adapter});
}

// Works on the handles in the block alone: no device object is told and no control mutex is taken.
// The camera is closed before the adapter that carries its traffic.
void GEVBackendKithara::closeSharedHandles()
{
    if (SharedData* sd = mapBlock(mapCommand)) {
        kernelCloseCamera(sd->hCamera, 0);
        kernelCloseNetworkAdapter(sd->hAdapter, 0);
    }
}

} // namespace QVI
