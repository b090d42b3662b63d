/*
 * Finds the version resource of a Windows PE file by reading the file's bytes directly, and
 * decodes the fixed block inside it. The size query and the data query each open the file anew and
 * walk the same path: headers, section table, three levels of resource directory, then the data
 * entry. Inside that walk a failing step throws Failure, which locateVersionResource turns into an
 * error number for the caller. Decoding the fixed block needs just the bytes fetched before, so
 * callers ask for the size, fetch the data and then decode it.
 */
#include <fileVersion.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace Os {

namespace {

constexpr uint32_t resourceTypeVersion = 16; // RT_VERSION
constexpr uint32_t subdirectoryFlag = 0x80000000;
constexpr uint32_t maxSections = 96;              // the loader's own limit
constexpr uint32_t maxVersionResource = 1u << 20; // a version block is far smaller
constexpr std::u16string_view versionInfoKey = u"VS_VERSION_INFO";

// Built byte by byte, so neither the alignment of p nor the byte order of the host matters: the
// bytes 4D 5A give 0x5A4D.
uint16_t le16(const std::byte* p)
{
    return static_cast<uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1]) << 8);
}

uint32_t le32(const std::byte* p)
{
    return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

// Reads of a file that never go past its end.
class BoundedFile {
public:
    explicit BoundedFile(const fs::path& file) : m_in(file, std::ios::binary) {}
    bool isOpen() const { return m_in.is_open(); }

    bool read(uint64_t offset, std::span<std::byte> out)
    {
        // A read that hit the end of the file leaves error flags behind, and with them set the
        // next read would fail wherever it pointed.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // A short read counts as failure, though the start of out may already be overwritten by
        // then.
        return m_in.gcount() == static_cast<std::streamsize>(out.size());
    }
    std::optional<uint16_t> u16(uint64_t offset)
    {
        std::array<std::byte, 2> bytes{};
        return read(offset, bytes) ? std::optional<uint16_t>(le16(bytes.data())) : std::nullopt;
    }
    std::optional<uint32_t> u32(uint64_t offset)
    {
        std::array<std::byte, 4> bytes{};
        return read(offset, bytes) ? std::optional<uint32_t>(le32(bytes.data())) : std::nullopt;
    }

private:
    std::ifstream m_in;
};

struct Section {
    uint32_t virtualAddress;
    uint32_t extent; // larger of virtual and raw size
    uint32_t rawOffset;
};

// The offset counts from the start of the file, not from the resource section.
struct Located {
    uint64_t offset = 0;
    uint32_t size = 0;
};

// Failure of one step, carrying the Windows error number.
struct Failure {
    int error;
};

// Lets a chain of reads be written without a check after each one: an absent value leaves the
// whole walk with the given error number.
template <typename T>
T need(std::optional<T> value, int error)
{
    if (!value) {
        throw Failure{error};
    }
    return *value;
}

// Good for one lookup: readHeaders appends to m_sections without clearing it. The file is held by
// reference and must outlive the reader.
class PeResourceReader {
public:
    explicit PeResourceReader(BoundedFile& file) : m_file(file) {}

    Located versionResource()
    {
        readHeaders();
        // Offsets inside the resource directories count from this root directory, so base is added
        // to each of them.
        const uint64_t base = toOffset(m_resourceRva);
        // The first name and the first language: a driver carries one version block.
        const uint32_t names = entryOffset(base, 0, resourceTypeVersion, true, errorResourceTypeNotFound);
        // The result of one level is the directory searched at the next. The error passed along
        // tells the caller which level came up empty.
        const uint32_t languages = entryOffset(base, names, std::nullopt, true, errorResourceNameNotFound);
        const uint32_t data = entryOffset(base, languages, std::nullopt, false, errorResourceLangNotFound);
        return readDataEntry(base + data);
    }

private:
    static constexpr int bad = errorResourceDataNotFound;

    void readHeaders()
    {
        if (need(m_file.u16(0), bad) != 0x5A4D) { // "MZ"
            throw Failure{bad};
        }
        const uint64_t pe = need(m_file.u32(0x3C), bad);
        if (need(m_file.u32(pe), bad) != 0x00004550) { // "PE\0\0"
            throw Failure{bad};
        }
        const uint16_t sectionCount = need(m_file.u16(pe + 6), bad);
        const uint16_t optionalSize = need(m_file.u16(pe + 20), bad);
        // The optional header starts after the 4-byte signature and the 20-byte file header.
        const uint64_t optional = pe + 24;
        const uint16_t magic = need(m_file.u16(optional), bad);
        // The magic tells 64-bit images (0x20B) from 32-bit ones (0x10B), whose data directories
        // start at different distances. The directory count is the four bytes just before them.
        const uint64_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
        if (directories == 0 || sectionCount > maxSections) {
            throw Failure{bad};
        }
        const uint32_t directoryCount = need(m_file.u32(optional + directories - 4), bad);
        // The resource table is the directory with index 2, so at least three must exist and lie
        // within the optional header. For a 32-bit image that means 96 + 24 = 120 bytes or more.
        if (directoryCount <= 2 || directories + 3 * 8 > optionalSize) {
            throw Failure{bad};
        }
        m_resourceRva = need(m_file.u32(optional + directories + 2 * 8), bad);
        if (m_resourceRva == 0 || need(m_file.u32(optional + directories + 2 * 8 + 4), bad) == 0) {
            throw Failure{bad};
        }
        // The section table follows the optional header directly, so its place depends on the size
        // stated in the file.
        readSections(optional + optionalSize, sectionCount);
    }

    void readSections(uint64_t table, uint16_t count)
    {
        for (uint16_t i = 0; i < count; ++i) {
            const uint64_t entry = table + 40u * i;
            const uint32_t virtualSize = need(m_file.u32(entry + 8), bad);
            const uint32_t virtualAddress = need(m_file.u32(entry + 12), bad);
            const uint32_t rawSize = need(m_file.u32(entry + 16), bad);
            const uint32_t rawOffset = need(m_file.u32(entry + 20), bad);
            m_sections.push_back({virtualAddress, std::max(virtualSize, rawSize), rawOffset});
        }
    }

    // Turns an address in the loaded image into a file offset. With a section at 0x3000 stored
    // from 0x1200, the address 0x3010 becomes 0x1210. An address in no section is a failure.
    uint64_t toOffset(uint32_t rva) const
    {
        for (const Section& s : m_sections) {
            // The subtraction cannot wrap after the first test, whereas adding the extent to the
            // address could overflow 32 bits.
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.extent) {
                return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
            }
        }
        throw Failure{bad};
    }

    // Where an entry of the directory at dir points to, relative to the resource section: the
    // entry with the wanted id, or the first entry when any will do. Type and name entries lead
    // to further directories, language entries to the data.
    uint32_t entryOffset(uint64_t base, uint32_t dir, std::optional<uint32_t> wantedId, bool subdirectory, int missing)
    {
        const uint32_t named = need(m_file.u16(base + dir + 12), bad);
        const uint32_t ids = need(m_file.u16(base + dir + 14), bad);
        // Named entries come before those with ids, so a search by id skips them: with two named
        // entries it starts 16 + 2 * 8 = 32 bytes into the directory.
        for (uint32_t i = wantedId ? named : 0; i < named + ids; ++i) {
            const uint64_t entry = base + dir + 16 + 8u * i;
            const uint32_t name = need(m_file.u32(entry), bad);
            const uint32_t target = need(m_file.u32(entry + 4), bad);
            if (wantedId && name != *wantedId) {
                continue;
            }
            // The top bit says whether the target is another directory. A mismatch with the
            // expected level means a malformed tree, and stopping here keeps data from being read
            // as a directory.
            if (((target & subdirectoryFlag) != 0) != subdirectory) {
                throw Failure{bad};
            }
            return target & ~subdirectoryFlag;
        }
        throw Failure{missing};
    }

    Located readDataEntry(uint64_t entry)
    {
        // Unlike the directory entries, the data entry holds an image address, so it has to go
        // through the section table again.
        const uint32_t dataRva = need(m_file.u32(entry), bad);
        const uint32_t size = need(m_file.u32(entry + 4), bad);
        // The upper limit keeps a damaged size field from making the caller allocate a huge
        // buffer.
        if (size == 0 || size > maxVersionResource) {
            throw Failure{bad};
        }
        return {toOffset(dataRva), size};
    }

    BoundedFile& m_file;
    uint32_t m_resourceRva = 0;
    std::vector<Section> m_sections;
};

