/*
 * Gathers facts about the Linux host: its name, distribution, kernel, network interfaces and the
 * PCI devices behind them. The functions are mostly independent and keep no state between calls;
 * those that read sysfs or os-release take the root directory as a parameter, so they work on any
 * tree of the same layout. An interface name leads through its device directory to an address, ids
 * and link data, and the ids can then be given to PciNameDatabase for a readable name. What cannot
 * be read comes back as an empty optional, a zero or an empty string, in some cases with an errno
 * value beside it.
 */
#include <systemFacts.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/utsname.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

namespace fs = std::filesystem;

namespace Os {

namespace {

std::optional<std::string> readFirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    // An empty file has no first line and gives nullopt, while a file starting with a line break
    // gives an empty string.
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// Parses a whole decimal or "0x" hexadecimal number, ignoring surrounding blanks.
std::optional<uint64_t> parseNumber(std::string_view text, int base)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, last - first + 1);
    // std::from_chars does not accept a "0x" prefix itself, so without this step "0x8086" would
    // stop after the zero and be rejected.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Parsing must use up the whole text, so "16x" is refused rather than read as 16. A number too
    // big for 64 bits fails through ec.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> readNumberFile(const fs::path& file, int base)
{
    const auto line = readFirstLine(file);
    return line ? parseNumber(*line, base) : std::nullopt;
}

// Zero stands for a width that is missing, unparsable or above 255.
uint8_t readLinkWidth(const fs::path& file)
{
    const auto width = readNumberFile(file, 10);
    return width && *width <= UINT8_MAX ? static_cast<uint8_t>(*width) : 0;
}

// The value of one os-release line: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view value)
{
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash gives way to the character after it, so a\"b becomes a"b; one at the very
        // end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        text += value[i];
    }
    return text;
}

fs::path pciDeviceDir(const fs::path& sysfsRoot, const std::string& interfaceName)
{
    return sysfsRoot / "class" / "net" / interfaceName / "device";
}

void ignorePciMessage(char*, ...) {}

// libpci calls this only when memory runs out and expects it not to return. Declared with
// libpci's own attributes, so that its type is exactly that of pci_access::error: a
// [[noreturn]] function is of another type for clang.
void pciOutOfMemory(char*, ...) PCI_PRINTF(1, 2) PCI_NONRET;
void pciOutOfMemory(char*, ...)
{
    std::fputs("libpci: out of memory\n", stderr);
    std::abort();
}

} // namespace

std::optional<std::string> computerName()
{
    // One byte is held back from gethostname and stays zero, so the name is terminated even if it
    // was cut to fit.
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    return std::string(name.data());
}

OsRelease readOsRelease(const fs::path& etcRoot)
{
    OsRelease release;
    std::ifstream in(etcRoot / "os-release");
    std::string line;
    // If the file cannot be opened the loop never runs and the result keeps its defaults. When a
    // key occurs twice, the later line wins.
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string_view key(line.data(), equals);
        // The line is split at its first equals sign, so the value may contain more of them.
        const std::string value = unquote(std::string_view(line).substr(equals + 1));
        if (key == "PRETTY_NAME") {
            release.prettyName = value;
        } else if (key == "VERSION_ID") {
            release.versionId = value;
        }
    }
    return release;
}

std::optional<std::string> kernelRelease()
{
    utsname names{};
    if (uname(&names) != 0) {
        return std::nullopt;
    }
    return std::string(names.release);
}

