/*
 * Reads shortcut (.lnk) files to find the path they point to. ParseShortcut checks the header size
 * and class id, skips the item-id list, and from the link-information block builds either a local
 * base path plus suffix or a network share name, '\' and the suffix; every little-endian read goes
 * through Reader, which refuses to pass the end. ResolveShortcut reads a whole open file up to
 * kLargestShortcut and parses it, throwing Exception on failure. ReadShortcutAt looks before
 * opening and turns failures into nullopt. LocalShortcutTarget turns a target into a local
 * absolute path, refusing UNC and drive-letter targets.
 */
#include "ftpengine/shortcut.h"

#include "datamodel/helpers.h"
#include "datamodel/plainfile.h"
#include "datamodel/uniquefd.h"
#include "ftpengine/treeaccess.h"

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// Must also be the file's first 32-bit field.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Bits of the header's flags field at 0x14.
constexpr uint32_t kHasTargetIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
// Bits of the link-information block's own flags at its offset 8.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLink = 0x2;

// Little-endian reads that refuse to go past the end of the bytes.
class Reader {
public:
    // Holds a view only: the bytes must outlive the Reader.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<uint32_t> U32(std::size_t at) const { return Uint(at, 4); }
    std::optional<uint32_t> U16(std::size_t at) const { return Uint(at, 2); }

    // A zero-ended single-byte string (system code page, read as Latin-1).
    std::optional<std::string> Ansi(std::size_t at) const {
        // A start past the end, or no NUL before the end, gives nullopt, so a string cut off by
        // the end of the file is refused.
        if (at >= bytes_.size())
            return std::nullopt;
        const std::size_t end = bytes_.find('\0', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view raw = bytes_.substr(at, end - at);
        // Each byte becomes the code point of the same value, then UTF-8: byte 0xE9 becomes "é",
        // two bytes.
        return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())).toStdString();
    }

    // A zero-ended UTF-16LE string.
    std::optional<std::string> Unicode(std::size_t at) const {
        QString text;
        // Two bytes per unit until a zero unit; running past the end gives nullopt.
        for (std::size_t i = at;; i += 2) {
            const auto unit = U16(i);
            if (!unit)
                return std::nullopt;
            if (*unit == 0)
                break;
            text.append(QChar(static_cast<char16_t>(*unit)));
        }
        return text.toStdString();
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::optional<uint32_t> Uint(std::size_t at, std::size_t width) const {
        // Written as size - at < width so that at + width cannot overflow: size 10, at 9, width 2
        // gives 1 < 2, nullopt.
        if (at > bytes_.size() || bytes_.size() - at < width)
            return std::nullopt;
        uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[at + i])) << (8 * i);
        return value;
    }

    std::string_view bytes_;
};

// A string of the link-information block: the Unicode one when the block has
// its offset, else the single-byte one. Offsets count from the block's start.
std::optional<std::string> InfoString(const Reader& r, std::size_t info, uint32_t headerSize,
                                      std::size_t ansiField, std::size_t unicodeField) {
    // The field at unicodeField (0x1C or 0x20, four bytes) lies within a block header of at least
    // 0x24 bytes; a shorter header has only single-byte strings.
    if (headerSize >= 0x24) {
        const auto off = r.U32(info + unicodeField);
        // A zero Unicode offset falls back to the single-byte string.
        if (off && *off != 0)
            return r.Unicode(info + *off);
    }
    const auto off = r.U32(info + ansiField);
    if (!off)
        return std::nullopt;
    return r.Ansi(info + *off);
}

std::optional<std::string> NetworkTarget(const Reader& r, std::size_t info,
                                         const std::optional<std::string>& rest) {
    // The network-link part lies at this offset, counted from the start of the information block.
    const auto linkOffset = r.U32(info + 0x14);
    if (!linkOffset)
        return std::nullopt;
    const std::size_t link = info + *linkOffset;
    const auto netNameOffset = r.U32(link + 0x08);
    if (!netNameOffset)
        return std::nullopt;
    std::optional<std::string> netName;
    // When the single-byte name lies past 0x14, the part is taken to carry a Unicode name offset
    // at 0x14; else only the single-byte name is read.
    if (*netNameOffset > 0x14) {
        const auto uniOffset = r.U32(link + 0x14);
        if (uniOffset && *uniOffset != 0)
            netName = r.Unicode(link + *uniOffset);
    }
    if (!netName)
        netName = r.Ansi(link + *netNameOffset);
    if (!netName)
        return std::nullopt;
    // Without a suffix the whole target fails; an empty one gives the share alone, and
    // "\\srv\docs" with "a.txt" gives "\\srv\docs\a.txt".
    if (!rest)
        return std::nullopt;
    if (rest->empty())
        return netName;
    return *netName + "\\" + *rest;
}

}  // namespace

