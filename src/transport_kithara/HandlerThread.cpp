/*
 * Keeps one pointer per thread, so serve() affects only the thread that calls it and needs no
 * lock.
 */
#include "HandlerThread.h"

namespace QVI::HandlerThread {

namespace {
thread_local const void* t_servedState = nullptr;
} // namespace

const void* served()
{
    return t_servedState;
}

void serve(const void* state)
{
    t_servedState = state;
}

} // namespace QVI::HandlerThread
