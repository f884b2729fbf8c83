/*
 * Pins down the text and date helpers that the data files are built with. These cover splitting
 * bar- or comma-separated fields numbered from 1, case-insensitive list checks and replacing, and
 * the 0/1 and integer conversions with their fallbacks. They also cover the byte 0xFA that stands
 * for a line break inside a stored field. The date tests compute their expected values with
 * QDateTime's own toString and fromString, so the helpers must agree with Qt on valid and invalid
 * input alike.
 */
#include "datamodel/helpers.h"
#include "datamodel/record.h"

#include <gtest/gtest.h>

using namespace parvex;

// The count is the number of separators plus one. An empty text therefore has one empty field, and
// a trailing separator adds an empty field.
TEST(RecordFields, CountFields) {
    EXPECT_EQ(CountFields("", '|'), 1);
    EXPECT_EQ(CountFields("a|b|", '|'), 3);
    EXPECT_EQ(CountFields("a|b|c", '|'), 3);
    EXPECT_EQ(CountFields("||", '|'), 3);
    EXPECT_EQ(CountFields("abc", ','), 1);
}

// GetField returns the n-th piece, counted from 1, trimmed of codes 0 to 32. Any n out of range
// gives an empty text instead of an error.
TEST(RecordFields, GetField) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"a|b|c", 1, "a"},
        {"a|b|c", 3, "c"},
        {"a||c", 2, ""},          // adjacent separators
        {"a|b", 3, ""},           // beyond the last piece
        {"a|  b \t|c", 2, "b"},   // trimmed
        {"a|b|", 3, ""},          // after a final separator
        {"a|b|", 4, ""},
        {"a|b", 0, ""},
        {"a|b", -1, ""},
        {"", 1, ""},
        {"x", 1, "x"},
        {"\x01 x \x1f|y", 1, "x"},  // codes 0..32 are trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetField(c.text, c.n, '|'), c.expected) << c.text << " #" << c.n;
}

// Counting and fetching agree: for '1,2,,4,' CountFields gives 5, and fields 3 and 5 come back
// empty.
TEST(RecordFields, GetFieldWalksAListWithCountFields) {
    const std::string list = "1,2,,4,";
    std::vector<std::string> pieces;
    for (int i = 1; i <= CountFields(list, ','); ++i) pieces.push_back(GetField(list, i, ','));
    EXPECT_EQ(pieces, (std::vector<std::string>{"1", "2", "", "4", ""}));
}

// The list's pieces are trimmed and compared ignoring letter case, but the wanted item is taken as
// given. An empty item matches even an empty list.
TEST(RecordFields, ListContains) {
    EXPECT_TRUE(ListContains(" admins ; users ", "users", ';'));
    EXPECT_TRUE(ListContains("Admins;Users", "uSERS", ';'));
    EXPECT_FALSE(ListContains("Admins;Users", "guests", ';'));
    EXPECT_TRUE(ListContains("Admins;Users", "", ';'));  // the empty item is in every list
    EXPECT_TRUE(ListContains("", "", ';'));
    EXPECT_FALSE(ListContains("Admins;Users", " users", ';'));  // the item is not trimmed
    EXPECT_TRUE(ListContains("1,2,3", "3", ','));
    EXPECT_FALSE(ListContains("1,2,3", "4", ','));
}

TEST(TextHelpers, RepeatChar) {
    EXPECT_EQ(RepeatChar('-', 3), "---");
    EXPECT_EQ(RepeatChar('-', 0), "");
    EXPECT_EQ(RepeatChar('-', -5), "");
}

