/*
 * Tests the line reader against a scripted source instead of a real stream. One helper builds a
 * source that plays back given pieces, another collects lines until the first error, and the tests
 * compare both lines and error. Lines keep their line feed, and even a normal end of the stream
 * arrives as an error from readLine.
 */
#include "support/linereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// A source that hands out the given chunks one per read (cut to the size
// asked for), then the end of the stream or the given error.
support::LineReader::Source chunks(std::vector<std::string> parts, std::string endError = "") {
    // The lambda is not mutable, so it changes the queue through the pointer; copies of the source
    // share one queue and carry on where the last read stopped.
    auto queue = std::make_shared<std::deque<std::string>>(parts.begin(), parts.end());
    return [queue, endError](char* buf, size_t size) {
        support::Result<size_t> r;
        if (queue->empty()) {
            if (!endError.empty()) r.err = support::Error(endError);
            return r;  // 0 bytes: the end
        }
        std::string& front = queue->front();
        size_t n = std::min(size, front.size());
        std::memcpy(buf, front.data(), n);
        front.erase(0, n);
        // A used-up chunk must go at once: left in place, it would make the next read return 0
        // bytes, which means the end.
        if (front.empty()) queue->pop_front();
        r.value = n;
        return r;
    };
}

std::vector<std::string> readAll(support::LineReader& reader, std::string* finalError) {
    std::vector<std::string> lines;
    // The cap turns a reader that never reports an end into a test failure instead of a hang.
    for (int i = 0; i < 1000; ++i) {
        auto r = reader.readLine();
        if (r.err) {
            *finalError = r.err.message();
            return lines;
        }
        lines.push_back(r.value);
    }
    ADD_FAILURE() << "reader never ended";
    return lines;
}

TEST(LineReader, SplitsLinesAcrossReadsAndDropsUnfinishedTail) {
    struct Case {
        const char* name;
        std::vector<std::string> input;
        size_t bufferSize;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one read", {"a\nbb\r\n\nccc"}, 64, {"a\n", "bb\r\n", "\n"}},
        {"byte by byte", {"a", "b", "\n", "c", "\n"}, 64, {"ab\n", "c\n"}},
        {"line across fills", {"0123456789abcdef\nxy\n"}, 4, {"0123456789abcdef\n", "xy\n"}},
        {"line exactly the buffer", {"abc\nabc\n"}, 4, {"abc\n", "abc\n"}},
        {"empty stream", {}, 4, {}},
        {"tail only", {"no line feed"}, 4, {}},
    };
    for (const auto& c : cases) {
        support::LineReader reader(chunks(c.input), c.bufferSize);
        std::string err;
        EXPECT_EQ(readAll(reader, &err), c.lines) << c.name;
        EXPECT_EQ(err, "EOF") << c.name;
    }
}

TEST(LineReader, ReadErrorEndsTheStreamAndStays) {
    support::LineReader reader(chunks({"ok\npartial"}, "read: connection reset"), 8);
    EXPECT_EQ(reader.readLine().value, "ok\n");
    // The bytes "partial" have no line feed, so the error comes in their place.
    EXPECT_EQ(reader.readLine().err.message(), "read: connection reset");
    EXPECT_EQ(reader.readLine().err.message(), "read: connection reset");
}

TEST(LineReader, LineLongerThanTheLimitEndsTheStream) {
    const size_t limit = 100;
    // The limit counts the line feed: 99 letters plus the line feed make 100 and pass, 100 letters
    // plus it make 101 and fail.
    std::string atLimit = std::string(limit - 1, 'a') + "\n";
    std::string tooLong = std::string(limit, 'b') + "\n";
    support::LineReader reader(chunks({atLimit, tooLong, "after\n"}), 16, limit);
    EXPECT_EQ(reader.readLine().value, atLimit);
    auto r = reader.readLine();
    EXPECT_EQ(r.err.message(), "line too long");
    // The error stays, although "after\n" still follows in the input.
    EXPECT_EQ(reader.readLine().err.message(), "line too long");
}

TEST(LineReader, DefaultBufferReadsAMultiMegabyteLineWhole) {
    std::string big(3 * support::LineReader::kBufferSize + 5, 'x');
    big.back() = '\n';
    support::LineReader reader(chunks({big, "next\n"}));
    EXPECT_EQ(reader.readLine().value, big);
    EXPECT_EQ(reader.readLine().value, "next\n");
}

}  // namespace
