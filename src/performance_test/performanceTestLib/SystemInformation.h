// What the report and the legacy log say about the computer a measurement ran on.
#pragma once

#include <systemFacts.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace QV::PerformanceTest {

constexpr int maxNetworkCards = 8;
constexpr size_t computerNameCapacity = 512; // characters
constexpr size_t cardNameCapacity = 260;     // characters
constexpr size_t osTextCapacity = 260;       // bytes

// One network card on PCI.
struct NetworkCardInfo {
    uint32_t deviceIndex = 0;                 // position among all network devices, skipped ones counted
    wchar_t name[cardNameCapacity]{};         // the interface name
    wchar_t friendlyName[cardNameCapacity]{}; // vendor and device from the PCI ID database
    uint32_t pciBus = 0;
    uint32_t pciSlot = 0;
    uint32_t pciFunction = 0;
    uint32_t pciDomain = 0;
    uint8_t pciVersion = 0; // PCI-express generation, 0 when unknown
    uint8_t maxLinkWidth = 0;
    uint8_t currentLinkWidth = 0;
};
static_assert(offsetof(NetworkCardInfo, name) == 4);
static_assert(offsetof(NetworkCardInfo, friendlyName) == 4 + cardNameCapacity * sizeof(wchar_t));
static_assert(offsetof(NetworkCardInfo, pciBus) == 4 + 2 * cardNameCapacity * sizeof(wchar_t));
static_assert(offsetof(NetworkCardInfo, pciVersion) == offsetof(NetworkCardInfo, pciDomain) + 4);
static_assert(offsetof(NetworkCardInfo, currentLinkWidth) == offsetof(NetworkCardInfo, pciVersion) + 2);

struct SystemInformation {
    wchar_t computerName[computerNameCapacity]{};
    uint32_t computerNameSize = computerNameCapacity; // the name's length once it was read
    NetworkCardInfo networkCards[maxNetworkCards]{};
    int32_t nicCount = 0;
    char osProductName[osTextCapacity]{};
    char osReleaseId[osTextCapacity]{};
    char osCurrentBuild[osTextCapacity]{};
};
static_assert(offsetof(SystemInformation, computerNameSize) == computerNameCapacity * sizeof(wchar_t));
static_assert(offsetof(SystemInformation, networkCards) == offsetof(SystemInformation, computerNameSize) + 4);
static_assert(offsetof(SystemInformation, nicCount) ==
              offsetof(SystemInformation, networkCards) + maxNetworkCards * sizeof(NetworkCardInfo));
static_assert(offsetof(SystemInformation, osProductName) == offsetof(SystemInformation, nicCount) + 4);
static_assert(offsetof(SystemInformation, osCurrentBuild) ==
              offsetof(SystemInformation, osProductName) + 2 * osTextCapacity);

// Collects the record afresh and prints the network cards. Throws std::logic_error
// ("Illegal byte sequence") when a card name cannot be shown in the current locale.
SystemInformation getSystemInformation(const Os::SystemRoots& roots = {});

// Fills cards with the network cards on a PCI bus other than 0, in name order, and prints
// "Connected Network cards: ". Returns how many were recorded (at most maxNetworkCards).
int32_t listNetworkCards(std::span<NetworkCardInfo, maxNetworkCards> cards, const Os::SystemRoots& roots = {});

// Version numbers of a PE file's version resource. On failure prints one message and leaves
// the four outputs untouched, so callers set them to 0 beforehand.
void getFileVersion(const wchar_t* path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision);

// Wide text to narrow text in the current locale (wcstombs). Throws std::logic_error
// ("Illegal byte sequence") when a character has no representation there.
std::string toNarrowText(std::wstring_view text);

template <size_t N>
std::string toNarrowText(const wchar_t (&text)[N])
{
    size_t length = 0;
    while (length < N && text[length] != L'\0') {
        ++length;
    }
    return toNarrowText(std::wstring_view(text, length));
}

} // namespace QV::PerformanceTest