// Matching ignores letter case, and inserted text is not searched again, so 'aXa' with a replaced
// by aa does not keep growing. For 'aaaa' with aa replaced by b, the hits are taken from the left
// without overlapping, giving 'bb'.
TEST(TextHelpers, ReplaceAll) {
    struct Case {
        const char* s;
        const char* oldText;
        const char* newText;
        const char* expected;
    } cases[] = {
        {"Hello %USER%!", "%user%", "bob", "Hello bob!"},    // found ignoring case
        {"%%User%% and %%USER%%", "%%user%%", "x", "x and x"},
        {"aXa", "a", "aa", "aaXaa"},                         // New holds Old: each original once
        {"a.b.c", ".", "", "abc"},                           // removing a character
        {"abc", "", "z", "abc"},                             // empty Old: unchanged
        {"KeepCase", "case", "Y", "KeepY"},                  // text outside hits keeps its case
        {"aaaa", "aa", "b", "bb"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAll(c.s, c.oldText, c.newText), c.expected) << c.s;
}

TEST(TextHelpers, SmallConversions) {
    EXPECT_EQ(BoolToText(true), "1");
    EXPECT_EQ(BoolToText(false), "0");
    EXPECT_TRUE(TextToBool("1"));
    // Only the exact text '1' is true. Spaces, leading zeros and words all give false.
    for (const char* text : {"0", "", "true", " 1", "01", "yes"}) EXPECT_FALSE(TextToBool(text)) << text;

    EXPECT_EQ(TextToInt("42", 7), 42);
    EXPECT_EQ(TextToInt("-3", 7), -3);
    EXPECT_EQ(TextToInt("+3", 7), 3);
    // The result is 64-bit, so 2^32 still reads. A value beyond 64 bits, a sign with no digits, or
    // any trailing character gives the fallback, here 7.
    EXPECT_EQ(TextToInt("4294967296", 7), 4294967296LL);
    for (const char* text : {"", "x", "4x", "1.5", "+", "99999999999999999999"})
        EXPECT_EQ(TextToInt(text, 7), 7) << text;
}

TEST(TextHelpers, Dequote) {
    // Quotes are removed only when the text both starts and ends with one. A lone quote counts as
    // both ends and leaves an empty text.
    EXPECT_EQ(Dequote("\"inner text\""), "inner text");
    EXPECT_EQ(Dequote("\"start only"), "\"start only");
    EXPECT_EQ(Dequote("\""), "");
    EXPECT_EQ(Dequote("\"\""), "");
    EXPECT_EQ(Dequote("plain"), "plain");
}

TEST(TextHelpers, ReplaceAndDeleteChar) {
    EXPECT_EQ(ReplaceChar("a\rb\rc", '\r', '|'), "a|b|c");
    // DeleteChar drops every occurrence of the character; SameText compares whole texts ignoring
    // letter case.
    EXPECT_EQ(DeleteChar("a\r\nb\n", '\n'), "a\rb");
    EXPECT_TRUE(SameText("Admin", "aDMIN"));
    EXPECT_FALSE(SameText("Admin", "Admins"));
}

TEST(TextHelpers, StoredMultiLineText) {
    // A postal address with CR LF between its lines.
    const std::string stored = EncodeFieldText("Main Street 1\r\nSpringfield", '\r');
    EXPECT_EQ(stored, "Main Street 1\xFASpringfield");
    EXPECT_EQ(DecodeFieldText(stored, '\r'), "Main Street 1\rSpringfield");

    // Welcome texts keep their line breaks as '|' in memory.
    const std::string welcome = EncodeFieldText("Hello|World\r\n!", '|');
    EXPECT_EQ(welcome, "Hello\xFAWorld\xFA!");
    EXPECT_EQ(DecodeFieldText(welcome, '|'), "Hello|World|!");
}

TEST(DateTimeText, WritesWhatTheGeneralFormatterWrites) {
    // Covers fractional seconds, midnight, a year below 1000, 1899-12-30, a UTC moment, five-digit
    // and negative years, and an invalid moment. For each one the helper must write exactly what
    // Qt's formatter writes.
    const QDateTime moments[] = {
        QDateTime(QDate(2024, 3, 1), QTime(10, 15, 42)),
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2025, 1, 2), QTime(0, 0)),
        QDateTime(QDate(999, 7, 4), QTime(1, 2, 3)),
        QDateTime(QDate(1899, 12, 30), QTime(0, 0)),
        QDateTime(QDate(2024, 6, 30), QTime(22, 30), Qt::UTC),
        QDateTime(QDate(12345, 1, 1), QTime(12, 0)),
        QDateTime(QDate(-44, 3, 15), QTime(12, 0)),
        QDateTime(),
    };
    for (const QDateTime& moment : moments)
        EXPECT_EQ(DateTimeText(moment), moment.toString("yyyy-MM-dd hh:mm:ss").toStdString())
            << moment.toString(Qt::ISODateWithMs).toStdString();
}

