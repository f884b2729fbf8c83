/*
 * Tests TTemplateObject, which reads page text from a string or a file and finds "[tg name]" tags
 * line by line. It fills them with values set per name through SetHtml, SetText or SetAllHtml,
 * then renders by rebuilding each line from the stored source, every line ending in CR LF. Tags
 * are found at load and filled before rendering. PadToWidth aligns a value in a width, and
 * SplitTextLines breaks text on any of the three line ends.
 */
#include "server/admin/templateobject.h"

#include "datamodel/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace parvex {
namespace {

std::string Rendered(std::string_view text, const std::vector<std::pair<std::string, std::string>>& htmlValues) {
    TTemplateObject page;
    page.LoadFromText(text);
    for (const auto& [name, value] : htmlValues) page.SetHtml(name, value);
    return page.RenderText();
}

// A tag opens with "[tg " in any case, so "[tg]", "[tgx]" and the tab after "[Tg" are text, and
// its name is trimmed. Position and Length count bytes on the line: the first tag sits at 3 and is
// 6 long, so the second starts at 3 + 6 + 1 = 10 and is 13 long with its blanks.
TEST(TemplateObject, TagsAreFoundWithTheirPlaceAndTrimmedName) {
    TTemplateObject page;
    page.LoadFromText("<p>[tg a]x[TG  Header ]</p>\r\nno tags [tg] [tgx] here\n[Tg\tlast]");
    ASSERT_EQ(page.Count(), 2);
    EXPECT_EQ(page.Items(0).Name, "a");
    EXPECT_EQ(page.Items(0).Line, 0);
    EXPECT_EQ(page.Items(0).Position, 3);
    EXPECT_EQ(page.Items(0).Length, 6);
    EXPECT_EQ(page.Items(1).Name, "Header");
    EXPECT_EQ(page.Items(1).Position, 10);
    EXPECT_EQ(page.Items(1).Length, 13);
    EXPECT_EQ(page.Source().size(), 3u);
}

// A tag runs to the next ']', so "open [tg a and [tg b]" names "a and [tg b", while with no ']' at
// all the rest stays text.
TEST(TemplateObject, RendersValuesInPlace) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> values;
        const char* expected;
    } cases[] = {
        {"[tg a]x[tg b]", {{"a", "1"}, {"b", "22"}}, "1x22\r\n"},
        // Names are matched ignoring case, every occurrence is filled.
        {"<h1>[TG Header]</h1>[tg header]", {{"header", "Srv"}}, "<h1>Srv</h1>Srv\r\n"},
        // A tag nobody fills is empty; the text around stays.
        {"before [tg uptime] after", {}, "before  after\r\n"},
        // No ']' after the opening: plain text, and the search ends there.
        {"open [tg a and [tg b]", {{"a and [tg b", "X"}}, "open X\r\n"},
        {"unterminated [tg a", {{"a", "X"}}, "unterminated [tg a\r\n"},
        // Other brackets are text.
        {"[x] [tg a] [y]", {{"a", "1"}}, "[x] 1 [y]\r\n"},
        // Lines ending in CR, LF or CR LF all come out with CR LF.
        {"a[tg v]\rb[tg v]\nc[tg v]\r\n", {{"v", "!"}}, "a!\r\nb!\r\nc!\r\n"},
        {"", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Rendered(c.text, c.values), c.expected) << c.text;
}

// Values are inserted as given and never scanned for tags. Each render starts again from the
// source.
TEST(TemplateObject, AValueIsNeverExpandedAgain) {
    TTemplateObject page;
    page.LoadFromText("[tg a][tg b]");
    page.SetHtml("a", "[tg b]");
    page.SetHtml("b", "B");
    EXPECT_EQ(page.RenderText(), "[tg b]B\r\n");
    // Rendering twice gives the same page: the output is rebuilt from the source.
    EXPECT_EQ(page.RenderText(), "[tg b]B\r\n");
}

