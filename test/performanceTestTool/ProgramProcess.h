// What the program sets up for its whole process before its tests run.
#pragma once

namespace QVI::Testing {

// Names in the local character set, and a console whose reader goes away (a pipe into `head`,
// a closed `less`) ends nothing: its writes fail and are dropped, the run goes on and writes its
// whole report.
void prepareProgramProcess();

} // namespace QVI::Testing
