// Texts and descriptions of the runtime's error codes.
#include "KsCallGuard.h"
#include "Runtime.h"

#include <string>

namespace {

// Both pointers refer to string literals, which last as long as the program, so they can be given
// to callers without a copy.
struct ErrorText {
    KSError code;
    const char* text;
    const char* description;
};

// The order of the rows does not matter, since find() compares them one by one. A code without a
// row makes kernelGetErrorText return KSERROR_NOT_FOUND, so a new code needs a row here.
constexpr ErrorText errorTexts[] = {
    {KS_OK, "No error", "The call succeeded."},
    {KSERROR_NOT_FOUND, "Object not found", "No object of the given name exists."},
    {KSERROR_FUNCTION_NOT_FOUND, "Function not found", "The kernel-side library has no function of that name."},
    {KSERROR_INVALID_PARAMETER, "Invalid parameter", "A pointer is null, or a size or value is not accepted."},
    {KSERROR_NOT_AVAILABLE, "Not available", "The object cannot do this in its present state."},
    {KSERROR_DRIVER_NOT_OPEN, "Driver not open", "Open the driver with KS_openDriver first."},
    {KSERROR_OUT_OF_MEMORY, "Out of memory", "The runtime could not allocate the object."},
    {KSERROR_DEVICE_NOT_OPEN, "Device not open", "The adapter or camera is not open."},
    {KSERROR_FEATURE_NOT_FOUND, "Feature not found", "The camera has no feature of that name."},
    {KSERROR_BAD_VALUE, "Bad value", "The value is outside the feature's range or not one of its entries."},
    {KSERROR_IO_FAILURE, "I/O failure", "A file or device could not be read."},
    {KSERROR_ACCESS_DENIED, "Access denied", "The feature cannot be accessed that way now."},
    {KSERROR_DEVICE_IN_USE, "Device in use", "The device is already open."},
    {KSERROR_NO_MORE_ITEMS, "No more items", "The index is past the end of the list."},
    {KSERROR_ABORTED, "Aborted", "The object was closed while the call waited."},
    {KSERROR_TIMEOUT, "Timeout", "The time-out passed before the event fired."},
    {KSERROR_INVALID_HANDLE, "Invalid handle", "No object of this kind has the given handle."},
    {KSERROR_BUSY, "Busy", "The acquisition is already running."},
    {KSERROR_BUFFER_TOO_SMALL, "Buffer too small", "The data does not fit into the buffer given."},
    {KSERROR_WRONG_TYPE, "Wrong type", "The data size does not fit the feature's type."},
    {KSERROR_PIPE_FULL, "Pipe full", "Not all elements fitted into the pipe."},
    {KSERROR_INCOMPLETE_FRAME, "Incomplete frame", "A frame arrived with packets in error."},
    {KSERROR_CAMERA_ENTRY_NOT_AVAILABLE, "Entry not available", "The enumeration entry cannot be selected now."},
    {KSERROR_CAMERA_ENTRY_NOT_IMPLEMENTED, "Entry not implemented", "The camera does not implement the entry."},
};

// Returns null for a code that is not in the table, which both callers test before they use the
// entry.
const ErrorText* find(KSError code)
{
    for (const auto& entry : errorTexts) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// Owns the text behind the pointer that kernelGetErrorDescription returns, because the local
// detail string is gone by then. With one string per thread, a call on another thread cannot
// change the text while it is read.
thread_local std::string t_description;

} // namespace

// Makes no precheck, so the text is also available for an error that precheck itself returned. For
// an unknown code, *pText is set to null as well, so the caller does not keep an old pointer.
KSError kernelGetErrorText(KSError code, const char** pText, uint32_t /*flags*/)
try {
    if (pText == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    const ErrorText* entry = find(code);
    *pText = entry != nullptr ? entry->text : nullptr;
    return entry != nullptr ? KS_OK : KSERROR_NOT_FOUND;
} catch (...) {
    return KsSim::failedCall();
}

// The description lives until the calling thread's next call.
KSError kernelGetErrorDescription(KSError code, const char* /*command*/, const char** pText, uint32_t /*flags*/)
try {
    if (pText == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    std::string detail;
    // A recorded detail goes before the table: it can name the object concerned, as KS_openCamera
    // does with the camera's id, where the table has only a general sentence.
    if (KsSim::errorDetail(code, detail)) {
        t_description = detail;
    } else if (const ErrorText* entry = find(code)) {
        t_description = entry->description;
    } else {
        *pText = nullptr;
        return KSERROR_NOT_FOUND;
    }
    *pText = t_description.c_str();
    return KS_OK;
} catch (...) {
    return KsSim::failedCall();
}
