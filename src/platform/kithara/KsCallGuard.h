// What a KS call answers when the runtime itself fails inside it: no exception leaves a call.
#pragma once

#include <ks.h>

#include <new>
#include <stdexcept>
#include <system_error>

namespace KsSim {

// The status of the exception being handled: what the runtime could not allocate (memory, a
// thread, a lock) is KSERROR_OUT_OF_MEMORY, anything else KSERROR_NOT_AVAILABLE. Called in a
// catch handler.
inline KSError failedCall() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return KSERROR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return KSERROR_OUT_OF_MEMORY;
    } catch (const std::system_error&) {
        return KSERROR_OUT_OF_MEMORY;
    } catch (...) {
        return KSERROR_NOT_AVAILABLE;
    }
}

} // namespace KsSim
