/*
 * Reads a camera set from a file, under a size limit, and hands its text to the parser.
 * camerasFromEnvironment picks the path from an environment variable and goes through
 * parseCameraSetFile to readCameraSetText, which opens the file, checks its kind and size on the
 * open descriptor, then reads it in blocks. Failures here leave as CameraSetError: Unreadable for
 * system errors and files that are not regular, Invalid for too many bytes.
 */
#include "camsim/CameraSetSource.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CamSim {

namespace {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // With a copy, two destructors would close the same number, and the second could hit a
    // descriptor opened since.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

[[noreturn]] void cannotRead(const std::filesystem::path& path, const std::string& reason)
{
    throw CameraSetError(CameraSetError::Kind::Unreadable,
                         fmt::format("camera set '{}': cannot be read ({})", path.string(), reason));
}

std::string systemReason(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

[[noreturn]] void tooLarge(const std::filesystem::path& path, const std::string& size)
{
    throw CameraSetError(CameraSetError::Kind::Invalid,
                         fmt::format("camera set '{}': {} bytes, more than the {} bytes (16 MiB) a camera set may "
                                     "have",
                                     path.string(), size, largestCameraSetBytes));
}

// Reads to the end of the file; the size fstat gave is only a hint, since the file may change.
std::string readToEnd(const FileDescriptor& file, const std::filesystem::path& path, std::size_t expected)
{
    std::string text;
    text.reserve(expected);
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        // A signal interrupted the read before any data came, so nothing is lost by trying again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            cannotRead(path, systemReason(errno));
        }
        if (got == 0) {
            return text;
        }
        // Checked before appending, so text never outgrows the limit even if the file grew after
        // fstat. A file of exactly the limit passes.
        if (text.size() + static_cast<std::size_t>(got) > largestCameraSetBytes) {
            tooLarge(path, fmt::format("over {}", largestCameraSetBytes));
        }
        text.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace

std::string readCameraSetText(const std::filesystem::path& path)
{
    // Without O_NONBLOCK the open of a FIFO would wait for a writer; for a regular file the
    // flag changes nothing.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        cannotRead(path, systemReason(errno));
    }
    // Asking the descriptor, not the path, means the checks apply to the very file that is read,
    // even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        cannotRead(path, systemReason(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        cannotRead(path, "not a regular file");
    }
    // Refused before readToEnd, which reserves this many bytes up front.
    if (static_cast<std::uintmax_t>(status.st_size) > largestCameraSetBytes) {
        tooLarge(path, std::to_string(status.st_size));
    }
    return readToEnd(file, path, static_cast<std::size_t>(status.st_size));
}

CameraSet parseCameraSetFile(const std::filesystem::path& path)
{
    return parseCameraSet(readCameraSetText(path), path.string());
}

std::vector<CameraConfig> camerasFromEnvironment()
{
    const char* path = std::getenv(cameraSetVariable);
    if (path == nullptr) {
        // An unset variable gives the default camera, unlike one set to nothing.
        return {defaultCamera()};
    }
    if (*path == '\0') {
        return {}; // set to nothing: no camera on the network
    }
    return parseCameraSetFile(path).cameras;
}

} // namespace CamSim
