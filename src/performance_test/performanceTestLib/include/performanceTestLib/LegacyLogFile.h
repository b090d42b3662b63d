// The legacy log's file: an output stream written through the descriptor that created the file,
// so a link or another file put at the log's name meanwhile is never written. Every flush of the
// stream ends a line; a write that fails takes back what it wrote since the last flush, so the
// file never ends in a cut line. Closing it puts what was written on the disk.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace QV::PerformanceTest {

// The stream's buffer over a descriptor it owns.
class LegacyLogBuffer : public std::streambuf {
public:
    LegacyLogBuffer();
    ~LegacyLogBuffer() override;
    LegacyLogBuffer(const LegacyLogBuffer&) = delete;
    LegacyLogBuffer& operator=(const LegacyLogBuffer&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // Writes to descriptor from now on; createdAt names the file it created ("" for a descriptor
    // opened elsewhere).
    void adopt(int descriptor, std::string createdAt = {});
    // Writes what is buffered, syncs (fsync) and closes; false when any of these fails, with
    // errno and error() saying why. The descriptor is closed either way.
    bool close();
    // Closes without writing what is buffered and removes the file from the name it was created
    // at, while that name still leads to it.
    void discard();
    // Writes what is buffered and hands the descriptor over to other.
    bool moveTo(LegacyLogBuffer& other);
    // Why the latest write, sync or close that failed did so; empty while none failed. Kept
    // here, as errno is changed by whatever runs between the failure and its report.
    std::error_code error() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool writeBuffered();
    // Notes why writing failed and cuts the file back to its last whole line.
    void fail(int error);

    int m_descriptor = -1;
    std::string m_createdAt;
    // Regular files only are cut back; a device or a pipe cannot be.
    bool m_regular = false;
    // The file's size, and its size at the end of the last flush: its whole lines.
    off_t m_written = 0;
    off_t m_whole = 0;
    std::error_code m_error;
    std::array<char, 4096> m_data{};
};

class LegacyLogFile : public std::ostream {
public:
    LegacyLogFile();
    ~LegacyLogFile() override;
    // The log moves with its open file, what was written into it included.
    LegacyLogFile(LegacyLogFile&& other) noexcept;
    // Closes the log this one had open first.
    LegacyLogFile& operator=(LegacyLogFile&& other) noexcept;
    LegacyLogFile(const LegacyLogFile&) = delete;
    LegacyLogFile& operator=(const LegacyLogFile&) = delete;

    // Creates the file at path exclusively, never through a link at the name, and writes to it
    // from now on. std::errc::file_exists when the name is taken; the reason when the file
    // cannot be created or a log is open already.
    std::error_code create(const std::string& path);
    // Writes to a descriptor opened elsewhere, which the log owns from now on.
    void adopt(int descriptor);
    bool is_open() const { return m_buffer.isOpen(); }
    // Writes what is buffered, syncs it to the disk and closes the file; sets failbit when any of
    // these fails, error() saying why.
    void close();
    // Closes the file and removes it, while the name it was created at still leads to it: a log
    // that never got its head.
    void discard();
    // Why the latest write, sync or close of the file failed; empty while none failed.
    std::error_code error() const { return m_buffer.error(); }

private:
    LegacyLogBuffer m_buffer;
};

} // namespace QV::PerformanceTest
