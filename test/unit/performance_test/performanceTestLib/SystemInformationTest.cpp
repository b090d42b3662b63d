/*
 * Checks how host facts are gathered and printed, using made-up inputs in temporary directories
 * instead of the machine's own hardware. SystemTree lays out the directories, links and small text
 * files that the collector walks, and its roots() points the collector at them. Tests fill a tree
 * first, then run collect(), which returns the filled structure together with the text printed
 * during that run. The file version tests work the same way with driver images that PeImage
 * assembles byte by byte. Tests that convert non-ASCII text depend on the process locale, so
 * ProgramCharacterSet puts back the previous one when it goes out of scope.
 */
#include "SystemInformation.h"

#include "Report.h"
#include "support/TestSupport.h"

#include <characterSet.h>
#include <fileVersion.h>
#include <systemFacts.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/utsname.h>

using namespace QV::PerformanceTest;
namespace fs = std::filesystem;

namespace {

using TestSupport::writeFile;

// The defaults describe a card that reports as version 3.0 with 1 of 4 lanes in use. An empty
// optional means that the sysfs file is not created at all, which differs from a file with empty
// text.
struct Link {
    std::optional<std::string> maxSpeed = "8.0 GT/s PCIe";
    std::optional<std::string> currentWidth = "1";
    std::optional<std::string> maxWidth = "4";
};

// A sysfs, /etc and PCI ID database as the collector reads them.
class SystemTree {
public:
    // Both directories exist before any card is added, so a tree without cards still has a class
    // directory to list. In the ID text a vendor starts at the line's beginning and its devices
    // follow with a leading tab; the third vendor's name holds a two-byte UTF-8 character for the
    // character set test.
    SystemTree()
    {
        fs::create_directories(sysfs() / "class" / "net");
        fs::create_directories(sysfs() / "bus" / "pci");
        writeFile(root() / "pci.ids", "8086  Intel Corporation\n"
                                      "\t1533  I210 Gigabit Network Connection\n"
                                      "\t10fb  82599ES 10-Gigabit SFI/SFP+ Network Connection\n"
                                      "1a2b  M\xc3\xbcller Netzwerktechnik GmbH\n"
                                      "\t0001  GigE Adapter\n");
    }
    const fs::path& root() const { return m_dir.path(); }
    fs::path sysfs() const { return root() / "sys"; }
    // Passing the tree's own ID file keeps the expected card names independent of the database
    // installed on the machine.
    Os::SystemRoots roots() const { return {sysfs(), root() / "etc", root() / "pci.ids"}; }

    // Builds the device directory first and links the interface to it last. The collector can tell
    // a PCI card by where the "subsystem" link leads, and takes its numbers from the directory
    // name, so the address text must be in the form domain:bus:slot.function. An address or
    // interface name can be used once per tree, because creating a link that already exists
    // throws.
    void addPciCard(const std::string& interfaceName, const std::string& address, const Link& link = {},
                    const char* device = "0x1533", const char* vendor = "0x8086")
    {
        const fs::path dir = sysfs() / "devices" / "pci0000:00" / address;
        fs::create_directories(dir);
        fs::create_directory_symlink(sysfs() / "bus" / "pci", dir / "subsystem");
        writeFile(dir / "vendor", std::string(vendor) + "\n");
        writeFile(dir / "device", std::string(device) + "\n");
        writeIf(dir / "max_link_speed", link.maxSpeed);
        writeIf(dir / "current_link_width", link.currentWidth);
        writeIf(dir / "max_link_width", link.maxWidth);
        attach(interfaceName, dir);
    }
    // A device that is not on PCI, as a virtio or USB adapter is.
    void addOtherCard(const std::string& interfaceName)
    {
        // The directory name is fixed, so a tree can hold one such card; a second call would throw
        // when it creates the "subsystem" link again.
        const fs::path dir = sysfs() / "devices" / "virtio0";
        fs::create_directories(dir);
        fs::create_directories(sysfs() / "bus" / "virtio");
        fs::create_directory_symlink(sysfs() / "bus" / "virtio", dir / "subsystem");
        attach(interfaceName, dir);
    }
    // A virtual interface (loopback, bridge) has no device at all.
    void addVirtual(const std::string& interfaceName)
    {
        fs::create_directories(sysfs() / "class" / "net" / interfaceName);
    }
    void osRelease(const std::string& text) { writeFile(root() / "etc" / "os-release", text); }

private:
    // The "device" link is what separates a hardware interface from a virtual one: addVirtual()
    // makes the same directory without it.
    void attach(const std::string& interfaceName, const fs::path& deviceDir)
    {
        const fs::path netDir = sysfs() / "class" / "net" / interfaceName;
        fs::create_directories(netDir);
        fs::create_directory_symlink(deviceDir, netDir / "device");
    }
    // Leaves no file behind for an empty optional, so that a test can imitate a kernel that offers
    // no link attributes.
    static void writeIf(const fs::path& file, const std::optional<std::string>& text)
    {
        if (text) {
            writeFile(file, *text + "\n");
        }
    }

