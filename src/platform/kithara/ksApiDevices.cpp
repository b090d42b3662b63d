// The KS calls of the system information, network adapters and cameras.
#include "KsCallGuard.h"
#include "Runtime.h"
#include "text/FixedText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace KsSim;

namespace {

Runtime& runtime()
{
    return Runtime::instance();
}

// Each entry point passes its own __func__, so the check knows which API function is being called.
// A result other than KS_OK is returned as it stands, before arguments or handles are looked at.
KSError precheck(const char* function)
{
    return runtime().precheck(function);
}

thread_local int32_t t_targetProcessor = -1;

// ASCII only: the locale's toupper leaves 'i' alone under a Turkish one.
char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The loop stops at the end of the shorter string, and the last comparison then holds only if both
// have ended: "net" equals "NET", while "NET" against "NETX" compares the terminator with 'X' and
// fails. Neither pointer may be null, which kernelEnumDevices checks beforehand.
bool equalNoCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiUpper(*a) != asciiUpper(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Returns the position in the runtime's adapter list, the same number that kernelEnumDevices takes
// as its index and that Adapter::device keeps. Without a match, index stays as the caller set it,
// so the return value must be tested first.
bool deviceIndex(const char* name, std::size_t& index)
{
    const auto& adapters = runtime().adapters();
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i].name == name) {
            index = i;
            return true;
        }
    }
    return false;
}

KSError checkConfig(const KSAdapterConfig* pConfig)
{
    // The null test has to come first, since it keeps structSize from being read through a null
    // pointer. The conditional operator binds more loosely than ||, so both tests together choose
    // the error.
    return pConfig == nullptr || pConfig->structSize != sizeof(KSAdapterConfig) ? KSERROR_INVALID_PARAMETER : KS_OK;
}

// The cameras behind an adapter: its own device's, or those of every member, in order.
std::vector<std::shared_ptr<SimCamera>> reachableCameras(Adapter& adapter)
{
    std::vector<std::size_t> devices;
    {
        // KS_aggregateNetworkAdapter appends to members under this mutex, so the device positions
        // are copied out while it is held. The block ends before the cameras are collected, which
        // needs only the copy.
        std::lock_guard lock(adapter.mutex);
        if (adapter.isVirtual) {
            for (const auto& member : adapter.members) {
                devices.push_back(member->device);
            }
        } else {
            devices.push_back(adapter.device);
        }
    }
    std::vector<std::shared_ptr<SimCamera>> cameras;
    const auto& adapters = runtime().adapters();
    const auto& all = runtime().cameras();
    for (const std::size_t device : devices) {
        // A position outside the list is passed over without an error, so the result has no gaps
        // and kernelEnumCameras can index it directly.
        if (device >= adapters.size()) {
            continue;
        }
        // Two steps of indexing: the adapter lists positions in the runtime's camera list. If the
        // members sit on devices 2 and 0, with camera positions {3} and {0, 1}, the result is
        // cameras 3, 0, 1, and enumeration index 1 means camera 0.
        for (const std::size_t index : adapters[device].cameras) {
            if (index < all.size()) {
                cameras.push_back(all[index]);
            }
        }
    }
    return cameras;
}

// Only looks up a camera that already has a handle; opening one is the work of KS_openCamera. The
// result is null if the lookup fails, which the caller must test.
std::shared_ptr<SimCamera> openCamera(KSHandle hCamera)
{
    return runtime().find<SimCamera>(hCamera);
}

// The checks every call on an open camera makes first, then the call itself.
template <typename Call>
KSError onCamera(const char* function, KSHandle hCamera, Call&& call)
{
    return runtime().callOn<SimCamera>(function, hCamera, std::forward<Call>(call));
}

} // namespace

KSError KS_getSystemInformation(KSSystemInformation* pSystemInfo, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // The caller fills in structSize before the call. A size that differs from this build's
    // structure is refused before anything is written, because the assignment below overwrites the
    // whole structure.
    if (pSystemInfo == nullptr || pSystemInfo->structSize != sizeof(KSSystemInformation)) {
        return KSERROR_INVALID_PARAMETER;
    }
    *pSystemInfo = runtime().systemInformation();
    return KS_OK;
} catch (...) {
    // The function's try block covers its whole body, so an exception from the runtime or from an
    // allocation ends up here and becomes a KSError return value. The other API functions in this
    // file end the same way.
    return failedCall();
}

