#include <characterSet.h>

#include <clocale>
#include <cstring>

namespace Os {

namespace {

bool isPlainCLocale(const char* name)
{
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

} // namespace

std::string useEnvironmentCharacterSet()
{
    // A locale that the environment names but the system lacks leaves the one in use.
    const char* chosen = std::setlocale(LC_CTYPE, "");
    if (chosen == nullptr || isPlainCLocale(chosen)) {
        if (const char* utf8 = std::setlocale(LC_CTYPE, "C.UTF-8")) {
            chosen = utf8;
        }
    }
    return chosen != nullptr ? chosen : std::setlocale(LC_CTYPE, nullptr);
}

} // namespace Os