    TestSupport::TempDir m_dir;
};

struct Collected {
    SystemInformation info;
    std::string console;
};

// The capture has to start before the collector runs, since the card list is printed while the
// structure is being filled. Each call reads the tree afresh, so a test may change files between
// two calls.
Collected collect(const SystemTree& tree)
{
    TestSupport::StdoutCapture capturedOut;
    Collected collected{getSystemInformation(tree.roots()), {}};
    collected.console = capturedOut.take();
    return collected;
}

std::string hostName()
{
    // The zeroed buffer and the length reduced by one keep a terminating NUL even if the name is
    // cut, as gethostname need not write one in that case.
    char name[256]{};
    gethostname(name, sizeof name - 1);
    return name;
}

// Covers the two kinds of interface that are passed over: one without a device and one whose
// device sits on another bus. The header line is printed even when no card follows it.
TEST(SystemInformation, NoCardOnPciGivesHeaderOnly)
{
    SystemTree tree;
    tree.addVirtual("lo");
    tree.addOtherCard("eth0");
    tree.osRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                   "VERSION_ID=\"12\"\n");
    const Collected c = collect(tree);

    EXPECT_EQ(c.info.nicCount, 0);
    EXPECT_EQ(c.console, "Connected Network cards: \n");
    EXPECT_EQ(toNarrowText(c.info.computerName), hostName());
    // The size counts characters without the terminating NUL.
    EXPECT_EQ(c.info.computerNameSize, hostName().size());
    EXPECT_STREQ(c.info.osProductName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_STREQ(c.info.osReleaseId, "12");
    // The build field is compared with the running kernel's release, which does not come from the
    // tree.
    utsname names{};
    uname(&names);
    EXPECT_STREQ(c.info.osCurrentBuild, names.release);
}

TEST(SystemInformation, CardOnBusZeroIsNeverRecorded)
{
    SystemTree tree;
    tree.addPciCard("eno1", "0000:00:19.0");
    tree.addPciCard("enp3s0", "0000:03:00.0");
    const Collected c = collect(tree);

    ASSERT_EQ(c.info.nicCount, 1);
    const NetworkCardInfo& card = c.info.networkCards[0];
    EXPECT_EQ(toNarrowText(card.name), "enp3s0");
    EXPECT_EQ(card.deviceIndex, 1u); // the skipped card is counted
    EXPECT_EQ(card.pciBus, 3u);
    // The entry after the last recorded card is still zero, so the skipped card left nothing
    // behind.
    EXPECT_EQ(c.info.networkCards[1].pciBus, 0u);
}

TEST(SystemInformation, TenCardsRecordTheFirstEightInNameOrder)
{
    SystemTree tree;
    tree.addVirtual("lo");
    // Cards are created from eth9 down to eth0, so passing depends on sorting by name and not on
    // creation order. Bus i + 1 keeps eth0 off bus 0, where it would be skipped; eth9 gets
    // "0000:0a:00.0".
    for (int i = 9; i >= 0; --i) {
        tree.addPciCard("eth" + std::to_string(i), fmt::format("0000:{:02x}:00.0", i + 1));
    }
    const Collected c = collect(tree);

    ASSERT_EQ(c.info.nicCount, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toNarrowText(c.info.networkCards[i].name), "eth" + std::to_string(i));
        EXPECT_EQ(c.info.networkCards[i].deviceIndex, static_cast<uint32_t>(i));
        EXPECT_EQ(c.info.networkCards[i].pciBus, static_cast<uint32_t>(i + 1));
    }
    // The text ends inside the second block on purpose: it fixes the blank line between blocks
    // without repeating the whole second card.
    const std::string firstBlock = "Connected Network cards: \n"
                                   "\n[ 0 ]:\t eth0(Intel Corporation I210 Gigabit Network Connection)\n"
                                   "pci info, domain: 0, bus: 1, slot: 0, func: 0\n"
                                   "Current PCI-Config: Version: 3.0 Current lanes: 1 Max. lanes: 4\n"
                                   "\n[ 1 ]:\t eth1(";
    EXPECT_EQ(c.console.substr(0, firstBlock.size()), firstBlock);
    EXPECT_NE(c.console.find("\n[ 7 ]:\t eth7("), std::string::npos);
    // Cards beyond the eighth are missing from the printed list as well as from the array.
    EXPECT_EQ(c.console.find("[ 8 ]"), std::string::npos);
}

