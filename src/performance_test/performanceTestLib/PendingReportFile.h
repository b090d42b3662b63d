// A report file that exists but does not hold its whole report yet.
//
// Should SIGINT or SIGTERM end the process while a file is pending, the file is removed first and
// the process then ends by that signal as it would have, so its exit status still says it was
// interrupted. No empty or half-written file is left that looks like a report. The removal is
// installed only over the default action: a signal that the program ignores or handles itself
// keeps its own disposition.
#pragma once

#include <string>

namespace QV::PerformanceTest {

// The file's place in the process-wide list that the signal handler walks.
struct PendingReportEntry;

class PendingReportFile {
public:
    PendingReportFile() noexcept = default;
    // path names a file the caller has just created and owns. Throws std::system_error when
    // its folder cannot be opened.
    explicit PendingReportFile(const std::string& path);
    ~PendingReportFile();
    PendingReportFile(PendingReportFile&& other) noexcept;
    PendingReportFile& operator=(PendingReportFile&& other) noexcept;
    PendingReportFile(const PendingReportFile&) = delete;
    PendingReportFile& operator=(const PendingReportFile&) = delete;

    bool pending() const noexcept { return m_entry != nullptr; }
    // The file holds what it is meant to hold, or is gone: a signal leaves it alone from now on.
    void release() noexcept;

private:
    PendingReportEntry* m_entry = nullptr;
};

} // namespace QV::PerformanceTest
