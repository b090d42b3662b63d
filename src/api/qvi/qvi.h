// The camera SDK's flat interface: status codes, records and functions.
//
// Every function returns a qviErr status. Handles are unsigned 64-bit values, 0 is never a
// valid handle. Feature calls take a module: 3 for the camera's own features (device handle),
// 5 for stream features (stream handle).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVI {

// Status codes of the SDK, shared with the real-time transport layer.
enum qviErr : int32_t {
    QVI_ERR_SUCCESS = 0,
    QVI_ERR_NOT_INITIALIZED = -100,
    QVI_ERR_INVALID_STATE = -101,
    QVI_ERR_NOT_OPENED = -102,
    QVI_ERR_NO_IMAGE_DATA_AVAILABLE = -103,
    QVI_ERR_NOT_FOUND = -104,
    QVI_ERR_INVALID_PARAMETER = -105,
    QVI_ERR_NOT_AVAILABLE = -106,
    QVI_ERR_FUNCTION_NOT_AVAILABLE = -107,
    QVI_ERR_TIMEOUT = -108,
    QVI_ERR_ABORTED = -109,
    QVI_ERR_FILE_OPERATION_FAILURE = -110,
    QVI_ERR_FILE_OPERATION_FATAL_ERROR = -111,
    QVI_ERR_NO_ACCESS = -112,
    QVI_ERR_WRONG_BUFFER_SIZE = -113,
    QVI_ERR_INVALID_BUFFER = -114,
    QVI_ERR_RESOURCE_IN_USE = -115,
    QVI_ERR_NOT_IMPLEMENTED = -116,
    QVI_ERR_INVALID_HANDLE = -117,
    QVI_ERR_IO_ERROR = -118,
    QVI_ERR_PARSING_ERROR = -119,
    QVI_ERR_INVALID_VALUE = -120,
    QVI_ERR_RESOURCE_EXHAUSTED = -121,
    QVI_ERR_OUT_OF_MEMORY = -122,
    QVI_ERR_BUSY = -123,
    QVI_ERR_UNKNOWN = -200,
};

} // namespace QVI

using QVI::qviErr;
using QVI::QVI_ERR_SUCCESS;
using QVI::QVI_ERR_NOT_INITIALIZED;
using QVI::QVI_ERR_INVALID_STATE;
using QVI::QVI_ERR_NOT_OPENED;
using QVI::QVI_ERR_NO_IMAGE_DATA_AVAILABLE;
using QVI::QVI_ERR_NOT_FOUND;
using QVI::QVI_ERR_INVALID_PARAMETER;
using QVI::QVI_ERR_NOT_AVAILABLE;
using QVI::QVI_ERR_FUNCTION_NOT_AVAILABLE;
using QVI::QVI_ERR_TIMEOUT;
using QVI::QVI_ERR_ABORTED;
using QVI::QVI_ERR_FILE_OPERATION_FAILURE;
using QVI::QVI_ERR_FILE_OPERATION_FATAL_ERROR;
using QVI::QVI_ERR_NO_ACCESS;
using QVI::QVI_ERR_WRONG_BUFFER_SIZE;
using QVI::QVI_ERR_INVALID_BUFFER;
using QVI::QVI_ERR_RESOURCE_IN_USE;
using QVI::QVI_ERR_NOT_IMPLEMENTED;
using QVI::QVI_ERR_INVALID_HANDLE;
using QVI::QVI_ERR_IO_ERROR;
using QVI::QVI_ERR_PARSING_ERROR;
using QVI::QVI_ERR_INVALID_VALUE;
using QVI::QVI_ERR_RESOURCE_EXHAUSTED;
using QVI::QVI_ERR_OUT_OF_MEMORY;
using QVI::QVI_ERR_BUSY;
using QVI::QVI_ERR_UNKNOWN;

// Modules of the feature calls.
constexpr int32_t QVI_MODULE_DEVICE = 3;
constexpr int32_t QVI_MODULE_STREAM = 5;

// Event kinds of qviRegisterEvent.
constexpr int32_t QVI_EVENT_NEW_IMAGE_DATA = 0;

// Start modes of qviStartAcquisition.
constexpr int64_t QVI_ACQUISITION_CONTINUOUS = -1;
constexpr int64_t QVI_ACQUISITION_SINGLE_FRAME = 1;

// Size of the text buffer that string features are read into.
constexpr std::size_t QVI_STRING_BUFFER_SIZE = 512;

// Capacity of the device list.
constexpr uint32_t QVI_MAX_DEVICES = 400;

// Stream statistics: five signed 64-bit counters, nothing between them.
struct qviAcquisitionStatistics {
    int64_t framesUnderrun;
    int64_t framesDropped;
    int64_t framesAcquired;
    int64_t networkPacketsOK;
    int64_t networkPacketsError;
};
static_assert(sizeof(qviAcquisitionStatistics) == 40);
static_assert(offsetof(qviAcquisitionStatistics, framesUnderrun) == 0);
static_assert(offsetof(qviAcquisitionStatistics, framesDropped) == 8);
static_assert(offsetof(qviAcquisitionStatistics, framesAcquired) == 16);
static_assert(offsetof(qviAcquisitionStatistics, networkPacketsOK) == 24);
static_assert(offsetof(qviAcquisitionStatistics, networkPacketsError) == 32);

