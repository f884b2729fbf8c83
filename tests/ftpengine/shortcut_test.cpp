#include "ftpengine/shortcut.h"

#include "datamodel/helpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace parvex;

namespace {

void Put32(std::string& b, std::size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out + std::string(2, '\0');
}

// A shortcut file's bytes: header, an optional item list, and a link-info
// block holding either a local base path or a network share.
struct LinkSpec {
    bool idList = false;
    bool linkInfo = true;
    bool unicode = false;
    std::string base;    // local base path ("" when none)
    std::string share;   // network share ("" when none)
    std::string suffix;  // common path suffix
};

std::string BuildShortcut(const LinkSpec& s) {
    std::string b(0x4C, '\0');
    Put32(b, 0, 0x4C);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    b.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
    Put32(b, 0x14, (s.idList ? 1u : 0u) | (s.linkInfo ? 2u : 0u));
    if (s.idList) {
        b += std::string("\x06\x00", 2) + std::string("\x04\x00zz\x00\x00", 6);  // one item, then the end mark
    }
    if (!s.linkInfo)
        return b;

    const uint32_t headerSize = s.unicode ? 0x24 : 0x1C;
    std::string info(headerSize, '\0');
    Put32(info, 4, headerSize);
    Put32(info, 8, s.share.empty() ? 1u : 2u);
    if (!s.share.empty()) {
        Put32(info, 0x14, static_cast<uint32_t>(info.size()));
        std::string link(0x14, '\0');
        Put32(link, 8, 0x14);
        link += s.share + '\0';
        Put32(link, 0, static_cast<uint32_t>(link.size()));
        info += link;
    } else {
        Put32(info, 0x0C, static_cast<uint32_t>(info.size()));
        info += std::string("\x10\0\0\0\x03\0\0\0\0\0\0\0\x10\0\0\0", 16);  // volume id
        Put32(info, 0x10, static_cast<uint32_t>(info.size()));
        info += s.base + '\0';
        if (s.unicode) {
            Put32(info, 0x1C, static_cast<uint32_t>(info.size()));
            info += Utf16(s.base);
        }
    }
    Put32(info, 0x18, static_cast<uint32_t>(info.size()));
    info += s.suffix + '\0';
    if (s.unicode) {
        Put32(info, 0x20, static_cast<uint32_t>(info.size()));
        info += Utf16(s.suffix);
    }
    Put32(info, 0, static_cast<uint32_t>(info.size()));
    return b + info;
}

}  // namespace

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
