// The version resource of a PE file (driver or program), read as the Windows version calls do.
//
// The three steps mirror GetFileVersionInfoSize, GetFileVersionInfo and VerQueryValue("\"),
// and fail with the Windows error numbers those calls leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace Os {

// Windows error numbers of the version calls.
enum VersionError : int {
    errorFileNotFound = 2,
    errorAccessDenied = 5,
    errorInsufficientBuffer = 122,
    errorInvalidName = 123,
    errorResourceDataNotFound = 1812, // no resource section
    errorResourceTypeNotFound = 1813, // no version resource
    errorResourceNameNotFound = 1814,
    errorResourceLangNotFound = 1815,
};

constexpr uint32_t fixedFileInfoSignature = 0xFEEF04BD;

// VS_FIXEDFILEINFO, as it stands in the version resource.
struct FixedFileInfo {
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMS;
    uint32_t fileDateLS;
};
static_assert(offsetof(FixedFileInfo, signature) == 0);
static_assert(offsetof(FixedFileInfo, fileVersionMS) == 8);
static_assert(offsetof(FixedFileInfo, fileVersionLS) == 12);
static_assert(offsetof(FixedFileInfo, productVersionMS) == 16);
static_assert(offsetof(FixedFileInfo, fileFlagsMask) == 24);
static_assert(offsetof(FixedFileInfo, fileOS) == 32);
static_assert(offsetof(FixedFileInfo, fileDateLS) == 48);
static_assert(sizeof(FixedFileInfo) == 52);

// Size of the file's version resource; 0 on failure, with error set.
uint32_t fileVersionInfoSize(const std::filesystem::path& file, int& error);

// Copies the version resource into buffer, which must hold fileVersionInfoSize bytes.
bool fileVersionInfo(const std::filesystem::path& file, std::span<std::byte> buffer, int& error);

// The fixed file information at the root of a version resource.
bool queryFixedFileInfo(std::span<const std::byte> versionInfo, FixedFileInfo& info, int& error);

} // namespace Os
