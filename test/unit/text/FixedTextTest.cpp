#include "text/FixedText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// The field sits in a buffer of '#' that reaches two bytes past it, so a write past the field
// shows in the bytes after it.
TEST(FixedText, CopyTextCutsTerminatesAndClearsTheRestOfTheField)
{
    struct Case {
        const char* name;
        std::size_t capacity;
        std::string_view text;
        std::string buffer; // the field and the two bytes after it, after the copy
    };
    const Case cases[] = {
        {"exact fit", 4, "abc", "abc\0##"s},
        {"one too long", 4, "abcd", "abc\0##"s},
        {"much too long", 4, "abcdefgh", "abc\0##"s},
        {"shorter, rest cleared", 6, "ab", "ab\0\0\0\0##"s},
        {"empty", 4, "", "\0\0\0\0##"s},
        {"capacity 1", 1, "abc", "\0##"s},
        {"capacity 0", 0, "abc", "##"s},
    };
    for (const Case& c : cases) {
        std::string buffer(c.capacity + 2, '#');
        QV::copyText(buffer.data(), c.capacity, c.text);
        EXPECT_EQ(buffer, c.buffer) << c.name;
    }
}

TEST(FixedText, CopyTextIntoAnArrayTakesItsSizeAsTheCapacity)
{
    struct Record {
        char field[4];
        char next;
    } record{{'#', '#', '#', '#'}, '#'};
    QV::copyText(record.field, "abcd");
    EXPECT_EQ(std::string(record.field, sizeof(record.field)), "abc\0"s);
    EXPECT_EQ(record.next, '#');
}

TEST(FixedText, FieldTextEndsAtTheFirstNulOrAtTheEndOfTheField)
{
    struct Case {
        const char* name;
        std::string buffer; // the field and one byte after it
        std::size_t capacity;
        std::string text;
    };
    const Case cases[] = {
        {"terminated", "ab\0cd#"s, 5, "ab"},
        {"full, no NUL", "abcde#"s, 5, "abcde"},
        {"empty", "\0bcde#"s, 5, ""},
        {"capacity 0", "abcde#"s, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QV::fieldText(c.buffer.data(), c.capacity), c.text) << c.name;
    }
    const char field[3] = {'x', 'y', 'z'};
    EXPECT_EQ(QV::fieldText(field), "xyz");
}

} // namespace
