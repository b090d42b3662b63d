/*
 * Simulates a camera behind the KS interface: a stream that moves generated frames to a receiver
 * callback, and a device with an open handle, a register memory and one attached stream. During an
 * acquisition a generator fills the buffers of a pool, while the stream's own thread waits on that
 * pool, calls the receiver and releases each buffer. An acquisition needs a stream attached first,
 * and a new one needs a stop after the last. SimCamera guards its state with one mutex but
 * releases it before it starts or stops a stream or calls the error receiver, so callbacks can
 * call back in.
 */
#include "SimCamera.h"

#include "text/FixedText.h"

#include <chrono>
#include <cstring>

namespace KsSim {

namespace {

constexpr std::size_t memorySize = 0x10000;
constexpr uint32_t streamConfigResendTimeoutMs = 100;
// The delivery thread publishes the counters once per poll when no frame comes, and looks at its
// stop flag once per wait: a stop then waits a wait, not a poll.
constexpr auto deliveryPoll = std::chrono::milliseconds(20);
constexpr auto deliveryWait = std::chrono::milliseconds(2);

// The stream whose frames the calling thread delivers, if it is a delivery thread.
thread_local const void* t_delivering = nullptr;

// Stores the most significant byte first whatever the host's byte order: 0x12345678 becomes 12 34
// 56 78. getBigEndian is its inverse, and the register commands rely on the pair to convert
// between host values and the memory image.
void putBigEndian(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint32_t getBigEndian(const uint8_t* at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

} // namespace

CameraStream::CameraStream(uint32_t bufferCount, KSCameraFrameReceiver receiver, void* context)
    : m_bufferCount(bufferCount), m_receiver(receiver), m_context(context)
{
}

// Joins the delivery thread before the members go, since a std::thread destroyed while joinable
// ends the program. Without a running acquisition the stop returns at once.
CameraStream::~CameraStream()
{
    stop(true);
}

KSError CameraStream::start(CamSim::Camera& camera, int32_t frameCount)
{
    std::lock_guard lock(m_control);
    // The generator marks a running acquisition. Only stop() resets it, so after a limited frame
    // count has run out a new start still answers KSERROR_BUSY until stop() is called.
    if (m_generator) {
        return KSERROR_BUSY;
    }
    const CamSim::FrameSetup setup = camera.frameSetup();
    // Sized from the setup read just before, and made outside the try: if the allocation throws,
    // the camera is not yet marked as acquiring and no thread needs ending.
    m_pool = std::make_unique<CamSim::BufferPool>(m_bufferCount, setup.payloadSize);
    m_camera = &camera;
    camera.setAcquiring(true);
    m_stopping = false;
    try {
        m_delivery = std::thread([this] { deliver(); });
        m_generator = std::make_unique<CamSim::FrameGenerator>(*m_pool, m_counters, setup, frameCount);
    } catch (...) {
        // A thread the system refused: back to a stream that does not acquire.
        m_stopping = true;
        // Closing the pool makes waitFilled answer Closed, on which deliver() returns without
        // calling the receiver. If the delivery thread itself could not be created, there is
        // nothing to join.
        m_pool->close(); // the delivery thread ends without a frame
        if (m_delivery.joinable()) {
            m_delivery.join();
        }
        m_pool.reset();
        camera.setAcquiring(false);
        m_camera = nullptr;
        throw;
    }
    return KS_OK;
}

bool CameraStream::isDelivering() const
{
    return t_delivering == this;
}

// The order matters: the generator ends first so that no new frame is queued, then an abort
// empties the queue, and only then is the delivery thread told to stop. The pool outlives the join
// because deliver() uses it to the end. With no acquisition running this is a successful no-op.
KSError CameraStream::stop(bool abort)
{
    if (isDelivering()) {
        return KSERROR_NOT_AVAILABLE; // the thread would wait for itself
    }
    std::lock_guard lock(m_control);
    if (!m_generator) {
        return KS_OK;
    }
    m_generator->stop();
    m_generator.reset();
    if (abort) {
        m_pool->discardQueued();
    }
    // Does not cut off queued frames: deliver() looks at the flag only after a wait that brought
    // no frame, so with three frames queued all three reach the receiver first.
    m_stopping = true;
    m_delivery.join();
    m_pool.reset();
    m_camera->setAcquiring(false);
    m_camera = nullptr;
    return KS_OK;
}

// Loads the counters one after the other, so during an acquisition the values may belong to
// slightly different moments. They live in the stream, not in the pool, and stay readable after a
// stop.
KSCameraStreamStatistics CameraStream::statistics() const
{
    KSCameraStreamStatistics s{};
    s.structSize = sizeof(s);
    s.framesAcquired = static_cast<uint64_t>(m_counters.framesAcquired.load());
    s.framesDropped = static_cast<uint64_t>(m_counters.framesDropped.load());
    s.framesUnderrun = static_cast<uint64_t>(m_counters.framesUnderrun.load());
    s.packetsOk = static_cast<uint64_t>(m_counters.packetsOk.load());
    s.packetsError = static_cast<uint64_t>(m_counters.packetsError.load());
    return s;
}

void CameraStream::deliver()
{
    // Set once and never cleared, because the thread ends with this function. From here on
    // isDelivering() is true in calls the receiver makes on this thread.
    t_delivering = this;
    auto lastPoll = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t index = 0;
        CamSim::FrameInfo info;
        const auto result = m_pool->waitFilled(deliveryWait, index, info);
        if (result == CamSim::BufferPool::WaitResult::Ok) {
            // The frame record lives on this stack and its data in the pool buffer, which is
            // released right after the call. A receiver that needs either for longer has to copy
            // it.
            KSCameraFrame frame{};
            frame.frameId = info.frameId;
            frame.timestampNs = info.timestampNs;
            frame.pData = m_pool->data(index);
            frame.dataSize = static_cast<uint32_t>(info.dataSize);
            frame.pixelFormat = info.pixelFormat;
            frame.width = info.width;
            frame.height = info.height;
            frame.linePitch = info.linePitch;
            frame.packetsError = static_cast<uint32_t>(info.packetsError);
            m_receiver(m_context, &frame);
            m_pool->release(index);
            continue;
        }
        if (result == CamSim::BufferPool::WaitResult::Closed) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // Frames do not move lastPoll. In an idle stream about every tenth empty wait of 2 ms
        // reaches the 20 ms, while after a run of frames longer than that the first empty wait
        // already publishes.
        if (m_stopping || now - lastPoll >= deliveryPoll) {
            // No frame is due: the receiver publishes the counters; the last time when stopped.
            m_receiver(m_context, nullptr);
            lastPoll = now;
        }
        if (m_stopping) {
            return;
        }
    }
}

SimCamera::SimCamera(const CamSim::CameraConfig& config, const std::string& cameraId)
    : m_id(cameraId), m_camera(std::make_unique<CamSim::Camera>(config)), m_memory(memorySize, 0)
{
    m_info.structSize = sizeof(KSCameraInfo);
    QV::copyText(m_info.pCameraId, cameraId);
    QV::copyText(m_info.pModelName, config.name);
    QV::copyText(m_info.pVendorName, config.vendor);
    QV::copyText(m_info.pSerialNumber, config.identifier);
    m_streamConfig = {sizeof(KSCameraStreamConfig), 0, 0, streamConfigResendTimeoutMs};
    fillMemory(config);
}

// The GigE Vision bootstrap texts and the registers of packet size and heartbeat.
void SimCamera::fillMemory(const CamSim::CameraConfig& config)
{
    auto text = [this](std::size_t at, std::size_t size, const std::string& value) {
        QV::copyText(reinterpret_cast<char*>(m_memory.data() + at), size, value);
    };
    text(0x0048, 32, config.vendor);
    text(0x0068, 32, config.name);
    text(0x0088, 32, config.firmwareVersion);
    text(0x00D8, 16, config.identifier);
    putBigEndian(m_memory.data() + 0x0938, static_cast<uint32_t>(config.heartbeatTimeout.value));
    putBigEndian(m_memory.data() + 0x0D04, static_cast<uint32_t>(config.packetSize.value));
}

// KS_INVALID_HANDLE in m_openHandle means closed. Check and assignment share one lock, so of two
// concurrent opens one gets KSERROR_DEVICE_IN_USE.
KSError SimCamera::open(KSHandle handle)
{
    std::lock_guard lock(m_mutex);
    if (m_openHandle != KS_INVALID_HANDLE) {
        return KSERROR_DEVICE_IN_USE;
    }
    m_openHandle = handle;
    return KS_OK;
}

void SimCamera::close()
{
    std::shared_ptr<CameraStream> stream;
    {
        std::lock_guard lock(m_mutex);
        // Moved out under the lock but stopped after it: the stop joins the delivery thread, and a
        // receiver calling into this camera would need m_mutex, so holding it here could block
        // both for good.
        stream = std::move(m_stream);
        m_openHandle = KS_INVALID_HANDLE;
        m_errorReceiver = nullptr;
        m_errorContext = nullptr;
    }
    if (stream) {
        stream->stop(true);
    }
}

KSHandle SimCamera::openHandle() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandle;
}

KSError SimCamera::command(uint32_t command, uint32_t address, void* data, uint32_t* length, uint32_t flags)
{
    if (data == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_mutex);
    switch (command) {
    case KS_CAMERA_READ_REGISTER:
    case KS_CAMERA_WRITE_REGISTER: {
        // The sum is formed in std::size_t, as in 32 bits 0xFFFFFFFC + 4 would wrap to 0 and pass.
        // The last valid register is 0xFFFC. The length is optional for registers but required for
        // the configuration commands.
        if (address % 4 != 0 || std::size_t{address} + 4 > m_memory.size() || (length != nullptr && *length < 4)) {
            return KSERROR_INVALID_PARAMETER;
        }
        uint32_t value = 0;
        if (command == KS_CAMERA_READ_REGISTER) {
            value = getBigEndian(m_memory.data() + address);
            std::memcpy(data, &value, sizeof(value));
        } else {
            std::memcpy(&value, data, sizeof(value));
            putBigEndian(m_memory.data() + address, value);
        }
        if (length != nullptr) {
            *length = 4;
        }
        return KS_OK;
    }
    case KS_CAMERA_GET_CONFIG:
    case KS_CAMERA_SET_CONFIG:
        if ((flags & KSF_CAMERA_STREAM_CONFIG) == 0 || length == nullptr || *length < sizeof(KSCameraStreamConfig)) {
            return KSERROR_INVALID_PARAMETER;
        }
        if (command == KS_CAMERA_GET_CONFIG) {
            std::memcpy(data, &m_streamConfig, sizeof(m_streamConfig));
        } else {
            std::memcpy(&m_streamConfig, data, sizeof(m_streamConfig));
            // The size given by the caller is replaced, so a later read of the configuration
            // reports the true structure size.
            m_streamConfig.structSize = sizeof(KSCameraStreamConfig);
        }
        *length = sizeof(KSCameraStreamConfig);
        return KS_OK;
    default:
        return KSERROR_INVALID_PARAMETER;
    }
}

KSError SimCamera::readMemory(uint64_t address, void* buffer, uint32_t length)
{
    std::lock_guard lock(m_mutex);
    // Subtracting is sound only after address is known to be within the memory. At 0xFFF0 a length
    // of 0x10 still fits and 0x11 is refused; a length of 0 is accepted even at the very end.
    if (buffer == nullptr || address > m_memory.size() || length > m_memory.size() - address) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::memcpy(buffer, m_memory.data() + address, length);
    return KS_OK;
}

KSError SimCamera::writeMemory(uint64_t address, const void* buffer, uint32_t length)
{
    std::lock_guard lock(m_mutex);
    if (buffer == nullptr || address > m_memory.size() || length > m_memory.size() - address) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::memcpy(m_memory.data() + address, buffer, length);
    return KS_OK;
}

KSError SimCamera::attachStream(std::shared_ptr<CameraStream> stream)
{
    std::lock_guard lock(m_mutex);
    if (m_stream) {
        return KSERROR_DEVICE_IN_USE;
    }
    m_stream = std::move(stream);
    return KS_OK;
}

// Clears the slot only if it still holds this stream, so a late detach cannot remove a successor.
// The stream is stopped in either case, outside the lock for the same reason as in close().
void SimCamera::detachStream(const std::shared_ptr<CameraStream>& stream)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stream == stream) {
            m_stream.reset();
        }
    }
    stream->stop(true);
}

