/*
 * Turns error codes into typed exceptions and kernel-side codes into qviErr values. toQviErr tries
 * a fixed table, then a computed mapping for a known set of codes, and otherwise gives
 * QVI_ERR_UNKNOWN. throwOnError returns on success, picks the exception type by the code's
 * position in a table, and throws GenericException for codes outside that table. The tables are
 * constant, so the lookups share no changing state.
 */
#include "transport_kithara/Exceptions.h"

#include <array>
#include <cstdio>

namespace QVI {

GenericException::GenericException(qviErr code_, const std::string& message_) noexcept : message(message_), code(code_)
{
}

const char* GenericException::what() const noexcept
{
    return message.c_str();
}

std::string makeErrorMessage(int32_t code)
{
    // snprintf cuts the text to the array and terminates it, so it can be appended as a C string.
    std::array<char, 512> description{};
    std::snprintf(description.data(), description.size(), "ErrCode: %d", code);
    return "Code: [" + std::to_string(code) + "] - Error description: " + description.data();
}

namespace {

// Wrapping the throw in a function gives every exception type an address of the same signature,
// which the table below can store.
template <typename Kind>
[[noreturn]] void raise(const std::string& message)
{
    throw Kind(message);
}

using Raiser = void (*)(const std::string&);

// Indexed by -100 - code.
constexpr std::array<Raiser, 24> kindRaisers{
    &raise<NotInitializedException>,
    &raise<InvalidStateException>,
    &raise<NotOpenedException>,
    &raise<NoImageDataAvailableException>,
    &raise<NotFoundException>,
    &raise<InvalidParameterException>,
    &raise<NotAvailableException>,
    &raise<FunctionNotAvailableException>,
    &raise<TimeoutException>,
    &raise<AbortedException>,
    &raise<FileOperationFailureException>,
    &raise<FileOperationFatalErrorException>,
    &raise<NoAccessException>,
    &raise<WrongBufferSizeException>,
    &raise<InvalidBufferException>,
    &raise<ResourceInUseException>,
    &raise<NotImplementedException>,
    &raise<InvalidHandleException>,
    &raise<IOErrorException>,
    &raise<ParsingErrorException>,
    &raise<InvalidValueException>,
    &raise<ResourceExhaustedException>,
    &raise<OutOfMemoryException>,
    &raise<BusyException>,
};

struct Mapping {
    uint32_t ksError;
    qviErr code;
};

// Matched on the whole 32-bit value. A code belongs either here or in the derived set, not in
// both, so the order of the two lookups does not change a result.
constexpr auto fixedMappings = std::to_array<Mapping>({
    {0x00000000u, QVI_ERR_SUCCESS},
    {0x100B0000u, QVI_ERR_NOT_INITIALIZED},
    {0x100D0000u, QVI_ERR_NOT_OPENED},
    {0x10170000u, QVI_ERR_NOT_OPENED},
    {0x10040000u, QVI_ERR_NOT_FOUND},
    {0x10050000u, QVI_ERR_NOT_FOUND},
    {0x10100000u, QVI_ERR_NOT_FOUND},
    {0x101E0000u, QVI_ERR_NOT_FOUND},
    {0x101F0000u, QVI_ERR_NOT_FOUND},
    {0x104C0000u, QVI_ERR_NOT_FOUND},
    {0x10060000u, QVI_ERR_INVALID_PARAMETER},
    {0x10110000u, QVI_ERR_INVALID_PARAMETER},
    {0x10280000u, QVI_ERR_INVALID_PARAMETER},
    {0x10460000u, QVI_ERR_INVALID_PARAMETER},
    {0x10480000u, QVI_ERR_INVALID_PARAMETER},
    {0x104B0000u, QVI_ERR_INVALID_PARAMETER},
    {0x100A0000u, QVI_ERR_NOT_AVAILABLE},
    {0x10230000u, QVI_ERR_TIMEOUT},
    {0x10220000u, QVI_ERR_ABORTED},
    {0x10160000u, QVI_ERR_NO_ACCESS},
    {0x10180000u, QVI_ERR_NO_ACCESS},
    {0x10190000u, QVI_ERR_RESOURCE_IN_USE},
    {0x101B0000u, QVI_ERR_RESOURCE_IN_USE},
    {0x10490000u, QVI_ERR_RESOURCE_IN_USE},
    {0x10120000u, QVI_ERR_IO_ERROR},
    {0x102A0000u, QVI_ERR_IO_ERROR},
    {0x10430000u, QVI_ERR_IO_ERROR},
    {0x104A0000u, QVI_ERR_IO_ERROR},
    {0x3F040000u, QVI_ERR_RESOURCE_EXHAUSTED},
    {0x100C0000u, QVI_ERR_OUT_OF_MEMORY},
    {0x101A0000u, QVI_ERR_OUT_OF_MEMORY},
    {0x10370000u, QVI_ERR_BUSY},
    {0x10390000u, QVI_ERR_BUSY},
    {0x103A0000u, QVI_ERR_BUSY},
});

// Runtime codes whose qviErr is derived from the code's bits 16 to 23 (single codes; the ranges
// are in isDerived).
constexpr auto derivedSingles = std::to_array<uint32_t>({
    0x10070000u, 0x10080000u, 0x100E0000u, 0x100F0000u, 0x10130000u, 0x10140000u, 0x10150000u, 0x101C0000u,
    0x101D0000u, 0x10200000u, 0x10210000u, 0x10240000u, 0x10250000u, 0x10260000u, 0x10270000u, 0x10290000u,
    0x10380000u, 0x10440000u, 0x10450000u, 0x10470000u, 0x3F000000u, 0x3F010000u, 0x3F020000u, 0x3F030000u,
});

bool inRange(uint32_t code, uint32_t first, uint32_t last)
{
    return code >= first && code <= last;
}

bool isDerived(uint32_t code)
{
    // The ranges below would also take in values between the steps, such as 0x103C0001; only codes
    // with zero low 16 bits are derived.
    if ((code & 0xFFFFu) != 0u) {
        return false;
    }
    for (uint32_t single : derivedSingles) {
        if (single == code) {
            return true;
        }
    }
    // Both ends of a range belong to it. 0x3F0F0000 is cut out and is not in the fixed table
    // either, so it becomes QVI_ERR_UNKNOWN.
    return inRange(code, 0x103C0000u, 0x10420000u) || inRange(code, 0x104D0000u, 0x10550000u) ||
           (inRange(code, 0x3F050000u, 0x3F130000u) && code != 0x3F0F0000u);
}

qviErr derivedCode(uint32_t code)
{
    // Negates bits 16 to 23 in unsigned arithmetic, which wraps without overflow: 0x10070000 gives
    // 0xFFF90000, that is -458752. The OR matters when those bits are zero: 0x3F000000 would give
    // 0, but becomes 0xF1000000 and so stays negative.
    const uint32_t bits = (0u - (code & 0x00FF0000u)) | 0xF1000000u;
    return static_cast<qviErr>(static_cast<int32_t>(bits));
}

} // namespace

void throwOnError(qviErr code)
{
    if (code != QVI_ERR_SUCCESS) {
        // The default message is built for failures only, so a success costs no string.
        throwOnError(code, makeErrorMessage(code));
    }
}

void throwOnError(qviErr code, const std::string& message)
{
    if (code == QVI_ERR_SUCCESS) {
        return;
    }
    // The codes are negative and count downwards, so NOT_INITIALIZED is the upper bound and BUSY
    // the lower. These bounds must keep matching the table's size and order: -105 gives index 5,
    // InvalidParameterException. The called function throws, so control does not reach the generic
    // throw below.
    if (code <= QVI_ERR_NOT_INITIALIZED && code >= QVI_ERR_BUSY) {
        kindRaisers[static_cast<std::size_t>(QVI_ERR_NOT_INITIALIZED - code)](message);
    }
    throw GenericException(code, message);
}

qviErr toQviErr(uint32_t ksError) noexcept
{
    for (const Mapping& mapping : fixedMappings) {
        if (mapping.ksError == ksError) {
            return mapping.code;
        }
    }
    if (isDerived(ksError)) {
        return derivedCode(ksError);
    }
    // Reached, for example, by 0x10070001, whose low bits rule out derivation.
    return QVI_ERR_UNKNOWN;
}

} // namespace QVI
