/*
 * Checks the INI reader and writer. Text parsed into an IniDocument is read the way the profile
 * functions read it, edits change only the line they touch, and names or values that would not
 * read back are refused. A byte order mark is kept. An IniFile on disk creates a new file readable
 * by its owner only and keeps the mode of an existing one. The in-memory tests go through Parse
 * and Text, and the on-disk test runs inside the throw-away installation.
 */
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "installation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parvex;

namespace {

// Each reader edge case appears once: a trailing space, paired and single quotes, an unbalanced
// quote, an indented key, a commented line holding '=', two keys differing only in letter case, a
// padded section name, numbers that are out of range or not numbers, an empty value, and a
// repeated [General] whose keys are not read.
const char* const kSample =
    "; written by hand\r\n"
    "[General]\r\n"
    "NumServers = 2 \r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Single='x'\r\n"
    "Unbalanced=\"x\r\n"
    "  Indented=yes\r\n"
    "; a comment=not a key\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "\r\n"
    "[ ftp_1 ]\r\n"
    "Port=2121\r\n"
    "Negative=-5\r\n"
    "Big=99999999999\r\n"
    "Word=abc\r\n"
    "Two=2\r\n"
    "Zero=0\r\n"
    "Empty=\r\n"
    "\r\n"
    "[General]\r\n"
    "Later=ignored\r\n";

using IniOnDisk = test::Installation;

}  // namespace

TEST(IniDocument, ReadsAsTheProfileFunctionsDo) {
    const IniDocument ini = IniDocument::Parse(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"general", "numservers", "2"},          // names ignore case, value trimmed
        {"General", "Quoted", "  spaced value  "},  // one pair of quotes removed
        {"General", "Single", "x"},
        {"General", "Unbalanced", "\"x"},
        {"General", "Indented", "yes"},
        {"General", "dup", "first"},             // the first key counts
        {"FTP_1", "Port", "2121"},               // section name trimmed
        {"FTP_1", "Empty", ""},
        {"General", "Later", "<default>"},       // only the first section counts
        {"General", "; a comment", "<default>"},
        {"Missing", "Port", "<default>"},
    };
    // Each lookup passes '<default>' so that a key not found shows as that marker, while the Empty
    // key must come back as a real empty string.
    for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.key;

    EXPECT_EQ(ini.ReadInteger("FTP_1", "Port", 21), 2121);
    EXPECT_EQ(ini.ReadInteger("FTP_1", "Negative", 0), -5);
    EXPECT_EQ(ini.ReadInteger("FTP_1", "Big", 7), 7);  // beyond 32 bits
    EXPECT_EQ(ini.ReadInteger("FTP_1", "Word", 7), 7);
    EXPECT_EQ(ini.ReadInteger("FTP_1", "Empty", 7), 7);
    EXPECT_EQ(ini.ReadInteger("FTP_1", "Missing", 7), 7);
    EXPECT_TRUE(ini.ReadBool("FTP_1", "Two", false));  // any number but 0 is true
    EXPECT_FALSE(ini.ReadBool("FTP_1", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("FTP_1", "Word", true));  // not a number: the default
    EXPECT_FALSE(ini.ReadBool("FTP_1", "Word", false));
    EXPECT_TRUE(ini.ReadBool("FTP_1", "Missing", true));

    // Sections gives each name once, in first-seen order, with the padded ' ftp_1 ' trimmed. Keys
    // covers only the first [General], dropping the second spelling of Dup and the commented line.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"General", "ftp_1"}));
    EXPECT_EQ(ini.Keys("GENERAL"),
              (std::vector<std::string>{"NumServers", "Quoted", "Single", "Unbalanced", "Indented", "Dup"}));
}

TEST(IniDocument, ReadsAtMostTheLengthLimit) {
    const std::string longValue(3000, 'v');
    // K is 3000 bytes and must be cut to kIniValueLimit. U is 2046 ASCII bytes followed by a
    // two-byte UTF-8 character, and the cut must drop that character whole rather than keep one of
    // its bytes.
    const IniDocument ini = IniDocument::Parse("[S]\nK=" + longValue + "\nU=" + std::string(2046, 'u') + "\xC3\xA4\n");
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(kIniValueLimit, 'v'));
    EXPECT_EQ(ini.ReadString("S", "U", ""), std::string(2046, 'u'));  // no half character
}

