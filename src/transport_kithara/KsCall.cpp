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

} // namespace

void printKsError(KSError error, const char* command, const char* message)
{
    if (error == KS_OK) {
        return;
    }
    // One text, colour changes included, so that a block is never split by another thread's.
    const char* text = nullptr;
    kernelGetErrorText(error, &text, 0);
    std::string block =
        consoleColourEscape(ConsoleColour::BrightRed) +
        fmt::format("ERROR ({:08X} = '{}') -\n  {}: {}\n", error, orEmpty(text), orEmpty(command), orEmpty(message)) +
        consoleColourEscape(getConsoleTextAttribute());
    const char* description = nullptr;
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
    const std::string message = prefix + "Error running command " + command;
    printKsError(error, command.c_str(), message.c_str());
    return false;
}

void checkKsCall(KSError error, const std::string& command, const std::string& prefix)
{
    if (!reportKsCall(error, command, prefix)) {
        throwOnError(toQviErr(error));
    }
}

bool endedOrAbsent(KSError error)
{
    return error == KS_OK || error == KSERROR_DEVICE_NOT_OPEN;
}

} // namespace QVI

namespace QVI {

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
    if (address == nullptr) {
        throw InvalidStateException("Shared memory was nullptr!");
    }
    return *static_cast<SharedData*>(address);
}

} // namespace QVI
