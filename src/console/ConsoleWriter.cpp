/*
 * Queues texts under a mutex and lets one thread write them in batches, so a slow console holds up
 * only that thread and whoever drains. Queue, byte count and entry counters are shared under the
 * mutex; the line-start flag belongs to the writing thread alone.
 */
#include "console/ConsoleWriter.h"

#include <fmt/format.h>

#include <utility>

namespace QV::Console {

ConsoleWriter::ConsoleWriter(std::size_t capacityBytes, std::ostream& out, std::ostream& err)
    : m_out(out), m_err(err), m_capacity(capacityBytes), m_thread([this] { writeLoop(); })
{
}

ConsoleWriter::~ConsoleWriter()
{
    // Queues the notice for texts dropped last, which otherwise waits for a next text that never
    // comes.
    drain();
    {
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

std::string ConsoleWriter::notShownNotice(uint64_t count)
{
    return fmt::format("Warning: {} console lines not shown, the console did not keep up\n", count);
}

void ConsoleWriter::print(std::string text)
{
    hand(std::move(text), Target::out);
}

void ConsoleWriter::printError(std::string text)
{
    hand(std::move(text), Target::err);
}

std::size_t ConsoleWriter::cost(const std::string& text)
{
    // The entry's own memory counts too, so many short texts are bounded as well.
    return text.size() + entryOverhead;
}

void ConsoleWriter::hand(std::string text, Target target)
{
    if (text.empty()) {
        return;
    }
    const std::size_t textCost = cost(text);
    const std::lock_guard lock(m_mutex);
    // An exact fit is accepted: with capacity 1000 and 900 held, a cost of 100 goes in and 101 is
    // dropped.
    if (m_held + textCost > m_capacity) {
        ++m_pendingNotShown;
        ++m_notShown;
        return;
    }
    // This entry takes over the count of the gap before it, so the notice appears in that place
    // and only once.
    const uint64_t notShownBefore = std::exchange(m_pendingNotShown, 0);
    enqueue(Entry{std::move(text), target, notShownBefore, textCost});
}

// The caller must hold m_mutex.
void ConsoleWriter::enqueue(Entry entry)
{
    const std::size_t entryCost = entry.cost;
    m_queue.push_back(std::move(entry));
    m_held += entryCost;
    ++m_handed;
    m_wake.notify_one();
}

void ConsoleWriter::drain()
{
    std::unique_lock lock(m_mutex);
    if (m_pendingNotShown > 0) {
        // Beyond the capacity on purpose: the notice is all that is left of those texts.
        enqueue(Entry{std::string(), Target::out, std::exchange(m_pendingNotShown, 0), 0});
    }
    // Fixed before waiting, so texts handed over later do not prolong the wait.
    const uint64_t target = m_handed;
    m_written.wait(lock, [this, target] { return m_finished >= target; });
}

uint64_t ConsoleWriter::notShown() const
{
    const std::lock_guard lock(m_mutex);
    return m_notShown;
}

void ConsoleWriter::writeLoop()
{
    std::deque<Entry> batch;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        // Stopping counts only once the queue is empty, so entries still queued are written first.
        if (m_queue.empty()) {
            return;
        }
        // The batch is empty here, so the swap empties the queue without copying texts under the
        // lock.
        batch.swap(m_queue);
        // Written without the lock: a console that blocks here must not block those handing over.
        lock.unlock();
        std::size_t written = 0;
        for (const Entry& entry : batch) {
            writeEntry(entry);
            written += entry.cost;
        }
        m_out.flush();
        m_err.flush();
        lock.lock();
        // Room is freed and entries count as finished only after the flush, which is what drain
        // relies on.
        m_held -= written;
        m_finished += batch.size();
        batch.clear();
        m_written.notify_all();
    }
}

void ConsoleWriter::writeEntry(const Entry& entry)
{
    if (entry.notShownBefore > 0) {
        // On a line of its own, also after a fragment or a line that the next one overwrites.
        if (!m_atLineStart) {
            m_out.put('\n');
        }
        const std::string notice = notShownNotice(entry.notShownBefore);
        m_out.write(notice.data(), static_cast<std::streamsize>(notice.size()));
        m_atLineStart = true;
    }
    // An entry queued by drain carries only a notice.
    if (entry.text.empty()) {
        return;
    }
    std::ostream& stream = entry.target == Target::out ? m_out : m_err;
    stream.write(entry.text.data(), static_cast<std::streamsize>(entry.text.size()));
    if (entry.target == Target::out) {
        m_atLineStart = entry.text.back() == '\n';
    }
}

} // namespace QV::Console
