// SphinxLib, the GigE Vision library of the GigE Vision library path: records, status codes and
// the flat calls the program makes.
//
// A camera is named by a one-byte camera number that the caller chooses (1 to 255; 0 names
// none). Every call returns a SphinxStatus, 0 on success. Texts are NUL-terminated single-byte
// characters, IPv4 addresses are in network byte order. A call on a camera number that is not
// open answers STATUS_CAMERA_NOT_INIT, a null pointer STATUS_INVALID_PARAMETER; no call crashes
// on either. No call lets an exception out: one that runs out of memory answers
// STATUS_CANNOT_ALLOC_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>

using SphinxStatus = uint16_t;

namespace SphinxLib {

enum Status : SphinxStatus {
    STATUS_SUCCESS = 0,
    STATUS_NOT_IMPLEMENTED = 0x8001,
    STATUS_INVALID_PARAMETER = 0x8002,
    STATUS_INVALID_ADDRESS = 0x8003,
    STATUS_WRITE_PROTECT = 0x8004,
    STATUS_BAD_ALIGNMENT = 0x8005,
    STATUS_ACCESS_DENIED = 0x8006,
    STATUS_BUSY = 0x8007,
    STATUS_LOCAL_PROBLEM = 0x8008,
    STATUS_MSG_MISMATCH = 0x8009,
    STATUS_INVALID_PROTOCOL = 0x800A,
    STATUS_NO_MSG = 0x800B,
    STATUS_PACKET_UNAVAILABLE = 0x800C,
    STATUS_DATA_OVERRUN = 0x800D,
    STATUS_INVALID_HEADER = 0x800E,
    STATUS_WRONG_CONFIG = 0x800F,
    STATUS_PACKET_NOT_YET_AVAILABLE = 0x8010,
    STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY = 0x8011,
    STATUS_PACKET_REMOVED_FROM_MEMORY = 0x8012,
    STATUS_ERROR = 0x8FFF,
    STATUS_CAMERA_NOT_INIT = 0xC001,
    STATUS_CAMERA_ALWAYS_INIT = 0xC002,
    STATUS_CANNOT_CREATE_SOCKET = 0xC003,
    STATUS_SEND_ERROR = 0xC004,
    STATUS_RECEIVE_ERROR = 0xC005,
    STATUS_CANNOT_ALLOC_MEMORY = 0xC007,
    STATUS_TIMEOUT = 0xC008,
    STATUS_SOCKET_ERROR = 0xC009,
    STATUS_INVALID_ACK = 0xC00A,
    STATUS_CANNOT_START_THREAD = 0xC00B,
    STATUS_CANNOT_SET_SOCKET_OPT = 0xC00C,
    STATUS_CANNOT_OPEN_DRIVER = 0xC00D,
    STATUS_HEARTBEAT_READ_ERROR = 0xC00E,
    STATUS_GRAB_ERROR = 0xC010,
    STATUS_XML_READ_ERROR = 0xC012,
    STATUS_XML_OPEN_ERROR = 0xC013,
    STATUS_XML_FEATURE_ERROR = 0xC014,
    STATUS_XML_COMMAND_ERROR = 0xC015,
    STATUS_GAIN_NOT_SUPPORTED = 0xC016,
    STATUS_EXPOSURE_NOT_SUPPORTED = 0xC017,
    STATUS_CANNOT_GET_ADAPTER_INFO = 0xC018,
    STATUS_ERROR_INVALID_HANDLE = 0xC019,
    STATUS_CLINK_SET_BAUD = 0xC01A,
    STATUS_CLINK_SEND_BUFFER_FULL = 0xC01B,
    STATUS_CLINK_REVEICE_BUFFER_NO_DATA = 0xC01C,
    STATUS_FEATURE_NOT_AVAILABLE = 0xC01D,
    STATUS_MATH_PARSER_ERROR = 0xC01E,
    STATUS_FEATURE_ITEM_NOT_AVAILABLE = 0xC01F,
    STATUS_NOT_SUPPORTED = 0xC020,
    STATUS_GET_URL_ERROR = 0xC021,
    STATUS_READ_XML_MEM_ERROR = 0xC022,
    STATUS_XML_SIZE_ERROR = 0xC023,
    STATUS_XML_ZIP_ERROR = 0xC024,
    STATUS_XML_ROOT_ERROR = 0xC025,
    STATUS_XML_FILE_ERROR = 0xC026,
    STATUS_DIFFERENT_IMAGE_HEADER = 0xC027,
    STATUS_XML_SCHEMA_ERROR = 0xC028,
    STATUS_XML_STYLESHEET_ERROR = 0xC029,
    STATUS_FEATURE_LIST_ERROR = 0xC02A,
    STATUS_ALLREADY_OPEN = 0xC02B,
    STATUS_TEST_PACKET_DATA_ERROR = 0xC02C,
    STATUS_FEATURE_NOT_FLOAT = 0xC02D,
    STATUS_XML_DLL_NOT_FOUND = 0xC02F,
    STATUS_XML_NOT_INIT = 0xC030,
};

} // namespace SphinxLib

