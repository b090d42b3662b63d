#include "TransportConsole.h"

#include "HandlerThread.h"
#include "console/ConsoleWriter.h"

#include <cstdlib>
#include <utility>

namespace QVI {

namespace {

// Never destroyed: handler threads released at exit may still hand a line over after the
// program's statics are gone. Drained once the program's own exit work has run.
QV::Console::ConsoleWriter& writer()
{
    static QV::Console::ConsoleWriter* const instance = [] {
        auto* made = new QV::Console::ConsoleWriter();
        std::atexit([] { drainConsole(); });
        return made;
    }();
    return *instance;
}

} // namespace

// A control call of the owner's thread keeps its lines in order with what its caller prints
// next, as a direct write would; a handler's thread never waits for the console.
void printLine(std::string text)
{
    writer().print(std::move(text));
    if (!HandlerThread::onHandlerThread()) {
        writer().drain();
    }
}

void drainConsole()
{
    writer().drain();
}

} // namespace QVI
