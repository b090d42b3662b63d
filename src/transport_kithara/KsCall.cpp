#include "KsCall.h"

#include "ConsoleInput.h"
#include "Exceptions.h"

namespace QVI {

bool reportKsCall(KSError error, const std::string& command, const std::string& prefix)
{
    if (error == KS_OK) {
        return true;
    }
    const std::string message = prefix + "Error running command " + command;
    QV::PerformanceTest::printKsError(error, command.c_str(), message.c_str());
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
