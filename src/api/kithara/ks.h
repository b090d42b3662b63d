// The real-time runtime's interface: handles, flags, records, error codes and the KS calls.
//
// Every call returns a KSError, 0 for success. Handles are unsigned 32-bit values and 0
// (KS_INVALID_HANDLE) is never a valid one. Records handed in start with their size as a u32.
// No call crashes on a bad handle or a null pointer: it answers an error code.
//
// The calls below the "kernel side" mark are the ones a kernel-side library uses; the program
// does not call them.
#pragma once

#include <cstddef>
#include <cstdint>

using KSError = uint32_t;
using KSHandle = uint32_t;

constexpr KSHandle KS_INVALID_HANDLE = 0;

// Flags.
constexpr uint32_t KSF_NO_FLAGS = 0x0;
constexpr uint32_t KSF_KERNEL_EXEC = 0x4;
constexpr uint32_t KSF_NO_CONTEXT = 0x8000;
constexpr uint32_t KSF_ABORT = 0x800000;
// Camera command flag: the command works on the camera's stream configuration record.
constexpr uint32_t KSF_CAMERA_STREAM_CONFIG = 0x200;

// Commands of KS_configCamera.
constexpr uint32_t KS_CAMERA_CONFIG_GET = 1;
constexpr uint32_t KS_CAMERA_CONFIG_SET = 2;
constexpr uint32_t KS_CAMERA_CONFIG_TYPE = 3;
constexpr uint32_t KS_CAMERA_CONFIG_ENUM_ENTRY = 4; // the index-th entry of an enumeration, as text
constexpr uint32_t KS_CAMERA_CONFIG_MIN = 5;
constexpr uint32_t KS_CAMERA_CONFIG_MAX = 6;
constexpr uint32_t KS_CAMERA_CONFIG_INC = 7;

// Feature types that KS_CAMERA_CONFIG_TYPE answers (int32).
constexpr int32_t KS_CAMERA_FEATURE_COMMAND = 1;
constexpr int32_t KS_CAMERA_FEATURE_BOOLEAN = 2;
constexpr int32_t KS_CAMERA_FEATURE_ENUMERATION = 3;
constexpr int32_t KS_CAMERA_FEATURE_INTEGER = 4;
constexpr int32_t KS_CAMERA_FEATURE_STRING = 5;
constexpr int32_t KS_CAMERA_FEATURE_FLOAT = 6;

// Commands of kernelCameraCommand.
constexpr uint32_t KS_CAMERA_READ_REGISTER = 1;  // 4 bytes at the address into the data
constexpr uint32_t KS_CAMERA_WRITE_REGISTER = 3; // 4 bytes of the data to the address
constexpr uint32_t KS_CAMERA_SET_CONFIG = 4;     // write a configuration record (KSF_CAMERA_STREAM_CONFIG)
constexpr uint32_t KS_CAMERA_GET_CONFIG = 5;     // read a configuration record (KSF_CAMERA_STREAM_CONFIG)

// Frame count of KS_startCameraAcquisition: acquire until stopped.
constexpr int32_t KS_CAMERA_CONTINUOUS = -1;

// Commands of KS_execNetworkCommand.
constexpr uint32_t KS_NETWORK_SET_IP_CONFIG = 3;

// Time-out of kernelWaitForEvent: wait without end.
constexpr uint32_t KS_INFINITE = 0;

