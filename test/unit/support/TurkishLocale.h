// A Turkish locale for tests of case-blind comparisons: under it the C library's toupper leaves
// 'i' alone and tolower leaves 'I' alone.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <locale.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace TestSupport {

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
        const ScopedEnv path("LOCPATH", m_dir.path().string());
#if defined(__SANITIZE_ADDRESS__)
        // The C library keeps the search path it builds from LOCPATH for good.
        const __lsan::ScopedDisabler keptByTheCLibrary;
#endif
        m_locale = newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", locale_t{});
    }

    TempDir m_dir;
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

} // namespace TestSupport

// Skips the test on a machine where the locale cannot be made.
#define SKIP_WITHOUT_TURKISH_LOCALE()                                                                                  \
    if (TestSupport::TurkishLocale::get() == locale_t{}) {                                                             \
        GTEST_SKIP() << "no Turkish locale can be made on this machine (localedef)";                                   \
    }