std::optional<Located> locateVersionResource(BoundedFile& file, const fs::path& path, int& error)
{
    if (!file.isOpen()) {
        // A file that exists but did not open is reported as access denied. The error_code form
        // keeps exists from throwing, and if that check itself fails the file counts as not found.
        std::error_code ec;
        error = fs::exists(path, ec) ? errorAccessDenied : errorFileNotFound;
        return std::nullopt;
    }
    try {
        return PeResourceReader(file).versionResource();
    } catch (const Failure& failure) {
        error = failure.error;
        return std::nullopt;
    }
}

} // namespace

// Zero always means failure here, because readDataEntry rejects an empty resource. On success
// error is left as it was.
uint32_t fileVersionInfoSize(const fs::path& file, int& error)
{
    BoundedFile in(file);
    const auto located = locateVersionResource(in, file, error);
    return located ? located->size : 0;
}

bool fileVersionInfo(const fs::path& file, std::span<std::byte> buffer, int& error)
{
    BoundedFile in(file);
    const auto located = locateVersionResource(in, file, error);
    if (!located) {
        return false;
    }
    if (buffer.size() < located->size) {
        error = errorInsufficientBuffer; // the file changed since its size was asked
        return false;
    }
    if (!in.read(located->offset, buffer.first(located->size))) {
        error = errorResourceDataNotFound;
        return false;
    }
    return true;
}