bool ParseShortcut(std::string_view bytes, std::string& target) {
    const Reader r(bytes);
    // U32(0) fails on input under four bytes; the size check then guarantees the whole header
    // before memcmp and the read at 0x14.
    if (r.U32(0) != kHeaderSize || bytes.size() < kHeaderSize ||
        std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0)
        return false;
    const uint32_t flags = *r.U32(0x14);
    std::size_t at = kHeaderSize;
    if (flags & kHasTargetIdList) {
        const auto idListSize = r.U16(at);
        if (!idListSize)
            return false;
        // The 16-bit size does not count itself: size 0x20 moves at from 0x4C to 0x6E.
        at += 2 + *idListSize;
    }
    // Cleared first, so a link without information gives true with an empty target.
    target.clear();
    if (!(flags & kHasLinkInfo))
        return true;

    const std::size_t info = at;
    const auto infoSize = r.U32(info);
    const auto infoHeaderSize = r.U32(info + 4);
    const auto infoFlags = r.U32(info + 8);
    // The block's declared size must fit in the bytes left.
    if (!infoSize || !infoHeaderSize || !infoFlags || *infoSize > r.size() - info)
        return false;

    // Fields 0x18 and 0x20 give the suffix both branches use.
    const auto suffix = InfoString(r, info, *infoHeaderSize, 0x18, 0x20);
    // Checked first, so with both flags set the network target is taken.
    if (*infoFlags & kCommonNetworkRelativeLink) {
        const auto unc = NetworkTarget(r, info, suffix);
        if (!unc)
            return false;
        target = *unc;
        return true;
    }
    if (*infoFlags & kVolumeIdAndLocalBasePath) {
        const auto base = InfoString(r, info, *infoHeaderSize, 0x10, 0x1C);
        if (!base || !suffix)
            return false;
        // Joined with no separator.
        target = *base + *suffix;
    }
    // With neither flag set the result is true with an empty target.
    return true;
}

std::string ResolveShortcut(int fd) {
    std::string bytes;
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        // pread from an explicit offset leaves the file position alone; EINTR is retried.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        // Counts what is held plus the new chunk, so a file that grows past the limit while being
        // read still fails.
        if (got < 0 || static_cast<long>(bytes.size()) + got > kLargestShortcut)
            throw Exception("CO: Read error!");
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    std::string target;
    if (!ParseShortcut(bytes, target))
        throw Exception("CO: Read error!");
    return target;
}

std::optional<std::string> ReadShortcutAt(int folder, const std::string& name) {
    // A look first: what is no regular file is never opened at all.
    struct stat seen {};
    // The size limit is checked here before opening, and again while reading.
    if (!LookIn(folder, name, seen) || !S_ISREG(seen.st_mode) ||
        seen.st_size > kLargestShortcut)
        return std::nullopt;
    // The flags ask that a link in the last name not be followed.
    const PlainFile file = OpenPlainFile(folder, name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.Valid())
        return std::nullopt;
    try {
        return ResolveShortcut(file.fd.Get());
    } catch (const Exception&) {
        return std::nullopt;
    }
}

std::string LocalShortcutTarget(std::string_view target) {
    // A UNC target ("\\" first) or one starting with a drive spec has no local path here.
    if (target.empty() || target.starts_with("\\\\") || IsDriveSpec(target.substr(0, 3)))
        return {};
    std::string local;
    try {
        local = LocalPath(target);
    } catch (const Exception&) {
        return {};
    }
    if (local.empty() || local[0] != '/')
        return {};  // a relative target has no folder to be relative to
    return GetFullPath(local);
}

bool IsShortcutFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // Only the part after the last '/' counts: "dir/x.lnk" is judged as "x.lnk", and a name
    // shorter than four characters is refused.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.size() >= 4 && SameText(name.substr(name.size() - 4), ".lnk");
}

}  // namespace parvex
