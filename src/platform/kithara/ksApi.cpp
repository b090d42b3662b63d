// The KS calls of the driver, memory, kernel-side libraries, threads, events and pipes.
#include "KsCallGuard.h"
#include "Runtime.h"

#include <cstring>

using namespace KsSim;

namespace {

// All calls here work on this one runtime, which holds the objects behind the handles.
Runtime& runtime()
{
    return Runtime::instance();
}

// Callers pass their own __func__, so the runtime sees the name of the API function and not that
// of this helper.
KSError precheck(const char* function)
{
    return runtime().precheck(function);
}

thread_local uint32_t t_priority = 0;

// Takes either kind of slash, also mixed: "bin/x64\sim.dll" gives "sim.dll". A path without a
// slash is returned whole, and one that ends in a slash gives an empty name.
std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names are compared exactly, including case, and the first of two equal names wins. The result
// points into the kernel's export list, so the caller must keep the kernel alive while using it.
const KernelExport* findExport(const LoadedKernel& kernel, const char* name)
{
    for (const auto& entry : kernel.exports) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The address of a shared block handed to a kernel function; handle 0 gives null.
KSError blockArgument(KSHandle handle, std::shared_ptr<SharedBlock>& block, void*& address)
{
    // Cleared first, so that the address is null for handle 0 and after an error. The block comes
    // back along with the address because the address is good only while someone holds the block.
    address = nullptr;
    if (handle == KS_INVALID_HANDLE) {
        return KS_OK;
    }
    block = runtime().find<SharedBlock>(handle);
    if (!block) {
        return KSERROR_INVALID_HANDLE;
    }
    address = block->data();
    return KS_OK;
}

} // namespace

// The function-level try covers the whole body, here and in the calls below: an exception turns
// into the error code of failedCall() instead of leaving through the API.
KSError KS_openDriver(const char* /*customerNumber*/)
try {
    if (const KSError error = runtime().injected(__func__); error != KS_OK) {
        return error;
    }
    return runtime().openDriver();
} catch (...) {
    return failedCall();
}

KSError kernelCloseDriver()
try {
    if (const KSError error = runtime().injected(__func__); error != KS_OK) {
        return error;
    }
    return runtime().closeDriver();
} catch (...) {
    return failedCall();
}

KSError kernelFillMemory(void* pDest, int value, uint32_t size, uint32_t /*flags*/)
try {
    // A null destination is accepted only when there is nothing to fill. The value is used as a
    // single byte, so 0x1FF fills with 0xFF.
    if (pDest == nullptr) {
        return size == 0 ? KS_OK : KSERROR_INVALID_PARAMETER;
    }
    std::memset(pDest, value, size);
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_createSharedMemEx(KSHandle* phShmEx, const char* /*name*/, uint32_t size, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // An empty block is refused. The name is ignored, so two calls with the same name create two
    // separate blocks.
    if (phShmEx == nullptr || size == 0) {
        return KSERROR_INVALID_PARAMETER;
    }
    *phShmEx = runtime().add(std::make_shared<SharedBlock>(size));
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError KS_getSharedMemEx(KSHandle hShmEx, void** ppAddr, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (ppAddr == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    // This reference ends with the call. The returned address stays usable only while something
    // else keeps the block, such as its handle or retainSharedBlock().
    const auto block = runtime().find<SharedBlock>(hShmEx);
    if (!block) {
        return KSERROR_INVALID_HANDLE;
    }
    *ppAddr = block->data();
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelFreeSharedMem(KSHandle hShmEx, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // Gives up the handle's hold on the block. A kernel function running on the block at that
    // moment has its own reference from KS_execKernelFunctionEx, so the memory lasts until it
    // returns.
    return runtime().remove<SharedBlock>(hShmEx) ? KS_OK : KSERROR_INVALID_HANDLE;
} catch (...) {
    return failedCall();
}

KSError KS_loadKernel(KSHandle* phKernel, const char* dllName, const char* initProcName, void* pArgs,
                      uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (phKernel == nullptr || dllName == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    // Only the file name of the path counts; the directory plays no part in finding the library.
    const auto library = runtime().library(fileNameOf(dllName));
    if (!library) {
        setErrorDetail(KSERROR_NOT_FOUND,
                       std::string("No kernel-side library ") + dllName + " is known to the runtime.");
        return KSERROR_NOT_FOUND;
    }
    auto kernel = std::make_shared<LoadedKernel>(LoadedKernel{library->fileName, library->exports});
    // The init function runs before the kernel gets a handle. If it is missing or fails, the call
    // ends without a handle and *phKernel is not written. It receives pArgs as passed in, unlike
    // functions run later, whose arguments are given as handles of shared blocks.
    if (initProcName != nullptr) {
        const KernelExport* init = findExport(*kernel, initProcName);
        if (init == nullptr) {
            return KSERROR_FUNCTION_NOT_FOUND;
        }
        if (const KSError error = init->function(pArgs, nullptr); error != KS_OK) {
            return error;
        }
    }
    *phKernel = runtime().add(std::move(kernel));
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelFreeKernel(KSHandle hKernel)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    return runtime().freeKernel(hKernel);
} catch (...) {
    return failedCall();
}

KSError KS_execKernelFunctionEx(KSHandle hKernel, const char* name, KSHandle hArgs, KSHandle hContext,
                                uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (name == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto kernel = runtime().find<LoadedKernel>(hKernel);
    if (!kernel) {
        return KSERROR_INVALID_HANDLE;
    }
    const KernelExport* function = findExport(*kernel, name);
    if (function == nullptr) {
        setErrorDetail(KSERROR_FUNCTION_NOT_FOUND,
                       std::string("The kernel-side library has no function ") + name + ".");
        return KSERROR_FUNCTION_NOT_FOUND;
    }
    // Held until the function has returned, so that freeing either handle on another thread
    // meanwhile does not take the memory away. The kernel reference above does the same for the
    // export entry.
    std::shared_ptr<SharedBlock> args;
    std::shared_ptr<SharedBlock> context;
    void* pArgs = nullptr;
    void* pContext = nullptr;
    if (const KSError error = blockArgument(hArgs, args, pArgs); error != KS_OK) {
        return error;
    }
    if (const KSError error = blockArgument(hContext, context, pContext); error != KS_OK) {
        return error;
    }
    // Runs on the calling thread and passes the function's own result on, so a
    // KSERROR_INVALID_HANDLE, say, may come from the function as well as from the checks above.
    return function->function(pArgs, pContext);
} catch (...) {
    return failedCall();
}

KSError kernelCreateThread(KSThreadProc proc, void* pArgs, uint32_t /*flags*/, KSHandle* phThread)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (proc == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    // The handle is made before the thread because create() needs it. *phThread is written only
    // after create() has succeeded, so the new thread may already be running before its creator's
    // variable is set and should not rely on it.
    const KSHandle handle = runtime().newHandle();
    if (const KSError error = runtime().threads().create(proc, pArgs, handle); error != KS_OK) {
        return error;
    }
    if (phThread != nullptr) {
        *phThread = handle;
    }
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelEndThread(KSHandle hThread)
try {
    if (const KSError error = runtime().injected(__func__); error != KS_OK) {
        return error;
    }
    // KS_INVALID_HANDLE stands for the calling thread and is accepted only on a thread that has a
    // handle in the registry.
    if (hThread == KS_INVALID_HANDLE) {
        // The calling thread ends when it returns from its function; the runtime joins it.
        return ThreadRegistry::currentHandle() != KS_INVALID_HANDLE ? KS_OK : KSERROR_INVALID_PARAMETER;
    }
    return runtime().threads().join(hThread);
} catch (...) {
    return failedCall();
}

KSError kernelSetThreadPriority(uint32_t priority)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // Valid priorities are 1 to 255. The value is kept for the calling thread alone and changes
    // nothing in how the system schedules it.
    if (priority < 1 || priority > 255) {
        return KSERROR_INVALID_PARAMETER;
    }
    t_priority = priority;
    return KS_OK;
} catch (...) {
    return failedCall();
}

// The name is ignored, so an event can be reached only through the handle returned here.
KSError KS_createEvent(KSHandle* phEvent, const char* /*name*/, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (phEvent == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    *phEvent = runtime().add(std::make_shared<Event>());
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelCloseEvent(KSHandle hEvent)
try {
    // __func__ is evaluated outside the lambda, where it still names this API function; inside, it
    // would name the lambda's call operator. The same holds for the three calls below.
    return runtime().closeWith<Event>(__func__, hEvent, [](Event& event) {
        event.close();
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}

KSError kernelSetEvent(KSHandle hEvent)
try {
    return runtime().callOn<Event>(__func__, hEvent, [](Event& event) {
        event.set();
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}

KSError kernelResetEvent(KSHandle hEvent)
try {
    return runtime().callOn<Event>(__func__, hEvent, [](Event& event) {
        event.reset();
        return KS_OK;
    });
} catch (...) {
    return failedCall();
}

KSError kernelWaitForEvent(KSHandle hEvent, uint32_t /*flags*/, uint32_t timeout)
try {
    // The result of the wait itself is the result of the call. The flags are ignored.
    return runtime().callOn<Event>(__func__, hEvent, [timeout](Event& event) { return event.wait(timeout); });
} catch (...) {
    return failedCall();
}

KSError KS_createPipe(KSHandle* phPipe, const char* /*name*/, uint32_t itemSize, uint32_t itemCount, KSHandle hEvent,
                      uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (phPipe == nullptr || itemSize == 0 || itemCount == 0) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<Event> event;
    // The event is optional, but a handle that is given and not found fails the call instead of
    // quietly creating a pipe without an event.
    if (hEvent != KS_INVALID_HANDLE) {
        event = runtime().find<Event>(hEvent);
        if (!event) {
            return KSERROR_INVALID_HANDLE;
        }
    }
    *phPipe = runtime().add(std::make_shared<Pipe>(itemSize, itemCount, std::move(event)));
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelDeletePipe(KSHandle hPipe)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // A read or put in progress on another thread holds its own reference from find(), so the pipe
    // lasts until that call is done.
    return runtime().remove<Pipe>(hPipe) ? KS_OK : KSERROR_INVALID_HANDLE;
} catch (...) {
    return failedCall();
}

KSError kernelReadPipe(KSHandle hPipe, void* pBuffer, uint32_t length, uint32_t* pLength, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    // pLength is required because it carries the only count the caller gets. The buffer may be
    // null when length is 0, as that merely asks how much is pending and reads nothing.
    if (pLength == nullptr || (length != 0 && pBuffer == nullptr)) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto pipe = runtime().find<Pipe>(hPipe);
    if (!pipe) {
        return KSERROR_INVALID_HANDLE;
    }
    *pLength = length == 0 ? pipe->pending() : pipe->read(pBuffer, length);
    return KS_OK;
} catch (...) {
    return failedCall();
}

KSError kernelPutPipe(KSHandle hPipe, const void* pBuffer, uint32_t length, uint32_t* pLength, uint32_t /*flags*/)
try {
    if (const KSError error = precheck(__func__); error != KS_OK) {
        return error;
    }
    if (length != 0 && pBuffer == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    const auto pipe = runtime().find<Pipe>(hPipe);
    if (!pipe) {
        return KSERROR_INVALID_HANDLE;
    }
    // The pipe may take less than offered. With a length of 10 and 6 taken, *pLength becomes 6 and
    // the call answers KSERROR_PIPE_FULL, yet those 6 have been accepted: a caller who tries again
    // must send only the rest. Without pLength the caller cannot tell how much that is.
    const uint32_t put = pipe->put(pBuffer, length);
    if (pLength != nullptr) {
        *pLength = put;
    }
    return put == length ? KS_OK : KSERROR_PIPE_FULL;
} catch (...) {
    return failedCall();
}