// Returns a shared reference so that the stream stays alive while the caller starts or stops it
// without the lock, even if it is detached meanwhile.
std::shared_ptr<CameraStream> SimCamera::currentStream()
{
    std::lock_guard lock(m_mutex);
    return m_stream;
}

KSError SimCamera::startAcquisition(int32_t frameCount)
{
    // Accepts a positive number of frames or KS_CAMERA_CONTINUOUS; zero and anything below that
    // constant are refused.
    if (frameCount == 0 || frameCount < KS_CAMERA_CONTINUOUS) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto stream = currentStream();
    if (!stream) {
        return KSERROR_NOT_AVAILABLE;
    }
    return stream->start(*m_camera, frameCount);
}

KSError SimCamera::stopAcquisition(bool abort)
{
    if (const auto stream = currentStream()) {
        return stream->stop(abort);
    }
    return KS_OK;
}

void SimCamera::setErrorReceiver(KSCameraErrorReceiver receiver, void* context)
{
    std::lock_guard lock(m_mutex);
    m_errorReceiver = receiver;
    m_errorContext = receiver != nullptr ? context : nullptr;
}

// Copies receiver and context together under the lock, so they always belong to the same
// registration, and calls without it, so the receiver may use the camera.
KSError SimCamera::reportError(KSError code)
{
    KSCameraErrorReceiver receiver = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        receiver = m_errorReceiver;
        context = m_errorContext;
    }
    if (receiver == nullptr) {
        return KSERROR_NOT_AVAILABLE;
    }
    receiver(context, code);
    return KS_OK;
}

} // namespace KsSim