// Counts whole days from 1899-12-30 plus the time of day as a fraction. 1900-01-01 12:00 is two
// and a half days later, so 2.5; 1899-12-29 18:00 is one day before plus 0.75, so -0.25.
TEST(DayNumber, CountsDaysSinceTheZeroDateWithTheTimeAsFraction) {
    const struct {
        QDateTime moment;
        double expected;
    } cases[] = {
        {ZeroDateTime(), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(1899, 12, 29), QTime(18, 0)), -0.25},
        {QDateTime(QDate(2024, 3, 1), QTime(6, 0)), 45352.25},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(DayNumber(c.moment), c.expected) << c.expected;
    // A moment given in UTC counts in local time.
    const QDateTime local(QDate(2024, 3, 1), QTime(6, 0));
    EXPECT_DOUBLE_EQ(DayNumber(local.toUTC()), DayNumber(local));
}

// The expected value follows the same steps the helper must take: full date and time, then the
// date alone, then the zero date. The text is not trimmed first, so surrounding whitespace makes
// it read as Qt reads it.
TEST(FieldToDateTime, ReadsAsTheFullParserReads) {
    for (const char* text : {"2024-03-01 10:15:42", "2024-03-01", "1899-12-30", "2024-02-29 23:59:59",
                             "2023-02-29 10:00:00", "2023-02-29", "2024-13-01", "2024-03-01 24:00:00",
                             "2024-03-01 10:60:00", "0000-03-01", " 2024-03-01", "2024-03-01 ",
                             "2024-03-01 10:15:42\r", "2024-03-01T10:15:42", "2024-3-01", "2024-03-01 1:15:42",
                             "someday", ""}) {
        const QString field = QString::fromUtf8(text);
        QDateTime expected = QDateTime::fromString(field, "yyyy-MM-dd hh:mm:ss");
        if (!expected.isValid()) expected = QDateTime::fromString(field, "yyyy-MM-dd");
        if (!expected.isValid()) expected = ZeroDateTime();
        EXPECT_EQ(FieldToDateTime(text), expected) << text;
    }
}

// Unlike FieldToDateTime, ParseDateTimeText trims the text first. It gives an invalid moment, not
// the zero date, when neither format matches.
TEST(DateTimeText, ReadsBackWhatItWritesAndWhatTheFullParserReads) {
    const QDateTime moment(QDate(2024, 3, 1), QTime(10, 15, 42));
    EXPECT_EQ(DateTimeText(moment), "2024-03-01 10:15:42");
    EXPECT_EQ(ParseDateTimeText(DateTimeText(moment)), moment);
    // Every text reads as the full parser reads it, valid or not.
    for (const char* text : {"2024-03-01 10:15:42", "  2024-03-01 10:15:42\r", "2024-02-29 23:59:59",
                             "2023-02-29 10:00:00", "2024-02-30 10:00:00", "2024-13-01 10:00:00",
                             "2024-03-01 24:00:00", "2024-03-01 10:60:00", "2024-03-01 10:15:61",
                             "0000-03-01 10:15:42", "2024-03-01T10:15:42", "2024-03-01 1:15:42",
                             "2024-03-01", "someday", "", "2024-03-01 10:15:42 x"}) {
        const QString field = QString::fromUtf8(text).trimmed();
        QDateTime expected = QDateTime::fromString(field, "yyyy-MM-dd hh:mm:ss");
        if (!expected.isValid()) expected = QDateTime::fromString(field, "yyyy-MM-dd");
        EXPECT_EQ(ParseDateTimeText(text).isValid(), expected.isValid()) << text;
        if (expected.isValid()) {
            EXPECT_EQ(ParseDateTimeText(text), expected) << text;
        }
    }
}

// Sums clamp to the type's bounds instead of wrapping, for signed and unsigned 64-bit operands
// alike. A sum that only comes near a bound, such as INT64_MAX plus -1, is returned exactly.
TEST(TextHelpers, SaturatingAddHoldsAtTheLimits) {
    EXPECT_EQ(SaturatingAdd(int64_t(2), int64_t(3)), 5);
    EXPECT_EQ(SaturatingAdd(int64_t(-2), int64_t(3)), 1);
    EXPECT_EQ(SaturatingAdd(INT64_MAX - 1, int64_t(500000)), INT64_MAX);  // a sparse file on top of a quota in use
    EXPECT_EQ(SaturatingAdd(INT64_MIN + 1, int64_t(-5)), INT64_MIN);
    EXPECT_EQ(SaturatingAdd(INT64_MAX, int64_t(-1)), INT64_MAX - 1);
    EXPECT_EQ(SaturatingAdd(uint64_t(7), uint64_t(8)), 15u);
    EXPECT_EQ(SaturatingAdd(UINT64_MAX - 3, uint64_t(4)), UINT64_MAX);
}
