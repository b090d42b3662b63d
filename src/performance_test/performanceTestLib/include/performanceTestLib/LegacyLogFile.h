// The legacy log's file: an output stream written through the descriptor that created the file,
// so a link or another file put at the log's name meanwhile is never written. Closing it puts
// what was written on the disk.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

namespace QV::PerformanceTest {

// The stream's buffer over a descriptor it owns.
class LegacyLogBuffer : public std::streambuf {
public:
    LegacyLogBuffer();
    ~LegacyLogBuffer() override;
    LegacyLogBuffer(const LegacyLogBuffer&) = delete;
    LegacyLogBuffer& operator=(const LegacyLogBuffer&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    void adopt(int descriptor);
    // Writes what is buffered, syncs (fsync) and closes; false when any of these fails, with
    // errno saying why. The descriptor is closed either way.
    bool close();
    // Writes what is buffered and hands the descriptor over to other.
    bool moveTo(LegacyLogBuffer& other);

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool writeBuffered();

    int m_descriptor = -1;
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
    // these fails, errno saying why.
    void close();

private:
    LegacyLogBuffer m_buffer;
};

} // namespace QV::PerformanceTest