// Most records a discovery list holds.
constexpr std::size_t sphinxMaxDiscoveryRecords = 255;
// Size of the text buffers of GEVGetFeatureString and of adapter names.
constexpr std::size_t sphinxTextSize = 260;

// One camera found by GEVDiscovery.
struct SphinxDiscoveryRecord {
    uint32_t ipAddress;
    char cameraText1[32]; // manufacturer
    char cameraText2[32]; // model
    char cameraText3[32]; // device version
    uint32_t adapterIp;
    uint32_t adapterMask;
    uint8_t reserved[16];
    char adapterName[sphinxTextSize];
    char serialNumber[36];
};
static_assert(sizeof(SphinxDiscoveryRecord) == 420);
static_assert(offsetof(SphinxDiscoveryRecord, ipAddress) == 0);
static_assert(offsetof(SphinxDiscoveryRecord, cameraText1) == 4);
static_assert(offsetof(SphinxDiscoveryRecord, cameraText2) == 36);
static_assert(offsetof(SphinxDiscoveryRecord, cameraText3) == 68);
static_assert(offsetof(SphinxDiscoveryRecord, adapterIp) == 100);
static_assert(offsetof(SphinxDiscoveryRecord, adapterMask) == 104);
static_assert(offsetof(SphinxDiscoveryRecord, adapterName) == 124);
static_assert(offsetof(SphinxDiscoveryRecord, serialNumber) == 384);

struct SphinxDiscoveryList {
    uint8_t count;
    uint8_t reserved[3];
    SphinxDiscoveryRecord records[sphinxMaxDiscoveryRecords];
};
static_assert(offsetof(SphinxDiscoveryList, count) == 0);
static_assert(offsetof(SphinxDiscoveryList, records) == 4);
static_assert(sizeof(SphinxDiscoveryList) == 4 + sphinxMaxDiscoveryRecords * 420);

// How GEVInit reaches a camera.
struct SphinxCameraConnection {
    uint32_t ipAddress;
    uint16_t streamPort;  // host port of the stream channel
    uint16_t controlPort; // host port of the control channel
    uint32_t adapterIp;
    uint32_t adapterMask;
    char adapterName[sphinxTextSize];
};
static_assert(sizeof(SphinxCameraConnection) == 276);
static_assert(offsetof(SphinxCameraConnection, streamPort) == 4);
static_assert(offsetof(SphinxCameraConnection, controlPort) == 6);
static_assert(offsetof(SphinxCameraConnection, adapterIp) == 8);
static_assert(offsetof(SphinxCameraConnection, adapterMask) == 12);
static_assert(offsetof(SphinxCameraConnection, adapterName) == 16);

// Receive parameters of a stream channel.
struct SphinxChannelParameter {
    uint32_t reserved0;
    uint32_t packetTimeoutUs;
    uint8_t resendRetries;
    uint8_t reserved1[3];
    uint32_t resendDelayUs;
    uint32_t flags;
    uint32_t frameTimeoutUs;
};
static_assert(sizeof(SphinxChannelParameter) == 24);
static_assert(offsetof(SphinxChannelParameter, packetTimeoutUs) == 4);
static_assert(offsetof(SphinxChannelParameter, resendRetries) == 8);
static_assert(offsetof(SphinxChannelParameter, resendDelayUs) == 12);
static_assert(offsetof(SphinxChannelParameter, flags) == 16);
static_assert(offsetof(SphinxChannelParameter, frameTimeoutUs) == 20);

// Description of a feature. Integer features give their range; float features their range
// truncated; other features minimum and maximum -1 and increment 1.
struct SphinxFeatureParameter {
    uint32_t featureType; // 0 integer, 1 float, 2 boolean, 3 string, 4 enumeration
    uint32_t writable;
    int64_t minimum;
    int64_t maximum;
    int64_t value;
    uint32_t reserved0;
    uint16_t increment;
    uint16_t reserved1;
    char unit[72];
};
static_assert(sizeof(SphinxFeatureParameter) == 112);
static_assert(offsetof(SphinxFeatureParameter, minimum) == 8);
static_assert(offsetof(SphinxFeatureParameter, maximum) == 16);
static_assert(offsetof(SphinxFeatureParameter, increment) == 36);

// What the library tells about one image.
struct SphinxImageInfo {
    int64_t frameId;
    uint64_t timestampNs;
    uint32_t width;
    uint32_t height;
    uint32_t pixelFormat;
    uint32_t imageSize;
    uint32_t packetCount;
    uint32_t reserved0;
    int32_t missingPackets;
    uint8_t reserved1[36];
};
static_assert(sizeof(SphinxImageInfo) == 80);
static_assert(offsetof(SphinxImageInfo, frameId) == 0);
static_assert(offsetof(SphinxImageInfo, missingPackets) == 40);

// A message-channel event of a camera.
struct SphinxMessageEvent {
    uint16_t eventId;
    uint16_t channel;
    uint32_t reserved0;
    uint64_t blockId;
    uint64_t timestamp;
    const uint8_t* data;
    uint16_t dataLength;
    uint8_t reserved1[6];
};
static_assert(offsetof(SphinxMessageEvent, eventId) == 0);
static_assert(offsetof(SphinxMessageEvent, data) == 24);
static_assert(offsetof(SphinxMessageEvent, dataLength) == 32);

