#include "ftpengine/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvex;

namespace {

std::vector<std::string> Lines(const std::vector<std::string>& pieces) {
    CommandLineAssembler a;
    std::vector<std::string> lines;
    for (const auto& p : pieces) {
        a.Feed(p);
        while (a.HasLine())
            lines.push_back(a.TakeLine());
    }
    return lines;
}

}  // namespace

TEST(CommandLineAssembler, SplitsLines) {
    const std::string longest(125, 'a');  // 125 + CR LF = 127 bytes
    const std::string tooLong(126, 'b');  // 126 + CR LF = 128 bytes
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
        {"127 bytes kept", {longest + "\r\n"}, {longest}},
        {"128 bytes dropped, next line served", {tooLong + "\r\nNOOP\r\n"}, {"NOOP"}},
        {"over-long line over many pieces", {std::string(100, 'c'), std::string(100, 'c'), "\r\nX\n"}, {"X"}},
        {"many lines beyond the limit together", {std::string(60 * 3, 'x').replace(59, 1, "\n").replace(119, 1, "\n")},
         {std::string(59, 'x'), std::string(59, 'x')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lines(c.pieces), c.lines) << c.what;
}

TEST(CommandLineAssembler, ClearDropsQueuedAndPartialLines) {
    CommandLineAssembler a;
    a.Feed("NOOP\r\nPARTIAL");
    a.Clear();
    a.Feed("\r\nNEXT\r\n");
    ASSERT_TRUE(a.HasLine());
    EXPECT_EQ(a.TakeLine(), "\r");  // the line end of the dropped part starts a line of its own
    EXPECT_EQ(a.TakeLine(), "NEXT");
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
        const ParsedCommand cmd = ParseCommandLine(StripTelnet(c.line));
        EXPECT_EQ(cmd.keyword, c.keyword) << c.line;
        EXPECT_EQ(cmd.params, c.params) << c.line;
    }
}
