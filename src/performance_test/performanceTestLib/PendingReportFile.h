// A report file that exists but does not hold its whole report yet.
//
// The file is created exclusively and never through a link at its name, and it is written only
// through the descriptor that created it: whatever is put at the name meanwhile is never written.
// Should SIGINT, SIGTERM, SIGHUP or SIGQUIT end the process while a file is pending, the file is
// removed first and the process then ends by that signal as it would have, so its exit status
// still says it was interrupted; a second signal while the first is handled waits for the
// removal. A name that no longer leads to the file (renamed away, something else put there) is
// left alone. No empty or half-written file is left that looks like a report. The removal is
// installed only over the default action: a signal that the program ignores or handles itself
// keeps its own disposition.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace QV::PerformanceTest {

// The file's place in the process-wide list that the signal handler walks.
struct PendingReportEntry;

class PendingReportFile {
public:
    PendingReportFile() noexcept = default;
    // Creates the file at path. When it cannot, the object is not pending and error says why;
    // std::errc::file_exists means that the name is taken.
    static PendingReportFile create(const std::string& path, std::error_code& error);
    ~PendingReportFile();
    PendingReportFile(PendingReportFile&& other) noexcept;
    PendingReportFile& operator=(PendingReportFile&& other) noexcept;
    PendingReportFile(const PendingReportFile&) = delete;
    PendingReportFile& operator=(const PendingReportFile&) = delete;

    bool pending() const noexcept { return m_entry != nullptr; }
    // Appends text to the file; the reason when not all of it could be written. A write that
    // makes no progress is an error (std::errc::io_error).
    std::error_code write(std::string_view text) const;
    // Puts what was written on the disk (fsync); the reason when it cannot.
    std::error_code sync() const;
    // The file's name in its folder still leads to this file, not to one put in its place.
    bool atItsName() const;
    enum class AtName { thisFile, nothing, otherFile };
    // What the file's name leads to now: this file, nothing (the name was deleted) or another.
    AtName whatIsAtItsName() const;
    // The path leads to this file, through the folders it names as they are now.
    bool isAt(const std::string& path) const;
    // The file's path now, from where its folder is now: after the folder was renamed or moved,
    // its new path. "" when that cannot be told (no /proc, or the folder is out of this
    // process's reach) or no longer leads to the file.
    std::string currentPath() const;
    // The file has no name left in any folder: it was deleted, not moved away.
    bool deleted() const;

    // The calls that every pending file of the process is written and synced with; tests put
    // faults in their place. Returns the calls in use before.
    struct FileCalls {
        ssize_t (*write)(int, const void*, std::size_t);
        int (*sync)(int);
    };
    static FileCalls replaceFileCalls(FileCalls calls) noexcept;
    // The file holds what it is meant to hold: a signal leaves it alone from now on.
    void release() noexcept;
    // The file never got its report: it is removed (while its name still leads to it) and
    // released.
    void discard() noexcept;

private:
    // Takes the entry back from the signal handler; false when a signal is removing the file.
    bool takeBack() noexcept;
    // Closes the folder and hands the entry back to the list.
    void returnEntry() noexcept;

    PendingReportEntry* m_entry = nullptr;
    int m_file = -1;
};

} // namespace QV::PerformanceTest