TEST(SystemInformation, CardRecordsItsAddressLinkAndDatabaseName)
{
    SystemTree tree;
    // Address parts are hexadecimal: "81" is bus 129 and "1c" is slot 28, which is how the console
    // line shows them in decimal. This card comes first because names are compared as text, and
    // "enp1..." sorts before "enp2...".
    tree.addPciCard("enp129s28f1", "0003:81:1c.1", {"5.0 GT/s PCIe", "8", "16"}, "0x10fb");
    tree.addPciCard("enp2s0", "0000:02:00.0", {std::nullopt, std::nullopt, std::nullopt});
    const Collected c = collect(tree);

    ASSERT_EQ(c.info.nicCount, 2);
    const NetworkCardInfo& card = c.info.networkCards[0];
    EXPECT_EQ(card.pciDomain, 3u);
    EXPECT_EQ(card.pciBus, 0x81u);
    EXPECT_EQ(card.pciSlot, 0x1cu);
    EXPECT_EQ(card.pciFunction, 1u);
    EXPECT_EQ(card.pciVersion, 2);
    EXPECT_EQ(card.currentLinkWidth, 8);
    EXPECT_EQ(card.maxLinkWidth, 16);
    EXPECT_EQ(toNarrowText(card.friendlyName), "Intel Corporation 82599ES 10-Gigabit SFI/SFP+ Network Connection");

    // Missing link files do not drop the card; its version and widths are recorded as 0.
    const NetworkCardInfo& withoutLinkFiles = c.info.networkCards[1];
    EXPECT_EQ(withoutLinkFiles.pciVersion, 0);
    EXPECT_EQ(withoutLinkFiles.currentLinkWidth, 0);
    EXPECT_EQ(withoutLinkFiles.maxLinkWidth, 0);
    EXPECT_NE(c.console.find("pci info, domain: 3, bus: 129, slot: 28, func: 1\n"), std::string::npos);
}

TEST(SystemInformation, UnreadableCardEndsTheWalkKeepingEarlierCards)
{
    SystemTree tree;
    tree.addPciCard("eth0", "0000:01:00.0");
    tree.addPciCard("eth1", "0000:02:00.0");
    tree.addPciCard("eth2", "0000:03:00.0");
    // Without the vendor file the second card cannot be named, and errno 2 (no such file) is
    // reported. The walk stops there, so eth2 is not reached although it is intact, and the count
    // stays at 1.
    fs::remove(tree.sysfs() / "devices" / "pci0000:00" / "0000:02:00.0" / "vendor");
    const Collected c = collect(tree);

    EXPECT_EQ(c.info.nicCount, 1);
    EXPECT_NE(c.console.find("failed to get device name, errno: 2\n"), std::string::npos);
    EXPECT_EQ(c.console.find("eth2"), std::string::npos);
}

TEST(SystemInformation, MissingNetworkClassReportsTheError)
{
    SystemTree tree;
    // Removes what the constructor made, so that opening the class directory itself fails. No
    // header is printed in this case, only the error.
    fs::remove_all(tree.sysfs() / "class");
    NetworkCardInfo cards[maxNetworkCards];
    TestSupport::StdoutCapture capturedOut;
    EXPECT_EQ(listNetworkCards(cards, tree.roots()), 0);
    EXPECT_EQ(capturedOut.take(), "failed to get devices tree, errno: 2\n");
}

