/*
 * Saves one image as a bitmap file, replacing the target only once the whole file has been written
 * and closed. saveImageAsBmp opens a temporary file next to the target, has writeBitmap send
 * headers, palette and rows through it, closes it and renames it. Row and palette sizes come from
 * layoutOf alone, so the headers, the rows and bmpSourceBytes agree on them. errno carries the
 * cause of a failed system call to the caller, so clean-up steps save and restore it.
 */
#include "BmpWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace QV::PerformanceTest {

namespace {

struct FileCloser {
    // The result of fclose is lost here, so this serves early exits only; saveImageAsBmp releases
    // the file and closes it itself to learn of a failed flush.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Stores the low 16 bits, low byte first whatever the host's byte order, as bitmap headers
// require; at needs no alignment.
void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

struct BmpLayout {
    uint32_t bitsWritten = 0;
    std::size_t rowBytes = 0;
    std::size_t storedRow = 0;
    uint32_t paletteBytes = 0;
    std::size_t sourceRowBytes = 0;
};

BmpLayout layoutOf(int32_t width, uint8_t bitsPerPixel)
{
    BmpLayout layout;
    layout.bitsWritten = bitsPerPixel == 16 ? 8 : bitsPerPixel;
    const std::size_t pixels = width > 0 ? static_cast<std::size_t>(width) : 0;
    layout.rowBytes = pixels * (layout.bitsWritten / 8);
    // Rounds up to a multiple of 4: five pixels of 24 bits give 15 bytes, stored as 16.
    layout.storedRow = (layout.rowBytes + 3) / 4 * 4;
    layout.paletteBytes = layout.bitsWritten == 8 ? 1024 : 0;
    // Source rows carry no padding. Five 16-bit pixels take 10 source bytes, become 5 written
    // bytes and are stored as 8.
    layout.sourceRowBytes = bitsPerPixel == 16 ? pixels * 2 : layout.rowBytes;
    return layout;
}

std::array<uint8_t, 54> headers(const BmpLayout& layout, int32_t width, uint32_t height, uint8_t bitsPerPixel)
{
    std::array<uint8_t, 54> h{};
    const auto imageSize = static_cast<uint32_t>(layout.storedRow * height);
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], 54 + layout.paletteBytes + imageSize);
    put32(&h[10], 54 + layout.paletteBytes);
    uint8_t* info = &h[14];
    put32(info + 0, 40);
    put32(info + 4, static_cast<uint32_t>(width));
    put32(info + 8, height);
    put16(info + 12, 1);
    put16(info + 14, layout.bitsWritten);
    put32(info + 20, imageSize);
    // Tests the source depth, so a reduced 16-bit image gets 0, which in a bitmap header means the
    // full 256 colours of an 8-bit palette.
    const uint32_t colours = bitsPerPixel == 8 ? 256 : 0;
    put32(info + 32, colours);
    put32(info + 36, colours);
    return h;
}

bool writeAll(std::FILE* file, const uint8_t* data, std::size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// A file of its own beside path, to be renamed over it once complete: no reader and no other
// run ever sees a half-written bitmap under the name. Created exclusively, so it is never a
// file someone else put there.
struct TemporaryFile {
    std::string path;
    File file;
};

TemporaryFile createBeside(const std::string& path)
{
    // Shared by all threads of the process, so two simultaneous saves to one path get different
    // names; the process id separates processes.
    static std::atomic<unsigned> counter{0};
    for (;;) {
        std::string temporary = fmt::format("{}.{}.{}.tmp", path, getpid(), counter++);
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            File file(fdopen(fd, "w+b"));
            if (!file) {
                // close and unlink may overwrite errno, and the caller needs the one from fdopen.
                const int error = errno;
                ::close(fd);
                ::unlink(temporary.c_str());
                errno = error;
                return {};
            }
            return {std::move(temporary), std::move(file)};
        }
        // A name already taken leads to another try with the next counter value; other errors end
        // the search.
        if (errno != EEXIST) {
            return {};
        }
    }
}

// Headers, palette and rows; false when a write fails.
bool writeBitmap(std::FILE* file, int32_t width, uint32_t height, uint8_t bitsPerPixel, const uint8_t* pixels)
{
    const BmpLayout layout = layoutOf(width, bitsPerPixel);
    const auto head = headers(layout, width, height, bitsPerPixel);
    if (!writeAll(file, head.data(), head.size())) {
        return false;
    }
    if (layout.paletteBytes != 0) {
        std::array<uint8_t, 1024> palette{};
        for (uint32_t i = 0; i < 256; ++i) {
            // The fourth byte of each entry is reserved and stays 0.
            palette[i * 4 + 0] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<uint8_t>(i);
        }
        if (!writeAll(file, palette.data(), palette.size())) {
            return false;
        }
    }
    // Missing pixels are accepted only when there is no byte to read.
    if (layout.rowBytes != 0 && height != 0 && pixels == nullptr) {
        return false;
    }
    // Only the first rowBytes are overwritten per row, so the padding stays zero.
    std::vector<uint8_t> row(layout.storedRow, 0);
    // Height 3 visits rows 2, 1, 0; height 0 visits none, and the unsigned y is never used after
    // wrapping.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* source = pixels + static_cast<std::size_t>(y) * layout.sourceRowBytes;
        if (bitsPerPixel == 16) {
            for (std::size_t x = 0; x < layout.rowBytes; ++x) {
                row[x] = source[x * 2 + 1]; // high byte of the little-endian sample
            }
        } else {
            std::copy(source, source + layout.rowBytes, row.begin());
        }
        if (!writeAll(file, row.data(), row.size())) {
            return false;
        }
    }
    return true;
}

// Removes the temporary file, keeping the error number of the failure that led here.
void discard(const std::string& temporary)
{
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
}

} // namespace

std::size_t bmpSourceBytes(int32_t width, uint32_t height, uint8_t bitsPerPixel)
{
    return layoutOf(width, bitsPerPixel).sourceRowBytes * height;
}

uint32_t saveImageAsBmp(const char* path, int32_t width, uint32_t height, uint8_t bitsPerPixel, const uint8_t* pixels)
{
    if (path == nullptr) {
        return bmpCannotOpen;
    }
    TemporaryFile temporary = createBeside(path);
    if (!temporary.file) {
        return bmpCannotOpen;
    }
    const bool written = writeBitmap(temporary.file.get(), width, height, bitsPerPixel, pixels);
    // Saved because fclose may change errno even when it succeeds.
    const int writeError = errno;
    // Buffered data may reach the disk only here, so a full disk can first show up as a failed
    // close.
    const bool closed = std::fclose(temporary.file.release()) == 0;
    if (!written || !closed) {
        if (!written) {
            errno = writeError;
        }
        discard(temporary.path);
        return bmpWriteFailed;
    }
    // A name that cannot take the file (a folder of that name, say) cannot be opened either.
    if (std::rename(temporary.path.c_str(), path) != 0) {
        discard(temporary.path);
        return bmpCannotOpen;
    }
    return bmpSaved;
}

} // namespace QV::PerformanceTest
