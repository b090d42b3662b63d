#include "transport_kithara/KsCall.h"

#include "transport_kithara/Exceptions.h"

#include <conio.h>

#include <cstdint>
#include <cstdio>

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
    const uint16_t previous = getConsoleTextAttribute();
    setConsoleTextAttribute(ConsoleColour::BrightRed);
    const char* text = nullptr;
    kernelGetErrorText(error, &text, 0);
    std::printf("ERROR (%08X = '%s') -\n  %s: %s\n", error, orEmpty(text), orEmpty(command), orEmpty(message));
    std::fflush(stdout);
    setConsoleTextAttribute(previous);

    const char* description = nullptr;
    if (kernelGetErrorDescription(error, command, &description, 0) == KS_OK) {
        std::printf("%s\n", orEmpty(description));
    }
    std::fflush(stdout);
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
