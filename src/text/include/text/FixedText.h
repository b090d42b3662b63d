// Texts in fixed char fields of records: the bounded copy into a field and the reading of one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace QV {

// Copies text into a field of capacity bytes: cut to capacity - 1 characters, then a NUL, and
// the rest of the field zeroed, so a record holds no stale bytes. A field of 0 bytes stays as
// it is.
inline void copyText(char* field, std::size_t capacity, std::string_view text)
{
    if (capacity == 0) {
        return;
    }
    const std::size_t length = std::min(text.size(), capacity - 1);
    text.copy(field, length);
    std::memset(field + length, 0, capacity - length);
}

template <std::size_t N>
void copyText(char (&field)[N], std::string_view text)
{
    copyText(field, N, text);
}

// The text of a field of capacity bytes: up to its first NUL, never past its end.
inline std::string fieldText(const char* field, std::size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

} // namespace QV
