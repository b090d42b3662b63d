// Names and keys compare without regard to case the same way whatever the locale: under a
// Turkish one the C library's toupper leaves 'i' alone and tolower leaves 'I' alone, which
// must not cost a camera its sweep or the runtime its adapters and kernel library.
#include "KitharaAcquisition.h"
#include "platform/kithara/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <locale.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using QV::PerformanceTest::Kithara::asciiUpper;
using QV::PerformanceTest::Kithara::containsNoCase;
using QV::PerformanceTest::Kithara::isMikVendor;

namespace {

// tr_TR.UTF-8, compiled once into a scratch folder (the machine need not have it installed).
class TurkishLocale {
public:
    static locale_t get()
    {
        static TurkishLocale instance;
        return instance.m_locale;
    }
    ~TurkishLocale()
    {
        if (m_locale != locale_t{}) {
            freelocale(m_locale);
        }
    }
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

private:
    TurkishLocale()
    {
        const std::string command =
            "localedef -i tr_TR -f UTF-8 '" + (m_dir.path() / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        const TestSupport::ScopedEnv path("LOCPATH", m_dir.path().string());
#if defined(__SANITIZE_ADDRESS__)
        // The C library keeps the search path it builds from LOCPATH for good.
        const __lsan::ScopedDisabler keptByTheCLibrary;
#endif
        m_locale = newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", locale_t{});
    }

    TestSupport::TempDir m_dir;
    locale_t m_locale{};
};

// The Turkish locale for the calling thread while the object lives.
class UseTurkishLocale {
public:
    UseTurkishLocale() : m_previous(uselocale(TurkishLocale::get())) {}
    ~UseTurkishLocale() { uselocale(m_previous); }
    UseTurkishLocale(const UseTurkishLocale&) = delete;
    UseTurkishLocale& operator=(const UseTurkishLocale&) = delete;

private:
    locale_t m_previous;
};

#define SKIP_WITHOUT_TURKISH_LOCALE()                                                                                  \
    if (TurkishLocale::get() == locale_t{}) {                                                                          \
        GTEST_SKIP() << "no Turkish locale can be made on this machine (localedef)";                                   \
    }

TEST(CaseFolding, OnlyAsciiLettersFold)
{
    EXPECT_EQ(asciiUpper('i'), 'I');
    EXPECT_EQ(asciiUpper('I'), 'I');
    EXPECT_EQ(asciiUpper('a'), 'A');
    EXPECT_EQ(asciiUpper('z'), 'Z');
    for (const char c : {'@', '[', '`', '{', '0', ' '}) {
        EXPECT_EQ(asciiUpper(c), c) << c;
    }
    EXPECT_EQ(asciiUpper('\xC4'), '\xC4') << "bytes of other characters stay";
}

TEST(CaseFolding, CameraNamesUnderATurkishLocale)
{
    SKIP_WITHOUT_TURKISH_LOCALE();
    const UseTurkishLocale turkish;
    ASSERT_NE(std::toupper('i'), 'I') << "the locale is in effect";
    EXPECT_TRUE(isMikVendor("MIK 2000"));
    EXPECT_TRUE(isMikVendor("mIk cam"));
    EXPECT_TRUE(containsNoCase("QUARVEL LS256", "quarvel"));
    EXPECT_FALSE(containsNoCase("M\xC4\xB0K", "mik")) << "a dotted capital I is no ASCII 'I'";
}

class CaseFoldingRuntime : public KitharaSession {};

TEST_F(CaseFoldingRuntime, AdapterClassAndKernelLibraryNamesUnderATurkishLocale)
{
    SKIP_WITHOUT_TURKISH_LOCALE();
    const UseTurkishLocale turkish;
    char name[256] = {};
    EXPECT_EQ(kernelEnumDevices("net", "pci", 0, 0, name, 0), KS_OK);
    KSHandle kernel = 0;
    ASSERT_EQ(KS_loadKernel(&kernel, "GEVKITHARA_KERNEL.DLL", nullptr, nullptr, KSF_KERNEL_EXEC), KS_OK);
    EXPECT_EQ(kernelFreeKernel(kernel), KS_OK);
}

} // namespace