TEST(IniDocument, WritesChangeOnlyTheirOwnLine) {
    IniDocument ini = IniDocument::Parse(kSample);
    ini.WriteString("FTP_1", "PORT", "21");      // in place, the stored spelling kept
    ini.WriteString("ftp_1", "NewKey", "new");   // after the section's last line
    ini.WriteInteger("Global", "Count", 3);      // a new section at the end
    ini.WriteBool("General", "dup", false);      // the first of two
    // The expected text is built by editing the sample, so any other changed byte fails the
    // comparison, including a line ending, a comment or the second [General].
    std::string expected = kSample;
    expected = ReplaceAll(expected, "Port=2121\r\n", "Port=21\r\n");
    expected = ReplaceAll(expected, "Empty=\r\n", "Empty=\r\nNewKey=new\r\n");
    expected = ReplaceAll(expected, "Dup=first", "Dup=0");
    expected += "\r\n[Global]\r\nCount=3\r\n";
    EXPECT_EQ(ini.Text(), expected);

    // Section and key names match without regard to letter case, and a second delete finds
    // nothing, so it returns false.
    EXPECT_TRUE(ini.DeleteKey("global", "count"));
    EXPECT_FALSE(ini.DeleteKey("global", "count"));
    EXPECT_TRUE(ini.EraseSection("GLOBAL"));
    EXPECT_TRUE(ini.EraseSection("ftp_1"));
    EXPECT_FALSE(ini.SectionExists("FTP_1"));
    EXPECT_TRUE(ini.EraseSection("General"));
    EXPECT_EQ(ini.ReadString("General", "Later", ""), "ignored");  // the second [General] counts now
}

TEST(IniDocument, RefusesWhatWouldNotReadBack) {
    IniDocument ini;
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"S", "K", "two\r\nlines"}, {"S", "K", "lf\n"}, {"S", "K", std::string("nul\0", 4)},
        {"S]", "K", "v"},           {"", "K", "v"},     {"S", "K=1", "v"},
        {"S", "", "v"},             {"S", ";K", "v"},   {"S", "[K", "v"},
    };
    // Each case holds a line break, a NUL, a bracket, an equals sign, a leading ';' or '[', or an
    // empty name, any of which would parse back differently. WriteString must throw before
    // changing anything, so the text stays empty.
    for (const auto& c : cases) EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), Exception) << c.key;
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniDocument, KeepsAByteOrderMarkAndReadsLfLines) {
    const IniDocument ini = IniDocument::Parse("\xEF\xBB\xBF[A]\nk=v\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "v");
    // LF-only lines are read, but Text writes every line with CRLF and keeps the byte order mark
    // in front.
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[A]\r\nk=v\r\n");
}

TEST_F(IniOnDisk, CreatesPrivateFilesAndKeepsTheModeOfOthers) {
    const IniFile fresh(Path("etc/new.ini"));
    EXPECT_EQ(fresh.ReadString("S", "K", "dflt"), "dflt");
    // A file that does not exist gives DeleteKey nothing to remove, so the call must not create
    // the file.
    fresh.DeleteKey("S", "K");  // changes nothing: no file appears
    EXPECT_FALSE(std::filesystem::exists(fresh.FileName()));

    fresh.WriteString("S", "K", "v");
    struct stat info {};
    ASSERT_EQ(::stat(fresh.FileName().c_str(), &info), 0);
    // The first write creates the file with mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(fresh.FileName()), "[S]\r\nK=v\r\n");

    ::chmod(fresh.FileName().c_str(), 0644);
    // The mode was widened by hand, so this rewrite must keep 0644 rather than reset it to 0600.
    fresh.WriteInteger("S", "N", 5);
    ASSERT_EQ(::stat(fresh.FileName().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(fresh.ReadInteger("s", "n", 0), 5);
    EXPECT_EQ(fresh.ReadSection("S"), (std::vector<std::string>{"K", "N"}));
}
