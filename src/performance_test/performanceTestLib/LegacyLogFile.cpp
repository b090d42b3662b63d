/*
 * Puts an output stream over a POSIX file descriptor. Text gathers in a fixed buffer and is
 * written when that is full, on a flush, on close and before a move. The buffer tracks how much
 * was written and where the last flushed text ended, so that after a failed write a regular file
 * can be cut back to that end. create and adopt hand a descriptor in; close, discard and a move
 * take it out again.
 */
#include "performanceTestLib/LegacyLogFile.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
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

void LegacyLogBuffer::adopt(int descriptor, std::string createdAt)
{
    m_descriptor = descriptor;
    m_createdAt = std::move(createdAt);
    struct stat status {};
    m_regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    // An adopted descriptor may already stand behind earlier content. Counting from its offset
    // keeps a later cut from removing that content.
    const off_t at = m_regular ? ::lseek(descriptor, 0, SEEK_CUR) : 0;
    m_written = at > 0 ? at : 0;
    m_whole = m_written;
    m_error.clear();
    setp(m_data.data(), m_data.data() + m_data.size());
}

bool LegacyLogBuffer::writeBuffered()
{
    const char* from = pbase();
    const char* const to = pptr();
    bool written = true;
    while (from < to) {
        const ssize_t count = ::write(m_descriptor, from, static_cast<std::size_t>(to - from));
        // A signal came before any byte was written, so the same write is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A write that makes no progress would answer the same for ever.
            fail(count < 0 ? errno : EIO);
            written = false;
            break;
        }
        // write may take fewer bytes than it was offered; the loop goes on with the rest.
        from += count;
        m_written += count;
    }
    // What could not be written is dropped: the stream fails and reports it once.
    setp(m_data.data(), m_data.data() + m_data.size());
    return written;
}

void LegacyLogBuffer::fail(int error)
{
    m_error = {error, std::generic_category()};
    // A part of a line would be read as a line with other numbers.
    if (m_regular && m_written > m_whole && ::ftruncate(m_descriptor, m_whole) == 0 &&
        ::lseek(m_descriptor, m_whole, SEEK_SET) == m_whole) {
        // Cutting the file does not move its offset, so the seek back is needed too: without it
        // the next write would leave a gap of zero bytes. With 500 whole and 520 written bytes,
        // both counts are 500 afterwards.
        m_written = m_whole;
    }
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
    // The caller may pass eof to have the buffer emptied only. Returning eof would mean failure,
    // so not_eof turns it into another value.
    return traits_type::not_eof(c);
}

int LegacyLogBuffer::sync()
{
    if (!isOpen() || !writeBuffered()) {
        return -1;
    }
    // Moves on only after a flush, not when overflow empties a full buffer, so a long row that was
    // partly written can still be taken back whole.
    m_whole = m_written;
    return 0;
}

bool LegacyLogBuffer::close()
{
    if (!isOpen()) {
        return true;
    }
    // Writing, syncing and closing are all tried even after one has failed; the first error is the
    // one kept.
    bool closed = writeBuffered();
    int error = closed ? 0 : m_error.value();
    // EINVAL: a special file (a device, a pipe) that has nothing to sync.
    if (::fsync(m_descriptor) != 0 && errno != EINVAL && closed) {
        closed = false;
        error = errno;
    }
    if (::close(m_descriptor) != 0 && closed) {
        closed = false;
        error = errno;
    }
    // Given up even when ::close failed: its number may soon belong to another file, which a
    // second close would hit.
    m_descriptor = -1;
    if (!closed) {
        m_error = {error, std::generic_category()};
    }
    errno = error;
    return closed;
}

void LegacyLogBuffer::discard()
{
    if (!isOpen()) {
        return;
    }
    // The comparison runs while the descriptor is still open, which keeps the file's inode number
    // from being reused. lstat looks at the name itself and does not follow a link.
    struct stat file {};
    struct stat atName {};
    // Only this file is removed, never one put at its name meanwhile.
    if (!m_createdAt.empty() && ::fstat(m_descriptor, &file) == 0 && ::lstat(m_createdAt.c_str(), &atName) == 0 &&
        file.st_dev == atName.st_dev && file.st_ino == atName.st_ino) {
        (void)::unlink(m_createdAt.c_str());
    }
    ::close(m_descriptor);
    m_descriptor = -1;
    // Text still buffered is dropped, not written.
    setp(m_data.data(), m_data.data() + m_data.size());
}

bool LegacyLogBuffer::moveTo(LegacyLogBuffer& other)
{
    // The characters themselves are not moved, so they must reach the file first. The target must
    // hold no open descriptor, as its own is overwritten.
    const bool written = !isOpen() || writeBuffered();
    other.m_descriptor = std::exchange(m_descriptor, -1);
    other.m_createdAt = std::move(m_createdAt);
    other.m_regular = m_regular;
    other.m_written = m_written;
    other.m_whole = m_whole;
    other.m_error = m_error;
    other.setp(other.m_data.data(), other.m_data.data() + other.m_data.size());
    return written;
}

LegacyLogFile::LegacyLogFile() : std::ostream(nullptr)
{
    // The buffer member does not exist yet while the base is constructed, so it is attached here;
    // this also clears the error state of a stream without a buffer.
    rdbuf(&m_buffer);
}

LegacyLogFile::~LegacyLogFile()
{
    close();
}

LegacyLogFile::LegacyLogFile(LegacyLogFile&& other) noexcept : std::ostream(std::move(other))
{
    // Moving the base does not bring a buffer along. Attaching one resets the state, so the state
    // is copied after it.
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
    // O_EXCL makes check and creation one step; a taken name fails with EEXIST, on which
    // createExclusively tries the next one.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return {errno, std::generic_category()};
    }
    close();
    m_buffer.adopt(descriptor, path);
    // An error state left from earlier use would make the stream swallow everything written to the
    // new file.
    clear();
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

void LegacyLogFile::discard()
{
    m_buffer.discard();
}

} // namespace QV::PerformanceTest