KSError KS_setTargetProcessor(int32_t processor, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // With four CPUs, 0 to 3 are accepted and 4 is refused. The sign is tested first, so the cast
    // to unsigned only sees values that it leaves unchanged.
    if (processor < 0 || static_cast<uint32_t>(processor) >= runtime().systemInformation().numberOfCPUs) {
        return KSERROR_INVALID_PARAMETER;
    }
    t_targetProcessor = processor;
    return KS_OK;
} catch (...) {
    return failedCall();
}

// Meant to be called with index 0, 1, 2 and so on until KSERROR_NO_MORE_ITEMS. The position
// follows the runtime's adapter list.
KSError kernelEnumDevices(const char* deviceClass, const char* busType, KSHandle /*hEnumerator*/, uint32_t index,
                          char* pName, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (deviceClass == nullptr || busType == nullptr || pName == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto& adapters = runtime().adapters();
    // An unknown class or bus is not a parameter error: it looks like an empty list, so a caller's
    // enumeration loop simply ends at index 0.
    if (!equalNoCase(deviceClass, "NET") || !equalNoCase(busType, "PCI") || index >= adapters.size()) {
        return KSERROR_NO_MORE_ITEMS;
    }
    // The API passes no length for pName, so the caller must provide room for 256 characters.
    QV::copyText(pName, 256, adapters[index].name);
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelGetDeviceInfo(const char* deviceName, KSDeviceInfo* pDeviceInfo, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (deviceName == nullptr || pDeviceInfo == nullptr || pDeviceInfo->structSize != sizeof(KSDeviceInfo)) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::size_t index = 0;
    if (!deviceIndex(deviceName, index)) {
        return KSERROR_NOT_FOUND;
    }
    const SimAdapter& adapter = runtime().adapters()[index];
    *pDeviceInfo = KSDeviceInfo{};
    // The assignment above replaced every field, including the size that the caller had set.
    // Writing it again lets the same structure be passed to the next call.
    pDeviceInfo->structSize = sizeof(KSDeviceInfo);
    QV::copyText(pDeviceInfo->pDeviceName, adapter.name);
    QV::copyText(pDeviceInfo->pDeviceDesc, adapter.description);
    QV::copyText(pDeviceInfo->pFriendlyName, adapter.friendlyName);
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelOpenNetworkAdapter(KSHandle* phAdapter, const char* deviceName, const KSAdapterConfig* pConfig,
                                 uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // pConfig is dereferenced further down without another test, so this check has to stay ahead
    // of the copy.
    if (phAdapter == nullptr || deviceName == nullptr || checkConfig(pConfig) != KS_OK) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::size_t index = 0;
    if (!deviceIndex(deviceName, index)) {
        return KSERROR_NOT_FOUND;
    }
    if (runtime().adapterOpen(index)) {
        return KSERROR_DEVICE_IN_USE;
    }
    auto adapter = std::make_shared<Adapter>();
    adapter->device = index;
    adapter->config = *pConfig;
    // The adapter gets its device, configuration and handle before it is inserted, because other
    // threads can find it from then on. The handle stays in a local variable, as the pointer is
    // moved away by the insertion.
    const KSHandle handle = runtime().newHandle();
    adapter->handle = handle;
    runtime().insert(handle, std::move(adapter));
    *phAdapter = handle;
    return KS_OK;
} catch (...) {
    return failedCall();
}

// Creates a virtual adapter, which has no device of its own, and therefore accepts only
// KS_INVALID_HANDLE for hDevice. Its members are empty at first, so no camera is reachable through
// it until KS_aggregateNetworkAdapter has added an adapter.
KSError KS_openNetworkAdapterEx(KSHandle* phAdapter, KSHandle hDevice, const KSAdapterConfig* pConfig,
                                uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (phAdapter == nullptr || hDevice != KS_INVALID_HANDLE || checkConfig(pConfig) != KS_OK) {
        return KSERROR_INVALID_PARAMETER;
    }
    auto adapter = std::make_shared<Adapter>();
    // Makes reachableCameras() go through members and ignore device, which is not set here.
    adapter->isVirtual = true;
    adapter->config = *pConfig;
    const KSHandle handle = runtime().newHandle();
    adapter->handle = handle;
    runtime().insert(handle, std::move(adapter));
    *phAdapter = handle;
    return KS_OK;
} catch (...) {
    return failedCall();
}

// Takes the adapter out of the runtime's table. A virtual adapter that has it as a member holds a
// shared pointer of its own, so the object outlives its handle for as long as that group does.
KSError kernelCloseNetworkAdapter(KSHandle hAdapter, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    return runtime().remove<Adapter>(hAdapter) ? KS_OK : KSERROR_INVALID_HANDLE;
} catch (...) {
    return failedCall();
}

KSError KS_aggregateNetworkAdapter(KSHandle hVirtualAdapter, KSHandle hAdapter, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    const auto group = runtime().find<Adapter>(hVirtualAdapter);
    const auto member = runtime().find<Adapter>(hAdapter);
    if (!group || !member) {
        return KSERROR_INVALID_HANDLE;
    }
    // The first handle must be a virtual adapter and the second a real one. This rules out nested
    // groups and a group that contains itself, so reachableCameras() needs to look only one level
    // deep.
    if (!group->isVirtual || member->isVirtual) {
        return KSERROR_INVALID_PARAMETER;
    }
    // The lock spans both the search and the append; otherwise two threads adding the same adapter
    // could each find it absent.
    std::lock_guard lock(group->mutex);
    // Shared pointers compare by object, so this finds the same open adapter. Adding it again
    // succeeds without a change, as a second entry would list its cameras twice.
    if (std::find(group->members.begin(), group->members.end(), member) == group->members.end()) {
        group->members.push_back(member);
    }
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_execNetworkCommand(KSHandle hAdapter, uint32_t command, void* pParam, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    const auto adapter = runtime().find<Adapter>(hAdapter);
    if (!adapter) {
        return KSERROR_INVALID_HANDLE;
    }
    // KS_NETWORK_SET_IP_CONFIG is the one command accepted. No size comes with pParam, so the
    // caller must point it at a full KSIpConfig.
    if (command != KS_NETWORK_SET_IP_CONFIG || pParam == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(adapter->mutex);
    // Copying bytes puts no alignment demand on the caller's pointer. The adapter's mutex is held,
    // so two such commands cannot mix their settings.
    std::memcpy(&adapter->ip, pParam, sizeof(KSIpConfig));
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelEnumCameras(KSHandle hAdapter, uint32_t index, KSCameraInfo* pCameraInfo, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (pCameraInfo == nullptr || pCameraInfo->structSize != sizeof(KSCameraInfo)) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto adapter = runtime().find<Adapter>(hAdapter);
    if (!adapter) {
        return KSERROR_INVALID_HANDLE;
    }
    // The list is built afresh on each call. If a member joins the group during an enumeration,
    // its cameras appear at the end and the earlier positions stay valid.
    const auto cameras = reachableCameras(*adapter);
    if (index >= cameras.size()) {
        return KSERROR_NO_MORE_ITEMS;
    }
    *pCameraInfo = cameras[index]->info();
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_openCamera(KSHandle* phCamera, KSHandle hAdapter, const char* cameraId, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (phCamera == nullptr || cameraId == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto adapter = runtime().find<Adapter>(hAdapter);
    if (!adapter) {
        return KSERROR_INVALID_HANDLE;
    }
    for (const auto& camera : reachableCameras(*adapter)) {
        if (camera->id() == cameraId) {
            // The camera is opened with its future handle, so the number is drawn first. If
            // opening fails, the handle is never inserted and *phCamera keeps its old value.
            const KSHandle handle = runtime().newHandle();
            if (const KSError error = camera->open(handle); error != KS_OK) {
                return error;
            }
            // The table shares the SimCamera object with the runtime's camera list; no copy is
            // made, so the handle and the list refer to the same state.
            runtime().insert(handle, camera);
            *phCamera = handle;
            return KS_OK;
        }
    }
    // The detail names the camera that was asked for, which the fixed text for this code cannot
    // do. The explicit std::string is needed because two character pointers cannot be joined with
    // +.
    setErrorDetail(KSERROR_NOT_FOUND, std::string("No camera ") + cameraId + " behind the adapter.");
    return KSERROR_NOT_FOUND;
} catch (...) {
    return failedCall();
}

KSError kernelCloseCamera(KSHandle hCamera, uint32_t /*flags*/)
try {
    // Closing ends the use of the handle, not the camera object, which the runtime's camera list
    // still owns.
    return runtime().closeWith<SimCamera>(__func__, hCamera, [](SimCamera& camera) {
        camera.close();
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}

KSError kernelCameraCommand(KSHandle hCamera, uint32_t command, uint32_t address, void* pData, uint32_t* pLength,
                            uint32_t flags)
try {
    // Nothing is checked here beyond the state and the handle: pData, pLength and flags go on
    // unchanged, and SimCamera::command decides what a null pointer means.
    return onCamera(__func__, hCamera,
                    [&](SimCamera& camera) { return camera.command(command, address, pData, pLength, flags); });
} catch (...) {
    return failedCall();
}

KSError kernelReadCameraMemory(KSHandle hCamera, const uint64_t* pAddress, void* pBuffer, uint32_t length,
                               uint32_t /*flags*/)
try {
    // The address is tested inside the lambda, after the checks of onCamera(). A call with both a
    // bad handle and a null address therefore reports the handle. pBuffer is passed on untested.
    return onCamera(__func__, hCamera, [&](SimCamera& camera) {
        return pAddress == nullptr ? KSERROR_INVALID_PARAMETER : camera.readMemory(*pAddress, pBuffer, length);
    });
} catch (...) {
    return failedCall();
}

KSError kernelWriteCameraMemory(KSHandle hCamera, const uint64_t* pAddress, const void* pBuffer, uint32_t length,
                                uint32_t /*flags*/)
try {
    // As when reading, the null address is reported only once the handle has been accepted.
    return onCamera(__func__, hCamera, [&](SimCamera& camera) {
        return pAddress == nullptr ? KSERROR_INVALID_PARAMETER : camera.writeMemory(*pAddress, pBuffer, length);
    });
} catch (...) {
    return failedCall();
}

KSError KS_configCamera(KSHandle hCamera, uint32_t command, const char* name, uint32_t index, void* pData,
                        uint32_t size, uint32_t /*flags*/)
try {
    return onCamera(__func__, hCamera,
                    [&](SimCamera& camera) { return camera.configure(command, name, index, pData, size); });
} catch (...) {
    return failedCall();
}

KSError KS_startCameraAcquisition(KSHandle hCamera, int32_t frameCount, uint32_t /*flags*/)
try {
    return onCamera(__func__, hCamera, [&](SimCamera& camera) { return camera.startAcquisition(frameCount); });
} catch (...) {
    return failedCall();
}

KSError KS_stopCameraAcquisition(KSHandle hCamera, uint32_t flags)
try {
    // Only the KSF_ABORT bit counts; it is reduced to a bool and other flags have no effect.
    return onCamera(__func__, hCamera,
                    [&](SimCamera& camera) { return camera.stopAcquisition((flags & KSF_ABORT) != 0); });
} catch (...) {
    return failedCall();
}

KSError KS_createCameraStream(KSHandle* phStream, KSHandle hCamera, uint32_t bufferCount,
                              KSCameraFrameReceiver receiver, void* pContext, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // A stream needs a receiver and at least one buffer. pContext may be null, as it is only
    // handed on with the receiver.
    if (phStream == nullptr || receiver == nullptr || bufferCount == 0) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto camera = openCamera(hCamera);
    if (!camera) {
        return KSERROR_INVALID_HANDLE;
    }
    auto stream = std::make_shared<CameraStream>(bufferCount, receiver, pContext);
    // attachStream() gets a copy of the pointer because the record below takes this one by move.
    // If it refuses, no handle has been made and *phStream is untouched.
    if (const KSError error = camera->attachStream(stream); error != KS_OK) {
        return error;
    }
    *phStream = runtime().add(std::make_shared<StreamRecord>(StreamRecord{camera, std::move(stream)}));
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_closeCameraStream(KSHandle hStream, uint32_t /*flags*/)
try {
    // The receiver cannot close the stream it is called by: that would wait for itself.
    if (const auto record = runtime().find<StreamRecord>(hStream); record && record->stream->isDelivering()) {
        return KSERROR_NOT_AVAILABLE;
    }
    // A handle that the lookup above did not find also arrives here, so closeWith() decides on the
    // error for it.
    return runtime().closeWith<StreamRecord>(__func__, hStream, [](StreamRecord& record) {
        // The record shares ownership of the camera, so this pointer is still valid if the
        // camera's handle was closed before the stream.
        record.camera->detachStream(record.stream);
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}

KSError KS_getCameraStreamStatistics(KSHandle hStream, KSCameraStreamStatistics* pStatistics, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (pStatistics == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    // The shared pointer keeps the record and its stream alive while the statistics are copied,
    // even if another thread closes the stream meanwhile.
    const auto record = runtime().find<StreamRecord>(hStream);
    if (!record) {
        return KSERROR_INVALID_HANDLE;
    }
    *pStatistics = record->stream->statistics();
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_setCameraErrorReceiver(KSHandle hCamera, KSCameraErrorReceiver receiver, void* pContext, uint32_t /*flags*/)
try {
    // Unlike KS_createCameraStream, this call does not refuse a null receiver but hands it to the
    // camera.
    return onCamera(__func__, hCamera, [&](SimCamera& camera) {
        camera.setErrorReceiver(receiver, pContext);
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}
