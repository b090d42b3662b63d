// Reporting of failing runtime calls: every failure is printed with the call's text; fatal
// ones are then raised as the exception of their translated code.
#pragma once

#include <ks.h>

#include <string>

namespace QVI {

// Prints a failed runtime call in red: the code, its text, the command and the message, then
// the runtime's description of the error, if it gives one. Nothing for code 0.
void printKsError(KSError error, const char* command, const char* message);

// Prints a failing call ("<prefix>Error running command <command>"); true when it succeeded.
bool reportKsCall(KSError error, const std::string& command, const std::string& prefix = "");

// Prints a failing call as reportKsCall does and throws the exception of its code.
void checkKsCall(KSError error, const std::string& command, const std::string& prefix = "");

// Throws the exception of a refused call's code (not KS_OK), with a message that names the call:
// the code's standard message, " - ", and the call as reportKsCall prints it.
[[noreturn]] void raiseKsError(KSError error, const std::string& command, const std::string& prefix = "");

// Throws as raiseKsError when the call was refused, without printing anything.
void throwIfRefused(KSError error, const std::string& command);

// Whether a call that ends a kernel-side object left nothing behind: it ended the object, or
// there was none to end.
bool endedOrAbsent(KSError error);

} // namespace QVI

struct SharedData;

namespace QVI {

// Maps a SharedData block into this process; a failure is printed (with the call's text as
// command) and gives null.
SharedData* mapSharedData(KSHandle handle, const std::string& command, const std::string& prefix = "");

// Maps a SharedData block; a failure is printed and thrown.
SharedData& mapSharedDataOrThrow(KSHandle handle, const std::string& command, const std::string& prefix = "");

} // namespace QVI
