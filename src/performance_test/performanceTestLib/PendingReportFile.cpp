#include "PendingReportFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "FixedText.h"

namespace QV::PerformanceTest {

// The handler may run on any thread at any moment, so an entry is handed between its owner and
// the handler through its state alone: only the one that moves it out of "armed" touches its
// folder and name. Entries are never freed, so the handler can always walk the list.
struct PendingReportEntry {
    enum State : int { unused, owned, armed, removing };

    std::atomic<int> state{owned};
    // The folder, opened by itself: the removal does not depend on the working directory.
    int directory = -1;
    char name[NAME_MAX + 1]{};
    PendingReportEntry* next = nullptr;
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler changes entry states");
static_assert(std::atomic<PendingReportEntry*>::is_always_lock_free, "the signal handler walks the list");

std::atomic<PendingReportEntry*> entries{nullptr};

// Only async-signal-safe calls: atomics, unlinkat, raise.
extern "C" void removePendingReportFiles(int signalNumber)
{
    const int savedErrno = errno;
    for (PendingReportEntry* entry = entries.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
        int expected = PendingReportEntry::armed;
        if (entry->state.compare_exchange_strong(expected, PendingReportEntry::removing, std::memory_order_acquire)) {
            (void)unlinkat(entry->directory, entry->name, 0);
        }
    }
    // SA_RESETHAND has put the default action back: the signal, raised again, ends the process
    // once this handler returns, with the status the signal gives.
    (void)raise(signalNumber);
    errno = savedErrno;
}

void installRemoval()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signalNumber : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
                current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction removal {};
            removal.sa_handler = removePendingReportFiles;
            sigemptyset(&removal.sa_mask);
            // Either signal waits while the other one removes the files.
            sigaddset(&removal.sa_mask, SIGINT);
            sigaddset(&removal.sa_mask, SIGTERM);
            removal.sa_flags = SA_RESETHAND;
            (void)sigaction(signalNumber, &removal, nullptr);
        }
    });
}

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

} // namespace

PendingReportFile::PendingReportFile(const std::string& path)
{
    installRemoval();
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    if (name.empty() || name.size() > NAME_MAX) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        throw std::system_error(errno, std::generic_category(), folder.string());
    }
    PendingReportEntry* entry = claimEntry();
    entry->directory = directory;
    copyText(entry->name, name);
    entry->state.store(PendingReportEntry::armed, std::memory_order_release);
    m_entry = entry;
}

PendingReportFile::~PendingReportFile()
{
    release();
}

PendingReportFile::PendingReportFile(PendingReportFile&& other) noexcept : m_entry(other.m_entry)
{
    other.m_entry = nullptr;
}

PendingReportFile& PendingReportFile::operator=(PendingReportFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_entry = other.m_entry;
        other.m_entry = nullptr;
    }
    return *this;
}

void PendingReportFile::release() noexcept
{
    if (m_entry == nullptr) {
        return;
    }
    int expected = PendingReportEntry::armed;
    if (m_entry->state.compare_exchange_strong(expected, PendingReportEntry::owned, std::memory_order_acq_rel)) {
        ::close(m_entry->directory);
        m_entry->directory = -1;
        m_entry->state.store(PendingReportEntry::unused, std::memory_order_release);
    }
    // Otherwise a signal handler is removing the file and the process is ending: the entry stays
    // the handler's.
    m_entry = nullptr;
}

} // namespace QV::PerformanceTest
