// Releases an SDK handle when the scope that opened it is left early.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "qvi.h"

namespace QV::PerformanceTest::QVIAPI {

// Watches the caller's handle variable. The normal path releases the handle itself and sets
// the variable to 0; on any other way out the guard releases what is still open, once.
class ScopedHandle {
public:
    ScopedHandle(uint64_t* handle, std::function<qviErr(uint64_t)> releaser)
        : handle(handle), releaser(std::move(releaser))
    {
    }
    ~ScopedHandle()
    {
        if (*handle != 0) {
            (void)releaser(*handle);
            *handle = 0;
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

private:
    uint64_t* handle;
    std::function<qviErr(uint64_t)> releaser;
};

} // namespace QV::PerformanceTest::QVIAPI
