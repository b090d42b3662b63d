/*
 * Turns runtime error codes into console output and exceptions. reportKsCall() prints a failure
 * and returns false, checkKsCall() prints and then throws, and throwIfRefused() throws without
 * printing. The two mapping functions at the end apply the first two of these policies to shared
 * memory.
 */
#include "KsCall.h"

#include "TransportConsole.h"
#include "transport_kithara/Exceptions.h"

#include <conio.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace QVI {

namespace {

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// How a failed call is named: "<prefix>Error running command <command>".
std::string callText(const std::string& command, const std::string& prefix)
{
    return prefix + "Error running command " + command;
}

} // namespace

void printKsError(KSError error, const char* command, const char* message)
{
    if (error == KS_OK) {
        return;
    }
    // One text, colour changes included, so that a block is never split by another thread's.
    const char* text = nullptr;
    // The text pointer may still be null afterwards; orEmpty() covers that, since neither the
    // formatter nor std::string accepts a null pointer.
    kernelGetErrorText(error, &text, 0);
    std::string block =
        consoleColourEscape(ConsoleColour::BrightRed) +
        fmt::format("ERROR ({:08X} = '{}') -\n  {}: {}\n", error, orEmpty(text), orEmpty(command), orEmpty(message)) +
        consoleColourEscape(getConsoleTextAttribute());
    const char* description = nullptr;
    // The longer description is optional and follows the colour reset, so it appears in the
    // console's current colour.
    if (kernelGetErrorDescription(error, command, &description, 0) == KS_OK) {
        block += std::string(orEmpty(description)) + "\n";
    }
    printLine(std::move(block));
}

bool reportKsCall(KSError error, const std::string& command, const std::string& prefix)
{
    if (error == KS_OK) {
        return true;
    }
    const std::string message = callText(command, prefix);
    printKsError(error, command.c_str(), message.c_str());
    return false;
}

// Printing comes before throwing, so the failure is visible on the console even when a caller
// catches the exception.
void checkKsCall(KSError error, const std::string& command, const std::string& prefix)
{
    if (!reportKsCall(error, command, prefix)) {
        raiseKsError(error, command, prefix);
    }
}

// Does not return: the last throw catches the case in which throwOnError() comes back.
void raiseKsError(KSError error, const std::string& command, const std::string& prefix)
{
    const qviErr code = toQviErr(error);
    // A prefix of punctuation alone (": ") says nothing once it follows the standard message.
    const bool bare = prefix.find_first_not_of(": ") == std::string::npos;
    // With the prefix ": " the printed line starts ": Error running command", while the exception
    // reads "<standard message> - Error running command". An empty prefix counts as bare too.
    const std::string message = makeErrorMessage(code) + " - " + callText(command, bare ? "" : prefix);
    throwOnError(code, message);
    throw GenericException(code, message); // only for a call that did not fail
}

void throwIfRefused(KSError error, const std::string& command)
{
    if (error != KS_OK) {
        raiseKsError(error, command);
    }
}

// For closing calls: a device that is not open has already reached the wanted state.
bool endedOrAbsent(KSError error)
{
    return error == KS_OK || error == KSERROR_DEVICE_NOT_OPEN;
}

} // namespace QVI

namespace QVI {

// A failure is printed and gives nullptr, so the caller must test the result.
SharedData* mapSharedData(KSHandle handle, const std::string& command, const std::string& prefix)
{
    void* address = nullptr;
    if (!reportKsCall(KS_getSharedMemEx(handle, &address, 0), command, prefix)) {
        return nullptr;
    }
    return static_cast<SharedData*>(address);
}

} // namespace QVI

namespace QVI {

SharedData& mapSharedDataOrThrow(KSHandle handle, const std::string& command, const std::string& prefix)
{
    void* address = nullptr;
    checkKsCall(KS_getSharedMemEx(handle, &address, 0), command, prefix);
    // A successful call may still leave the address null, and a reference must not be formed from
    // it.
    if (address == nullptr) {
        throw InvalidStateException("Shared memory was nullptr!");
    }
    return *static_cast<SharedData*>(address);
}

} // namespace QVI
