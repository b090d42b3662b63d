// The runtime's names compare without regard to case the same way whatever the locale: under a
// Turkish one the C library's toupper leaves 'i' alone and tolower leaves 'I' alone, which must
// not cost the runtime its adapters and kernel library.
#include "RuntimeTestSupport.h"
#include "support/TurkishLocale.h"

#include <ks.h>

#include <gtest/gtest.h>

namespace {

using TestSupport::UseTurkishLocale;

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
