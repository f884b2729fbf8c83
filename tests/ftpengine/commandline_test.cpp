/*
 * Tests the assembler that turns byte pieces read from a control connection into lines, and the
 * parser that strips Telnet bytes and splits a line into keyword and parameters. The Lines helper
 * feeds pieces one by one and drains every complete line after each piece, so the cases show that
 * where input is cut never changes the lines that come out. A reader calls Feed, then HasLine and
 * TakeLine until no line is left. Room and MemoryHeld bound how much a reader may feed before
 * taking lines.
 */
#include "ftpengine/commandline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace parvex;

namespace {

// Draining after every piece, not once at the end, takes a line as soon as its end arrives. An
// over-long line is shown as "<too long>", which no case's real text equals.
std::vector<std::string> Lines(const std::vector<std::string>& pieces) {
    CommandLineAssembler a;
    std::vector<std::string> lines;
    for (const auto& p : pieces) {
        a.Feed(p);
        while (a.HasLine()) {
            const ReceivedLine line = a.TakeLine();
            lines.push_back(line.tooLong ? "<too long>" : line.text);
        }
    }
    return lines;
}

}  // namespace

TEST(CommandLineAssembler, SplitsLines) {
    // The 4096-byte limit counts the line end. 4094 characters plus CR LF is exactly 4096 bytes
    // and is kept, while 4095 plus CR LF is 4097 and is reported as too long. With LF alone, 4095
    // characters plus LF is again 4096 and kept.
    const std::string longest(4094, 'a');  // 4094 + CR LF = 4096 bytes
    const std::string tooLong(4095, 'b');  // 4095 + CR LF = 4097 bytes
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", {"NOOP\r\n"}, {"NOOP"}},
        {"LF alone", {"NOOP\n"}, {"NOOP"}},
        {"CR CR LF keeps one CR", {"NOOP\r\r\n"}, {"NOOP\r"}},
        {"lone CR stays", {"\r\n"}, {"\r"}},
        {"empty line", {"\n"}, {""}},
        {"two lines in one piece", {"USER a\r\nPASS b\r\n"}, {"USER a", "PASS b"}},
        {"line split over pieces", {"US", "ER a\r", "\n"}, {"USER a"}},
        {"no line end yet", {"NOOP"}, {}},
        {"4096 bytes kept", {longest + "\r\n"}, {longest}},
        {"4096 bytes with LF alone kept", {longest + "a\n"}, {longest + "a"}},
        {"4097 bytes too long, next line served", {tooLong + "\r\nNOOP\r\n"}, {"<too long>", "NOOP"}},
        {"over-long line over many pieces", {std::string(3000, 'c'), std::string(3000, 'c'), "\r\nX\n"},
         {"<too long>", "X"}},
        {"10000 bytes, one answer", {std::string(10000, 'd') + "\r\n"}, {"<too long>"}},
        {"many lines beyond the limit together",
         {std::string(3000 * 3, 'x').replace(2999, 1, "\n").replace(5999, 1, "\n")},
         {std::string(2999, 'x'), std::string(2999, 'x')}},
    };
    // The last case is 9000 bytes in one piece, more than the limit, yet it yields two lines of
    // 2999 characters each. The 3000-byte tail has no line end and stays pending, so the limit
    // applies to each line, not to a piece.
    for (const auto& c : cases)
        EXPECT_EQ(Lines(c.pieces), c.lines) << c.what;
}

TEST(CommandLineAssembler, ClearDropsQueuedAndPartialLines) {
    CommandLineAssembler a;
    a.Feed("NOOP\r\nPARTIAL");
    // Clear drops both the queued "NOOP" line and the unfinished "PARTIAL". The CR LF fed next
    // therefore starts from nothing.
    a.Clear();
    a.Feed("\r\nNEXT\r\n");
    ASSERT_TRUE(a.HasLine());
    EXPECT_EQ(a.TakeLine().text, "\r");  // the line end of the dropped part starts a line of its own
    EXPECT_EQ(a.TakeLine().text, "NEXT");
}