TEST(SystemInformation, MissingOsReleaseValuesAreNotDetermined)
{
    SystemTree tree;
    // Single quotes are stripped like double ones and the comment line is ignored. With no
    // VERSION_ID line, only the release field falls back.
    tree.osRelease("# comment\nPRETTY_NAME='Some Linux'\nNAME=Some\n");
    EXPECT_STREQ(collect(tree).info.osProductName, "Some Linux");
    EXPECT_STREQ(collect(tree).info.osReleaseId, "Not determined");

    fs::remove(tree.root() / "etc" / "os-release");
    const Collected c = collect(tree);
    EXPECT_STREQ(c.info.osProductName, "Not determined");
    EXPECT_STREQ(c.info.osReleaseId, "Not determined");
}

TEST(SystemInformation, LongOsTextIsCutToItsFieldAtACharacterBoundary)
{
    SystemTree tree;
    // The value has 258 single-byte characters and two of two bytes each, 262 bytes in all. A
    // result of 258 shows that the first accented character was dropped whole; 259 would mean that
    // half of it was left as invalid UTF-8.
    tree.osRelease("PRETTY_NAME=\"" + std::string(258, 'x') + "\xc3\xa9\xc3\xa9\"\n");
    const Collected c = collect(tree);
    EXPECT_EQ(std::strlen(c.info.osProductName), 258u);
}

TEST(SystemInformation, NameTheLocaleCannotShowThrowsIllegalByteSequence)
{
    SystemTree tree;
    tree.addPciCard("eth\xc3\xa9", "0000:01:00.0");
    TestSupport::StdoutCapture capturedOut;
    try {
        getSystemInformation(tree.roots()); // the tests run in the "C" locale
        // Reached only if the call returned normally, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Illegal byte sequence");
    }
    capturedOut.take();
}

// The character set the program takes from the environment, for the life of the object.
class ProgramCharacterSet {
public:
    // The name is copied into a string before the locale changes, because the pointer setlocale
    // returns may be overwritten by a later call.
    ProgramCharacterSet() : m_previous(std::setlocale(LC_CTYPE, nullptr))
    {
        m_chosen = Os::useEnvironmentCharacterSet();
    }
    // The locale belongs to the whole process, and other tests here expect conversion of non-ASCII
    // text to fail in the "C" locale.
    ~ProgramCharacterSet() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    ProgramCharacterSet(const ProgramCharacterSet&) = delete;
    ProgramCharacterSet& operator=(const ProgramCharacterSet&) = delete;
    const std::string& chosen() const { return m_chosen; }

private:
    std::string m_previous;
    std::string m_chosen;
};

// An empty optional stands for a variable the environment does not define. LC_ALL takes precedence
// over LC_CTYPE, and LC_CTYPE over LANG, so each case names the locale through one variable and
// leaves the others out.
struct CharacterSetCase {
    const char* name;
    std::optional<std::string> lcAll, lcCtype, lang;
};

