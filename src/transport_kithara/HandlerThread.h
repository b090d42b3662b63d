// Which handler's state the calling thread serves. Kept apart from the handler, so that the
// transport's console can ask whether it may wait without reaching back up to the handler.
#pragma once

namespace QVI::HandlerThread {

// The state the calling thread serves; nullptr on a thread that is no handler's.
const void* served();
// Set by a handler's thread for the time of its loop, nullptr when it leaves it.
void serve(const void* state);

// Whether the calling thread is the thread of any handler: a listener runs on it.
inline bool onHandlerThread()
{
    return served() != nullptr;
}

} // namespace QVI::HandlerThread
