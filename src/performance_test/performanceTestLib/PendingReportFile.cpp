#include "PendingReportFile.h"

#include "text/FixedText.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QV::PerformanceTest {

// The handler may run on any thread at any moment, so an entry is handed between its owner and
// the handler through its state alone: only the one that moves it out of "armed" touches its
// folder and name. Entries are never freed, so the handler can always walk the list.
struct PendingReportEntry {
    enum State : int { unused, owned, creating, armed, removing };

    std::atomic<int> state{owned};
    // The folder, opened by itself: the removal does not depend on the working directory.
    int directory = -1;
    char name[NAME_MAX + 1]{};
    // The file's identity: the name is removed only while it still leads to this file.
    dev_t device = 0;
    ino_t inode = 0;
    PendingReportEntry* next = nullptr;
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler changes entry states");
static_assert(std::atomic<PendingReportEntry*>::is_always_lock_free, "the signal handler walks the list");

constexpr int removalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<PendingReportEntry*> entries{nullptr};

std::atomic<ssize_t (*)(int, const void*, std::size_t)> writeCall{::write};
std::atomic<int (*)(int)> syncCall{::fsync};

// Which handler removes the files: the first signal's; any later one waits until it is done.
enum Removal : int { notStarted, running, done };
std::atomic<int> removal{notStarted};

// A short pause that a signal handler may take.
void pauseBriefly()
{
    const timespec pause{0, 1000000};
    (void)nanosleep(&pause, nullptr);
}

// The name still leads to the entry's file, not to one put in its place; async-signal-safe.
bool nameLeadsToFile(const PendingReportEntry& entry)
{
    struct stat atName {};
    return ::fstatat(entry.directory, entry.name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && atName.st_dev == entry.device &&
           atName.st_ino == entry.inode;
}

// Only async-signal-safe calls: atomics, nanosleep, fstatat, unlinkat.
void removeArmedFiles()
{
    for (PendingReportEntry* entry = entries.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
        // A file being created on another thread is waited for: that thread blocks these
        // signals while it creates, so it is never the one that waits here.
        int state = entry->state.load(std::memory_order_acquire);
        while (state == PendingReportEntry::creating) {
            pauseBriefly();
            state = entry->state.load(std::memory_order_acquire);
        }
        int expected = PendingReportEntry::armed;
        if (entry->state.compare_exchange_strong(expected, PendingReportEntry::removing, std::memory_order_acquire) &&
            nameLeadsToFile(*entry)) {
            (void)unlinkat(entry->directory, entry->name, 0);
        }
    }
}

extern "C" void removePendingReportFiles(int signalNumber)
{
    const int savedErrno = errno;
    int expected = notStarted;
    if (removal.compare_exchange_strong(expected, running, std::memory_order_acq_rel)) {
        removeArmedFiles();
        removal.store(done, std::memory_order_release);
    } else {
        // Another thread handles an earlier signal: this one must not end the process before
        // the files are gone.
        while (removal.load(std::memory_order_acquire) != done) {
            pauseBriefly();
        }
    }
    // The default action, and the signal raised again: the signal is blocked while its handler
    // runs, so it ends the process once the handler returns, with the status the signal gives.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    (void)sigaction(signalNumber, &defaultAction, nullptr);
    (void)raise(signalNumber);
    errno = savedErrno;
}

void installRemoval()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signalNumber : removalSignals) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
                current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction handler {};
            handler.sa_handler = removePendingReportFiles;
            sigemptyset(&handler.sa_mask);
            // On the handling thread every other of these signals waits for the handler.
            for (const int blocked : removalSignals) {
                sigaddset(&handler.sa_mask, blocked);
            }
            handler.sa_flags = 0;
            (void)sigaction(signalNumber, &handler, nullptr);
        }
    });
}

// The removal signals held back on the calling thread while an object lives.
class RemovalSignalsBlocked {
public:
    RemovalSignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signalNumber : removalSignals) {
            sigaddset(&blocked, signalNumber);
        }
        (void)pthread_sigmask(SIG_BLOCK, &blocked, &m_saved);
    }
    ~RemovalSignalsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    RemovalSignalsBlocked(const RemovalSignalsBlocked&) = delete;
    RemovalSignalsBlocked& operator=(const RemovalSignalsBlocked&) = delete;

private:
    sigset_t m_saved{};
};

// An unused entry, or a new one put at the head of the list; either is "owned" by the caller.
PendingReportEntry* claimEntry()
{
    for (PendingReportEntry* entry = entries.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
        int expected = PendingReportEntry::unused;
        if (entry->state.compare_exchange_strong(expected, PendingReportEntry::owned, std::memory_order_acq_rel)) {
            return entry;
        }
    }
    auto* entry = new PendingReportEntry;
    PendingReportEntry* head = entries.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!entries.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
    return entry;
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

} // namespace

