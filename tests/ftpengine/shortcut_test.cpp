#include "ftpengine/shortcut.h"

#include "datamodel/helpers.h"
#include "support/shortcutfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace parvex;
using parvex::test::BuildShortcut;
using parvex::test::LinkSpec;
using parvex::test::Put32;

TEST(Shortcut, TargetsFromTheLinkInformation) {
    const struct {
        const char* what;
        LinkSpec spec;
        const char* target;
    } cases[] = {
        {"local folder", {false, true, false, "C:\\Users\\Documents", "", ""}, "C:\\Users\\Documents"},
        {"local with suffix and item list", {true, true, false, "C:\\Data\\", "", "Reports"}, "C:\\Data\\Reports"},
        {"drive root", {false, true, false, "C:\\", "", ""}, "C:\\"},
        {"unicode strings", {false, true, true, "D:\\Music", "", ""}, "D:\\Music"},
        {"network share", {false, true, false, "", "\\\\server\\share", "docs"}, "\\\\server\\share\\docs"},
        {"network share root", {false, true, false, "", "\\\\server\\share", ""}, "\\\\server\\share"},
        {"no file-system target", {false, false, false, "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        std::string target = "unchanged";
        EXPECT_TRUE(ParseShortcut(BuildShortcut(c.spec), target)) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

TEST(Shortcut, DamagedFilesAreRefused) {
    const std::string good = BuildShortcut({false, true, false, "C:\\Docs", "", ""});
    std::string badClsid = good;
    badClsid[5] = 'X';
    std::string badOffset = good;
    Put32(badOffset, 0x4C + 0x10, 0x7FFFFFFF);  // base path far beyond the end
    std::string noEnd = good.substr(0, good.size() - 1);
    const std::string damaged[] = {"", "L", good.substr(0, 0x40), badClsid, badOffset, noEnd,
                                   good.substr(0, 0x4C + 8)};
    for (const auto& bytes : damaged) {
        std::string target;
        EXPECT_FALSE(ParseShortcut(bytes, target)) << bytes.size();
    }
}

TEST(Shortcut, ResolveReadsTheFile) {
    QTemporaryDir tmp;
    const std::string lnk = tmp.path().toStdString() + "/Docs.lnk";
    QFile f(QString::fromStdString(lnk));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = BuildShortcut({false, true, false, "C:\\Users\\Documents", "", ""});
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    f.close();
    EXPECT_EQ(ResolveShortcut(lnk), "C:\\Users\\Documents");

    for (const std::string& bad : {tmp.path().toStdString() + "/missing.lnk", tmp.path().toStdString()}) {
        try {
            ResolveShortcut(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "CO: Read error!");
        }
    }
}

TEST(Shortcut, ShortcutFileNamesEndInLnkInAnyCase) {
    for (const char* name : {"Docs.lnk", "/a/b/DOCS.LNK", "x.Lnk", ".lnk"}) EXPECT_TRUE(IsShortcutFileName(name)) << name;
    for (const char* name : {"lnk", "a.lnk/", "a.lnk/b", "a.lnkx", "/a.lnk/b.txt", ""})
        EXPECT_FALSE(IsShortcutFileName(name)) << name;
}
