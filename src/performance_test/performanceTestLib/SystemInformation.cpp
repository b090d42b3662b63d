/*
 * Gathers the PCI network cards, the computer name and the operating system texts into one
 * fixed-size record, and separately reads the version numbers of a PE file. getSystemInformation
 * fills the record in that order and prints the cards last, from the finished record. Names arrive
 * as UTF-8, are widened for the wide fields and become narrow text in the current locale again
 * only for printing. Most failures end in a printed message or a placeholder text, but a card name
 * that the locale cannot show throws out of the final printing.
 */
#include "SystemInformation.h"

#include "text/FixedText.h"

#include <fileVersion.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace QV::PerformanceTest {

namespace {

constexpr const char* notDetermined = "Not determined";

// Copies wide text with its NUL; false when it does not fit.
template <size_t N>
bool copyWide(std::wstring_view text, wchar_t (&field)[N])
{
    // The NUL needs a place too, so a field of 260 takes at most 259 characters. A refused text
    // leaves the field as it was.
    if (text.size() >= N) {
        return false;
    }
    text.copy(field, text.size());
    field[text.size()] = L'\0';
    return true;
}

// Copies narrow UTF-8 text, cut at a character boundary when it does not fit.
template <size_t N>
void copyNarrow(std::string_view text, char (&field)[N])
{
    size_t length = std::min(text.size(), N - 1);
    if (length < text.size()) {
        // text[length] is the first byte to be dropped. While it is a continuation byte (10xxxxxx)
        // the cut lies inside a character, so it moves left. With N = 5 and the bytes 'a' 'b' 'c'
        // C3 A9, length starts at 4, A9 moves it to 3, C3 stops it, and "abc" is copied.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    copyText(field, text.substr(0, length));
}

// The interface name and the PCI ID database name; false (errno in error) when either
// cannot be read or does not fit.
bool readCardNames(const Os::SystemRoots& roots, const Os::PciNameDatabase& database, const std::string& interfaceName,
                   NetworkCardInfo& card, int& error)
{
    const auto ids = Os::pciIdsOf(roots.sysfs, interfaceName, error);
    if (!ids) {
        return false;
    }
    if (!copyWide(Os::widenUtf8(interfaceName), card.name) ||
        !copyWide(Os::widenUtf8(database.deviceName(*ids)), card.friendlyName)) {
        error = ENAMETOOLONG;
        return false;
    }
    return true;
}

void recordCard(uint32_t deviceIndex, const Os::PciAddress& address, const Os::PciLink& link,
                const NetworkCardInfo& names, NetworkCardInfo& card)
{
    // Must come first: it overwrites the whole entry, the numbers set below included.
    card = names;
    card.deviceIndex = deviceIndex;
    card.pciBus = address.bus;
    card.pciSlot = address.slot;
    card.pciFunction = address.function;
    card.pciDomain = address.domain;
    card.pciVersion = link.generation;
    card.maxLinkWidth = link.maxWidth;
    card.currentLinkWidth = link.currentWidth;
}

void readComputerName(SystemInformation& info)
{
    const auto name = Os::computerName();
    if (name && copyWide(Os::widenUtf8(*name), info.computerName)) {
        info.computerNameSize = static_cast<uint32_t>(std::wcslen(info.computerName));
        return;
    }
    // computerNameSize is left alone here, so in a fresh record it stays at the capacity, 512, and
    // is not the placeholder's length.
    copyWide(L"UNKNOWN", info.computerName);
}

void readOperatingSystem(const Os::SystemRoots& roots, SystemInformation& info)
{
    const Os::OsRelease release = Os::readOsRelease(roots.etc);
    const auto build = Os::kernelRelease();
    copyNarrow(release.prettyName.value_or(notDetermined), info.osProductName);
    copyNarrow(release.versionId.value_or(notDetermined), info.osReleaseId);
    copyNarrow(build.value_or(notDetermined), info.osCurrentBuild);
}

void printCards(const SystemInformation& info)
{
    for (int32_t i = 0; i < info.nicCount; ++i) {
        const NetworkCardInfo& card = info.networkCards[i];
        // Both names are converted before anything of the card is printed.
        const std::string name = toNarrowText(card.name);
        const std::string friendlyName = toNarrowText(card.friendlyName);
        std::printf("\n[ %d ]:\t %s(%s)\n", i, name.c_str(), friendlyName.c_str());
        std::printf("pci info, domain: %d, bus: %d, slot: %d, func: %d\n", static_cast<int>(card.pciDomain),
                    static_cast<int>(card.pciBus), static_cast<int>(card.pciSlot), static_cast<int>(card.pciFunction));
        std::printf("Current PCI-Config: Version: %d.0 Current lanes: %d Max. lanes: %d\n", card.pciVersion,
                    card.currentLinkWidth, card.maxLinkWidth);
    }
}

} // namespace

int32_t listNetworkCards(std::span<NetworkCardInfo, maxNetworkCards> cards, const Os::SystemRoots& roots)
{
    int error = 0;
    const auto interfaces = Os::networkInterfaceNames(roots.sysfs, error);
    if (!interfaces) {
        std::printf("failed to get devices tree, errno: %d\n", error);
        return 0;
    }
    std::printf("Connected Network cards: \n");
    const Os::PciNameDatabase database(roots.pciIds);
    int32_t recorded = 0;
    // index counts skipped interfaces too, recorded only the stored ones. If the second of three
    // interfaces is not on PCI, the third gets deviceIndex 2 but goes to cards[1].
    for (uint32_t index = 0; index < interfaces->size(); ++index) {
        const std::string& interfaceName = (*interfaces)[index];
        // Only cards on PCI have the numbers and names recorded here.
        const auto address = Os::pciAddressOf(roots.sysfs, interfaceName);
        if (!address) {
            continue;
        }
        // Names go into a scratch record first, so a failure after the first name leaves no
        // half-filled entry in cards.
        NetworkCardInfo names;
        // Unreadable names end the whole listing and keep the cards recorded so far. As this runs
        // before the bus test, a card on bus 0 can end it too.
        if (!readCardNames(roots, database, interfaceName, names, error)) {
            std::printf("failed to get device name, errno: %d\n", error);
            return recorded;
        }
        if (address->bus == 0) {
            continue;
        }
        const Os::PciLink link = Os::pciLinkOf(roots.sysfs, interfaceName);
        // With the array full the loop still goes on, without storing more.
        if (recorded < maxNetworkCards) {
            recordCard(index, *address, link, names, cards[recorded]);
            ++recorded;
        }
    }
    return recorded;
}

SystemInformation getSystemInformation(const Os::SystemRoots& roots)
{
    SystemInformation info;
    info.nicCount = listNetworkCards(info.networkCards, roots);
    readComputerName(info);
    readOperatingSystem(roots, info);
    printCards(info);
    return info;
}

std::string toNarrowText(std::wstring_view text)
{
    // wcstombs reads up to a NUL, which a view need not have.
    const std::wstring terminated(text);
    // Without a destination, wcstombs only counts the bytes, the NUL left out; hence the one extra
    // byte in the buffer below.
    const size_t length = std::wcstombs(nullptr, terminated.c_str(), 0);
    if (length == static_cast<size_t>(-1)) {
        throw std::logic_error("Illegal byte sequence");
    }
    std::vector<char> narrow(length + 1, '\0');
    std::wcstombs(narrow.data(), terminated.c_str(), narrow.size());
    return std::string(narrow.data(), length);
}

void getFileVersion(const wchar_t* path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision)
{
    std::string narrowPath;
    try {
        // A null path and one the locale cannot express both end as an empty path, reported below
        // as errorInvalidName without a file being looked up.
        narrowPath = path != nullptr ? toNarrowText(std::wstring_view(path)) : std::string();
    } catch (const std::logic_error&) {
        narrowPath.clear();
    }
    int error = Os::errorInvalidName;
    const uint32_t size = narrowPath.empty() ? 0 : Os::fileVersionInfoSize(narrowPath, error);
    if (size == 0) {
        std::printf("Error in GetFileVersionInfoSize: %d\n", error);
        return;
    }
    std::vector<std::byte> buffer(size);
    if (!Os::fileVersionInfo(narrowPath, buffer, error)) {
        std::printf("Error in GetFileVersionInfo: %d\n", error);
        return;
    }
    Os::FixedFileInfo fixed{};
    if (!Os::queryFixedFileInfo(buffer, fixed, error)) {
        std::printf("Error in VerQueryValue: %d\n", error);
        return;
    }
    // Each 32-bit word packs two 16-bit numbers, the higher-ranking one in the upper half:
    // fileVersionMS 0x0002000A gives major 2 and minor 10.
    major = fixed.fileVersionMS >> 16;
    minor = fixed.fileVersionMS & 0xFFFF;
    build = fixed.fileVersionLS >> 16;
    revision = fixed.fileVersionLS & 0xFFFF;
}

} // namespace QV::PerformanceTest
