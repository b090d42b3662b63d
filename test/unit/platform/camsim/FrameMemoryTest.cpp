// The memory of a stream's frame buffers: its shape, that every byte of every buffer is the
// buffer's own, and the memory a closed stream leaves for the next one.
#include "camsim/FrameMemory.h"

#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Fills every byte of every buffer with a value of its own buffer, then reads them all back: a
// buffer that overlaps another or is shorter than asked shows as a wrong byte.
void expectBuffersApart(const CamSim::FrameMemory& memory, std::size_t bufferBytes, const std::string& what)
{
    for (std::size_t i = 0; i < memory.count(); ++i) {
        uint8_t* buffer = memory.buffer(i);
        for (std::size_t at = 0; at < bufferBytes; ++at) {
            buffer[at] = static_cast<uint8_t>(i * 31 + at % 7);
        }
    }
    for (std::size_t i = 0; i < memory.count(); ++i) {
        const uint8_t* buffer = memory.buffer(i);
        for (std::size_t at = 0; at < bufferBytes; ++at) {
            ASSERT_EQ(buffer[at], static_cast<uint8_t>(i * 31 + at % 7)) << what << ": buffer " << i << " byte " << at;
        }
    }
}

TEST(CamsimFrameMemory, EveryBufferStartsOnItsOwnPageAndHoldsItsBytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Shape {
        std::size_t count;
        std::size_t bytes;
    };
    const Shape shapes[] = {{1, 1}, {1, 0}, {3, page}, {2, page + 1}, {5, 3 * page - 7}, {2, std::size_t{4} << 20}};
    for (const Shape& shape : shapes) {
        const std::string what = std::to_string(shape.count) + " x " + std::to_string(shape.bytes) + " bytes";
        const CamSim::FrameMemory memory(shape.count, shape.bytes);
        ASSERT_EQ(memory.count(), shape.count) << what;
        EXPECT_GE(memory.stride(), shape.bytes) << what;
        EXPECT_LT(memory.stride(), std::max<std::size_t>(shape.bytes, 1) + page) << what << ": whole pages, no more";
        for (std::size_t i = 0; i < shape.count; ++i) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.buffer(i)) % page, 0u) << what << ": buffer " << i;
        }
        expectBuffersApart(memory, shape.bytes, what);
    }
}

TEST(CamsimFrameMemory, TheNextStreamOfTheSameShapeTakesTheMemoryOfTheLastOne)
{
    auto first = CamSim::FrameMemory::take(3, 10000);
    const uint8_t* address = first->buffer(0);
    CamSim::FrameMemory::keep(std::move(first));
    auto again = CamSim::FrameMemory::take(3, 10000);
    EXPECT_EQ(again->buffer(0), address) << "the same shape reuses the kept memory";
    CamSim::FrameMemory::keep(std::move(again));

    // Another shape gets memory of its own shape, whatever was kept.
    const auto other = CamSim::FrameMemory::take(4, 10000);
    ASSERT_EQ(other->count(), 4u);
    expectBuffersApart(*other, 10000, "4 x 10000 bytes after 3 were kept");
    const auto empty = CamSim::FrameMemory::take(3, 10000);
    EXPECT_EQ(empty->count(), 3u) << "nothing kept: new memory";
    CamSim::FrameMemory::keep(nullptr);
}

// Streams opened and closed on several threads at once, in random shapes (fixed seeds): each
// thread's buffers stay its own while it holds them.
TEST(CamsimFrameMemory, StreamsOpenedAndClosedOnSeveralThreadsKeepTheirBuffersApart)
{
    constexpr int threads = 4;
    constexpr int rounds = 40;
    TestSupport::Watchdog watchdog("frame memory taken and kept on " + std::to_string(threads) + " threads");
    std::vector<std::thread> workers;
    std::vector<std::string> failures(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            // Few shapes, so that a thread often takes what another one kept.
            constexpr std::size_t counts[] = {1, 2, 3};
            constexpr std::size_t sizes[] = {100, 4096, 3 * 4096 - 5};
            std::uniform_int_distribution<std::size_t> pick(0, 2);
            for (int round = 0; round < rounds; ++round) {
                const std::size_t n = counts[pick(random)];
                const std::size_t size = sizes[pick(random)];
                auto memory = CamSim::FrameMemory::take(n, size);
                const auto mark = static_cast<uint8_t>(t + 1);
                for (std::size_t i = 0; i < n; ++i) {
                    std::fill_n(memory->buffer(i), size, mark);
                }
                std::this_thread::yield();
                for (std::size_t i = 0; i < n; ++i) {
                    const uint8_t* buffer = memory->buffer(i);
                    if (std::count(buffer, buffer + size, mark) != static_cast<std::ptrdiff_t>(size)) {
                        failures[t] = "seed " + std::to_string(1000 + t) + ", round " + std::to_string(round) +
                                      ": a byte of buffer " + std::to_string(i) + " changed while held";
                        return;
                    }
                }
                CamSim::FrameMemory::keep(std::move(memory));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    CamSim::FrameMemory::keep(nullptr);
}

} // namespace