// Error codes. Only the high 16 bits carry the error; the low 16 bits are 0.
constexpr KSError KS_OK = 0x00000000;
constexpr KSError KSERROR_NOT_FOUND = 0x10040000;          // no object of that name
constexpr KSError KSERROR_FUNCTION_NOT_FOUND = 0x10050000; // no kernel function of that name
constexpr KSError KSERROR_INVALID_PARAMETER = 0x10060000;  // null pointer, bad size or value
constexpr KSError KSERROR_NOT_AVAILABLE = 0x100A0000;      // the object cannot do that now
constexpr KSError KSERROR_DRIVER_NOT_OPEN = 0x100B0000;    // KS_openDriver first
constexpr KSError KSERROR_OUT_OF_MEMORY = 0x100C0000;
constexpr KSError KSERROR_DEVICE_NOT_OPEN = 0x100D0000;   // the adapter or camera is closed
constexpr KSError KSERROR_FEATURE_NOT_FOUND = 0x10100000; // the camera has no such feature
constexpr KSError KSERROR_BAD_VALUE = 0x10110000;         // value out of range or not an entry
constexpr KSError KSERROR_IO_FAILURE = 0x10120000;        // a file or device could not be read
constexpr KSError KSERROR_ACCESS_DENIED = 0x10160000;     // read-only, write-only or refused
constexpr KSError KSERROR_DEVICE_IN_USE = 0x10190000;     // already open
constexpr KSError KSERROR_NO_MORE_ITEMS = 0x101E0000;     // index past the end of a list
constexpr KSError KSERROR_ABORTED = 0x10220000;           // the wait was ended by a close
constexpr KSError KSERROR_TIMEOUT = 0x10230000;
constexpr KSError KSERROR_INVALID_HANDLE = 0x10280000; // no object of that kind with that handle
constexpr KSError KSERROR_BUSY = 0x10370000;           // acquisition already running
constexpr KSError KSERROR_BUFFER_TOO_SMALL = 0x10460000;
constexpr KSError KSERROR_WRONG_TYPE = 0x10480000;                 // data size does not fit the feature type
constexpr KSError KSERROR_PIPE_FULL = 0x3F040000;                  // resources exhausted
constexpr KSError KSERROR_INCOMPLETE_FRAME = 0x3F060000;           // a frame arrived with packets in error
constexpr KSError KSERROR_CAMERA_ENTRY_NOT_AVAILABLE = 0x27810000; // entry exists, not selectable now
constexpr KSError KSERROR_CAMERA_ENTRY_NOT_IMPLEMENTED = 0x27820000;

// System information (680 bytes).
struct KSSystemInformation {
    uint32_t structSize;      // 680
    uint32_t numberOfCPUs;    // processors of the machine
    uint32_t targetProcessor; // first processor that runs real-time work
    uint32_t numberOfRealTimeCPUs;
    uint8_t reserved[664];
};
static_assert(sizeof(KSSystemInformation) == 680);
static_assert(offsetof(KSSystemInformation, numberOfCPUs) == 4);
static_assert(offsetof(KSSystemInformation, targetProcessor) == 8);

// Device information (1,204 bytes).
struct KSDeviceInfo {
    uint32_t structSize;     // 1204
    char pDeviceName[80];    // the name the device is opened by
    char pDeviceDesc[160];   // description
    char pFriendlyName[160]; // name shown to the operator
    char pHardwareId[160];
    char pLocation[160];
    uint8_t reserved[480];
};
static_assert(sizeof(KSDeviceInfo) == 1204);
static_assert(offsetof(KSDeviceInfo, pDeviceName) == 4);
static_assert(offsetof(KSDeviceInfo, pDeviceDesc) == 84);
static_assert(offsetof(KSDeviceInfo, pFriendlyName) == 244);

// Camera record (516 bytes) of kernelEnumCameras.
struct KSCameraInfo {
    uint32_t structSize; // 516
    char pCameraId[80];  // the id a camera is opened by
    char pModelName[80];
    char pVendorName[80];
    char pSerialNumber[80];
    uint8_t reserved[192];
};
static_assert(sizeof(KSCameraInfo) == 516);
static_assert(offsetof(KSCameraInfo, pCameraId) == 4);
static_assert(offsetof(KSCameraInfo, pModelName) == 84);
static_assert(offsetof(KSCameraInfo, pVendorName) == 164);
static_assert(offsetof(KSCameraInfo, pSerialNumber) == 244);
static_assert(offsetof(KSCameraInfo, reserved) == 324);

// Network adapter configuration (44 bytes) of the adapter open calls.
struct KSAdapterConfig {
    uint32_t structSize; // 44
    uint32_t reserved0[2];
    uint32_t receiveQueueCount; // 4
    uint32_t reserved1[4];
    uint32_t interruptModeration; // 10000 or 0 (none)
    uint32_t reserved2;
    uint32_t receiveBufferCount; // 500
};
static_assert(sizeof(KSAdapterConfig) == 44);
static_assert(offsetof(KSAdapterConfig, receiveQueueCount) == 12);
static_assert(offsetof(KSAdapterConfig, interruptModeration) == 32);
static_assert(offsetof(KSAdapterConfig, receiveBufferCount) == 40);

// IP configuration (12 bytes) of KS_NETWORK_SET_IP_CONFIG; first octet in the lowest byte.
struct KSIpConfig {
    uint32_t localAddress;
    uint32_t subnetMask;
    uint32_t gatewayAddress;
};
static_assert(sizeof(KSIpConfig) == 12);
static_assert(offsetof(KSIpConfig, subnetMask) == 4);
static_assert(offsetof(KSIpConfig, gatewayAddress) == 8);

