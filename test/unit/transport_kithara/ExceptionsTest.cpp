// Error codes and exception kinds of the real-time transport.
#include "transport_kithara/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace {

using namespace QVI;

// The number appears once in the brackets and once after ErrCode, in signed decimal. The positive
// 5 shows that the sign is not forced, and the last value is the one RuntimeCodesTranslate expects
// for 0x3F000000.
TEST(TransportExceptions, MessageNamesTheCodeTwice)
{
    EXPECT_EQ(makeErrorMessage(-105), "Code: [-105] - Error description: ErrCode: -105");
    EXPECT_EQ(makeErrorMessage(5), "Code: [5] - Error description: ErrCode: 5");
    EXPECT_EQ(makeErrorMessage(-251658240), "Code: [-251658240] - Error description: ErrCode: -251658240");
}

TEST(TransportExceptions, SuccessDoesNotThrow)
{
    EXPECT_NO_THROW(throwOnError(QVI_ERR_SUCCESS));
}

// Wraps the static type in a type_index, which unlike type_info can be stored in a vector and
// compared by value with what thrownKind reports.
template <typename Kind>
std::type_index kindOf()
{
    return std::type_index(typeid(Kind));
}

// Runs throwOnError and reports the dynamic type of what it threw. The catch is by reference, so
// typeid sees the derived class and not just GenericException. If nothing is thrown, the result is
// the type of void and both output arguments keep their old values. An exception outside the
// GenericException family is not caught here and reaches the caller.
std::type_index thrownKind(qviErr code, qviErr& carried, std::string& text)
{
    try {
        throwOnError(code);
    } catch (const GenericException& e) {
        carried = e.getErrorCode();
        text = e.what();
        return std::type_index(typeid(e));
    }
    return std::type_index(typeid(void));
}

TEST(TransportExceptions, EveryCodeThrowsItsOwnKind)
{
    // The order is the mapping: index i belongs to code -100 - i. InvalidParameterException stands
    // at index 5 and so belongs to -105, TimeoutException at index 8 to -108. A kind inserted in
    // the middle shifts the expected code of each one after it.
    const std::vector<std::type_index> kinds{
        kindOf<NotInitializedException>(),
        kindOf<InvalidStateException>(),
        kindOf<NotOpenedException>(),
        kindOf<NoImageDataAvailableException>(),
        kindOf<NotFoundException>(),
        kindOf<InvalidParameterException>(),
        kindOf<NotAvailableException>(),
        kindOf<FunctionNotAvailableException>(),
        kindOf<TimeoutException>(),
        kindOf<AbortedException>(),
        kindOf<FileOperationFailureException>(),
        kindOf<FileOperationFatalErrorException>(),
        kindOf<NoAccessException>(),
        kindOf<WrongBufferSizeException>(),
        kindOf<InvalidBufferException>(),
        kindOf<ResourceInUseException>(),
        kindOf<NotImplementedException>(),
        kindOf<InvalidHandleException>(),
        kindOf<IOErrorException>(),
        kindOf<ParsingErrorException>(),
        kindOf<InvalidValueException>(),
        kindOf<ResourceExhaustedException>(),
        kindOf<OutOfMemoryException>(),
        kindOf<BusyException>(),
    };
    // Fatal on purpose, because the loop below indexes the list up to 23 without a further check.
    ASSERT_EQ(kinds.size(), 24u);
    for (int32_t i = 0; i < 24; ++i) {
        const auto code = static_cast<qviErr>(-100 - i);
        // Starts as success, a value outside the tested range, so a call that throws nothing
        // cannot pass the check of the carried code.
        qviErr carried = QVI_ERR_SUCCESS;
        std::string text;
        EXPECT_EQ(thrownKind(code, carried, text), kinds[static_cast<std::size_t>(i)]) << code;
        EXPECT_EQ(carried, code);
        EXPECT_EQ(text, makeErrorMessage(code));
    }
}

TEST(TransportExceptions, CodesOutsideTheKindsThrowTheBase)
{
    // -99 and -124 lie just outside the range -100 to -123 that has kinds of its own. -200 and
    // -458752 are results that toQviErr produces, so translated runtime codes do reach this
    // branch.
    for (int32_t value : {-99, -124, -200, 5, -458752}) {
        const auto code = static_cast<qviErr>(value);
        qviErr carried = QVI_ERR_SUCCESS;
        std::string text;
        // Compares the exact type, so a derived kind would fail here although a handler for
        // GenericException would also catch it.
        EXPECT_EQ(thrownKind(code, carried, text), kindOf<GenericException>()) << value;
        EXPECT_EQ(carried, code);
        EXPECT_EQ(text, makeErrorMessage(value));
    }
}