TEST(SystemInformation, NonAsciiCardNameReachesTheReportInTheProgramsCharacterSet)
{
    const CharacterSetCase cases[] = {
        {"environment names no locale", std::nullopt, std::nullopt, std::nullopt},
        {"environment names the C locale", "C", std::nullopt, std::nullopt},
        {"environment names POSIX", std::nullopt, "POSIX", std::nullopt},
        {"environment names a UTF-8 locale", std::nullopt, std::nullopt, "C.UTF-8"},
    };
    SystemTree tree;
    tree.addPciCard("eth0", "0000:01:00.0", {}, "0x0001", "0x1a2b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variables must be in place before the character set is chosen from them. Destruction
        // runs in reverse order, so the locale is restored first and the environment afterwards,
        // ready for the next case.
        TestSupport::ScopedEnv lcAll("LC_ALL", c.lcAll);
        TestSupport::ScopedEnv lcCtype("LC_CTYPE", c.lcCtype);
        TestSupport::ScopedEnv lang("LANG", c.lang);
        const ProgramCharacterSet characterSet;
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << "numbers keep their decimal point";
        std::stringstream report;
        TestSupport::StdoutCapture capturedOut;
        try {
            // The callback has the parameters of getFileVersion but leaves its outputs alone, so
            // the report needs no driver file.
            writeSystemInformation(report, getSystemInformation(tree.roots()), 0,
                                   [](const wchar_t*, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {});
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " in the character set " << characterSet.chosen();
        }
        const std::string console = capturedOut.take();
        // The same UTF-8 bytes are expected in all four cases, including those where the
        // environment names no locale or a plain "C" or "POSIX" one.
        EXPECT_NE(report.str().find("M\xc3\xbcller Netzwerktechnik GmbH GigE Adapter\t"), std::string::npos)
            << report.str();
        EXPECT_NE(console.find("eth0(M\xc3\xbcller Netzwerktechnik GmbH GigE Adapter)"), std::string::npos) << console;
    }
}

// An empty expectation means that the text must be refused as a PCI address.
struct AddressCase {
    const char* text;
    std::optional<std::array<uint32_t, 4>> expected; // domain, bus, slot, function
};

TEST(SystemInformation, PciAddressSplitsIntoItsFourNumbers)
{
    // The accepted cases include the upper limits of each part, and the refused ones go just past
    // them: slot 20 hexadecimal is 32, one more than allowed. "1-1:1.0xxxxx" is as long as a real
    // address, 12 characters, so a check of length alone would let it through.
    const AddressCase cases[] = {
        {"0003:81:1c.1", std::array<uint32_t, 4>{3, 0x81, 0x1c, 1}},
        {"0000:00:19.0", std::array<uint32_t, 4>{0, 0, 0x19, 0}},
        {"ffff:ff:1f.7", std::array<uint32_t, 4>{0xffff, 0xff, 0x1f, 7}},
        {"0000:03:00", std::nullopt},
        {"0000:03:20.0", std::nullopt}, // slot beyond 31
        {"0000:03:00.8", std::nullopt}, // function beyond 7
        {"1-1:1.0xxxxx", std::nullopt},
        {"virtio0", std::nullopt},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = Os::parsePciAddress(c.text);
        // Ends the test on a mismatch, so the expected value is not read below when there is none.
        ASSERT_EQ(address.has_value(), c.expected.has_value());
        if (address) {
            EXPECT_EQ((std::array<uint32_t, 4>{address->domain, address->bus, address->slot, address->function}),
                      *c.expected);
        }
    }
}

TEST(SystemInformation, PcieGenerationFollowsTheMaximumLinkSpeed)
{
    // The number counts, not its spelling: "5 GT/s" and "5.0 GT/s PCIe" both give 2. A rate that
    // belongs to no generation, such as 3.0, gives 0 instead of being rounded to a neighbour.
    const std::pair<const char*, int> cases[] = {
        {"2.5 GT/s", 1},
        {"2.5 GT/s PCIe", 1},
        {"5 GT/s", 2},
        {"5.0 GT/s PCIe", 2},
        {"8.0 GT/s PCIe", 3},
        {"16.0 GT/s PCIe", 4},
        {"32.0 GT/s PCIe", 5},
        {"64.0 GT/s PCIe", 6},
        {"Unknown", 0},
        {"Unknown speed", 0},
        {"", 0},
        {"3.0 GT/s", 0},
    };
    for (const auto& [speed, generation] : cases) {
        EXPECT_EQ(Os::pcieGenerationFromSpeed(speed), generation) << speed;
    }
}

TEST(SystemInformation, PciNamesFromTheGivenOrTheInstalledDatabase)
{
    SystemTree tree;
    const Os::PciNameDatabase fixture(tree.root() / "pci.ids");
    EXPECT_EQ(fixture.deviceName({0x8086, 0x1533}), "Intel Corporation I210 Gigabit Network Connection");
    // An unknown pair falls back to its two hexadecimal IDs, and so does a known pair when the
    // database file is missing.
    EXPECT_EQ(fixture.deviceName({0x1234, 0x5678}), "Device 1234:5678");
    const Os::PciNameDatabase missing(tree.root() / "none.ids");
    EXPECT_EQ(missing.deviceName({0x8086, 0x1533}), "Device 8086:1533");
    // The one the program uses: pciutils' database, possibly through udev's hardware database.
    const Os::PciNameDatabase installed;
    // Needs an ID database on the machine that runs the test. Only the model is searched for,
    // since the wording around it can differ between databases.
    EXPECT_NE(installed.deviceName({0x8086, 0x1533}).find("I210"), std::string::npos);
}

TEST(SystemInformation, NarrowTextOfAsciiAndOfUnrepresentableText)
{
    EXPECT_EQ(toNarrowText(L"eth0"), "eth0");
    EXPECT_EQ(toNarrowText(std::wstring_view()), "");
    // Throws because the "C" locale has no character for this letter; under a UTF-8 locale the
    // conversion could succeed.
    EXPECT_THROW(toNarrowText(L"eth\u00e9"), std::logic_error);
    const wchar_t full[4] = {L'a', L'b', L'c', L'd'}; // no NUL: read up to the field's end
    EXPECT_EQ(toNarrowText(full), "abcd");
}

// A PE32+ image with one resource section, as drivers are built.
struct PeImage {
    // Each value breaks the lookup at a different depth: None has no section at all, IconOnly has
    // a resource tree without a version entry, and BadSignature has a version entry whose fixed
    // block is not recognised.
    enum class Resource { Version, None, IconOnly, BadSignature };
    Resource resource = Resource::Version;
    uint16_t major = 12, minor = 19, build = 300, revision = 4;

    std::vector<uint8_t> bytes() const
    {
        // The headers fill exactly 0x200 bytes, so the section appended later starts at the file
        // offset its header states.
        std::vector<uint8_t> file(0x200, 0);
        put16(file, 0, 0x5A4D);
        put32(file, 0x3C, 0x40);
        put32(file, 0x40, 0x00004550);
        // The offsets follow from the sizes before them: the COFF header starts 4 bytes after the
        // signature at 0x40, the optional header 20 bytes later at 0x58, and the section table 240
        // bytes after that at 0x148.
        const size_t coff = 0x44, optional = 0x58, sections = optional + 240;
        put16(file, coff, 0x8664);
        put16(file, coff + 2, resource == Resource::None ? 0 : 1);
        put16(file, coff + 16, 240);
        put16(file, optional, 0x20B);
        put32(file, optional + 108, 16);
        if (resource == Resource::None) {
            return file;
        }
        const std::vector<uint8_t> section = resourceSection();
        // Entry 2 of the data directories points to the resources by virtual address. The section
        // header maps 0x1000 to file offset 0x200, so a reader finds address 0x1058 at offset
        // 0x258.
        put32(file, optional + 112 + 2 * 8, 0x1000);
        put32(file, optional + 112 + 2 * 8 + 4, static_cast<uint32_t>(section.size()));
        std::memcpy(&file[sections], ".rsrc", 5);
        put32(file, sections + 8, static_cast<uint32_t>(section.size()));
        put32(file, sections + 12, 0x1000);
        put32(file, sections + 16, static_cast<uint32_t>(section.size()));
        put32(file, sections + 20, 0x200);
        file.insert(file.end(), section.begin(), section.end());
        return file;
    }

private:
    std::vector<uint8_t> resourceSection() const
    {
        // Three directories of 24 bytes (a 16-byte header and one 8-byte entry) start at 0x00,
        // 0x18 and 0x30. The 16-byte data entry follows at 0x48, and the 92-byte version block at
        // 0x58.
        std::vector<uint8_t> s(0x58 + 92, 0);
        // type -> name -> language -> data, each directory with one id entry
        const uint32_t type = resource == Resource::IconOnly ? 3 : 16;
        // The high bit marks a target that is another directory. The third level leaves it clear,
        // as its target is the data entry.
        directory(s, 0x00, type, 0x80000000 | 0x18);
        directory(s, 0x18, 1, 0x80000000 | 0x30);
        directory(s, 0x30, 0x409, 0x48);
        // Unlike the directory targets, which count from the section's start, the data entry holds
        // a virtual address, hence the added 0x1000.
        put32(s, 0x48, 0x1000 + 0x58);
        put32(s, 0x4C, 92);
        // VS_VERSIONINFO: header, key with its NUL, padding, then the fixed information
        put16(s, 0x58, 92);
        put16(s, 0x5A, 52);
        const char16_t key[] = u"VS_VERSION_INFO";
        for (size_t i = 0; i < std::size(key); ++i) {
            put16(s, 0x5E + 2 * i, key[i]);
        }
        // The 6-byte header and the 32-byte key end at 38, which is padded to 40 for 4-byte
        // alignment. The fixed information takes the remaining 52 bytes of the 92.
        const size_t fixed = 0x58 + 40;
        put32(s, fixed, resource == Resource::BadSignature ? 0 : 0xFEEF04BD);
        // Two numbers share one field, the first in the upper half: 12 and 19 become 0x000C0013.
        // Widening to 32 bits before the shift keeps large values from overflowing a signed int.
        put32(s, fixed + 8, uint32_t{major} << 16 | minor);
        put32(s, fixed + 12, uint32_t{build} << 16 | revision);
        return s;
    }
    // Writes a directory with one numeric entry; the count of named entries stays 0 from the
    // zeroed buffer.
    static void directory(std::vector<uint8_t>& s, size_t at, uint32_t id, uint32_t target)
    {
        put16(s, at + 14, 1);
        put32(s, at + 16, id);
        put32(s, at + 20, target);
    }
    // Stores the low byte first, as the format requires on every host: 0x20B becomes 0B 02. Higher
    // bits are dropped, and both bytes must already lie inside the vector.
    static void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
    {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
    {
        put16(b, at, v & 0xFFFF);
        put16(b, at + 2, v >> 16);
    }
};

struct VersionCase {
    const char* name;
    std::optional<PeImage::Resource> image; // nothing: the file is not there
    const char* text;                       // a file that is not an image
    const char* message;
};

TEST(FileVersion, ReadsTheFixedVersionOrLeavesTheOutputs)
{
    // The message shows which stage gave up. A missing file gives 2, a file without resources or
    // not an image gives 1812, and one whose resources include no version gives 1813; a bad
    // signature is noticed only in the later query.
    const VersionCase cases[] = {
        {"version", PeImage::Resource::Version, nullptr, ""},
        {"missing file", std::nullopt, nullptr, "Error in GetFileVersionInfoSize: 2\n"},
        {"no resource", PeImage::Resource::None, nullptr, "Error in GetFileVersionInfoSize: 1812\n"},
        {"not an image", std::nullopt, "plain text", "Error in GetFileVersionInfoSize: 1812\n"},
        {"no version resource", PeImage::Resource::IconOnly, nullptr, "Error in GetFileVersionInfoSize: 1813\n"},
        {"bad signature", PeImage::Resource::BadSignature, nullptr, "Error in VerQueryValue: 1813\n"},
    };
    const TestSupport::TempDir tree;
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tree.path() / "ixn68x64.sys";
        // All cases share one path, so the previous case's file must go first, or "missing file"
        // would find it. Removing a file that is not there is not an error.
        fs::remove(file);
        if (c.image) {
            PeImage image;
            image.resource = *c.image;
            const std::vector<uint8_t> bytes = image.bytes();
            writeFile(file, std::string(bytes.begin(), bytes.end()));
        } else if (c.text != nullptr) {
            writeFile(file, c.text);
        }
        uint32_t major = 0, minor = 0, build = 0, revision = 0;
        TestSupport::StdoutCapture capturedOut;
        getFileVersion(file.wstring().c_str(), major, minor, build, revision);
        EXPECT_EQ(capturedOut.take(), c.message);
        using Numbers = std::array<uint32_t, 4>;
        // In every failing case the four outputs keep the zeros they started with.
        const Numbers expected = c.image == PeImage::Resource::Version ? Numbers{12, 19, 300, 4} : Numbers{};
        EXPECT_EQ((Numbers{major, minor, build, revision}), expected);
    }
}

TEST(FileVersion, WindowsDriverPathIsNotFoundHere)
{
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
    TestSupport::StdoutCapture capturedOut;
    // On Linux a backslash is an ordinary character, so the whole text is a single relative file
    // name that does not exist. The caller gets the not-found message and untouched outputs, not
    // an exception.
    getFileVersion(L"C:\\Windows\\System32\\drivers\\ixn68x64.sys", major, minor, build, revision);
    EXPECT_EQ(capturedOut.take(), "Error in GetFileVersionInfoSize: 2\n");
    EXPECT_EQ(major + minor + build + revision, 0u);
}

} // namespace