PendingReportFile PendingReportFile::create(const std::string& path, std::error_code& error)
{
    installRemoval();
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    if (name.empty() || name.size() > NAME_MAX) {
        error = std::make_error_code(std::errc::filename_too_long);
        return {};
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        error = lastError();
        return {};
    }
    // From the creation on, a signal must find the entry; the handler waits for a creation under
    // way, which therefore never runs on a thread that takes these signals.
    const RemovalSignalsBlocked blocked;
    PendingReportEntry* entry = claimEntry();
    entry->directory = directory;
    copyText(entry->name, name);
    entry->state.store(PendingReportEntry::creating, std::memory_order_release);
    // O_EXCL: a name taken by anyone, even by a link, is not this file.
    const int descriptor = ::openat(directory, entry->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct stat identity {};
    if (descriptor < 0 || ::fstat(descriptor, &identity) != 0) {
        error = lastError();
        if (descriptor >= 0) {
            (void)unlinkat(directory, entry->name, 0);
            ::close(descriptor);
        }
        entry->state.store(PendingReportEntry::owned, std::memory_order_release);
        ::close(directory);
        entry->directory = -1;
        entry->state.store(PendingReportEntry::unused, std::memory_order_release);
        return {};
    }
    entry->device = identity.st_dev;
    entry->inode = identity.st_ino;
    entry->state.store(PendingReportEntry::armed, std::memory_order_release);
    error.clear();
    PendingReportFile created;
    created.m_entry = entry;
    created.m_file = descriptor;
    return created;
}

PendingReportFile::~PendingReportFile()
{
    release();
}

PendingReportFile::PendingReportFile(PendingReportFile&& other) noexcept : m_entry(other.m_entry), m_file(other.m_file)
{
    other.m_entry = nullptr;
    other.m_file = -1;
}

PendingReportFile& PendingReportFile::operator=(PendingReportFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_entry = other.m_entry;
        m_file = other.m_file;
        other.m_entry = nullptr;
        other.m_file = -1;
    }
    return *this;
}

std::error_code PendingReportFile::write(std::string_view text) const
{
    if (m_file < 0) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    while (!text.empty()) {
        const ssize_t written = writeCall.load(std::memory_order_relaxed)(m_file, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (written == 0) {
            // Asked again, it would answer the same for ever.
            return std::make_error_code(std::errc::io_error);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code PendingReportFile::sync() const
{
    if (m_file < 0) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    return syncCall.load(std::memory_order_relaxed)(m_file) == 0 ? std::error_code{} : lastError();
}

bool PendingReportFile::atItsName() const
{
    return whatIsAtItsName() == AtName::thisFile;
}

PendingReportFile::AtName PendingReportFile::whatIsAtItsName() const
{
    if (m_entry == nullptr || m_file < 0) {
        return AtName::otherFile;
    }
    if (nameLeadsToFile(*m_entry)) {
        return AtName::thisFile;
    }
    struct stat atName {};
    if (::fstatat(m_entry->directory, m_entry->name, &atName, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return AtName::nothing;
    }
    return AtName::otherFile;
}

bool PendingReportFile::isAt(const std::string& path) const
{
    struct stat atPath {};
    return m_entry != nullptr && ::lstat(path.c_str(), &atPath) == 0 && atPath.st_dev == m_entry->device &&
           atPath.st_ino == m_entry->inode;
}

std::string PendingReportFile::currentPath() const
{
    if (m_entry == nullptr) {
        return {};
    }
    // The kernel follows an open folder wherever it is renamed or moved to.
    const std::string link = "/proc/self/fd/" + std::to_string(m_entry->directory);
    char folder[PATH_MAX];
    const ssize_t size = ::readlink(link.c_str(), folder, sizeof folder);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof folder) {
        return {};
    }
    const std::string path =
        (std::filesystem::path(std::string(folder, static_cast<std::size_t>(size))) / m_entry->name).string();
    return isAt(path) ? path : std::string{};
}

bool PendingReportFile::deleted() const
{
    struct stat file {};
    return m_file >= 0 && ::fstat(m_file, &file) == 0 && file.st_nlink == 0;
}

PendingReportFile::FileCalls PendingReportFile::replaceFileCalls(FileCalls calls) noexcept
{
    return {writeCall.exchange(calls.write), syncCall.exchange(calls.sync)};
}

bool PendingReportFile::takeBack() noexcept
{
    int expected = PendingReportEntry::armed;
    return m_entry->state.compare_exchange_strong(expected, PendingReportEntry::owned, std::memory_order_acq_rel);
}

void PendingReportFile::returnEntry() noexcept
{
    ::close(m_entry->directory);
    m_entry->directory = -1;
    m_entry->state.store(PendingReportEntry::unused, std::memory_order_release);
}

void PendingReportFile::release() noexcept
{
    if (m_entry == nullptr) {
        return;
    }
    // Otherwise a signal handler is removing the file and the process is ending: the entry stays
    // the handler's.
    if (takeBack()) {
        returnEntry();
    }
    ::close(m_file);
    m_file = -1;
    m_entry = nullptr;
}

void PendingReportFile::discard() noexcept
{
    if (m_entry == nullptr) {
        return;
    }
    if (takeBack()) {
        if (atItsName()) {
            (void)unlinkat(m_entry->directory, m_entry->name, 0);
        }
        returnEntry();
    }
    ::close(m_file);
    m_file = -1;
    m_entry = nullptr;
}

} // namespace QV::PerformanceTest
