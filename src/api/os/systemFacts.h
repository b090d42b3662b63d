// Facts about the computer: its name, the operating system and the network cards on PCI.
//
// Read from the places Linux keeps them (gethostname, os-release, uname, sysfs, the PCI ID
// database); the roots are parameters so that tests can hand in fixture trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pci_access;

namespace Os {

struct SystemRoots {
    std::filesystem::path sysfs{"/sys"};
    std::filesystem::path etc{"/etc"};
    std::filesystem::path pciIds{}; // empty: the database libpci was built with
};

// The host name; nothing when it cannot be read.
std::optional<std::string> computerName();

// PRETTY_NAME and VERSION_ID of <etc>/os-release; each empty when the file or the key is missing.
struct OsRelease {
    std::optional<std::string> prettyName;
    std::optional<std::string> versionId;
};
OsRelease readOsRelease(const std::filesystem::path& etcRoot);

// The running kernel's release, as uname reports it.
std::optional<std::string> kernelRelease();

// Entries of <sysfs>/class/net in name order. On failure: nothing, and error holds the errno.
std::optional<std::vector<std::string>> networkInterfaceNames(const std::filesystem::path& sysfsRoot, int& error);

struct PciAddress {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t function = 0;
};

// Splits "dddd:bb:ss.f" (hexadecimal, as sysfs names PCI devices).
std::optional<PciAddress> parsePciAddress(std::string_view text);

// Address of the PCI device the interface sits on; nothing for interfaces not on PCI.
std::optional<PciAddress> pciAddressOf(const std::filesystem::path& sysfsRoot, const std::string& interfaceName);

struct PciIds {
    uint16_t vendor = 0;
    uint16_t device = 0;
};

// Vendor and device id of the interface's PCI device. On failure error holds the errno.
std::optional<PciIds> pciIdsOf(const std::filesystem::path& sysfsRoot, const std::string& interfaceName, int& error);

// The PCI-express link; 0 for what cannot be read.
struct PciLink {
    uint8_t generation = 0; // 1 for 2.5 GT/s up to 6 for 64 GT/s
    uint8_t currentWidth = 0;
    uint8_t maxWidth = 0;
};
PciLink pciLinkOf(const std::filesystem::path& sysfsRoot, const std::string& interfaceName);

// Generation from a max_link_speed text such as "8.0 GT/s PCIe"; 0 when unknown.
uint8_t pcieGenerationFromSpeed(std::string_view speed);

// Names from the PCI ID database. Owns one libpci access for its lifetime.
class PciNameDatabase {
public:
    explicit PciNameDatabase(const std::filesystem::path& idsFile = {});
    PciNameDatabase(const PciNameDatabase&) = delete;
    PciNameDatabase& operator=(const PciNameDatabase&) = delete;
    ~PciNameDatabase();

    // "Vendor Device" as the database names them; numbers for ids it does not know.
    std::string deviceName(PciIds ids) const;

private:
    struct Release {
        void operator()(pci_access* access) const;
    };
    std::string m_idsFile; // libpci keeps a pointer to it
    std::unique_ptr<pci_access, Release> m_access;
};

// UTF-8 (how these sources are written) to wide text; bad bytes become U+FFFD.
std::wstring widenUtf8(std::string_view text);

} // namespace Os
