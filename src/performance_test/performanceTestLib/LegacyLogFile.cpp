#include "performanceTestLib/LegacyLogFile.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace QV::PerformanceTest {

LegacyLogBuffer::LegacyLogBuffer()
{
    setp(m_data.data(), m_data.data() + m_data.size());
}

LegacyLogBuffer::~LegacyLogBuffer()
{
    (void)close();
}

void LegacyLogBuffer::adopt(int descriptor)
{
    m_descriptor = descriptor;
    setp(m_data.data(), m_data.data() + m_data.size());
}

bool LegacyLogBuffer::writeBuffered()
{
    const char* from = pbase();
    const char* const to = pptr();
    bool written = true;
    while (from < to) {
        const ssize_t count = ::write(m_descriptor, from, static_cast<std::size_t>(to - from));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            written = false;
            break;
        }
        from += count;
    }
    // What could not be written is dropped: the stream fails and reports it once.
    setp(m_data.data(), m_data.data() + m_data.size());
    return written;
}

LegacyLogBuffer::int_type LegacyLogBuffer::overflow(int_type c)
{
    if (!isOpen() || !writeBuffered()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int LegacyLogBuffer::sync()
{
    return isOpen() && writeBuffered() ? 0 : -1;
}

bool LegacyLogBuffer::close()
{
    if (!isOpen()) {
        return true;
    }
    bool closed = writeBuffered();
    int error = closed ? 0 : errno;
    // EINVAL: a special file (a device, a pipe) that has nothing to sync.
    if (::fsync(m_descriptor) != 0 && errno != EINVAL && closed) {
        closed = false;
        error = errno;
    }
    if (::close(m_descriptor) != 0 && closed) {
        closed = false;
        error = errno;
    }
    m_descriptor = -1;
    errno = error;
    return closed;
}

bool LegacyLogBuffer::moveTo(LegacyLogBuffer& other)
{
    const bool written = !isOpen() || writeBuffered();
    other.adopt(std::exchange(m_descriptor, -1));
    return written;
}

LegacyLogFile::LegacyLogFile() : std::ostream(nullptr)
{
    rdbuf(&m_buffer);
}

LegacyLogFile::~LegacyLogFile()
{
    close();
}

LegacyLogFile::LegacyLogFile(LegacyLogFile&& other) noexcept : std::ostream(std::move(other))
{
    rdbuf(&m_buffer);
    clear(other.rdstate());
    if (!other.m_buffer.moveTo(m_buffer)) {
        setstate(std::ios::badbit);
    }
    other.clear();
}

LegacyLogFile& LegacyLogFile::operator=(LegacyLogFile&& other) noexcept
{
    if (this != &other) {
        close();
        clear(other.rdstate());
        if (!other.m_buffer.moveTo(m_buffer)) {
            setstate(std::ios::badbit);
        }
        other.clear();
    }
    return *this;
}

std::error_code LegacyLogFile::create(const std::string& path)
{
    if (is_open()) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    }
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return {errno, std::generic_category()};
    }
    adopt(descriptor);
    return {};
}

void LegacyLogFile::adopt(int descriptor)
{
    close();
    m_buffer.adopt(descriptor);
    clear();
}

void LegacyLogFile::close()
{
    if (!m_buffer.close()) {
        setstate(std::ios::failbit);
    }
}

} // namespace QV::PerformanceTest
