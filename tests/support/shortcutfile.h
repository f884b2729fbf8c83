// Builds the bytes of a shortcut (.lnk) file for tests: the header, an
// optional item list, and a link-information block holding a local base path
// or a network share.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace parvex::test {

inline void Put32(std::string& b, std::size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string Utf16(const std::string& ascii) {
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

inline std::string BuildShortcut(const LinkSpec& s) {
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


// Writes a shortcut to a local target.
inline void WriteShortcut(const std::string& lnkFile, const std::string& target) {
    std::ofstream(lnkFile, std::ios::binary | std::ios::trunc) << BuildShortcut({false, true, false, target, "", ""});
}

}  // namespace parvex::test