TEST(TransportExceptions, KindIsCaughtAsItselfAsBaseAndAsStdException)
{
    EXPECT_THROW(throwOnError(QVI_ERR_INVALID_PARAMETER), InvalidParameterException);
    // EXPECT_THROW accepts a class derived from the one named, so this passes through inheritance
    // and the line before it pins the concrete kind.
    EXPECT_THROW(throwOnError(QVI_ERR_INVALID_PARAMETER), GenericException);
    try {
        throwOnError(QVI_ERR_INVALID_PARAMETER);
        // Reached only when the call returns normally. FAIL records a fatal failure and leaves the
        // test body at once.
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Code: [-105] - Error description: ErrCode: -105");
    }
}

TEST(TransportExceptions, DirectKindKeepsItsMessageAndCode)
{
    // Built without throwOnError: the text is the caller's own, without the "Code: [...]" form,
    // and the error code comes from the class alone.
    const InvalidStateException e("Interface not open!");
    EXPECT_STREQ(e.what(), "Interface not open!");
    EXPECT_EQ(e.getErrorCode(), QVI_ERR_INVALID_STATE);
    // Copying into the base slices off the derived part, so message and code must both be held by
    // GenericException to survive.
    const GenericException copy = e;
    EXPECT_STREQ(copy.what(), "Interface not open!");
    EXPECT_EQ(copy.getErrorCode(), QVI_ERR_INVALID_STATE);
}

struct Translation {
    uint32_t ksError;
    int32_t expected;
};

// Each row pairs a runtime code with its translation, which takes one of three forms: a code with
// its own kind, a number built from the runtime code, or -200 for the rest. For 0x10380000, bits
// 16 to 23 hold 0x38, giving -0x38 * 65536 = -3670016. In 0x3F000000 those bits are zero and would
// give 0, which means success, so its row expects -251658240 instead. The whole code has to match:
// 0x10230000 gives -108, but 0x10230001 gives -200.
TEST(TransportExceptions, RuntimeCodesTranslate)
{
    const std::vector<Translation> table{
        {0x00000000u, 0},
        {0x100B0000u, -100},
        {0x100D0000u, -102},
        {0x10170000u, -102},
        {0x10040000u, -104},
        {0x10050000u, -104},
        {0x10100000u, -104},
        {0x101E0000u, -104},
        {0x101F0000u, -104},
        {0x104C0000u, -104},
        {0x10060000u, -105},
        {0x10110000u, -105},
        {0x10280000u, -105},
        {0x10460000u, -105},
        {0x10480000u, -105},
        {0x104B0000u, -105},
        {0x100A0000u, -106},
        {0x10230000u, -108},
        {0x10220000u, -109},
        {0x10160000u, -112},
        {0x10180000u, -112},
        {0x10190000u, -115},
        {0x101B0000u, -115},
        {0x10490000u, -115},
        {0x10120000u, -118},
        {0x102A0000u, -118},
        {0x10430000u, -118},
        {0x104A0000u, -118},
        {0x3F040000u, -121},
        {0x100C0000u, -122},
        {0x101A0000u, -122},
        {0x10370000u, -123},
        {0x10390000u, -123},
        {0x103A0000u, -123},
        // derived from bits 16 to 23
        {0x10070000u, -458752},
        {0x10380000u, -0x38 * 65536},
        {0x103C0000u, -0x3C * 65536},
        {0x10420000u, -0x42 * 65536},
        {0x104D0000u, -0x4D * 65536},
        {0x10550000u, -0x55 * 65536},
        {0x3F000000u, -251658240},
        {0x3F030000u, -3 * 65536},
        {0x3F050000u, -5 * 65536},
        {0x3F130000u, -1245184},
        // not in the table
        {0x10230001u, -200},
        {0x3F0F0000u, -200},
        {0x10090000u, -200},
        {0x10560000u, -200},
        {0x103B0000u, -200},
        {0x10430001u, -200},
        {0x3F140000u, -200},
        {0x00000001u, -200},
        {0xFFFFFFFFu, -200},
    };
    for (const Translation& row : table) {
        // The failing code is printed in hex so that it can be found in the table as written.
        EXPECT_EQ(static_cast<int32_t>(toQviErr(row.ksError)), row.expected) << std::hex << row.ksError;
    }
}

} // namespace
