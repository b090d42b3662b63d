// The simulated runtime through the KS calls: driver, shared memory, kernel functions by
// name, threads, events and pipes.
#include "RuntimeTestSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using KitharaRuntimeTest = KitharaSession;

// A plain TEST without the session fixture, because it opens and closes the driver itself and has
// to start with it closed.
TEST(KitharaDriverTest, CallsNeedAnOpenDriverAndOpensNest)
{
    KSHandle block = 0;
    EXPECT_EQ(KS_createSharedMemEx(&block, nullptr, 16, KSF_NO_FLAGS), KSERROR_DRIVER_NOT_OPEN);
    EXPECT_EQ(kernelCloseDriver(), KSERROR_DRIVER_NOT_OPEN);

    ASSERT_EQ(KS_openDriver(), KS_OK);
    // Opens are counted: after two of them the first close leaves the block usable, and only the
    // second releases it.
    ASSERT_EQ(KS_openDriver(), KS_OK);
    ASSERT_EQ(KS_createSharedMemEx(&block, nullptr, 16, KSF_NO_FLAGS), KS_OK);
    EXPECT_EQ(kernelCloseDriver(), KS_OK);
    void* address = nullptr;
    EXPECT_EQ(KS_getSharedMemEx(block, &address, 0), KS_OK) << "one open is still pending";
    EXPECT_EQ(kernelCloseDriver(), KS_OK);
    EXPECT_EQ(KsSim::objectCount(), 0u) << "the last close releases every object";
    // The count does not go below zero; a close too many is an error and not a silent success.
    EXPECT_EQ(kernelCloseDriver(), KSERROR_DRIVER_NOT_OPEN);
}

TEST(KitharaDriverTest, UnreadableCameraSetFailsTheOpenWithADescriptionNamingTheFile)
{
    setenv("QV_SIM_CAMERAS", "/nonexistent/cameras.toml", 1);
    const KSError error = KS_openDriver();
    // Removed right after the open and before any assertion, so that a failing check cannot leave
    // the variable set for later tests.
    unsetenv("QV_SIM_CAMERAS");
    ASSERT_EQ(error, KSERROR_IO_FAILURE);
    const char* description = nullptr;
    ASSERT_EQ(kernelGetErrorDescription(error, "KS_openDriver()", &description, 0), KS_OK);
    EXPECT_NE(std::string(description).find("/nonexistent/cameras.toml"), std::string::npos);
    // A failed open does not count, so no close is owed for it.
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
}

