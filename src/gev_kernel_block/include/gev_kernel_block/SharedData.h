// The block shared between the transport and the kernel-side library "gevKithara_kernel.dll",
// and the image descriptors of its pipe.
//
// Both records are byte-packed as the kernel-side library lays them out. Their members may sit
// on unaligned addresses: hand a local variable to a call's out parameter and store it in the
// block afterwards, instead of taking a member's address.
#pragma once

#include <ks.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The kernel-side library and its functions, run with KS_execKernelFunctionEx on a device's
// block: (hKernel, name, block handle, KS_INVALID_HANDLE, kernelFunctionFlags).
namespace GevKernel {
constexpr const char* libraryName = "gevKithara_kernel.dll";
constexpr const char* initCamera = "_initFunctionCamera";
constexpr const char* exitCamera = "_exitFunctionCamera";
constexpr const char* initDataStream = "_initFunctionDataStream";
constexpr const char* exitDataStream = "_exitFunctionDataStream";
constexpr uint32_t kernelFunctionFlags = KSF_NO_CONTEXT | KSF_KERNEL_EXEC;
} // namespace GevKernel

#pragma pack(push, 1)

struct SharedData {
    KSHandle hKernel;        // the loaded kernel-side library
    KSHandle hNewImageEvent; // descriptors were put into the pipe
    uint32_t reserved0;
    KSHandle hImageDropEvent;   // an image was dropped or skipped
    KSHandle hStreamErrorEvent; // a stream error entry was written
    KSHandle hCameraErrorEvent; // a camera error entry was written
    uint8_t reserved1[12];
    KSHandle hAggregatedAdapters[4]; // members of a virtual adapter; 0 where none
    KSHandle hAdapter;
    KSHandle hCamera;            // 0 while no camera is open
    KSHandle hDataStream;        // 0 while no data stream is open
    KSHandle hOutputImagePipe;   // pipe of KSCameraImage entries
    char cameraId[80];           // NUL-terminated, at most 79 characters
    uint32_t stopFlag;           // 0 while acquiring, 1 once stopped
    uint8_t cameraErrorArea[28]; // entries 12 bytes apart; code of entry i at 164 + 12 i
    int8_t cameraErrorIndex;     // newest camera-error entry
    uint8_t streamErrorArea[48]; // entries 24 bytes apart; code of entry i at 185 + 24 i
    int8_t streamErrorIndex;     // newest stream-error entry
    uint64_t networkPacketsOK;
    uint64_t networkPacketsError;
    uint64_t framesAcquired;
    uint64_t framesDropped;
    uint64_t framesUnderrun;
    uint32_t countersSequence; // odd while the counters are written (SharedCounters.h)
    uint8_t reserved2[4];
    uint8_t backendOption;
    uint32_t bufferCount;     // image buffers of the data stream
    uint32_t streamParameter; // low 32 bits of the stream's parameter
};

// One pipe entry: the descriptor of one image handed over by the kernel-side library.
struct KSCameraImage {
    uint32_t status;      // 1: describes an image; anything else: skip the entry
    uint32_t bufferIndex; // the library's buffer that holds the image
    uint64_t timestampNs;
    uint32_t dataSize;
    uint64_t frameId;
    uint64_t auxiliaryValue; // carried into the frame unchanged
    uint32_t packetsError;
    uint32_t linePitch;
    uint32_t pixelFormat; // GenICam PFNC code
    uint32_t width;
    uint32_t height;
    uint8_t reserved[24];
};

#pragma pack(pop)

constexpr uint32_t KSCameraImageValid = 1;

static_assert(sizeof(SharedData) == 287);
static_assert(offsetof(SharedData, hKernel) == 0);
static_assert(offsetof(SharedData, hNewImageEvent) == 4);
static_assert(offsetof(SharedData, hImageDropEvent) == 12);
static_assert(offsetof(SharedData, hStreamErrorEvent) == 16);
static_assert(offsetof(SharedData, hCameraErrorEvent) == 20);
static_assert(offsetof(SharedData, hAggregatedAdapters) == 36);
static_assert(offsetof(SharedData, hAdapter) == 52);
static_assert(offsetof(SharedData, hCamera) == 56);
static_assert(offsetof(SharedData, hDataStream) == 60);
static_assert(offsetof(SharedData, hOutputImagePipe) == 64);
static_assert(offsetof(SharedData, cameraId) == 68);
static_assert(offsetof(SharedData, stopFlag) == 148);
static_assert(offsetof(SharedData, cameraErrorArea) == 152);
static_assert(offsetof(SharedData, cameraErrorIndex) == 180);
static_assert(offsetof(SharedData, streamErrorArea) == 181);
static_assert(offsetof(SharedData, streamErrorIndex) == 229);
static_assert(offsetof(SharedData, networkPacketsOK) == 230);
static_assert(offsetof(SharedData, networkPacketsError) == 238);
static_assert(offsetof(SharedData, framesAcquired) == 246);
static_assert(offsetof(SharedData, framesDropped) == 254);
static_assert(offsetof(SharedData, framesUnderrun) == 262);
static_assert(offsetof(SharedData, countersSequence) == 270);
static_assert(offsetof(SharedData, backendOption) == 278);
static_assert(offsetof(SharedData, bufferCount) == 279);
static_assert(offsetof(SharedData, streamParameter) == 283);

