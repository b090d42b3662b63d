/*
 * Writes the report's section about the test computer: its name, the time, the operating system,
 * the version of one network driver and the connected network cards. The data comes ready-made in
 * a SystemInformation record, except for the driver version, which is read during the call through
 * the function handed in. Lines go out through the writers of Report.h, so they are echoed to the
 * console as well.
 */
#include "Report.h"
#include "SystemInformation.h"

#include <fmt/format.h>

#include <algorithm>

namespace QV::PerformanceTest {

namespace {

// The driver whose version the report states; the path is the Windows one on every platform.
constexpr const char* driverFileName = "C:\\Windows\\System32\\drivers\\ixn68x64.sys";
// The wide path is the one looked up and the narrow one the one printed, so both must name the
// same file.
constexpr const wchar_t* driverFileNameWide = L"C:\\Windows\\System32\\drivers\\ixn68x64.sys";

// The reader reports no status; it leaves the numbers untouched on failure. They must therefore
// start at zero, and four zeros are taken as a missing file.
void writeDriverLine(std::ostream& report, const FileVersionReader& readFileVersion)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t revision = 0;
    readFileVersion(driverFileNameWide, major, minor, build, revision);
    if (major == 0 && minor == 0 && build == 0 && revision == 0) {
        writeReportLine(report, fmt::format("Intel driver file {} was not found.", driverFileName));
        return;
    }
    writeReportLine(report, fmt::format("Intel driver file {} was found. Version: ", driverFileName),
                    fmt::format("{}.{}.{}.{}", static_cast<int32_t>(major), static_cast<int32_t>(minor),
                                static_cast<int32_t>(build), static_cast<int32_t>(revision)));
}

void writeNetworkCard(std::ostream& report, int32_t index, const NetworkCardInfo& card)
{
    writeReportLine(report, "");
    writeReportCells(report, reportSectionMarker, "NIC Index", index);
    writeReportLine(report, "");
    writeReportLine(report, "Name" + toNarrowText(card.name), "User Friendly name: " + toNarrowText(card.friendlyName));
    // The casts match the writeReportLine overload with four numbers; the uint32_t overload
    // expects a text as its last value.
    writeReportLine(report, "PCI info: domain:", static_cast<unsigned long>(card.pciDomain),
                    "bus: ", static_cast<unsigned long>(card.pciBus),
                    "slot: ", static_cast<unsigned long>(card.pciSlot),
                    "func: ", static_cast<unsigned long>(card.pciFunction));
    // writeReportCells streams its cells as they are, and a byte-sized integer would come out as a
    // character; as unsigned it prints as a number.
    writeReportCells(report, "Current PCI-Config: Version: ", static_cast<unsigned>(card.pciVersion),
                     "Current link width: ", static_cast<unsigned>(card.currentLinkWidth),
                     "Max. link width:", static_cast<unsigned>(card.maxLinkWidth));
}

} // namespace

// The lambda passes on no result of getFileVersion, so a caller can recognise a failure only by
// the numbers it preset.
FileVersionReader platformFileVersionReader()
{
    return [](const wchar_t* path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision) {
        getFileVersion(path, major, minor, build, revision);
    };
}

void writeSystemInformation(std::ostream& report, const SystemInformation& info, std::time_t now,
                            const FileVersionReader& readFileVersion)
{
    writeReportLine(report, "");
    writeReportCells(report, reportSectionMarker, "System Information");
    writeReportLine(report, "");
    writeReportLine(report, "Test was run on computer: ", toNarrowText(info.computerName).c_str());
    writeReportLine(report, "Time: ", dateText(now).c_str());
    writeReportCells(report, "OS: ", fieldText(info.osProductName), "   Release: ", fieldText(info.osReleaseId),
                     "   Build:", fieldText(info.osCurrentBuild));
    writeReportLine(report, "Performance Test Tool Version: TBD out of revision info file");
    writeDriverLine(report, readFileVersion);
    writeReportLine(report, "");
    writeReportCells(report, reportSectionMarker, "Connected NICs:");
    // Without cards, or with a negative count, the section still ends with its blank line, like
    // the full list below.
    if (info.nicCount < 1) {
        writeReportLine(report, "");
        return;
    }
    // A count beyond the table would read past it.
    const int32_t count = std::min<int32_t>(info.nicCount, maxNetworkCards);
    for (int32_t i = 0; i < count; ++i) {
        // The index printed for a card is its position in the table, starting at 0.
        writeNetworkCard(report, i, info.networkCards[i]);
    }
    writeReportLine(report, "");
}

} // namespace QV::PerformanceTest