// Geometry of an image.
struct qviImageInfo {
    uint32_t width;       // pixels per line
    uint32_t height;      // lines
    uint32_t linePitch;   // bytes from the start of one line to the start of the next
    uint32_t channels;    // components per pixel
    uint32_t pixelFormat; // GenICam PFNC code
};
static_assert(sizeof(qviImageInfo) == 20);
static_assert(offsetof(qviImageInfo, width) == 0);
static_assert(offsetof(qviImageInfo, height) == 4);
static_assert(offsetof(qviImageInfo, linePitch) == 8);
static_assert(offsetof(qviImageInfo, channels) == 12);
static_assert(offsetof(qviImageInfo, pixelFormat) == 16);

// Description of one discovered device (7,200 bytes).
struct qviDeviceInfo {
    char deviceId[512];                // unique id of the device within its producer
    char name[2560];                   // model name
    char address[512];                 // connection text handed to qviOpenDevice
    char identifier[1024];             // identifying text (serial number)
    int64_t consistentSoftwarePackage; // 1 when the camera's software package is consistent
    char tlName[1536];                 // transport-layer name of the producer
    char producerPath[1048];           // full path of the producer file
};
static_assert(sizeof(qviDeviceInfo) == 7200);
static_assert(offsetof(qviDeviceInfo, name) == 512);
static_assert(offsetof(qviDeviceInfo, address) == 3072);
static_assert(offsetof(qviDeviceInfo, identifier) == 3584);
static_assert(offsetof(qviDeviceInfo, consistentSoftwarePackage) == 4608);
static_assert(offsetof(qviDeviceInfo, tlName) == 4616);
static_assert(offsetof(qviDeviceInfo, producerPath) == 6152);

// One entry of the device list.
struct qviDeviceListEntry {
    uint32_t producerIndex; // which producer found the device
    uint32_t deviceIndex;   // index within that producer
    char deviceId[280];
};
static_assert(sizeof(qviDeviceListEntry) == 288);

// Result of a discovery (115,224 bytes), count first.
struct qviDeviceList {
    uint32_t count;
    uint32_t reserved;
    qviDeviceListEntry devices[QVI_MAX_DEVICES];
    uint8_t reserved2[16];
};
static_assert(sizeof(qviDeviceList) == 115224);
static_assert(offsetof(qviDeviceList, count) == 0);
static_assert(offsetof(qviDeviceList, devices) == 8);

// Description of a feature (6,800 bytes); also the record of an enumeration value, whose
// entry name and display text are the two texts.
struct qviFeatureParameter {
    int32_t type;       // 3 enumeration, 4 integer, 6 floating point, 2 boolean, 1 string
    int32_t accessMode; // 1 read-only, 2 write-only, 3 read-write
    char reserved0[16];
    int64_t valueInt;
    int64_t incrementInt;
    int64_t minimumInt;
    int64_t maximumInt;
    char featureName[4104]; // the feature's name
    double valueFlt;
    double incrementFlt;
    double minimumFlt;
    double maximumFlt;
    char entryName[533];    // enumeration entry name (symbolic)
    char displayText[2075]; // enumeration entry display text
};
static_assert(sizeof(qviFeatureParameter) == 6800);
static_assert(offsetof(qviFeatureParameter, valueInt) == 24);
static_assert(offsetof(qviFeatureParameter, incrementInt) == 32);
static_assert(offsetof(qviFeatureParameter, minimumInt) == 40);
static_assert(offsetof(qviFeatureParameter, maximumInt) == 48);
static_assert(offsetof(qviFeatureParameter, featureName) == 56);
static_assert(offsetof(qviFeatureParameter, valueFlt) == 4160);
static_assert(offsetof(qviFeatureParameter, incrementFlt) == 4168);
static_assert(offsetof(qviFeatureParameter, minimumFlt) == 4176);
static_assert(offsetof(qviFeatureParameter, maximumFlt) == 4184);
static_assert(offsetof(qviFeatureParameter, entryName) == 4192);
static_assert(offsetof(qviFeatureParameter, displayText) == 4725);

// The enumeration-value record is the feature record.
using qviEnumValue = qviFeatureParameter;

// Feature types in qviFeatureParameter::type.
constexpr int32_t QVI_FEATURE_TYPE_STRING = 1;
constexpr int32_t QVI_FEATURE_TYPE_BOOL = 2;
constexpr int32_t QVI_FEATURE_TYPE_ENUM = 3;
constexpr int32_t QVI_FEATURE_TYPE_INT = 4;
constexpr int32_t QVI_FEATURE_TYPE_FLOAT = 6;

