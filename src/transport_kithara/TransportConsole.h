// Where the transport's lines go: one console writer of the transport's own, so that no thread
// of the transport, a handler thread inside a delivery least of all, waits for a console that
// nobody reads. Everything handed over is written at the latest when the process exits.
#pragma once

#include <string>

namespace QVI {

// Hands text over for standard output. Only on a thread other than a handler's does it wait
// until the text is written.
void printLine(std::string text);

// Waits until everything handed over so far has been written. Not from a handler thread.
void drainConsole();

} // namespace QVI
