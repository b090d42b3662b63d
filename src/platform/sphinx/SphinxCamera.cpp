/*
 * Holds the connection state of one camera and turns SphinxLib-style calls into feature accesses
 * and frame fetches on a CamSim::Camera. Control calls lock m_mutex, check their preconditions
 * (description loaded, stream open, no acquisition running), act on the camera and translate its
 * FeatureError into a SphinxStatus. Acquisition needs initXml and openStreamChannel first;
 * startAcquisition then sizes a buffer pool from the registered user buffers, or from
 * m_bufferCount when there are none. A fetch takes hold of the acquisition under the lock, waits
 * without it, and copies the frame either to the caller's buffer or to the user buffer with the
 * same index as the pool slot.
 */
#include "SphinxCamera.h"

#include "text/FixedText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

namespace SphinxSim {

using namespace SphinxLib;

namespace {

// The stream channel's packet delay: a register of the transport, kept here when the camera
// model does not describe it.
const std::string packetDelayName = "GevSCPD";

// The path between host and camera carries packets up to this size (jumbo frames).
constexpr int64_t linkMaxPacketSize = 9000;

// Conversion drops the fraction towards zero, so 29.97 becomes 29 and -2.9 becomes -2. NaN and the
// infinities have no integer counterpart and give 0.
int64_t toInteger(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    const double limit = static_cast<double>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(std::clamp(value, -limit, limit));
}

// "2.4.1.0": major 2, minor 4, sub-version 1.
void parseVersion(const std::string& text, uint8_t& major, uint8_t& minorAndSub)
{
    // Parts that sscanf cannot read stay 0: "3" gives major 3 and a packed byte of 0.
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    std::sscanf(text.c_str(), "%u.%u.%u", &a, &b, &c);
    major = static_cast<uint8_t>(a);
    minorAndSub = static_cast<uint8_t>(((b & 15U) << 4) | (c & 15U));
}

} // namespace

// Callers return this result directly or test it as a condition, where STATUS_SUCCESS counts as
// false. NotReadable and Refused share one status, so a caller cannot tell them apart.
SphinxStatus toSphinxStatus(CamSim::FeatureError error)
{
    switch (error) {
    case CamSim::FeatureError::None:
        return STATUS_SUCCESS;
    case CamSim::FeatureError::NotFound:
        return STATUS_FEATURE_NOT_AVAILABLE;
    case CamSim::FeatureError::WrongType:
        return STATUS_XML_FEATURE_ERROR;
    case CamSim::FeatureError::OutOfRange:
        return STATUS_INVALID_PARAMETER;
    case CamSim::FeatureError::NotAnEntry:
        return STATUS_FEATURE_ITEM_NOT_AVAILABLE;
    case CamSim::FeatureError::NotWritable:
        return STATUS_WRITE_PROTECT;
    case CamSim::FeatureError::NotReadable:
        return STATUS_ACCESS_DENIED;
    case CamSim::FeatureError::Refused:
        return STATUS_ACCESS_DENIED;
    }
    // Reached only by a value that is none of the enumerators above. Without a default label, a
    // compiler can warn when a new FeatureError has no case.
    return STATUS_ERROR;
}

// The parameter camera is empty once m_camera has been moved from it, so the stream features are
// read through m_camera. This depends on m_camera being declared before m_streamFeatures in the
// class, since members are initialized in declaration order.
SphinxCamera::SphinxCamera(uint8_t number, std::shared_ptr<CamSim::Camera> camera, uint32_t adapterIp)
    : m_number(number), m_camera(std::move(camera)), m_adapterIp(adapterIp),
      m_streamFeatures(m_camera->streamFeatures())
{
}

SphinxCamera::~SphinxCamera()
{
    close();
}

// May run more than once, as the destructor calls it again after an explicit close. The loaded
// description flag, buffer count and channel settings keep their values.
void SphinxCamera::close()
{
    std::lock_guard lock(m_mutex);
    // The stop comes before the user buffers are forgotten, so no fetch is still copying into them
    // when this method returns.
    stopLocked();
    m_streamOpen = false;
    m_filterDriver = false;
    m_messageCallback = nullptr;
    m_userBuffers.clear();
}

// Guards the calls that depend on the description. It takes no lock itself, so callers must
// already hold m_mutex.
SphinxStatus SphinxCamera::checkXml() const
{
    return m_xmlLoaded ? STATUS_SUCCESS : STATUS_XML_NOT_INIT;
}

// The description check comes first: before initXml even an unknown name reports
// STATUS_XML_NOT_INIT. On success, feature holds the type, access and range that the callers
// decide on.
SphinxStatus SphinxCamera::describeLocked(const std::string& name, CamSim::Feature& feature) const
{
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    return toSphinxStatus(m_camera->describe(name, feature));
}

SphinxStatus SphinxCamera::initXml()
{
    std::lock_guard lock(m_mutex);
    m_xmlLoaded = true;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::openMessageChannel(SphinxMessageCallback callback)
{
    if (callback == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_mutex);
    m_messageCallback = callback;
    return STATUS_SUCCESS;
}

// The adapter must be the one given when the camera was opened, and it is checked before the open
// state: a wrong adapter on an open channel reports the adapter error. The stream does not open
// twice; close it first.
SphinxStatus SphinxCamera::openStreamChannel(uint32_t adapterIp, uint16_t port)
{
    if (port == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_mutex);
    if (adapterIp != m_adapterIp) {
        return STATUS_CANNOT_GET_ADAPTER_INFO;
    }
    if (m_streamOpen) {
        return STATUS_ALLREADY_OPEN;
    }
    m_streamOpen = true;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::closeStreamChannel()
{
    std::lock_guard lock(m_mutex);
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    // Acquisition requires an open stream, so it ends before the flag is cleared. The filter
    // driver flag goes too, because initFilterDriver also requires the stream.
    stopLocked();
    m_streamOpen = false;
    m_filterDriver = false;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::enablePacketResend()
{
    std::lock_guard lock(m_mutex);
    m_packetResend = true;
    return STATUS_SUCCESS;
}

// Needs an open stream channel, whereas packet resend and the out-of-order count can be set before
// it is opened.
SphinxStatus SphinxCamera::setChannelParameter(const SphinxChannelParameter& parameter)
{
    std::lock_guard lock(m_mutex);
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    m_channelParameter = parameter;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::setPacketsOutOfOrder(uint8_t packets)
{
    std::lock_guard lock(m_mutex);
    m_packetsOutOfOrder = packets;
    return STATUS_SUCCESS;
}

// Integer access converts from and to float features and reads an enumeration's value, as
// GenICam converters do.
SphinxStatus SphinxCamera::getInteger(const std::string& name, int64_t& value) const
{
    std::lock_guard lock(m_mutex);
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    CamSim::Feature feature;
    if (const auto error = m_camera->describe(name, feature); error != CamSim::FeatureError::None) {
        // The stored delay is used only when describe fails. A camera that describes this feature
        // itself is read through the normal path below, and setInteger makes the same choice, so
        // reads and writes go to the same place.
        if (name == packetDelayName) {
            value = m_packetDelay;
            return STATUS_SUCCESS;
        }
        return toSphinxStatus(error);
    }
    switch (feature.type) {
    case CamSim::FeatureType::Float: {
        double real = 0.0;
        const auto error = m_camera->getFloat(name, real);
        if (error == CamSim::FeatureError::None) {
            // The output is written only after a successful read, so a failed one leaves the
            // caller's value as it was.
            value = toInteger(real);
        }
        return toSphinxStatus(error);
    }
    case CamSim::FeatureType::Enumeration: {
        CamSim::EnumEntry entry;
        const auto error = m_camera->getEntry(name, entry);
        if (error == CamSim::FeatureError::None) {
            value = entry.value;
        }
        return toSphinxStatus(error);
    }
    // Integer features come here, and so do booleans and strings: the camera's getInt decides
    // whether to accept them.
    default:
        return toSphinxStatus(m_camera->getInt(name, value));
    }
}

SphinxStatus SphinxCamera::setInteger(const std::string& name, int64_t value)
{
    std::lock_guard lock(m_mutex);
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    CamSim::Feature feature;
    if (const auto error = m_camera->describe(name, feature); error != CamSim::FeatureError::None) {
        if (name == packetDelayName) {
            // A negative delay is rejected before the assignment, so m_packetDelay stays at 0 or
            // above.
            if (value < 0) {
                return STATUS_INVALID_PARAMETER;
            }
            m_packetDelay = value;
            return STATUS_SUCCESS;
        }
        return toSphinxStatus(error);
    }
    if (feature.type == CamSim::FeatureType::Float) {
        // Large values can lose precision here: a double represents every integer exactly only up
        // to 2 to the power of 53.
        return toSphinxStatus(m_camera->setFloat(name, static_cast<double>(value)));
    }
    return toSphinxStatus(m_camera->setInt(name, value));
}

// Reads float features directly and converts integer ones. Other types give
// STATUS_FEATURE_NOT_FLOAT.
SphinxStatus SphinxCamera::getFloat(const std::string& name, double& value) const
{
    std::lock_guard lock(m_mutex);
    CamSim::Feature feature;
    if (const SphinxStatus status = describeLocked(name, feature)) {
        return status;
    }
    if (feature.type == CamSim::FeatureType::Integer) {
        int64_t integer = 0;
        const auto error = m_camera->getInt(name, integer);
        value = static_cast<double>(integer);
        return toSphinxStatus(error);
    }
    if (feature.type != CamSim::FeatureType::Float) {
        return STATUS_FEATURE_NOT_FLOAT;
    }
    return toSphinxStatus(m_camera->getFloat(name, value));
}

// Stricter than getFloat: an integer feature can be read as a float but not written as one, so
// nothing is rounded silently on the way in.
SphinxStatus SphinxCamera::setFloat(const std::string& name, double value)
{
    std::lock_guard lock(m_mutex);
    CamSim::Feature feature;
    if (const SphinxStatus status = describeLocked(name, feature)) {
        return status;
    }
    if (feature.type != CamSim::FeatureType::Float) {
        return STATUS_FEATURE_NOT_FLOAT;
    }
    return toSphinxStatus(m_camera->setFloat(name, value));
}

SphinxStatus SphinxCamera::getBoolean(const std::string& name, uint32_t& value) const
{
    std::lock_guard lock(m_mutex);
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    bool flag = false;
    const auto error = m_camera->getBool(name, flag);
    if (error == CamSim::FeatureError::None) {
        // The interface passes booleans as a 32-bit number, exactly 1 or 0. On failure the
        // caller's value is left alone.
        value = flag ? 1 : 0;
    }
    return toSphinxStatus(error);
}

// The caller's array must have room for sphinxTextSize characters, since that is the limit handed
// to the copy and no length is passed in. On failure the array is not touched.
SphinxStatus SphinxCamera::getString(const std::string& name, char* text) const
{
    std::lock_guard lock(m_mutex);
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    std::string value;
    const auto error = m_camera->getString(name, value);
    if (error == CamSim::FeatureError::None) {
        QV::copyText(text, sphinxTextSize, value);
    }
    return toSphinxStatus(error);
}

// Summarizes a feature in integer fields. For a float, the range and value are cut to whole
// numbers: limits of 0.5 and 29.97 are reported as 0 and 29.
SphinxStatus SphinxCamera::getParameter(const std::string& name, SphinxFeatureParameter& parameter) const
{
    std::lock_guard lock(m_mutex);
    CamSim::Feature feature;
    if (const SphinxStatus status = describeLocked(name, feature)) {
        return status;
    }
    parameter = SphinxFeatureParameter{};
    parameter.writable = feature.access != CamSim::Access::ReadOnly ? 1 : 0;
    // A range of -1 to -1 remains for booleans, strings and enumerations, which have no numeric
    // limits. Integer and float features overwrite it below.
    parameter.minimum = -1;
    parameter.maximum = -1;
    parameter.increment = 1;
    switch (feature.type) {
    case CamSim::FeatureType::Integer:
        parameter.featureType = 0;
        parameter.minimum = feature.intMin;
        parameter.maximum = feature.intMax;
        parameter.value = feature.intValue;
        // The field has 16 bits, so the step is clamped before the cast: 0 is reported as 1 and
        // 100000 as 65535, where a plain cast would give 34464.
        parameter.increment = static_cast<uint16_t>(std::clamp<int64_t>(feature.intIncrement, 1, 0xFFFF));
        break;
    case CamSim::FeatureType::Float:
        parameter.featureType = 1;
        parameter.minimum = toInteger(feature.floatMin);
        parameter.maximum = toInteger(feature.floatMax);
        parameter.value = toInteger(feature.floatValue);
        break;
    case CamSim::FeatureType::Bool:
        parameter.featureType = 2;
        break;
    case CamSim::FeatureType::String:
        parameter.featureType = 3;
        break;
    case CamSim::FeatureType::Enumeration:
        parameter.featureType = 4;
        break;
    }
    return STATUS_SUCCESS;
}

// The heartbeat time-out lives in the camera's bootstrap registers, seen here as the feature
// GevHeartbeatTimeout; a camera without it cannot take or report a rate.
SphinxStatus SphinxCamera::setHeartbeatRate(uint32_t rateMs)
{
    std::lock_guard lock(m_mutex);
    const auto error = m_camera->setInt("GevHeartbeatTimeout", rateMs);
    return error == CamSim::FeatureError::NotFound ? SphinxStatus{STATUS_NOT_SUPPORTED} : toSphinxStatus(error);
}

// Every failure is reported as STATUS_HEARTBEAT_READ_ERROR, whatever its cause, and rateMs is then
// left unchanged.
SphinxStatus SphinxCamera::getHeartbeatRate(uint32_t& rateMs) const
{
    std::lock_guard lock(m_mutex);
    int64_t value = 0;
    if (m_camera->getInt("GevHeartbeatTimeout", value) != CamSim::FeatureError::None) {
        return STATUS_HEARTBEAT_READ_ERROR;
    }
    rateMs = static_cast<uint32_t>(value);
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::testPacket(uint64_t& result) const
{
    std::lock_guard lock(m_mutex);
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    int64_t packetSize = 0;
    m_camera->getInt("GevSCPSPacketSize", packetSize);
    result = static_cast<uint64_t>(packetSize);
    return STATUS_SUCCESS;
}

// Test packets of growing size: the largest one that reaches the host becomes the camera's
// packet size. A camera that refuses the packet size gets no test packet through.
SphinxStatus SphinxCamera::findMaxPacketSize(uint16_t& result, uint16_t minimum, uint16_t maximum, uint16_t increment)
{
    std::lock_guard lock(m_mutex);
    if (increment == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    // From here on a result of 0 together with STATUS_SUCCESS means that no size in the range
    // fits. The camera's packet size is not changed in that case.
    result = 0;
    if (minimum > maximum) {
        return STATUS_SUCCESS;
    }
    int64_t best = 0;
    // Ends on the last step that fits both the maximum and the link. With minimum 1500, maximum
    // 9000 and increment 1000 the sizes run 1500, 2500 and so on, and best is 8500, not 9000. The
    // 64-bit counter cannot wrap as a 16-bit one could.
    for (int64_t size = minimum; size <= std::min<int64_t>(maximum, linkMaxPacketSize); size += increment) {
        best = size;
    }
    if (best == 0) {
        return STATUS_SUCCESS;
    }
    if (m_camera->setInt("GevSCPSPacketSize", best) != CamSim::FeatureError::None) {
        return STATUS_TEST_PACKET_DATA_ERROR;
    }
    // Fits 16 bits, since best never exceeds linkMaxPacketSize.
    result = static_cast<uint16_t>(best);
    return STATUS_SUCCESS;
}

// The filter driver exists where the stream offers it (EnableFilterDriver and its version).
SphinxStatus SphinxCamera::initFilterDriver()
{
    std::lock_guard lock(m_mutex);
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    std::string version;
    // The order matters: the driver is switched on first and its version is read only if that
    // succeeded. Both must work before m_filterDriver is set.
    if (m_streamFeatures.setBool("EnableFilterDriver", true) != CamSim::FeatureError::None ||
        m_streamFeatures.getString("FilterDriverVersion", version) != CamSim::FeatureError::None) {
        return STATUS_CANNOT_OPEN_DRIVER;
    }
    m_filterDriver = true;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::closeFilterDriver()
{
    std::lock_guard lock(m_mutex);
    if (!m_filterDriver) {
        return STATUS_CANNOT_OPEN_DRIVER;
    }
    m_streamFeatures.setBool("EnableFilterDriver", false);
    m_filterDriver = false;
    return STATUS_SUCCESS;
}

// Reports a version only between initFilterDriver and the closing of the driver, the stream or the
// camera. Otherwise both outputs stay unchanged.
SphinxStatus SphinxCamera::filterDriverVersion(uint8_t& major, uint8_t& minorAndSub) const
{
    std::lock_guard lock(m_mutex);
    std::string version;
    if (!m_filterDriver || m_streamFeatures.getString("FilterDriverVersion", version) != CamSim::FeatureError::None) {
        return STATUS_CANNOT_OPEN_DRIVER;
    }
    parseVersion(version, major, minorAndSub);
    return STATUS_SUCCESS;
}

// Applies to the next start, and only if no user buffers are registered then, because those set
// the pool size themselves.
SphinxStatus SphinxCamera::setBufferCount(uint16_t count)
{
    std::lock_guard lock(m_mutex);
    if (count == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_acquisition) {
        return STATUS_BUSY;
    }
    m_bufferCount = count;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::getBufferCount(uint16_t& count) const
{
    std::lock_guard lock(m_mutex);
    count = m_bufferCount;
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::registerUserBuffer(uint16_t index, uint8_t* data, uint32_t size)
{
    // Images name their user buffer by one byte.
    if (data == nullptr || index > 255) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_mutex);
    if (m_acquisition) {
        return STATUS_BUSY;
    }
    // Compared with the payload at this moment. The frame settings can change afterwards, so
    // startAcquisition checks the size again.
    if (size < m_camera->frameSetup().payloadSize) {
        return STATUS_INVALID_PARAMETER; // an image would not fit
    }
    // Registering an index again replaces its earlier entry. Only the pointer is kept: the caller
    // owns the memory and must keep it valid until the acquisition has stopped.
    m_userBuffers[index] = {data, size};
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::releaseUserBuffers()
{
    std::lock_guard lock(m_mutex);
    if (m_acquisition) {
        return STATUS_BUSY;
    }
    m_userBuffers.clear();
    return STATUS_SUCCESS;
}

// The registered buffers in index order; they must be numbered from 0 without gaps and each
// hold the payload, which may have grown since they were registered.
SphinxStatus SphinxCamera::checkUserBuffers(std::size_t payloadSize, std::vector<UserBuffer>& user) const
{
    for (const auto& [index, buffer] : m_userBuffers) {
        // The map iterates in key order, so each index must equal the number of buffers collected
        // so far. Indexes 0, 1 and 3 fail at 3, where user.size() is 2. This is what lets a pool
        // slot number serve as the user buffer number.
        if (index != user.size() || buffer.size < payloadSize) {
            return STATUS_WRONG_CONFIG;
        }
        user.push_back(buffer);
    }
    return STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::startAcquisition()
{
    std::lock_guard lock(m_mutex);
    if (const SphinxStatus status = checkXml()) {
        return status;
    }
    if (!m_streamOpen) {
        return STATUS_WRONG_CONFIG;
    }
    if (m_acquisition) {
        return STATUS_BUSY;
    }
    // One snapshot serves both the buffer check and the acquisition, so the size checked is the
    // size used.
    const CamSim::FrameSetup setup = m_camera->frameSetup();
    std::vector<UserBuffer> user;
    if (const SphinxStatus status = checkUserBuffers(setup.payloadSize, user)) {
        return status;
    }
    // One pool slot per user buffer keeps the numbering of both the same. The count must be taken
    // before user is moved into the acquisition below.
    const std::size_t count = user.empty() ? m_bufferCount : user.size();
    try {
        m_camera->setAcquiring(true);
        m_acquisition = std::make_shared<Acquisition>(count, setup, std::move(user));
    } catch (const std::bad_alloc&) {
        // Undoes setAcquiring(true). m_acquisition is still empty because the assignment did not
        // happen, so a later start is not answered with STATUS_BUSY.
        m_camera->setAcquiring(false);
        return STATUS_CANNOT_ALLOC_MEMORY;
    } catch (const std::system_error&) {
        m_camera->setAcquiring(false);
        return STATUS_CANNOT_START_THREAD;
    }
    return STATUS_SUCCESS;
}

// Returns when no fetch copies any more: the caller may free its buffers then.
void SphinxCamera::stopLocked()
{
    // Callers hold m_mutex, so no new fetch can begin during the wait. Fetches already running do
    // not need that lock to finish, so waiting for them here cannot deadlock.
    if (m_acquisition) {
        m_acquisition->stop();
        m_acquisition.reset();
    }
    m_camera->setAcquiring(false);
}

SphinxStatus SphinxCamera::stopAcquisition()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
    return STATUS_SUCCESS;
}

// Callers keep the returned object alive until their copying is done, because a stop waits for the
// fetches that are in flight.
FetchInFlight SphinxCamera::beginFetch()
{
    // Under the camera's lock, so a stop either sees this fetch in flight or the fetch sees no
    // acquisition.
    std::lock_guard lock(m_mutex);
    return FetchInFlight(m_acquisition);
}

// After STATUS_SUCCESS the slot belongs to the caller, which must release it or, for user buffers,
// leave it held for requeueUserBuffer. Any other status leaves nothing to release.
SphinxStatus SphinxCamera::waitImage(Acquisition& acquisition, std::size_t& index, CamSim::FrameInfo& frame,
                                     std::chrono::milliseconds timeout)
{
    switch (acquisition.pool.waitFilled(timeout, index, frame)) {
    case CamSim::BufferPool::WaitResult::Ok:
        return STATUS_SUCCESS;
    case CamSim::BufferPool::WaitResult::Timeout:
        return STATUS_TIMEOUT;
    case CamSim::BufferPool::WaitResult::Closed:
        // A pool closed during the wait gives the same status as a fetch made when no acquisition
        // runs.
        break;
    }
    return STATUS_PACKET_UNAVAILABLE;
}

void SphinxCamera::fillInfo(SphinxImageInfo& info, const CamSim::FrameInfo& frame, uint64_t packets)
{
    info = SphinxImageInfo{};
    info.frameId = static_cast<int64_t>(frame.frameId);
    info.timestampNs = frame.timestampNs;
    info.width = frame.width;
    info.height = frame.height;
    info.pixelFormat = frame.pixelFormat;
    info.imageSize = static_cast<uint32_t>(frame.dataSize);
    info.packetCount = static_cast<uint32_t>(packets);
    info.missingPackets = static_cast<int32_t>(frame.packetsError);
}

// An image with missing packets is delivered all the same, with STATUS_GRAB_ERROR.
SphinxStatus SphinxCamera::getImage(SphinxImageInfo& info, uint8_t* buffer, std::chrono::milliseconds timeout)
{
    const FetchInFlight acquisition = beginFetch();
    if (!acquisition) {
        return STATUS_PACKET_UNAVAILABLE;
    }
    std::size_t index = 0;
    CamSim::FrameInfo frame;
    if (const SphinxStatus status = waitImage(*acquisition, index, frame, timeout)) {
        return status;
    }
    if (!acquisition->userBuffers.empty()) {
        // The slot is given back even though the call fails, otherwise each wrong call would take
        // one buffer out of circulation. The image in it is dropped.
        acquisition->pool.release(index);
        return STATUS_WRONG_CONFIG; // images go to the user buffers
    }
    std::memcpy(buffer, acquisition->pool.data(index), frame.dataSize);
    // Released only after the copy, because the slot may be filled again at once. The frame
    // description is a local copy and stays valid for fillInfo.
    acquisition->pool.release(index);
    fillInfo(info, frame, acquisition->packetsPerFrame);
    return frame.packetsError != 0 ? STATUS_GRAB_ERROR : STATUS_SUCCESS;
}

SphinxStatus SphinxCamera::getUserBufferImage(SphinxImageInfo& info, uint8_t& index, std::chrono::milliseconds timeout)
{
    const FetchInFlight acquisition = beginFetch();
    if (!acquisition) {
        return STATUS_PACKET_UNAVAILABLE;
    }
    std::size_t slot = 0;
    CamSim::FrameInfo frame;
    if (const SphinxStatus status = waitImage(*acquisition, slot, frame, timeout)) {
        return status;
    }
    if (acquisition->userBuffers.empty()) {
        acquisition->pool.release(slot);
        return STATUS_WRONG_CONFIG;
    }
    // The buffer stays held until the caller requeues it; it holds a whole payload (checked at
    // the start).
    std::memcpy(acquisition->userBuffers[slot].data, acquisition->pool.data(slot), frame.dataSize);
    // The cast loses nothing: user buffer indexes end at 255, and there are as many slots as user
    // buffers.
    index = static_cast<uint8_t>(slot);
    fillInfo(info, frame, acquisition->packetsPerFrame);
    // The buffer is held after STATUS_GRAB_ERROR as well, so the caller must requeue it in both
    // cases.
    return frame.packetsError != 0 ? STATUS_GRAB_ERROR : STATUS_SUCCESS;
}

// Gives a delivered buffer back to the pool so that it can be filled again. Fails without a
// running acquisition, for an index beyond the user buffers, or when the pool refuses the release.
SphinxStatus SphinxCamera::requeueUserBuffer(uint8_t index)
{
    std::shared_ptr<Acquisition> acquisition;
    {
        std::lock_guard lock(m_mutex);
        // The copied pointer keeps the acquisition alive if another thread stops it before the
        // release below.
        acquisition = m_acquisition;
    }
    if (!acquisition || index >= acquisition->userBuffers.size() || !acquisition->pool.release(index)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

} // namespace SphinxSim