// An image handed out by the SDK; it stays the SDK's until released.
struct qviImage {
    uint64_t eventHandle;    // event registration that delivered the image
    uint64_t streamHandle;   // stream the image belongs to (for qviReleaseImage)
    uint64_t bufferIndex;    // buffer of the stream that holds the image
    uint64_t dataSize;       // bytes of image data
    uint64_t timestamp;      // device time stamp in nanoseconds
    void* data;              // first image byte
    uint64_t payloadSize;    // bytes the buffer can hold
    uint64_t packetsError;   // packets of this image received in error
    uint64_t packetsMissing; // reserved
    uint64_t imageId;        // frame id as sent by the camera
    uint64_t flags;          // reserved
    uint64_t reserved[2];
    qviImageInfo info;
    uint32_t reserved2;
};
static_assert(sizeof(qviImage) == 128);
static_assert(offsetof(qviImage, streamHandle) == 8);
static_assert(offsetof(qviImage, data) == 40);
static_assert(offsetof(qviImage, imageId) == 72);
static_assert(offsetof(qviImage, info) == 104);

extern "C" {

// Starts the SDK; the source passes (8, 0, 0). Starting an already started SDK succeeds.
qviErr qviInit(uint32_t version, uint32_t flags, uint32_t reserved);
// Ends the SDK: closes every device, stream and event and joins every acquisition thread.
// Ending an SDK that was never started succeeds.
qviErr qviClose();
qviErr qviGetLibraryVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build, uint32_t* revision);

// Finds the devices of every producer on GENICAM_GENTL64_PATH; capacity limits the entries.
qviErr qviDiscoverDevices(qviDeviceList* list, uint32_t capacity, uint32_t interfaceFilter, uint32_t timeoutMs,
                          bool refresh);
// Describes the device at an index of the last discovery.
qviErr qviGetDeviceInfo(uint32_t index, qviDeviceInfo* info);
// Opens the device the record describes; address is the record's address text.
qviErr qviOpenDevice(const qviDeviceInfo* info, const char* address, uint64_t* deviceHandle, uint32_t timeoutMs,
                     uint32_t accessMode);
qviErr qviCloseDevice(uint64_t deviceHandle);

qviErr qviGetFeatureInt(uint64_t handle, const char* name, int64_t* value, int32_t module);
qviErr qviGetFeatureFloat(uint64_t handle, const char* name, double* value, int32_t module);
// size holds the buffer's size on the way in and the text's size with its NUL on the way out;
// a buffer too small gives QVI_ERR_WRONG_BUFFER_SIZE.
qviErr qviGetFeatureString(uint64_t handle, const char* name, char* buffer, uint64_t* size, int32_t module);
// The current entry of an enumeration: entryName and displayText of the record.
qviErr qviGetFeatureEnum(uint64_t handle, const char* name, qviEnumValue* value, int32_t module);
// Type, value, range and increment of a feature.
qviErr qviGetFeatureParameter(uint64_t handle, const char* name, qviFeatureParameter* parameter, int32_t module);

qviErr qviSetFeatureInt(uint64_t handle, const char* name, int64_t value, int32_t module);
qviErr qviSetFeatureFloat(uint64_t handle, const char* name, double value, int32_t module);
qviErr qviSetFeatureBool(uint64_t handle, const char* name, bool value, int32_t module);
qviErr qviSetFeatureEnum(uint64_t handle, const char* name, const char* entry, int32_t module);

qviErr qviGetFeatureEnumEntryCount(uint64_t handle, const char* name, uint32_t* count, int32_t module);
qviErr qviGetFeatureEnumEntryByIndex(uint64_t handle, const char* name, uint32_t index, qviEnumValue* entry,
                                     int32_t module);

// Creates the device's data stream with bufferCount buffers of PayloadSize bytes.
qviErr qviCreateDataStream(uint64_t deviceHandle, uint32_t streamIndex, uint64_t* streamHandle, uint32_t bufferCount,
                           uint32_t flags);
qviErr qviCloseDataStream(uint64_t streamHandle);

// Registers for an event kind of a stream; queueDepth is the SDK's own.
qviErr qviRegisterEvent(uint64_t streamHandle, int32_t eventKind, uint64_t* eventHandle, int32_t queueDepth);
qviErr qviUnregisterEvent(uint64_t eventHandle);
// Waits for the next new-image event; QVI_ERR_TIMEOUT when none arrives in time.
qviErr qviWaitForEvent(uint64_t eventHandle, uint32_t timeoutMs, qviImage** image);
// Takes the next image; QVI_ERR_TIMEOUT when none arrives in time.
qviErr qviGetNextImage(uint64_t eventHandle, qviImage** image, uint32_t timeoutMs);
// Gives an image's buffer back to its stream.
qviErr qviReleaseImage(uint64_t streamHandle, qviImage* image);

// mode -1 acquires until stopped, a positive mode acquires that many images.
qviErr qviStartAcquisition(uint64_t deviceHandle, int64_t mode);
qviErr qviStopAcquisition(uint64_t deviceHandle);
qviErr qviAbortAcquisition(uint64_t deviceHandle);

qviErr qviGetAcquisitionStatistics(uint64_t streamHandle, qviAcquisitionStatistics* statistics);

} // extern "C"
