// The console writer: order, the bound on what it holds, the notice of texts not shown, and a
// console that is not read.
#include "console/ConsoleWriter.h"

#include "support/TestWaits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using QV::Console::ConsoleWriter;
using testing::HasSubstr;

// A console that takes nothing until it is opened; tells when the writer is stuck in it.
class GatedConsole : public std::streambuf {
public:
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool writerWaiting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    std::string text() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::unique_lock lock(m_mutex);
        m_waiting = !m_open;
        m_changed.wait(lock, [this] { return m_open; });
        m_waiting = false;
        m_text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_waiting = false;
    std::string m_text;
};

// Room for the given texts of equal length and nothing more.
std::size_t capacityFor(std::size_t texts, std::size_t length)
{
    return texts * (length + ConsoleWriter::entryOverhead);
}

TEST(ConsoleWriter, KeepsTheOrderOfStandardOutputAndErrorAndOfEachThread)
{
    std::ostringstream console;
    constexpr int threads = 4;
    constexpr int linesPerThread = 500;
    {
        ConsoleWriter writer(ConsoleWriter::defaultCapacity, console, console);
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([&writer, t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    const std::string line = std::to_string(t) + ":" + std::to_string(i) + "\n";
                    if (i % 2 == 0) {
                        writer.print(line);
                    } else {
                        writer.printError(line);
                    }
                }
            });
        }
        for (std::thread& producer : producers) {
            producer.join();
        }
        // The destructor writes what is left.
    }
    std::vector<int> next(threads, 0);
    std::istringstream lines(console.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const int t = std::stoi(line.substr(0, colon));
        EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[t]) << "thread " << t;
        next[t] = std::stoi(line.substr(colon + 1)) + 1;
        ++count;
    }
    EXPECT_EQ(count, threads * linesPerThread);
}

// While the console takes nothing, texts beyond the capacity are counted and not kept; the
// notice stands where they would have been, on a line of its own, and the texts after it follow.
TEST(ConsoleWriter, TextsBeyondTheBoundAreCountedAndTheConsoleSaysHowMany)
{
    GatedConsole gate;
    std::ostream console(&gate);
    const std::string fragment = "[INFO] - Image 1..."; // no line end: the notice starts a new line
    ConsoleWriter writer(capacityFor(3, fragment.size()), console, console);
    writer.print(fragment);
    ASSERT_TRUE(TestSupport::eventually([&] { return gate.writerWaiting(); }));
    // The fragment being written and two more fill the bound; five are not kept.
    for (int i = 0; i < 7; ++i) {
        writer.print(fragment);
    }
    EXPECT_EQ(writer.notShown(), 5u);
    gate.open();
    writer.drain();
    writer.print("after\n");
    writer.drain();
    EXPECT_EQ(gate.text(), fragment + fragment + fragment + "\n" + ConsoleWriter::notShownNotice(5) + "after\n");
    EXPECT_EQ(ConsoleWriter::notShownNotice(5), "Warning: 5 console lines not shown, the console did not keep up\n");
}

TEST(ConsoleWriter, TextsDroppedLastAreToldOfWhenTheWriterEnds)
{
    GatedConsole gate;
    std::ostream console(&gate);
    {
        ConsoleWriter writer(capacityFor(1, 4), console, console);
        writer.print("one\n");
        ASSERT_TRUE(TestSupport::eventually([&] { return gate.writerWaiting(); }));
        writer.print("two\n");
        writer.print("six\n");
        EXPECT_EQ(writer.notShown(), 2u);
        gate.open();
    }
    EXPECT_EQ(gate.text(), "one\n" + ConsoleWriter::notShownNotice(2));
}

// Standard output into a pipe that nobody reads: handing over never waits, what does not fit is
// counted, and once the pipe is read every text kept arrives in order, with the notices.
TEST(ConsoleWriter, APipeNobodyReadsNeverHoldsThoseWhoHandOver)
{
    TestSupport::Watchdog watchdog("ConsoleWriter.APipeNobodyReadsNeverHoldsThoseWhoHandOver");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    constexpr int lines = 20000;
    std::string read;
    uint64_t notShown = 0;
    {
        __gnu_cxx::stdio_filebuf<char> pipeBuffer(ends[1], std::ios::out);
        std::ostream pipeStream(&pipeBuffer);
        ConsoleWriter writer(64 * 1024, pipeStream, pipeStream);
        for (int i = 0; i < lines; ++i) {
            writer.print("line " + std::to_string(i) + "\n");
        }
        notShown = writer.notShown();
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                read.append(buffer, static_cast<std::size_t>(n));
            }
        });
        writer.drain();
        pipeBuffer.close(); // the reader sees the end
        reader.join();
    }
    close(ends[0]);
    EXPECT_GT(notShown, 0u) << "far more than the pipe and the bound hold";

    const std::regex notice(R"(Warning: (\d+) console lines not shown, the console did not keep up)");
    std::istringstream text(read);
    std::string line;
    int next = 0;
    uint64_t told = 0;
    while (std::getline(text, line)) {
        std::smatch match;
        if (std::regex_match(line, match, notice)) {
            const uint64_t count = std::stoull(match[1]);
            told += count;
            next += static_cast<int>(count);
            continue;
        }
        ASSERT_EQ(line, "line " + std::to_string(next)) << "kept texts in order, notices where texts are missing";
        ++next;
    }
    EXPECT_EQ(next, lines);
    EXPECT_EQ(told, notShown);
}

} // namespace