std::optional<std::vector<std::string>> networkInterfaceNames(const fs::path& sysfsRoot, int& error)
{
    std::error_code ec;
    fs::directory_iterator entries(sysfsRoot / "class" / "net", ec);
    if (ec) {
        error = ec.value();
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads "0000:3b:00.1" as domain 0, bus 0x3b, slot 0, function 1. The fixed length makes the
// substr calls below stay in range.
std::optional<PciAddress> parsePciAddress(std::string_view text)
{
    // dddd:bb:ss.f
    if (text.size() != 12 || text[4] != ':' || text[7] != ':' || text[10] != '.') {
        return std::nullopt;
    }
    const auto domain = parseNumber(text.substr(0, 4), 16);
    const auto bus = parseNumber(text.substr(5, 2), 16);
    const auto slot = parseNumber(text.substr(8, 2), 16);
    const auto function = parseNumber(text.substr(11, 1), 16);
    // Domain and bus are bounded by their digit counts, but two hex digits could name a slot up to
    // 0xff where PCI has 32, and one digit a function above 7.
    if (!domain || !bus || !slot || !function || *slot > 0x1f || *function > 7) {
        return std::nullopt;
    }
    return PciAddress{static_cast<uint32_t>(*domain), static_cast<uint32_t>(*bus), static_cast<uint32_t>(*slot),
                      static_cast<uint32_t>(*function)};
}

std::optional<PciAddress> pciAddressOf(const fs::path& sysfsRoot, const std::string& interfaceName)
{
    std::error_code ec;
    // The link must be resolved first: the last component of the real path is the PCI address,
    // while that of the link is just "device".
    const fs::path device = fs::canonical(pciDeviceDir(sysfsRoot, interfaceName), ec);
    if (ec) {
        return std::nullopt; // virtual interfaces have no device
    }
    // The subsystem link ends in the name of the bus, so an adapter on another bus, such as USB,
    // is turned away before its directory name is parsed as an address.
    const fs::path subsystem = fs::read_symlink(device / "subsystem", ec);
    if (ec || subsystem.filename() != "pci") {
        return std::nullopt;
    }
    return parsePciAddress(device.filename().string());
}

std::optional<PciIds> pciIdsOf(const fs::path& sysfsRoot, const std::string& interfaceName, int& error)
{
    const fs::path device = pciDeviceDir(sysfsRoot, interfaceName);
    // Cleared so that a value left by some earlier call is not reported as the cause. If the reads
    // set none, for instance because the text is no number or exceeds 16 bits, the error is
    // EINVAL.
    errno = 0;
    const auto vendor = readNumberFile(device / "vendor", 16);
    const auto deviceId = readNumberFile(device / "device", 16);
    if (!vendor || !deviceId || *vendor > UINT16_MAX || *deviceId > UINT16_MAX) {
        error = errno != 0 ? errno : EINVAL;
        return std::nullopt;
    }
    return PciIds{static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*deviceId)};
}

// Takes the leading number and ignores the unit after it: "8.0 GT/s PCIe" gives 8.0, which sits at
// index 2 and so means generation 3. Zero means the speed is unknown.
uint8_t pcieGenerationFromSpeed(std::string_view speed)
{
    // GT/s per generation, from the first one on.
    constexpr std::array<double, 6> rates{2.5, 5.0, 8.0, 16.0, 32.0, 64.0};
    const auto first = speed.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return 0;
    }
    // std::from_chars does not skip blanks on its own.
    speed.remove_prefix(first);
    double rate = 0.0;
    const auto [end, ec] = std::from_chars(speed.data(), speed.data() + speed.size(), rate);
    if (ec != std::errc{}) {
        return 0;
    }
    for (size_t i = 0; i < rates.size(); ++i) {
        // Compared with a small tolerance rather than for equality, since the rates are
        // floating-point numbers.
        if (std::fabs(rate - rates[i]) < 0.01) {
            return static_cast<uint8_t>(i + 1);
        }
    }
    return 0;
}

// Each value stands for itself: a file that cannot be read leaves a zero in its own field and does
// not spoil the others.
PciLink pciLinkOf(const fs::path& sysfsRoot, const std::string& interfaceName)
{
    const fs::path device = pciDeviceDir(sysfsRoot, interfaceName);
    PciLink link;
    const auto speed = readFirstLine(device / "max_link_speed");
    link.generation = speed ? pcieGenerationFromSpeed(*speed) : 0;
    link.currentWidth = readLinkWidth(device / "current_link_width");
    link.maxWidth = readLinkWidth(device / "max_link_width");
    return link;
}

void PciNameDatabase::Release::operator()(pci_access* access) const
{
    pci_cleanup(access);
}

PciNameDatabase::PciNameDatabase(const fs::path& idsFile) : m_idsFile(idsFile.string()), m_access(pci_alloc())
{
    // Without pci_init libpci has no handlers of its own. A missing database gives numbers,
    // not a message on the console.
    m_access->error = pciOutOfMemory;
    m_access->warning = ignorePciMessage;
    m_access->debug = ignorePciMessage;
    if (!m_idsFile.empty()) {
        // The zero tells libpci not to free the string. It keeps this pointer, so m_idsFile must
        // stay unchanged for as long as the access is in use.
        pci_set_name_list_path(m_access.get(), m_idsFile.data(), 0);
    }
}

PciNameDatabase::~PciNameDatabase() = default;

std::string PciNameDatabase::deviceName(PciIds ids) const
{
    std::array<char, 1024> buffer{};
    int flags = PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE;
    if (!m_idsFile.empty()) {
        flags |= PCI_LOOKUP_NO_HWDB; // only the database that was asked for
    }
    const char* name = pci_lookup_name(m_access.get(), buffer.data(), static_cast<int>(buffer.size()), flags,
                                       static_cast<unsigned>(ids.vendor), static_cast<unsigned>(ids.device));
    // The text may lie in the local buffer, so it is copied into a string before the function
    // returns.
    return name != nullptr ? std::string(name) : std::string();
}

// Decodes UTF-8 into one wchar_t per code point, which relies on the 32-bit wchar_t of Linux. Bad
// input never fails the call; it shows up as replacement characters.
std::wstring widenUtf8(std::string_view text)
{
    constexpr wchar_t replacement = 0xFFFD;
    std::wstring wide;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length of the sequence. Zero marks a byte that
        // cannot start one, such as a stray continuation byte.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) {
            wide += replacement;
            ++i;
            continue;
        }
        // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3
        // A9 thus gives 3, then (3 << 6) | 0x29 = 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The least code point that needs each length, indexed by it. Anything lower is an
        // overlong form: C0 80 decodes to 0, below 0x80, and is refused, as are surrogates.
        constexpr std::array<uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        wide += valid ? static_cast<wchar_t>(code) : replacement;
        // After a bad sequence just one byte is skipped, so a good character behind it survives:
        // C3 41 gives a replacement character and then "A".
        i += valid ? length : 1;
    }
    return wide;
}

} // namespace Os