// Stream configuration record (16 bytes) of the camera commands 4 and 5.
struct KSCameraStreamConfig {
    uint32_t structSize; // 16
    uint32_t channel;
    uint32_t packetDelay;
    uint32_t resendTimeout; // ms
};
static_assert(sizeof(KSCameraStreamConfig) == 16);
static_assert(offsetof(KSCameraStreamConfig, resendTimeout) == 12);

// A real-time thread's function; its result ends the thread.
using KSThreadProc = KSError (*)(void* pArgs);

// --- Driver and memory ---------------------------------------------------------------------

// Opens the runtime; calls nest, every open needs its close. Loads the simulated cameras.
KSError KS_openDriver(const char* customerNumber = nullptr);
// Closes the runtime; the last close releases every object and joins every ended thread.
KSError kernelCloseDriver();
KSError kernelFillMemory(void* pDest, int value, uint32_t size, uint32_t flags);

// Text of an error code (runtime-owned, valid for the process); null and an error when unknown.
KSError kernelGetErrorText(KSError code, const char** pText, uint32_t flags);
// Further description of an error met by a command; 0 when one was given (it may be empty).
KSError kernelGetErrorDescription(KSError code, const char* command, const char** pText, uint32_t flags);

// A zero-filled shared block of size bytes; name may be null.
KSError KS_createSharedMemEx(KSHandle* phShmEx, const char* name, uint32_t size, uint32_t flags);
// The block's address in this process.
KSError KS_getSharedMemEx(KSHandle hShmEx, void** ppAddr, uint32_t flags);
KSError kernelFreeSharedMem(KSHandle hShmEx, uint32_t flags);

// --- Kernel-side libraries -----------------------------------------------------------------

// Loads a kernel-side library by path (its file name selects it).
KSError KS_loadKernel(KSHandle* phKernel, const char* dllName, const char* initProcName, void* pArgs, uint32_t flags);
KSError kernelFreeKernel(KSHandle hKernel);
// Runs the library's function by name with the address of the shared block hArgs (0: null).
KSError KS_execKernelFunctionEx(KSHandle hKernel, const char* name, KSHandle hArgs, KSHandle hContext, uint32_t flags);

// --- Threads and events ----------------------------------------------------------------------

// Starts a real-time thread; phThread may be null (the runtime joins it once it has ended).
KSError kernelCreateThread(KSThreadProc proc, void* pArgs, uint32_t flags, KSHandle* phThread = nullptr);
// KS_INVALID_HANDLE: the calling thread marks itself ended (it then returns from its function).
// Another thread's handle: waits until that thread has ended and joins it.
KSError kernelEndThread(KSHandle hThread = KS_INVALID_HANDLE);
// Priority of the calling thread, 1 to 255.
KSError kernelSetThreadPriority(uint32_t priority);

// Events count their signals: each wait takes one. name may be null.
KSError KS_createEvent(KSHandle* phEvent, const char* name, uint32_t flags);
KSError kernelCloseEvent(KSHandle hEvent);
KSError kernelSetEvent(KSHandle hEvent);
KSError kernelResetEvent(KSHandle hEvent);
// 0 when the event fired; KSERROR_TIMEOUT after timeout ms (KS_INFINITE: no limit);
// KSERROR_ABORTED when the event is closed meanwhile.
KSError kernelWaitForEvent(KSHandle hEvent, uint32_t flags, uint32_t timeout);

// --- Pipes -------------------------------------------------------------------------------------

// A pipe of itemCount elements of itemSize bytes; hEvent (may be 0) is signalled per put.
KSError KS_createPipe(KSHandle* phPipe, const char* name, uint32_t itemSize, uint32_t itemCount, KSHandle hEvent,
                      uint32_t flags);
KSError kernelDeletePipe(KSHandle hPipe);
// Reads up to length elements into pBuffer, oldest first; *pLength = elements read.
// With length 0: *pLength = elements pending, nothing is read (pBuffer may be null).
KSError kernelReadPipe(KSHandle hPipe, void* pBuffer, uint32_t length, uint32_t* pLength, uint32_t flags);
// Puts up to length elements; *pLength = elements put. KSERROR_PIPE_FULL when not all fit.
KSError kernelPutPipe(KSHandle hPipe, const void* pBuffer, uint32_t length, uint32_t* pLength, uint32_t flags);

// --- System -----------------------------------------------------------------------------------

KSError KS_getSystemInformation(KSSystemInformation* pSystemInfo, uint32_t flags);
// The processor that runs the following real-time objects of the calling thread.
KSError KS_setTargetProcessor(int32_t processor, uint32_t flags);

// --- Network adapters ---------------------------------------------------------------------