bool queryFixedFileInfo(std::span<const std::byte> versionInfo, FixedFileInfo& info, int& error)
{
    // Set in advance, so that the early returns below all report it; success resets it to zero at
    // the end.
    error = errorResourceTypeNotFound;
    constexpr size_t header = 6; // wLength, wValueLength, wType
    if (versionInfo.size() < header) {
        return false;
    }
    // The block states its own length, which may exceed what the caller holds, so the smaller of
    // the two bounds all later reads.
    const size_t length = std::min<size_t>(le16(versionInfo.data()), versionInfo.size());
    const size_t valueLength = le16(versionInfo.data() + 2);
    size_t at = header;
    std::u16string key;
    while (at + 2 <= length && le16(versionInfo.data() + at) != 0) {
        key += static_cast<char16_t>(le16(versionInfo.data() + at));
        at += 2;
    }
    // The 15 characters of the key end at 6 + 30 = 36; adding the NUL and rounding up to a
    // multiple of four puts the value at 40.
    const size_t value = (at + 2 + 3) & ~size_t{3}; // after the key's NUL, 32-bit aligned
    if (key != versionInfoKey || valueLength < sizeof(FixedFileInfo) || value + sizeof(FixedFileInfo) > length) {
        return false;
    }
    // Decoded word by word so that the result is right on any host byte order, and kept aside so
    // that info stays untouched until the signature has matched.
    std::array<uint32_t, sizeof(FixedFileInfo) / 4> words{};
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = le32(versionInfo.data() + value + 4 * i);
    }
    if (words[0] != fixedFileInfoSignature) {
        return false;
    }
    std::memcpy(&info, words.data(), sizeof info);
    error = 0;
    return true;
}

} // namespace Os