// SetText escapes < > " & and ' before storing, and SetHtml stores the value as given. Both return
// how many tags they filled.
TEST(TemplateObject, TextValuesAreEscapedHtmlValuesAreNot) {
    TTemplateObject page;
    page.LoadFromText("<td title=\"[tg name]\">[tg name]</td>[tg menu]");
    EXPECT_EQ(page.SetText("NAME", "<script>\"a\" & 'b'</script>"), 2);
    EXPECT_EQ(page.SetHtml("menu", "<b>x</b>"), 1);
    EXPECT_EQ(page.SetHtml("absent", "y"), 0);
    const std::string escaped = "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/script&gt;";
    EXPECT_EQ(page.RenderText(), "<td title=\"" + escaped + "\">" + escaped + "</td><b>x</b>\r\n");
}

// Alignment 0 pads on the right, 1 on the left and 2 on both sides. Render returns the lines
// without their ends.
TEST(TemplateObject, ValuesArePaddedByWidthAndAlignment) {
    TTemplateObject page;
    page.LoadFromText("|[tg a]|[tg b]|[tg c]|");
    page.SetHtml("a", "abc");
    page.SetHtml("b", "abc");
    page.SetHtml("c", "abc");
    page.Items(0).Width = 5;
    page.Items(1).Width = 5;
    page.Items(1).Alignment = 1;
    page.Items(2).Width = 6;
    page.Items(2).Alignment = 2;
    EXPECT_EQ(page.Render().at(0), "|abc  |  abc|  abc |");
}

TEST(TemplateObject, SetAllHtmlGivesEveryTagItsStartValue) {
    TTemplateObject page;
    page.LoadFromText("[tg login] [tg email]");
    page.SetAllHtml("N/A");
    page.SetText("login", "ann");
    EXPECT_EQ(page.RenderText(), "ann N/A\r\n");
}

// Centring puts width/2 - length/2 blanks in front, in whole numbers: 6/2 - 3/2 = 2 for "abc", and
// 5/2 - 2/2 = 1 for "ab". A width no larger than the value, or alignment 3, leaves it unpadded.
TEST(PadToWidth, Table) {
    struct Case {
        const char* value;
        int width;
        int alignment;
        const char* expected;
    } cases[] = {
        {"abc", 6, 0, "abc   "}, {"abc", 6, 1, "   abc"}, {"abc", 6, 2, "  abc "},
        {"ab", 5, 2, " ab  "},    {"abc", 3, 1, "abc"},    {"abc", 2, 2, "abc"},
        {"abc", 0, 0, "abc"},     {"abc", 6, 3, "abc"},    {"", 2, 1, "  "},
        // Lengths count characters, not bytes.
        {"\xC3\xA9t\xC3\xA9", 5, 1, "  \xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PadToWidth(c.value, c.width, c.alignment), c.expected) << c.value << " " << c.width << " " << c.alignment;
    }
}

class TemplateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("templates-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::filesystem::path folder;
};

// A name differing only in letter case is found, but an exact match is taken when it exists.
TEST_F(TemplateFiles, TemplateNamesAreFoundIgnoringCase) {
    Write("pgResult.htm", "<b>[tg result]</b>\r\n");
    TTemplateObject page;
    page.LoadTemplate(folder.string(), "PGRESULT.HTM");
    page.SetText("result", "done");
    EXPECT_EQ(page.RenderText(), "<b>done</b>\r\n");
    // The exact name wins over another spelling.
    Write("pgresult.htm", "exact [tg result]");
    page.LoadTemplate(folder.string(), "pgresult.htm");
    EXPECT_EQ(page.Source().at(0), "exact [tg result]");
}

// A failed load throws the fixed message with the full path and still drops the items loaded
// before.
TEST_F(TemplateFiles, AMissingTemplateThrowsTheFixedMessageAndKeepsNoItems) {
    TTemplateObject page;
    page.LoadFromText("[tg a]");
    const std::string missing = (folder / "login.tpl").string();
    try {
        page.LoadTemplate(folder.string(), "login.tpl");
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), "900 File \"" + missing + "\" does not exist.");
    }
    EXPECT_EQ(page.Count(), 0);
    EXPECT_THROW(page.LoadFromFile(missing), Exception);
}

// CR, LF and CR LF each end a line, a final line end adds no empty line, and empty text has no
// lines.
TEST(SplitTextLines, Table) {
    EXPECT_EQ(SplitTextLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitTextLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitTextLines("\n"), (std::vector<std::string>{""}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

}  // namespace
}  // namespace parvex