// A reader feeds no more than the assembler has room for: the memory held
// then stays within the limit however the input is cut into lines, the
// input it takes is at least half that much, and every line comes back
// whole and in order.
TEST(CommandLineAssembler, WhatItHasRoomForStaysWithinItsMemoryLimit) {
    // The input is built to four times kMaxHeld, so the feeding loop stops because Room reaches
    // zero, not because the input runs out.
    constexpr std::size_t kLimit = CommandLineAssembler::kMaxHeld;
    const struct {
        const char* what;
        std::string line;
        ReceivedLine expected;
    } cases[] = {
        {"empty lines", "\n", {"", false}},
        {"short commands", "NOOP\r\n", {"NOOP", false}},
        {"long lines", std::string(4000, 'p') + "\n", {std::string(4000, 'p'), false}},
        {"too long lines", std::string(5000, 'x') + "\r\n", {"", true}},
    };
    for (const auto& c : cases) {
        std::string input;
        // One case repeats a line of 5002 bytes, another one of a single byte, so feed cuts land
        // at different offsets within lines in each case.
        while (input.size() < 4 * kLimit)
            input += c.line;
        CommandLineAssembler a;
        std::size_t fed = 0;
        // Like a reader with a fixed buffer, the loop feeds no more than Room() bytes and no more
        // than 16 KiB per call. It stops once the assembler reports no room.
        while (a.Room() > 0 && fed < input.size()) {
            const std::size_t n = std::min({a.Room(), std::size_t(16 * 1024), input.size() - fed});
            a.Feed(input.substr(fed, n));
            fed += n;
        }
        EXPECT_LE(a.MemoryHeld(), kLimit) << c.what;
        // The assembler must accept at least half its limit before Room drops to zero, so a reader
        // is not starved while lines are still waiting.
        EXPECT_GE(fed, kLimit / 2) << c.what;
        std::size_t lines = 0;
        bool whole = true;
        while (a.HasLine()) {
            const ReceivedLine line = a.TakeLine();
            whole = whole && line.text == c.expected.text && line.tooLong == c.expected.tooLong;
            ++lines;
        }
        EXPECT_TRUE(whole) << c.what;
        // Integer division counts only the lines fed in full. A line cut off at the last feed has
        // no line end yet and is not expected back.
        EXPECT_EQ(lines, fed / c.line.size()) << c.what;
    }
}

TEST(CommandLineParser, TelnetAndKeywords) {
    struct Case {
        std::string line;
        const char* keyword;
        const char* params;
    } cases[] = {
        {"noop", "NOOP", ""},
        {"  noop  x", "NOOP", "x"},
        {"NOOP x  ", "NOOP", "x  "},
        {"\tUSER\tann", "USER", "ann"},
        {"%%%", "", ""},
        {"", "", ""},
        {"\r", "", ""},
        {"NOOP\r", "NOOP", "\r"},
        {"XYZ", "XYZ", ""},
        {"  --stor a b", "STOR", "a b"},
        {"\xff\xf4\xff\xf2" "ABOR", "ABOR", ""},
        {"NOOP a\xff\xff" "b", "NOOP", "a\xff" "b"},
        {"NOOP a\xff", "NOOP", "a"},
        {"Mkd dir/x", "MKD", "dir/x"},
        {"R2D2 x", "R2D2", "x"},
    };
    for (const auto& c : cases) {
        // StripTelnet runs before parsing. In these cases the Telnet bytes before ABOR vanish, a
        // doubled \xff becomes one and a lone trailing \xff is dropped. Keywords come out
        // upper-cased after leading blanks, tabs and hyphens are skipped. Parameters lose leading
        // blanks but keep trailing ones. "%%%" yields an empty keyword, while digits stay in
        // "R2D2".
        const ParsedCommand cmd = ParseCommandLine(StripTelnet(c.line));
        EXPECT_EQ(cmd.keyword, c.keyword) << c.line;
        EXPECT_EQ(cmd.params, c.params) << c.line;
    }
}
