// The program's character set: how wide texts (card names, the computer name) become bytes.
#pragma once

#include <string>

namespace Os {

// Takes the character classification (LC_CTYPE only, so numbers keep their "." decimal point)
// from the environment; when the environment names none, or only the plain "C"/"POSIX" one, UTF-8
// ("C.UTF-8") is used, as the names read from the system are UTF-8. Returns the LC_CTYPE in use.
std::string useEnvironmentCharacterSet();

} // namespace Os
