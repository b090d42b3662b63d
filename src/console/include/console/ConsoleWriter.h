// The console of a measurement, written by a thread of its own: the threads that acquire only
// hand their text over and never wait for a console that is not read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace QV::Console {

// Writes handed-over texts to standard output or standard error in the order they were handed
// over. What it holds is bounded: a text that does not fit is not kept but counted, and the
// console is told how many were not shown where they would have been. The destructor writes
// everything still held and joins the thread.
class ConsoleWriter {
public:
    // Generous: some hundred thousand per-image lines of a console that is not read.
    static constexpr std::size_t defaultCapacity = std::size_t{4} << 20;

    explicit ConsoleWriter(std::size_t capacityBytes = defaultCapacity, std::ostream& out = std::cout,
                           std::ostream& err = std::cerr);
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Hands text over for standard output; never waits for the console. From any thread.
    void print(std::string text);
    // The same for standard error.
    void printError(std::string text);
    // Waits until everything handed over before the call has been written and flushed, the
    // notice of texts not shown included. Not from a thread that must not wait for the console.
    void drain();
    // Texts not kept because the writer held its capacity, since construction.
    uint64_t notShown() const;

    // The line that stands for texts not shown.
    static std::string notShownNotice(uint64_t count);

private:
    enum class Target { out, err };
    struct Entry {
        std::string text;
        Target target;
        uint64_t notShownBefore; // texts dropped just before this one
        std::size_t cost;        // what it counts against the capacity
    };

public:
    // What a text costs against the capacity beyond its own bytes.
    static constexpr std::size_t entryOverhead = sizeof(Entry);

private:
    void hand(std::string text, Target target);
    void enqueue(Entry entry);
    void writeLoop();
    void writeEntry(const Entry& entry);
    static std::size_t cost(const std::string& text);

    std::ostream& m_out;
    std::ostream& m_err;
    const std::size_t m_capacity;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // the writer: something to write, or the end
    std::condition_variable m_written; // drain: a batch has been written
    std::deque<Entry> m_queue;
    std::size_t m_held = 0;  // cost of the queued texts and of the batch being written
    uint64_t m_handed = 0;   // entries queued since construction
    uint64_t m_finished = 0; // entries written since construction
    uint64_t m_pendingNotShown = 0;
    uint64_t m_notShown = 0;
    bool m_stopping = false;

    bool m_atLineStart = true; // of standard output; the writer thread's own

    std::thread m_thread; // last: starts once every member it uses exists
};

} // namespace QV::Console