// Name of the index-th device of a class ("NET") on a bus ("PCI"); pName holds 256 bytes.
KSError kernelEnumDevices(const char* deviceClass, const char* busType, KSHandle hEnumerator, uint32_t index,
                          char* pName, uint32_t flags);
KSError kernelGetDeviceInfo(const char* deviceName, KSDeviceInfo* pDeviceInfo, uint32_t flags);
KSError kernelOpenNetworkAdapter(KSHandle* phAdapter, const char* deviceName, const KSAdapterConfig* pConfig,
                                 uint32_t flags);
// hDevice KS_INVALID_HANDLE: a virtual adapter that aggregates others.
KSError KS_openNetworkAdapterEx(KSHandle* phAdapter, KSHandle hDevice, const KSAdapterConfig* pConfig, uint32_t flags);
KSError kernelCloseNetworkAdapter(KSHandle hAdapter, uint32_t flags);
KSError KS_aggregateNetworkAdapter(KSHandle hVirtualAdapter, KSHandle hAdapter, uint32_t flags);
KSError KS_execNetworkCommand(KSHandle hAdapter, uint32_t command, void* pParam, uint32_t flags);

// --- Cameras ----------------------------------------------------------------------------------

// The index-th camera reachable through the adapter (members of a virtual adapter included).
KSError kernelEnumCameras(KSHandle hAdapter, uint32_t index, KSCameraInfo* pCameraInfo, uint32_t flags);
KSError kernelCloseCamera(KSHandle hCamera, uint32_t flags);
// pLength may be null for the register commands (4 bytes).
KSError kernelCameraCommand(KSHandle hCamera, uint32_t command, uint32_t address, void* pData, uint32_t* pLength,
                            uint32_t flags);
KSError kernelReadCameraMemory(KSHandle hCamera, const uint64_t* pAddress, void* pBuffer, uint32_t length,
                               uint32_t flags);
KSError kernelWriteCameraMemory(KSHandle hCamera, const uint64_t* pAddress, const void* pBuffer, uint32_t length,
                                uint32_t flags);
// Feature access by name. Data by the feature's type: integer int64 (8 bytes), float double (8),
// boolean 1 byte (or 8 as int64), enumeration and string as text (size 0 on SET: up to the NUL);
// SET with null data and size 0 runs a command. TYPE writes an int32.
KSError KS_configCamera(KSHandle hCamera, uint32_t command, const char* name, uint32_t index, void* pData,
                        uint32_t size, uint32_t flags);
KSError KS_startCameraAcquisition(KSHandle hCamera, int32_t frameCount, uint32_t flags);
// KSF_ABORT also discards frames not yet handed over.
KSError KS_stopCameraAcquisition(KSHandle hCamera, uint32_t flags);

// --- Kernel side ------------------------------------------------------------------------------

// Opens the camera of that id on the adapter (or a member of the virtual adapter).
KSError KS_openCamera(KSHandle* phCamera, KSHandle hAdapter, const char* cameraId, uint32_t flags);

// One frame handed to a camera stream's receiver. The data stays valid during the call only.
struct KSCameraFrame {
    uint64_t frameId;
    uint64_t timestampNs;
    const uint8_t* pData;
    uint32_t dataSize;
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
    uint32_t linePitch;
    uint32_t packetsError;
};

// Counters of a camera stream.
struct KSCameraStreamStatistics {
    uint32_t structSize;
    uint32_t reserved;
    uint64_t framesAcquired;
    uint64_t framesDropped;
    uint64_t framesUnderrun;
    uint64_t packetsOk;
    uint64_t packetsError;
};

// Called on the stream's own thread with each frame, and with null at least every 20 ms
// while no frame arrives (so counters can be watched).
using KSCameraFrameReceiver = void (*)(void* pContext, const KSCameraFrame* pFrame);
// Called on the reporting thread with the camera's error code.
using KSCameraErrorReceiver = void (*)(void* pContext, KSError error);

KSError KS_createCameraStream(KSHandle* phStream, KSHandle hCamera, uint32_t bufferCount,
                              KSCameraFrameReceiver receiver, void* pContext, uint32_t flags);
// Stops the stream's thread (waits for a receiver call in progress) and frees its buffers.
KSError KS_closeCameraStream(KSHandle hStream, uint32_t flags);
KSError KS_getCameraStreamStatistics(KSHandle hStream, KSCameraStreamStatistics* pStatistics, uint32_t flags);
// Installs (or with null removes) the receiver of the camera's errors.
KSError KS_setCameraErrorReceiver(KSHandle hCamera, KSCameraErrorReceiver receiver, void* pContext, uint32_t flags);