// Called by the library on threads of its own; the result is not used.
using SphinxLogCallback = bool (*)(void* context, const char* text);
using SphinxMessageCallback = bool (*)(uint8_t camera, const SphinxMessageEvent* event);

// Ordinals of the original library in the comments.
// A camera is open under one camera number at a time: GEVInit of a camera that is open under
// another number answers STATUS_ACCESS_DENIED.
SphinxStatus GEVInit(uint8_t camera, const SphinxCameraConnection* connection, SphinxLogCallback log, void* logContext,
                     uint8_t openControl);      // 4
SphinxStatus sphinxCloseCamera(uint8_t camera); // 5
SphinxStatus GEVDiscovery(SphinxDiscoveryList* list, uint32_t adapterIp, uint32_t timeoutMs, uint32_t flags,
                          uint16_t port);                              // 10
SphinxStatus GEVAcquisitionStart(uint8_t camera, uint32_t frameCount); // 21
// Returns when no image fetch copies any more (as do sphinxCloseStreamChannel and
// sphinxCloseCamera): the caller's buffers are its own again.
SphinxStatus GEVAcquisitionStop(uint8_t camera);                                                          // 22
SphinxStatus GEVInitFilterDriver(uint8_t camera);                                                         // 23
SphinxStatus sphinxCloseFilterDriver(uint8_t camera);                                                     // 24
SphinxStatus sphinxOpenMessageChannel(uint8_t camera, SphinxMessageCallback callback);                    // 29
SphinxStatus GEVGetFeatureInteger(uint8_t camera, const char* name, int64_t* value);                      // 42
SphinxStatus sphinxSetFeatureInteger(uint8_t camera, const char* name, int64_t value);                    // 43
SphinxStatus sphinxEnablePacketResend(uint8_t camera, uint32_t flags);                                    // 49
SphinxStatus GEVGetFeatureParameter(uint8_t camera, const char* name, SphinxFeatureParameter* parameter); // 52
SphinxStatus GEVGetFeatureString(uint8_t camera, const char* name, char* text);                           // 57
SphinxStatus GEVGetFeatureBoolean(uint8_t camera, const char* name, uint32_t* value);                     // 59
SphinxStatus sphinxGetFeatureFloat(uint8_t camera, const char* name, double* value);                      // 68
SphinxStatus sphinxSetFeatureFloat(uint8_t camera, const char* name, double value);                       // 69
SphinxStatus GEVSetHeartbeatRate(uint8_t camera, uint32_t rateMs);                                        // 74
SphinxStatus GEVGetHeartbeatRate(uint8_t camera, uint32_t* rateMs);                                       // 75
SphinxStatus GEVTestPacket(uint8_t camera, uint64_t* result);                                             // 76
SphinxStatus GEVGetFilterDriverVersion(uint8_t camera, uint8_t* major, uint8_t* minorAndSub);             // 77
SphinxStatus GEVSetChannelParameter(uint8_t camera, const SphinxChannelParameter* parameter);             // 78
SphinxStatus GEVOpenStreamChannel(uint8_t camera, uint32_t adapterIp, uint16_t port, uint32_t flags);     // 89
SphinxStatus sphinxCloseStreamChannel(uint8_t camera);                                                    // 90
SphinxStatus GEVInitXml(uint8_t camera);                                                                  // 92
SphinxStatus GEVSetDetailedLog(uint8_t camera, uint32_t level);                                           // 94
SphinxStatus GEVTestFindMaxPacketSize(uint8_t camera, uint16_t* result, uint16_t minimum, uint16_t maximum,
                                      uint16_t increment);       // 97
SphinxStatus GEVSetBufferCount(uint8_t camera, uint16_t count);  // 99
SphinxStatus GEVGetBufferCount(uint8_t camera, uint16_t* count); // 100
// Copies the next image into buffer, which must hold the camera's PayloadSize.
SphinxStatus GEVGetImage(uint8_t camera, SphinxImageInfo* info, uint8_t* buffer);             // 103
SphinxStatus sphinxGetUserBufferImage(uint8_t camera, SphinxImageInfo* info, uint8_t* index); // 104
SphinxStatus sphinxRequeueUserBuffer(uint8_t camera, uint8_t index);                          // 105
// A user buffer holds at least the camera's PayloadSize: a smaller one is refused with
// STATUS_INVALID_PARAMETER, and GEVAcquisitionStart answers STATUS_WRONG_CONFIG when the
// payload has outgrown a registered buffer.
SphinxStatus sphinxRegisterUserBuffer(uint8_t camera, uint16_t index, uint8_t* buffer, uint32_t size); // 106
// STATUS_BUSY while the camera acquires.
SphinxStatus sphinxReleaseUserBuffers(uint8_t camera);                 // 107
SphinxStatus GEVSetPacketsOutOfOrder(uint8_t camera, uint8_t packets); // 112