static_assert(sizeof(KSCameraImage) == 80);
static_assert(offsetof(KSCameraImage, status) == 0);
static_assert(offsetof(KSCameraImage, frameId) == 20);
static_assert(offsetof(KSCameraImage, auxiliaryValue) == 28);
static_assert(offsetof(KSCameraImage, pixelFormat) == 44);
static_assert(offsetof(KSCameraImage, width) == 48);
static_assert(offsetof(KSCameraImage, height) == 52);

// The program and the kernel-side library use some fields at the same time: the stop flag, the
// handles of the pipe and of the data stream, the error entries and the five counters. Both
// sides read and write these with atomic operations. The record is packed, so they are reached
// by offset: std::atomic_ref asks for natural alignment, the built-ins do not check it.
//
// An x86 processor keeps an unaligned access whole only within one cache line, and blocks are
// page-aligned. Every single field below lies within one line; the counters do not all (see
// SharedCounters.h) and are read and written only as one snapshot.
namespace SharedDataAtomic {
constexpr std::size_t cacheLine = 64;

constexpr bool withinOneLine(std::size_t offset, std::size_t size)
{
    return offset / cacheLine == (offset + size - 1) / cacheLine;
}

template <typename T>
T load(const SharedData& sd, std::size_t offset, int order = __ATOMIC_ACQUIRE)
{
    return __atomic_load_n(reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(&sd) + offset), order);
}

template <typename T>
void store(SharedData& sd, std::size_t offset, T value, int order = __ATOMIC_RELEASE)
{
    __atomic_store_n(reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(&sd) + offset), value, order);
}

// One shared field, of its member's type at its member's offset.
template <typename T, std::size_t Offset>
struct Field {
    static_assert(withinOneLine(Offset, sizeof(T)), "a field across two cache lines can be read torn");
    static T load(const SharedData& sd) { return SharedDataAtomic::load<T>(sd, Offset); }
    static void store(SharedData& sd, T value) { SharedDataAtomic::store<T>(sd, Offset, value); }
};
} // namespace SharedDataAtomic

namespace SharedFields {
template <typename T, std::size_t Offset>
using Field = SharedDataAtomic::Field<T, Offset>;
using StopFlag = Field<decltype(SharedData::stopFlag), offsetof(SharedData, stopFlag)>;
using OutputImagePipe = Field<decltype(SharedData::hOutputImagePipe), offsetof(SharedData, hOutputImagePipe)>;
using DataStream = Field<decltype(SharedData::hDataStream), offsetof(SharedData, hDataStream)>;
using CameraErrorIndex = Field<decltype(SharedData::cameraErrorIndex), offsetof(SharedData, cameraErrorIndex)>;
using StreamErrorIndex = Field<decltype(SharedData::streamErrorIndex), offsetof(SharedData, streamErrorIndex)>;
using CountersSequence = Field<decltype(SharedData::countersSequence), offsetof(SharedData, countersSequence)>;
} // namespace SharedFields

// Error entries: the program reads only the code of the entry that the index selects. The
// areas hold two entries each; an index outside them reads as code 0.
namespace SharedDataErrors {
constexpr int8_t entryCount = 2;
constexpr std::size_t cameraErrorCodeOffset(int8_t index)
{
    return 164 + 12 * static_cast<std::size_t>(index);
}
constexpr std::size_t streamErrorCodeOffset(int8_t index)
{
    return 185 + 24 * static_cast<std::size_t>(index);
}

inline uint32_t readCode(const SharedData& sd, std::size_t offset)
{
    return SharedDataAtomic::load<uint32_t>(sd, offset);
}

inline void writeCode(SharedData& sd, std::size_t offset, uint32_t code)
{
    SharedDataAtomic::store<uint32_t>(sd, offset, code);
}

inline bool validIndex(int8_t index)
{
    return index >= 0 && index < entryCount;
}

inline uint32_t cameraErrorCode(const SharedData& sd)
{
    const int8_t index = SharedFields::CameraErrorIndex::load(sd);
    return validIndex(index) ? readCode(sd, cameraErrorCodeOffset(index)) : 0;
}

inline uint32_t streamErrorCode(const SharedData& sd)
{
    const int8_t index = SharedFields::StreamErrorIndex::load(sd);
    return validIndex(index) ? readCode(sd, streamErrorCodeOffset(index)) : 0;
}

// What the kernel-side library does for a new error: the code into the entry, then the index.
inline void writeCameraError(SharedData& sd, int8_t index, uint32_t code)
{
    writeCode(sd, cameraErrorCodeOffset(index), code);
    SharedFields::CameraErrorIndex::store(sd, index);
}

inline void writeStreamError(SharedData& sd, int8_t index, uint32_t code)
{
    writeCode(sd, streamErrorCodeOffset(index), code);
    SharedFields::StreamErrorIndex::store(sd, index);
}
} // namespace SharedDataErrors

static_assert(SharedDataErrors::cameraErrorCodeOffset(1) + 4 <= offsetof(SharedData, cameraErrorIndex));
static_assert(SharedDataErrors::streamErrorCodeOffset(1) + 4 <= offsetof(SharedData, streamErrorIndex));