TEST_F(KitharaRuntimeTest, SharedMemoryIsZeroedPageAlignedAndKeepsItsAddress)
{
    KSHandle block = 0;
    // 287 is not a multiple of the page size, so the alignment checked below cannot come from the
    // size.
    ASSERT_EQ(KS_createSharedMemEx(&block, nullptr, 287, KSF_NO_FLAGS), KS_OK);
    EXPECT_NE(block, KS_INVALID_HANDLE);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(KS_getSharedMemEx(block, &first, 0), KS_OK);
    ASSERT_EQ(KS_getSharedMemEx(block, &second, 0), KS_OK);
    // Asking again gives the same mapping, so callers may keep the pointer for as long as the
    // block exists.
    EXPECT_EQ(first, second);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u) << "shared memory starts on a page";
    const std::array<uint8_t, 287> zeros{};
    EXPECT_EQ(std::memcmp(first, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(kernelFillMemory(first, 0xAB, 287, 0), KS_OK);
    // Index 286 is the last of the 287 bytes, which shows that the fill reached the end.
    EXPECT_EQ(static_cast<uint8_t*>(second)[286], 0xAB);
    EXPECT_EQ(kernelFreeSharedMem(block, 0), KS_OK);
    // A freed block's handle stays invalid for both getting the address and freeing it again.
    EXPECT_EQ(KS_getSharedMemEx(block, &first, 0), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelFreeSharedMem(block, 0), KSERROR_INVALID_HANDLE);
}

TEST_F(KitharaRuntimeTest, BadHandlesAndNullPointersAnswerErrors)
{
    KSHandle block = 0;
    ASSERT_EQ(KS_createSharedMemEx(&block, nullptr, 8, 0), KS_OK);
    uint32_t count = 0;
    // A handle of another kind is as wrong as an unknown one.
    EXPECT_EQ(kernelSetEvent(block), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelWaitForEvent(0, 0, 1), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelReadPipe(block, nullptr, 0, &count, 0), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(KS_createSharedMemEx(nullptr, nullptr, 8, 0), KSERROR_INVALID_PARAMETER);
    // A block of 0 bytes is refused just like a missing place for the handle.
    EXPECT_EQ(KS_createSharedMemEx(&block, nullptr, 0, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(KS_getSharedMemEx(block, nullptr, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(KS_loadKernel(nullptr, "gevKithara_kernel.dll", nullptr, nullptr, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(kernelCreateThread(nullptr, nullptr, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(KS_getSystemInformation(nullptr, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(kernelCloseCamera(12345, 0), KSERROR_INVALID_HANDLE);
    // Both the handle and the data pointer are bad here, and the handle is what gets reported.
    EXPECT_EQ(KS_configCamera(0, KS_CAMERA_CONFIG_GET, "Width", 0, nullptr, 8, 0), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelEndThread(999999), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelGetErrorText(KSERROR_TIMEOUT, nullptr, 0), KSERROR_INVALID_PARAMETER);
}

// A small kernel function for the tests below. It gets the block's address as pArgs, and null when
// the caller names no block; its result becomes the result of the call that ran it.
KSError addOne(void* pArgs, void* /*pContext*/)
{
    if (pArgs == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    ++*static_cast<uint32_t*>(pArgs);
    return KS_OK;
}

// Registers the library for one scope. The destructor also runs when an ASSERT leaves the test
// early, so the library does not stay known to later tests. Both names have to match for that.
struct TestLibrary {
    TestLibrary() { KsSim::registerKernelLibrary({"test_kernel.dll", {{"_addOne", addOne}}, nullptr}); }
    ~TestLibrary() { KsSim::unregisterKernelLibrary("test_kernel.dll"); }
};

TEST_F(KitharaRuntimeTest, KernelFunctionRunsByNameOnTheBlock)
{
    TestLibrary library;
    KSHandle kernel = 0;
    ASSERT_EQ(KS_loadKernel(&kernel, "C:\\kernels\\TEST_kernel.dll", nullptr, nullptr, KSF_KERNEL_EXEC), KS_OK)
        << "the file name selects the library, in any case";
    KSHandle block = 0;
    ASSERT_EQ(KS_createSharedMemEx(&block, nullptr, 4, 0), KS_OK);
    void* address = nullptr;
    ASSERT_EQ(KS_getSharedMemEx(block, &address, 0), KS_OK);

    const uint32_t flags = KSF_NO_CONTEXT | KSF_KERNEL_EXEC;
    // The function is looked up by its exact name, leading underscore included, in the library
    // that was loaded.
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_addOne", block, KS_INVALID_HANDLE, flags), KS_OK);
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_addOne", block, KS_INVALID_HANDLE, flags), KS_OK);
    // The block starts zeroed, so two runs leave 2: both worked on the memory that address points
    // to.
    EXPECT_EQ(*static_cast<uint32_t*>(address), 2u);
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_addOne", KS_INVALID_HANDLE, KS_INVALID_HANDLE, flags),
              KSERROR_INVALID_PARAMETER)
        << "no block: the function gets null";
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_missing", block, KS_INVALID_HANDLE, flags), KSERROR_FUNCTION_NOT_FOUND);
    // A handle that names nothing is refused by the runtime, unlike KS_INVALID_HANDLE above, with
    // which the function still runs.
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_addOne", block + 1000, KS_INVALID_HANDLE, flags),
              KSERROR_INVALID_HANDLE);

    EXPECT_EQ(kernelFreeKernel(kernel), KS_OK);
    // The block still exists here; it is the freed library's handle that is refused.
    EXPECT_EQ(KS_execKernelFunctionEx(kernel, "_addOne", block, KS_INVALID_HANDLE, flags), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelFreeSharedMem(block, 0), KS_OK);
}

TEST_F(KitharaRuntimeTest, OnlyKnownLibrariesLoad)
{
    KSHandle kernel = 0;
    // This library is known without a registration by the test, whereas an unknown file name is
    // not found.
    EXPECT_EQ(KS_loadKernel(&kernel, "gevKithara_kernel.dll", nullptr, nullptr, KSF_KERNEL_EXEC), KS_OK);
    EXPECT_EQ(kernelFreeKernel(kernel), KS_OK);
    EXPECT_EQ(KS_loadKernel(&kernel, "other.dll", nullptr, nullptr, KSF_KERNEL_EXEC), KSERROR_NOT_FOUND);
}

TEST_F(KitharaRuntimeTest, EventWaitTimesOutCountsSignalsAndEndsOnClose)
{
    KSHandle event = 0;
    ASSERT_EQ(KS_createEvent(&event, nullptr, 0), KS_OK);
    EXPECT_EQ(kernelWaitForEvent(event, 0, 10), KSERROR_TIMEOUT);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(kernelSetEvent(event), KS_OK);
    }
    for (int i = 0; i < 3; ++i) {
        // Signals are counted and not merged: three sets satisfy three waits. If they were merged,
        // the second wait would never return.
        EXPECT_EQ(kernelWaitForEvent(event, 0, KS_INFINITE), KS_OK) << "signal " << i;
    }
    EXPECT_EQ(kernelWaitForEvent(event, 0, 10), KSERROR_TIMEOUT);
    kernelSetEvent(event);
    // A reset throws away the pending signal, so the wait after it runs into its timeout.
    EXPECT_EQ(kernelResetEvent(event), KS_OK);
    EXPECT_EQ(kernelWaitForEvent(event, 0, 10), KSERROR_TIMEOUT);

    // Starts as KS_OK, so that KSERROR_ABORTED can only come from the wait itself.
    std::atomic<KSError> waited{KS_OK};
    std::thread waiter([&] { waited = kernelWaitForEvent(event, 0, KS_INFINITE); });
    // Closed only once the waiter waits on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline only keeps a failing test from spinning forever.
    while (KsSim::eventWaiters(event) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // An EXPECT, so that a failure still reaches the close and the join; leaving with the thread
    // unjoined would end the process.
    EXPECT_EQ(KsSim::eventWaiters(event), 1u);
    EXPECT_EQ(kernelCloseEvent(event), KS_OK);
    waiter.join();
    EXPECT_EQ(waited.load(), KSERROR_ABORTED);
}

// Shared by a test and its thread: the event wakes the thread, calls counts the wakes, and active
// ends its loop. It lives on the test's stack, so the thread must be joined before the test
// returns.
struct Handshake {
    KSHandle event = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> active{true};
};

KSError waitingThread(void* pArgs)
{
    auto* h = static_cast<Handshake*>(pArgs);
    kernelSetThreadPriority(31);
    while (h->active) {
        // active is checked again after the wake, so the signal that only ends the loop is not
        // counted as a call.
        if (kernelWaitForEvent(h->event, 0, KS_INFINITE) == KS_OK && h->active) {
            ++h->calls;
        }
    }
    kernelEndThread();
    return 0;
}

TEST_F(KitharaRuntimeTest, ThreadWakesPerSignalAndIsJoinedByEndThread)
{
    Handshake h;
    ASSERT_EQ(KS_createEvent(&h.event, nullptr, 0), KS_OK);
    KSHandle thread = 0;
    ASSERT_EQ(kernelCreateThread(waitingThread, &h, 0, &thread), KS_OK);
    EXPECT_EQ(KsSim::threadCount(), 1u);
    for (int i = 0; i < 3; ++i) {
        kernelSetEvent(h.event);
    }
    // All three signals must be counted before active is cleared. Otherwise the thread could leave
    // its loop with signals pending and calls would stay below 3.
    while (h.calls < 3) {
        std::this_thread::yield();
    }
    // Cleared before the signal. The other way round the thread could wake, count a fourth call
    // and wait again with no signal to come, and the join would not return.
    h.active = false;
    kernelSetEvent(h.event);
    // Returns once the thread has ended, so calls is final and h can go out of scope.
    EXPECT_EQ(kernelEndThread(thread), KS_OK);
    EXPECT_EQ(h.calls.load(), 3);
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

TEST_F(KitharaRuntimeTest, EndedThreadsWithoutHandleAreJoinedByClose)
{
    Handshake h;
    ASSERT_EQ(KS_createEvent(&h.event, nullptr, 0), KS_OK);
    // Cleared before the thread exists, so its loop is not entered and it ends on its own.
    h.active = false;
    // No handle is asked for, so the test cannot join the thread itself; closing the driver has
    // to, and must do so before h goes away.
    ASSERT_EQ(kernelCreateThread(waitingThread, &h, 0), KS_OK);
    kernelSetEvent(h.event);
    ASSERT_EQ(kernelCloseDriver(), KS_OK);
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

TEST_F(KitharaRuntimeTest, InjectedFailureHitsTheNamedCallOnce)
{
    // The failure is bound to the call's name: the thread is not created, and the shared memory
    // created afterwards succeeds.
    KsSim::failNext("kernelCreateThread", KSERROR_TIMEOUT);
    Handshake h;
    EXPECT_EQ(kernelCreateThread(waitingThread, &h, 0), KSERROR_TIMEOUT);
    EXPECT_EQ(KsSim::threadCount(), 0u);
    KSHandle block = 0;
    EXPECT_EQ(KS_createSharedMemEx(&block, nullptr, 4, 0), KS_OK);
}

TEST_F(KitharaRuntimeTest, PipeCountsReadsInOrderAndRefusesWhenFull)
{
    KSHandle pipe = 0;
    ASSERT_EQ(KS_createPipe(&pipe, nullptr, sizeof(uint64_t), 3, KS_INVALID_HANDLE, 0), KS_OK);
    // Starts at 99, so that a 0 afterwards proves the call wrote it.
    uint32_t n = 99;
    ASSERT_EQ(kernelReadPipe(pipe, nullptr, 0, &n, 0), KS_OK);
    EXPECT_EQ(n, 0u);

    const uint64_t in[4] = {1, 2, 3, 4};
    // Four entries into room for three: the first three are taken, n says so, and the error tells
    // the caller that the rest was left out.
    EXPECT_EQ(kernelPutPipe(pipe, in, 4, &n, 0), KSERROR_PIPE_FULL);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(kernelReadPipe(pipe, nullptr, 0, &n, 0), KS_OK);
    EXPECT_EQ(n, 3u);

    uint64_t out[4] = {};
    // Reads the oldest two and leaves the 3 in the pipe, so there is room again for the 4 put
    // below.
    ASSERT_EQ(kernelReadPipe(pipe, out, 2, &n, 0), KS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 2u);
    ASSERT_EQ(kernelPutPipe(pipe, &in[3], 1, &n, 0), KS_OK) << "the ring wraps";
    // Asking for more than is queued is no error: of the four wanted, the two present are
    // delivered and n says 2.
    ASSERT_EQ(kernelReadPipe(pipe, out, 4, &n, 0), KS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[1], 4u);
    // The count is required even with a valid buffer, as there is no other way to tell how many
    // entries were read.
    EXPECT_EQ(kernelReadPipe(pipe, out, 4, nullptr, 0), KSERROR_INVALID_PARAMETER);
}

TEST_F(KitharaRuntimeTest, PipeSignalsItsEventPerElement)
{
    KSHandle event = 0;
    KSHandle pipe = 0;
    ASSERT_EQ(KS_createEvent(&event, nullptr, 0), KS_OK);
    ASSERT_EQ(KS_createPipe(&pipe, nullptr, 4, 8, event, 0), KS_OK);
    const uint32_t items[2] = {7, 8};
    uint32_t n = 0;
    // One call puts two elements and must signal twice: two waits succeed and the third times out.
    ASSERT_EQ(kernelPutPipe(pipe, items, 2, &n, 0), KS_OK);
    EXPECT_EQ(kernelWaitForEvent(event, 0, 1000), KS_OK);
    EXPECT_EQ(kernelWaitForEvent(event, 0, 1000), KS_OK);
    EXPECT_EQ(kernelWaitForEvent(event, 0, 10), KSERROR_TIMEOUT);
}

TEST_F(KitharaRuntimeTest, SystemInformationAndTargetProcessor)
{
    // The session has already opened the driver, so it is closed, the processors are set, and it
    // is opened again with them.
    kernelCloseDriver();
    KsSim::setProcessors(4, 2);
    ASSERT_EQ(KS_openDriver(), KS_OK);
    KSSystemInformation info{};
    EXPECT_EQ(KS_getSystemInformation(&info, 0), KSERROR_INVALID_PARAMETER) << "the size must be set";
    info.structSize = sizeof(info);
    ASSERT_EQ(KS_getSystemInformation(&info, 0), KS_OK);
    EXPECT_EQ(info.numberOfCPUs, 4u);
    EXPECT_EQ(info.targetProcessor, 2u);
    // Processors count from 0, so with four of them 3 is the last valid one, and 4 and -1 lie just
    // outside.
    EXPECT_EQ(KS_setTargetProcessor(3, KSF_NO_FLAGS), KS_OK);
    EXPECT_EQ(KS_setTargetProcessor(4, KSF_NO_FLAGS), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(KS_setTargetProcessor(-1, KSF_NO_FLAGS), KSERROR_INVALID_PARAMETER);
}

// Uses no session fixture: the texts have to be available without an open driver.
TEST(KitharaErrorTextTest, KnownCodesHaveTextsUnknownOnesNone)
{
    const char* text = nullptr;
    EXPECT_EQ(kernelGetErrorText(KSERROR_TIMEOUT, &text, 0), KS_OK);
    EXPECT_STREQ(text, "Timeout");
    EXPECT_EQ(kernelGetErrorText(0x10230001, &text, 0), KSERROR_NOT_FOUND);
    // An unknown code also clears the pointer, so the text of the call before cannot be taken for
    // an answer.
    EXPECT_EQ(text, nullptr);
    const char* description = nullptr;
    // Naming a command does not help: without a text for the code there is no description either.
    EXPECT_EQ(kernelGetErrorDescription(0x10230001, "cmd", &description, 0), KSERROR_NOT_FOUND);
}

} // namespace
