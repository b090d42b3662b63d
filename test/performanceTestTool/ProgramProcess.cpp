#include "performanceTestTool/ProgramProcess.h"

#include <characterSet.h>

#include <csignal>

namespace QVI::Testing {

void prepareProgramProcess()
{
    // Card and computer names are UTF-8; the "C" character set would refuse any that is not ASCII.
    Os::useEnvironmentCharacterSet();
    // Without this a write to a console whose reader is gone would end the process and leave the
    // report unfinished.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace QVI::Testing
