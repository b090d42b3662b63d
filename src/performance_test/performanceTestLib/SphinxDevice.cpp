/*
 * Takes a camera from discovery to a configured stream, with legacyParameters as the state shared
 * between the steps. Discovery copies the library's records into SDevice objects, selection may
 * change cameraNo, and opening combines that number with the addresses of the given record.
 * Configuration comes after a successful open, since it addresses the camera by number alone, and
 * writes the values it reads back into legacyParameters. Failures fall into two groups: some end
 * the step with a status, others are printed and the step goes on.
 */
#include "SphinxDevice.h"

#include "console/ConsoleInput.h"
#include "text/FixedText.h"
#include "text/IntegerText.h"

#include <conio.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include <arpa/inet.h>

namespace QV::PerformanceTest::Sphinx {

using namespace SphinxLib;

namespace {

const std::map<SphinxStatus, const char*>& statusNames()
{
    // Built on the first call and kept until the program ends, so the returned reference and the
    // name pointers stay valid. The longest name has 42 characters; a longer one would raise the
    // buffer size that callers of sphinxStatusToString must provide.
    static const std::map<SphinxStatus, const char*> names{
        {0x8001, "STATUS_NOT_IMPLEMENTED"},
        {0x8002, "STATUS_INVALID_PARAMETER"},
        {0x8003, "STATUS_INVALID_ADDRESS"},
        {0x8004, "STATUS_WRITE_PROTECT"},
        {0x8005, "STATUS_BAD_ALIGNMENT"},
        {0x8006, "STATUS_ACCESS_DENIED"},
        {0x8007, "STATUS_BUSY"},
        {0x8008, "STATUS_LOCAL_PROBLEM"},
        {0x8009, "STATUS_MSG_MISMATCH"},
        {0x800A, "STATUS_INVALID_PROTOCOL"},
        {0x800B, "STATUS_NO_MSG"},
        {0x800C, "STATUS_PACKET_UNAVAILABLE"},
        {0x800D, "STATUS_DATA_OVERRUN"},
        {0x800E, "STATUS_INVALID_HEADER"},
        {0x800F, "STATUS_WRONG_CONFIG"},
        {0x8010, "STATUS_PACKET_NOT_YET_AVAILABLE"},
        {0x8011, "STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY"},
        {0x8012, "STATUS_PACKET_REMOVED_FROM_MEMORY"},
        {0x8FFF, "STATUS_ERROR"},
        {0xC001, "STATUS_CAMERA_NOT_INIT"},
        {0xC002, "STATUS_CAMERA_ALWAYS_INIT"},
        {0xC003, "STATUS_CANNOT_CREATE_SOCKET"},
        {0xC004, "STATUS_SEND_ERROR"},
        {0xC005, "STATUS_RECEIVE_ERROR"},
        {0xC007, "STATUS_CANNOT_ALLOC_MEMORY"},
        {0xC008, "STATUS_TIMEOUT"},
        {0xC009, "STATUS_SOCKET_ERROR"},
        {0xC00A, "STATUS_INVALID_ACK"},
        {0xC00B, "STATUS_CANNOT_START_THREAD"},
        {0xC00C, "STATUS_CANNOT_SET_SOCKET_OPT"},
        {0xC00D, "STATUS_CANNOT_OPEN_DRIVER"},
        {0xC00E, "STATUS_HEARTBEAT_READ_ERROR"},
        {0xC010, "STATUS_GRAB_ERROR"},
        {0xC012, "STATUS_XML_READ_ERROR"},
        {0xC013, "STATUS_XML_OPEN_ERROR"},
        {0xC014, "STATUS_XML_FEATURE_ERROR"},
        {0xC015, "STATUS_XML_COMMAND_ERROR"},
        {0xC016, "STATUS_GAIN_NOT_SUPPORTED"},
        {0xC017, "STATUS_EXPOSURE_NOT_SUPPORTED"},
        {0xC018, "STATUS_CANNOT_GET_ADAPTER_INFO"},
        {0xC019, "STATUS_ERROR_INVALID_HANDLE"},
        {0xC01A, "STATUS_CLINK_SET_BAUD"},
        {0xC01B, "STATUS_CLINK_SEND_BUFFER_FULL"},
        {0xC01C, "STATUS_CLINK_REVEICE_BUFFER_NO_DATA"},
        {0xC01D, "STATUS_FEATURE_NOT_AVAILABLE"},
        {0xC01E, "STATUS_MATH_PARSER_ERROR"},
        {0xC01F, "STATUS_FEATURE_ITEM_NOT_AVAILABLE"},
        {0xC020, "STATUS_NOT_SUPPORTED"},
        {0xC021, "STATUS_GET_URL_ERROR"},
        {0xC022, "STATUS_READ_XML_MEM_ERROR"},
        {0xC023, "STATUS_XML_SIZE_ERROR"},
        {0xC024, "STATUS_XML_ZIP_ERROR"},
        {0xC025, "STATUS_XML_ROOT_ERROR"},
        {0xC026, "STATUS_XML_FILE_ERROR"},
        {0xC027, "STATUS_DIFFERENT_IMAGE_HEADER"},
        {0xC028, "STATUS_XML_SCHEMA_ERROR"},
        {0xC029, "STATUS_XML_STYLESHEET_ERROR"},
        {0xC02A, "STATUS_FEATURE_LIST_ERROR"},
        {0xC02B, "STATUS_ALLREADY_OPEN"},
        {0xC02C, "STATUS_TEST_PACKET_DATA_ERROR"},
        {0xC02D, "STATUS_FEATURE_NOT_FLOAT"},
        {0xC02F, "STATUS_XML_DLL_NOT_FOUND"},
        {0xC030, "STATUS_XML_NOT_INIT"},
    };
    return names;
}

std::string dottedAddress(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN]{};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void printDevice(int number, const SDevice& device)
{
    const SphinxDiscoveryRecord& r = device.record;
    std::printf("\n\n");
    std::printf("[INFO] - Device: %d\n", number);
    std::printf("[INFO] - %s\n", fieldText(r.cameraText1).c_str());
    std::printf("[INFO] - %s\n", fieldText(r.cameraText2).c_str());
    std::printf("[INFO] - %s\n", fieldText(r.cameraText3).c_str());
    std::printf("[INFO] - IP: %s\n", dottedAddress(r.ipAddress).c_str());
    std::printf("[INFO] - Adapter-IP: %s\n", dottedAddress(r.adapterIp).c_str());
    std::printf("[INFO] - Adapter-Mask: %s\n", dottedAddress(r.adapterMask).c_str());
    std::printf("[INFO] - Adapter-Name: %s\n", fieldText(r.adapterName).c_str());
}

// Longest camera number the prompt takes.
constexpr std::size_t cameraEntryLength = 64;

// Closes the stream channel before the camera it belongs to. Both results are ignored, because
// this runs on paths that already have a failure to return.
void closeCamera(uint8_t camera)
{
    sphinxCloseStreamChannel(camera);
    sphinxCloseCamera(camera);
}

// The error line must bring its own line break, as it is printed between the two rules without
// one.
void printPacketSizeBanner(const std::string& errorLine)
{
    const std::string rule(68, '!');
    std::printf("\n%s\n", rule.c_str());
    std::printf("%s", errorLine.c_str());
    std::printf("%s\n\n", rule.c_str());
    std::printf("Did you release the VantrelTestTool in the Firewall settings?\n"
                "Please enable the program in Domain, private and public settings!\n\n");
}

std::string statusName(SphinxStatus status)
{
    char name[256]{};
    sphinxStatusToString(status, name);
    return name;
}

int32_t configureHeartbeat(uint8_t camera, LegacyParameters& p)
{
    // A rate of 0 means that none was requested, so the current one is left alone. The read-back
    // below runs in both cases and replaces the request with the rate the library reports. A
    // failure of either call ends the configuration.
    if (p.heartBeatRate != 0) {
        if (const SphinxStatus status = GEVSetHeartbeatRate(camera, p.heartBeatRate)) {
            printSphinxError("GEVSetHeartbeatRate", status);
            return status;
        }
    }
    if (const SphinxStatus status = GEVGetHeartbeatRate(camera, &p.heartBeatRate)) {
        printSphinxError("GEVGetHeartbeatRate", status);
        return status;
    }
    return 0;
}

// Failures here are printed and not returned, so the configuration goes on without these settings.
void configurePacketOrder(uint8_t camera)
{
    if (const SphinxStatus status = GEVSetPacketsOutOfOrder(camera, 10)) {
        printSphinxError("GEVSetPacketsOutOfOrder", status);
    }
    if (const SphinxStatus status = sphinxSetFeatureInteger(camera, "GevSCPD", 0)) {
        printSphinxError("GEVSetPacketsOutOfOrder (GevSCPD)", status);
    }
}

// The packet-size search; -1 when it found nothing and the operator does not go on.
int32_t searchPacketSize(uint8_t camera, LegacyParameters& p)
{
    SphinxFeatureParameter parameter{};
    if (const SphinxStatus status = GEVGetFeatureParameter(camera, "GevSCPSPacketSize", &parameter)) {
        printSphinxError("GEVGetFeatureParameter (GevSCPSPacketSize)", status);
        // Without the parameter there are no bounds to search in. The search is skipped,
        // p.packetSize keeps its value and the caller goes on as after a success.
        return 0;
    }
    // Starts at 0 so that a search that writes nothing leads to the question below.
    uint16_t result = 0;
    const SphinxStatus status = findMaxPacketSize(camera, parameter, result);
    // The status decides whether p.packetSize is replaced, while the size found decides whether
    // the operator is asked. A failed status with a nonzero size prints the banner and goes on; a
    // failed status with size 0 prints the banner twice, first with the status name and then
    // without it.
    if (status != STATUS_SUCCESS) {
        printPacketSizeBanner("[ERROR] - GEVTestFindMaxPacketSize: " + statusName(status) + "\n");
    } else {
        p.packetSize = result;
    }
    if (result != 0) {
        return 0;
    }
    printPacketSizeBanner("[ERROR] - GEVTestFindMaxPacketSize: \n");
    std::printf("Do you want to continue with the test(Not recommended!)?\n");
    std::printf("Press y(es) or n(o)\n");
    std::fflush(stdout);
    // A lowercase y is the one key that goes on; any other key, a capital Y included, ends the
    // configuration with -1.
    if (_getch() != 'y') {
        return -1;
    }
    std::printf("[INFO] - Find maximal packet size: %d.\n", result);
    return 0;
}

void readVersionFeatures(uint8_t camera, Device& device, bool lineRateMode)
{
    // In line rate mode the firmware version is the one text read, and the other fields keep their
    // initial values.
    if (!lineRateMode) {
        if (const SphinxStatus s =
                GEVGetFeatureBoolean(camera, "DevicePackageConsistency", &device.DevicePackageConsistency)) {
            printSphinxError("GEVGetFeatureBoolean (DevicePackageConsistency)", s);
        }
        // The pairs point at the arrays inside device, so the loop below fills the caller's object
        // directly. A text that cannot be read is printed as an error and the next one is still
        // tried.
        const std::pair<const char*, char*> texts[] = {
            {"DeviceSensorFileVersion", device.DeviceSensorFileVersion},
            {"DevicePackageVersion", device.DevicePackageVersion},
            {"DeviceFPGAVersion", device.DeviceFPGAVersion},
        };
        for (const auto& [feature, field] : texts) {
            if (const SphinxStatus s = GEVGetFeatureString(camera, feature, field)) {
                printSphinxError(std::string("GEVGetFeatureString (") + feature + ")", s);
            }
        }
    }
    if (const SphinxStatus s = GEVGetFeatureString(camera, "DeviceFirmwareVersion", device.DeviceFirmwareVersion)) {
        printSphinxError("GEVGetFeatureString (DeviceFirmwareVersion)", s);
    }
}

void configureRingBuffers(uint8_t camera, LegacyParameters& p)
{
    // Same pattern as the heartbeat: 0 keeps the present count, and the read-back then stores the
    // count in use. Here a failure is printed and does not stop the configuration.
    if (p.ringBufferCount != 0) {
        if (const SphinxStatus s = GEVSetBufferCount(camera, p.ringBufferCount)) {
            printSphinxError("GEVSetBufferCount", s);
        }
    }
    if (const SphinxStatus s = GEVGetBufferCount(camera, &p.ringBufferCount)) {
        printSphinxError("GEVGetBufferCount", s);
    }
}

} // namespace

PacketSizeSearch packetSizeSearchBounds(const SphinxFeatureParameter& parameter)
{
    PacketSizeSearch bounds;
    // Just the exact values -1, -1 and 1 are replaced. An increment of 2 passes through unchanged,
    // and a maximum of 70000 is cut to 70000 - 65536 = 4464 by the cast.
    bounds.minimum = static_cast<uint16_t>(parameter.minimum == -1 ? 0 : parameter.minimum);
    bounds.maximum = static_cast<uint16_t>(parameter.maximum == -1 ? 20000 : parameter.maximum);
    bounds.increment = static_cast<uint16_t>(parameter.increment == 1 ? 4 : parameter.increment);
    return bounds;
}

SphinxStatus findMaxPacketSize(uint8_t camera, const SphinxFeatureParameter& parameter, uint16_t& result)
{
    const PacketSizeSearch bounds = packetSizeSearchBounds(parameter);
    return GEVTestFindMaxPacketSize(camera, &result, bounds.minimum, bounds.maximum, bounds.increment);
}

void sphinxStatusToString(SphinxStatus status, char* buffer)
{
    // A null buffer is ignored, and then an unknown status is not printed either.
    if (buffer == nullptr) {
        return;
    }
    const auto found = statusNames().find(status);
    if (found == statusNames().end()) {
        // The number goes to stdout without a line break, ahead of whatever the caller prints
        // next. For status 0x1234, printSphinxError therefore gives "error: 1234[ERROR] - GEVInit:
        // UNKNOWN" on one line. Status 0 has no entry and takes this path too.
        std::printf("error: %X", status);
        std::strcpy(buffer, "UNKNOWN");
        return;
    }
    std::strcpy(buffer, found->second);
}

void printSphinxError(const std::string& label, SphinxStatus status)
{
    char name[256]{};
    sphinxStatusToString(status, name);
    std::printf("[ERROR] - %s: %s\n", label.c_str(), name);
}

// The addresses are copied as the record holds them, without changing the byte order. The ports
// come from the constants, so the stream port here is the one openSphinxDevice later gives to the
// stream channel.
SphinxCameraConnection makeSphinxConnection(const SphinxDiscoveryRecord& record)
{
    SphinxCameraConnection connection{};
    connection.ipAddress = record.ipAddress;
    connection.streamPort = sphinxStreamPort;
    connection.controlPort = sphinxControlPort;
    connection.adapterIp = record.adapterIp;
    connection.adapterMask = record.adapterMask;
    copyText(connection.adapterName, fieldText(record.adapterName));
    return connection;
}

DeviceList discoverSphinxDevices()
{
    DeviceList devices;
    // Room for every record the library may fill; too large for the stack.
    const auto list = std::make_unique<SphinxDiscoveryList>();
    const SphinxStatus status = GEVDiscovery(list.get(), 0, 200, 0, 0);
    // A failed discovery and one without cameras both return an empty list; the printed line is
    // what tells them apart.
    if (status != STATUS_SUCCESS) {
        std::printf("[ERROR] - GEVDiscovery error: %04X\n", status);
        return devices;
    }
    if (list->count == 0) {
        std::printf("[INFO] - No LumCamGige found.\n");
        return devices;
    }
    // The order of the records is kept because the camera number is the position in this list,
    // counted from 1. The whole record is copied, since the discovery list is freed on return.
    for (std::size_t i = 0; i < list->count; ++i) {
        auto device = std::make_shared<SDevice>();
        device->name = fieldText(list->records[i].adapterName);
        device->record = list->records[i];
        devices.push_back(std::move(device));
    }
    return devices;
}

void selectSphinxDevice(const DeviceList& devices, bool prompt)
{
    int number = 1;
    for (const auto& device : devices) {
        if (const auto* sphinxDevice = dynamic_cast<const SDevice*>(device.get())) {
            printDevice(number, *sphinxDevice);
        }
        // Counted outside the type check, so that the printed number remains the position in the
        // list even if an entry is not an SDevice and is not printed.
        ++number;
    }
    // With a single camera, or without a prompt, cameraNo keeps the value it had before the call.
    if (devices.size() < 2 || !prompt) {
        return;
    }
    std::printf("Select Device: ");
    std::fflush(stdout);
    // As scanf's "%d" into a byte: the low byte of the number; no number keeps the camera.
    const ParsedInteger chosen = parseInteger(Console::readConsoleLine(cameraEntryLength), LLONG_MIN, LLONG_MAX);
    if (chosen.found) {
        // Keeps the low byte: an entry of 258 selects 2, and -1 selects 255.
        legacyParameters.cameraNo = static_cast<uint8_t>(chosen.value & 0xFF);
    }
    std::printf("camera: %d\n", legacyParameters.cameraNo);
    // Discards keys still waiting in the console, which a later _getch, such as the packet-size
    // question, would otherwise take as its answer.
    while (_kbhit()) {
        _getch();
    }
}

int32_t openSphinxDevice(std::shared_ptr<Device> device)
{
    const auto* sphinxDevice = dynamic_cast<const SDevice*>(device.get());
    // Covers a null device as well as one of another type, because dynamic_cast of a null pointer
    // gives null. Nothing has been opened at this point, so nothing is closed.
    if (sphinxDevice == nullptr) {
        printSphinxError("GEVInit", STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    // The number comes from legacyParameters and the addresses from device, so the caller has to
    // pass the device that cameraNo stands for.
    const uint8_t camera = legacyParameters.cameraNo;
    const SphinxCameraConnection connection = makeSphinxConnection(sphinxDevice->record);
    // Every failure closes the stream channel and the camera here, a failed GEVInit too (the
    // library may hold a part of it), so the run closes nothing after a failed open.
    if (const SphinxStatus status = GEVInit(camera, &connection, sphinxLogCallback, nullptr, 1)) {
        printSphinxError("GEVInit", status);
        closeCamera(camera);
        return status;
    }
    if (const SphinxStatus status = GEVSetDetailedLog(camera, 0)) {
        printSphinxError("GEVSetDetailedLog", status);
        closeCamera(camera);
        return status;
    }
    if (const SphinxStatus status = GEVInitXml(camera)) {
        printSphinxError("GEVInitXml", status);
        closeCamera(camera);
        return status;
    }
    // The message channel is optional: no status from this call makes the open fail, and
    // STATUS_NOT_SUPPORTED is the one that gets a line.
    if (sphinxOpenMessageChannel(camera, onSphinxMessageChannelEvent) == STATUS_NOT_SUPPORTED) {
        std::printf("[INFO] - Message channel not Supported\n");
    }
    // Uses the adapter address and port already given to GEVInit in the connection. Unlike the
    // calls around it, this one must succeed, and a failure closes the camera again.
    if (const SphinxStatus status = GEVOpenStreamChannel(camera, sphinxDevice->record.adapterIp, sphinxStreamPort, 0)) {
        printSphinxError("GEVOpenStreamChannel", status);
        closeCamera(camera);
        return status;
    }
    // Handled like the message channel: whatever the status, the open still returns 0.
    if (sphinxEnablePacketResend(camera, 0) == STATUS_NOT_SUPPORTED) {
        std::printf("[INFO] - Packet resend not Supported\n");
    }
    return 0;
}

int32_t configureSphinxDevice(std::shared_ptr<Device> device)
{
    // Checked first because the version step below dereferences device. The camera itself is
    // addressed through cameraNo, not through this object.
    if (!device) {
        printSphinxError("GEVSetHeartbeatRate", STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    // A reference, so the heartbeat rate, packet size and buffer count found below end up in the
    // shared parameters.
    LegacyParameters& p = legacyParameters;
    const uint8_t camera = p.cameraNo;
    if (const int32_t result = configureHeartbeat(camera, p)) {
        return result;
    }
    // Resend timing and frame time-out of the stream channel.
    SphinxChannelParameter channel{};
    channel.packetTimeoutUs = 5000;
    channel.resendRetries = 3;
    channel.resendDelayUs = 200;
    channel.flags = 0;
    channel.frameTimeoutUs = 4000;
    // A failure here is printed and the configuration continues; a failing heartbeat call or a
    // declined packet-size question is what ends it early.
    if (const SphinxStatus status = GEVSetChannelParameter(camera, &channel)) {
        printSphinxError("GEVSetChannelParameter", status);
    }
    if (!p.useSwir) {
        configurePacketOrder(camera);
    }
    // Runs before the version and buffer steps, so when the operator declines, those are not
    // carried out and the device's version texts stay empty.
    if (searchPacketSize(camera, p) != 0) {
        return -1;
    }
    readVersionFeatures(camera, *device, p.useSwir);
    configureRingBuffers(camera, p);
    return 0;
}

// The fields are stored one at a time, so after a failure those read earlier hold new values and
// the rest keep their old ones. A failure at PixelFormat, for instance, leaves width and height
// already updated.
int32_t readSphinxImageFormat(uint8_t camera, LegacyParameters& p)
{
    int64_t value = 0;
    if (const SphinxStatus status = GEVGetFeatureInteger(camera, "Width", &value)) {
        printSphinxError("GEVGetFeatureInteger (Width)", status);
        return status;
    }
    p.width = static_cast<uint32_t>(value);
    if (const SphinxStatus status = GEVGetFeatureInteger(camera, "Height", &value)) {
        std::printf("[ERROR] - GEVGetFeatureInteger(Height) error: %s\n", statusName(status).c_str());
        return status;
    }
    p.height = static_cast<uint32_t>(value);
    if (const SphinxStatus status = GEVGetFeatureInteger(camera, "PixelFormat", &value)) {
        std::printf("[ERROR] - GEVGetFeatureInteger(PixelFormat) error: %s\n", statusName(status).c_str());
        return status;
    }
    p.pixelFormat = static_cast<uint32_t>(value);
    // Bits 16 to 23 of a GigE Vision pixel format hold the bits per pixel. Shifting by 19 instead
    // of 16 divides that by 8, the mask drops the colour bits above, and the product is a whole
    // number of bytes in bits. RGB8, 0x02180014, gives 67 & 31 = 3 and so 24; packed 12-bit mono,
    // 0x010C0006, rounds down to 8.
    p.bitsPerPixel = static_cast<uint8_t>(((p.pixelFormat >> 19) & 31U) * 8U);
    std::printf("[INFO] - Width: %d\n", static_cast<int>(p.width));
    std::printf("[INFO] - Height: %d\n", static_cast<int>(p.height));
    std::printf("[INFO] - BPP: %d\n", p.bitsPerPixel);
    std::printf("[INFO] - PixelFormat: %08X\n", p.pixelFormat);
    if (const SphinxStatus status = GEVGetFeatureInteger(camera, "PayloadSize", &value)) {
        std::printf("[ERROR] - GEVGetFeatureInteger(PayloadSize) error: %s\n", statusName(status).c_str());
        return status;
    }
    p.payloadSize = static_cast<uint32_t>(value);
    return 0;
}

bool sphinxLogCallback(void*, const char* text)
{
    // A null text prints an empty line, as passing null to %s would be undefined.
    std::printf("%s\n", text != nullptr ? text : "");
    return false;
}

namespace {

// The listed ids are matched first, then the two ranges. What falls between them, such as 1, 3 or
// 0x8000, is an unknown event.
std::string messageEventKind(uint16_t id)
{
    switch (id) {
    case 2:
        return "trigger event";
    case 5:
        return "stream channel start of transfer";
    case 6:
        return "stream channel end of transfer";
    case 7:
        return "primary application switchover has been granted.";
    case 8:
        return "indicates that the link speed has changed.";
    case 9:
        return "execution of a Scheduled Action Command was late";
    default:
        break;
    }
    if (id >= 0x8001 && id <= 0x8FFF) {
        return "error event";
    }
    if (id >= 0x9000) {
        char text[48];
        // The text needs 30 bytes with its terminator, for example "device-specific event:
        // 0x9001", so it fits the buffer.
        std::snprintf(text, sizeof text, "device-specific event: 0x%04X", id);
        return text;
    }
    return "unknown event";
}

} // namespace

bool onSphinxMessageChannelEvent(uint8_t camera, const SphinxMessageEvent* event)
{
    if (event == nullptr) {
        return false;
    }
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[INFO] - Message Channel Device %d -> ", camera);
    // Composed first but printed last: an event with two data bytes gives the length line, two
    // byte lines and then this one.
    const std::string line = prefix + messageEventKind(event->eventId);
    if (event->dataLength != 0) {
        std::printf("Event: len: %d\n", event->dataLength);
        // A length without data bytes is not read.
        for (uint16_t i = 0; event->data != nullptr && i < event->dataLength; ++i) {
            std::printf("Event: data: %02X\n", event->data[i]);
        }
    }
    std::printf("%s\n", line.c_str());
    return false;
}

} // namespace QV::PerformanceTest::Sphinx
