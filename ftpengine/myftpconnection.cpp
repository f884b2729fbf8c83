#include "ftpengine/myftpconnection.h"

#include "datamodel/helpers.h"
#include "ftpengine/pathprobe.h"

#include <QDate>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace parvex {

namespace {

std::string WithoutTrailingSlash(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

// A folder, looked at through the path layer's lookups (a command asks
// about its path more than once).
bool IsFolderPath(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& folder, std::string_view name) {
    return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

std::string ParentOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

// The real folder or file an alias stands for; a target that names nothing
// here (a drive letter) is refused.
std::string AliasTarget(const TAliasObject& alias) {
    std::string local;
    try {
        local = LocalPath(alias.LinkedTo);
    } catch (const Exception&) {
        throw Exception("Access Denied.");
    }
    const std::string full = GetFullPath(local);
    if (full.empty() || full[0] != '/')
        throw Exception("Access Denied.");
    return full;
}

// A home-based path under a virtual folder mapped onto the folder's target.
// A path that already lies under the target (found by the target) stays.
std::string MapThroughAlias(const TAliasObject& alias, const std::string& home, const std::string& path) {
    const std::string target = AliasTarget(alias);
    const std::string prefix = home + "/" + alias.AliasName;
    if (path == prefix)
        return target;
    if (std::string_view(path).starts_with(prefix + "/"))
        return WithoutTrailingSlash(target + path.substr(prefix.size()));
    return GetFullPath(path);
}

// Rebuilds a path below the home folder part by part; a part that does not
// exist may be a shortcut to a folder, whose target the walk continues from.
// The walk holds the folder it has reached open and looks up each part in it,
// so a path costs in proportion to its length. Below a part that is missing
// (or not a folder) nothing exists, and the rest is taken as it is.
std::string WalkFromHome(const std::string& home, const std::string& path, bool reportUnreachable) {
    if (!std::string_view(path).starts_with(home + "/"))
        return path;
    std::string result = home;
    UniqueFd at = OpenPath(home);
    PathParts parts(std::string_view(path).substr(home.size() + 1));
    std::string part;
    while (parts.Next(part)) {
        if (result != "/")
            result += '/';
        result += part;
        if (!at.Valid()) {
            if (reportUnreachable)
                throw Exception("File/Directory is not reachable.");
            continue;
        }
        struct stat st {};
        if (StatAtKnown(at.Get(), part, result, st)) {
            at = S_ISDIR(st.st_mode) ? OpenAt(at.Get(), part) : UniqueFd();
            continue;
        }
        if (StatAt(at.Get(), part + ".lnk", st) && S_ISREG(st.st_mode) && IsLinkToDirectory(result + ".lnk")) {
            result = LocalShortcutTarget(ResolveShortcut(result + ".lnk"));
            at = OpenPath(result);
            continue;
        }
        at = UniqueFd();
        if (reportUnreachable)
            throw Exception("File/Directory is not reachable.");
    }
    return GetFullPath(result);
}

int FindAlias(const TMyFtpConnection& connection, const std::string& home, const std::string& path) {
    if (!connection.UserObject)
        return -1;
    return connection.UserObject->FindAliasForPath(home, connection.GetCurrentDirectory(), path);
}

// A shortcut whose target is a whole drive or network share shows its own
// name on both sides of the arrow.
bool IsRootTarget(const std::string& target) {
    if (target.size() == 3 && std::isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':' &&
        target[2] == '\\')
        return true;
    if (target == "/")
        return true;
    return std::string_view(target).starts_with("\\\\") && std::count(target.begin(), target.end(), '\\') == 3;
}

std::string TargetName(std::string target) {
    while (target.size() > 1 && (target.back() == '\\' || target.back() == '/'))
        target.pop_back();
    return ExtractFileName(target);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path text
// ---------------------------------------------------------------------------

std::string StripLinkArrow(std::string_view path) {
    // One pass: an arrow's text up to the next separator is skipped.
    std::string result;
    result.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        if (path.compare(i, 2, "->") == 0) {
            i = path.find_first_of("/\\", i);
            if (i == std::string_view::npos)
                break;
            continue;
        }
        result.push_back(path[i++]);
    }
    return result;
}

std::string LocalShortcutTarget(std::string_view target) {
    if (target.empty() || std::string_view(target).starts_with("\\\\") || IsDriveSpec(target.substr(0, 3)))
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

namespace {

// The stored target of the shortcut file LnkFile, read through Tree; nothing
// when no regular file is reached there.
std::optional<std::string> ReadShortcut(const TreeAccess& tree, const std::string& lnkFile) {
    const UniqueFd file = tree.Open(lnkFile, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return ResolveShortcut(file.Get());
}

}  // namespace

std::string ShortcutTarget(const TreeAccess& tree, const std::string& lnkFile) {
    const std::optional<std::string> stored = ReadShortcut(tree, lnkFile);
    const std::string target = stored ? LocalShortcutTarget(*stored) : std::string();
    struct stat st {};
    return !target.empty() && tree.Stat(target, st) ? target : std::string();
}

bool IsLinkToDirectory(std::string_view lnkPath) {
    const std::string path = StripLinkArrow(lnkPath);
    if (!IsRegularFile(path))
        return false;
    try {
        const std::string local = LocalShortcutTarget(ResolveShortcut(path));
        return !local.empty() && FolderExists(local);
    } catch (const Exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Mapping home-based paths
// ---------------------------------------------------------------------------

std::string ResolveRealDirectory(const TMyFtpConnection& connection, std::string_view path, bool reportUnreachable) {
    const std::string home = WithoutTrailingSlash(connection.HomeDir);
    std::string p = WithoutTrailingSlash(path);
    const int index = FindAlias(connection, home, p);
    if (index >= 0)
        return MapThroughAlias(connection.UserObject->GetAlias(index), home, p);
    p = GetFullPath(StripLinkArrow(p));
    if (IsFolderPath(p))
        return p;
    return WalkFromHome(home, p, reportUnreachable);
}

std::string ResolveRealFile(const TMyFtpConnection& connection, std::string_view path, bool reportUnreachable) {
    const std::string home = WithoutTrailingSlash(connection.HomeDir);
    std::string p = WithoutTrailingSlash(path);
    if (p.find('/') == std::string::npos)
        return JoinPath(connection.GetRealCurrentDirectory(), p);
    if (p[0] != '/')
        p = JoinPath(home, p);
    const int index = FindAlias(connection, home, p);
    if (index >= 0)
        return MapThroughAlias(connection.UserObject->GetAlias(index), home, p);

    // Only the folder parts are walked; the name itself is kept as given.
    const std::string name = p.substr(p.rfind('/') + 1);
    std::string folder = GetFullPath(StripLinkArrow(ParentOf(p)));
    if (!IsFolderPath(folder))
        folder = WalkFromHome(home, folder, reportUnreachable);
    return JoinPath(folder, name);
}

// ---------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------

TMyFtpConnection::TMyFtpConnection()
    : SessionID(QDateTime::currentDateTime()), LoginTime(SessionID) {}

TMyFtpConnection::~TMyFtpConnection() = default;

uint64_t TMyFtpConnection::QuotaBytes() const {
    constexpr uint64_t kMegabyte = 1048576;
    return Quota > UINT64_MAX / kMegabyte ? UINT64_MAX : Quota * kMegabyte;
}

void TMyFtpConnection::CountQuotaBytes(int64_t bytes) {
    if (QuotaUse) QuotaUse->Count(bytes);
}

std::string TMyFtpConnection::NormalizeClientPath(std::string_view clientPath) const {
    CheckClientName(clientPath);
    return NormalizeVirtualPath(currentPath_, clientPath);
}

std::string TMyFtpConnection::HomeBasedPath(std::string_view virtualPath) const {
    return WithoutTrailingSlash(WithoutTrailingSlash(HomeDir) + std::string(virtualPath));
}

std::vector<std::string> TMyFtpConnection::AllowedRoots() const {
    std::vector<std::string> roots{WithoutTrailingSlash(HomeDir)};
    if (UserObject)
        for (const auto& alias : UserObject->Aliases) {
            try {
                roots.push_back(AliasTarget(alias));
            } catch (const Exception&) {
                // a target that names nothing here opens nothing
            }
        }
    return roots;
}

bool TMyFtpConnection::IsRootOfTree(std::string_view realPath) const {
    const std::string path = SetTrailingSlash(realPath, false);
    for (const std::string& root : AllowedRoots())
        if (SetTrailingSlash(root, false) == path)
            return true;
    return false;
}

const std::vector<std::string>& TMyFtpConnection::RealRoots() const {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> roots = AllowedRoots();
    ResolvedRoots& cache = resolvedRoots_;
    if (cache.command != CommandCount || now - cache.when > std::chrono::seconds(1) || cache.roots != roots) {
        cache.real = ResolveRoots(roots);
        cache.roots = std::move(roots);
        cache.command = CommandCount;
        cache.when = now;
        ++cache.generation;
    }
    return cache.real;
}

// The same path is checked by several steps of one command: a path found
// inside roots that have not been resolved again since is inside still.
void TMyFtpConnection::CheckInsideTree(const std::string& realPath) const {
    const std::vector<std::string>& roots = RealRoots();
    ResolvedRoots& cache = resolvedRoots_;
    if (cache.insideGeneration == cache.generation && cache.insidePath == realPath)
        return;
    CheckInsideRealRoots(roots, realPath);
    cache.insidePath = realPath;
    cache.insideGeneration = cache.generation;
}

TreeAccess TMyFtpConnection::Tree() const { return TreeAccess(AllowedRoots()); }

std::string TMyFtpConnection::GetCurrentDirectory() const { return WithoutTrailingSlash(Directory); }

std::string TMyFtpConnection::TreeKey() const {
    std::string key = HomeDir;
    if (UserObject)
        for (const auto& alias : UserObject->Aliases)
            key.append(1, '\0').append(alias.AliasName).append(1, '\1').append(alias.LinkedTo).append(alias.IsFile ? "f" : "d");
    return key;
}

std::string TMyFtpConnection::ResolveFile(std::string_view clientPath) {
    std::string tree = TreeKey();
    if (mappedFile_.Matches(CommandCount, tree, currentPath_, clientPath, false))
        return mappedFile_.real;
    const std::string virtualPath = NormalizeClientPath(clientPath);
    std::string real = WithoutTrailingSlash(ResolveRealFile(*this, HomeBasedPath(virtualPath), false));
    CheckInsideTree(real);
    mappedFile_ = {CommandCount, std::move(tree), currentPath_, std::string(clientPath), false, real};
    return real;
}

std::string TMyFtpConnection::ResolveFolder(std::string_view clientPath, bool reportUnreachable) {
    std::string tree = TreeKey();
    if (mappedFolder_.Matches(CommandCount, tree, currentPath_, clientPath, reportUnreachable))
        return mappedFolder_.real;
    const std::string virtualPath = NormalizeClientPath(clientPath);
    if (virtualPath == "/")
        return WithoutTrailingSlash(HomeDir);
    std::string real =
        WithoutTrailingSlash(ResolveRealDirectory(*this, HomeBasedPath(virtualPath), reportUnreachable));
    CheckInsideTree(real);
    mappedFolder_ = {CommandCount, std::move(tree), currentPath_, std::string(clientPath), reportUnreachable, real};
    return real;
}

std::string TMyFtpConnection::GetRealFileName(std::string_view clientPath) {
    workFilename_ = ResolveFile(clientPath);
    return workFilename_;
}

std::string TMyFtpConnection::GetRealFileNameInvalidate(std::string_view clientPath) {
    return GetRealFileName(clientPath);
}

std::string TMyFtpConnection::GetRealFileNameNoLink(std::string_view clientPath) {
    return GetRealFileName(StripLinkArrow(clientPath));
}

std::string TMyFtpConnection::GetRealDirectory(std::string_view clientPath) {
    workDirectory_ = ResolveFolder(clientPath, false);
    return workDirectory_;
}

std::string TMyFtpConnection::GetRealCurrentDirectory() const {
    const std::string real = WithoutTrailingSlash(ResolveRealDirectory(*this, GetCurrentDirectory(), true));
    CheckInsideTree(real);
    return real;
}

std::string TMyFtpConnection::VerifyVirtualPath(std::string_view clientPath) {
    if (clientPath == "/")
        return "/";
    const std::string virtualPath = NormalizeClientPath(clientPath);
    const std::string real = ResolveFolder(clientPath, false);
    if (!FolderExists(real) && !FolderExists(ParentOf(real)) && !IsLinkToDirectory(real + ".lnk"))
        throw Exception("File/Directory " + virtualPath + " does not exist.");
    return virtualPath;
}

void TMyFtpConnection::SetCurrentPath(std::string_view clientPath) {
    if (clientPath == "/") {
        currentPath_ = "/";
        SetDirectory(HomeDir);
        return;
    }
    const std::string virtualPath = NormalizeClientPath(clientPath);
    std::string real = ResolveFolder(clientPath, true);
    if (!FolderExists(real)) {
        if (!IsLinkToDirectory(real + ".lnk"))
            throw Exception("Directory " + virtualPath + " does not exist.");
        real = LocalShortcutTarget(ResolveShortcut(real + ".lnk"));
        CheckInsideTree(real);
    }
    currentPath_ = virtualPath;
    SetDirectory(real);
}

// ---------------------------------------------------------------------------
// The engine's path hooks
// ---------------------------------------------------------------------------

std::string TMyFtpConnection::MapClientPath(std::string_view name, PathUse use) {
    const std::string real = GetRealFileName(name);
    // Clients never make shortcut files: the layer would follow them.
    if (use == PathUse::Create &&
        (IsShortcutFileName(WithoutTrailingSlash(NormalizeClientPath(name))) || IsShortcutFileName(real)))
        throw Exception("Shortcut files cannot be written.");
    return real;
}

void TMyFtpConnection::ChangeDirectory(std::string_view name) {
    previousPath_ = currentPath_;
    SetCurrentPath(name.empty() ? std::string_view(currentPath_) : name);
}

void TMyFtpConnection::RestoreDirectory(const std::string& previous) {
    Directory = previous;
    currentPath_ = previousPath_;
}

std::string TMyFtpConnection::ClientPathOf(std::string_view realPath) const {
    const std::string real = WithoutTrailingSlash(realPath);
    if (real == GetCurrentDirectory())
        return currentPath_;
    if (std::string shown = VirtualPathOf(HomeDir, real); !shown.empty())
        return shown;
    if (UserObject)
        for (const auto& alias : UserObject->Aliases) {
            std::string target;
            try {
                target = AliasTarget(alias);
            } catch (const Exception&) {
                continue;
            }
            if (real == target)
                return "/" + alias.AliasName;
            if (std::string_view(real).starts_with(target + "/"))
                return "/" + alias.AliasName + real.substr(target.size());
        }
    return {};
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

std::string FormatListLine(std::string_view folder, const FoundEntry& entry, int thisYear, const TreeAccess& tree) {
    ListLineFields fields{entry.name, entry.name, entry.size,     entry.isFolder,
                          entry.readOnly, entry.hidden, entry.system, entry.modified};
    // A shortcut is read only inside the tree (it may itself be a link to
    // elsewhere). Only a shortcut needs its path: a listing makes a line for
    // every entry of the folder.
    if (!IsShortcutFileName(entry.name))
        return UnixListLine(fields, thisYear);
    if (const std::optional<std::string> stored = ReadShortcut(tree, JoinPath(std::string(folder), entry.name))) {
        const std::string& target = *stored;
        const std::string local = LocalShortcutTarget(target);
        struct stat reached {};
        const bool follow = !local.empty() && tree.Stat(local, reached);
        fields.isFolder = follow && S_ISDIR(reached.st_mode);
        fields.size = follow && S_ISREG(reached.st_mode) ? static_cast<int64_t>(reached.st_size) : 0;
        const std::string base = ExtractFileNameNoExt(entry.name);
        fields.shownName = base + "->" + (IsRootTarget(target) ? base : TargetName(target));
    }
    return UnixListLine(fields, thisYear);
}

std::string FormatAliasListLine(const TMySearchDir& entry, int thisYear) {
    return UnixListLine({entry.Name, entry.Name, entry.Size, (entry.Attr & kAttrDirectory) != 0,
                         (entry.Attr & kAttrReadOnly) != 0, (entry.Attr & kAttrHidden) != 0,
                         (entry.Attr & kAttrSystem) != 0, entry.Time},
                        thisYear);
}

std::unique_ptr<ListingSource> TMyFtpConnection::OpenListing(std::string_view params, bool detailed) {
    const ListParameters parameters = ParseListParameters(params);
    const std::string p = WithoutTrailingSlash(parameters.path);

    std::string folder = GetCurrentDirectory();
    std::string mask = "*";
    bool wholeFolder = true;
    if (!p.empty()) {
        std::string real = GetRealFileNameInvalidate(p);
        if (!HasWildcards(p) && !FolderExists(real)) {
            // A shortcut to a folder, named by either of its listed names.
            if (const std::string linked = GetRealDirectory(p); FolderExists(linked))
                real = linked;
        }
        if (!HasWildcards(real) && FolderExists(real)) {
            folder = real;
        } else {
            folder = ParentOf(real);
            mask = real.substr(real.rfind('/') + 1);
            wholeFolder = false;
        }
    }

    // Hidden entries (dot names) and system entries (devices, FIFOs,
    // sockets) are listed only when the client asks and its account may.
    const bool showHidden = parameters.showHidden && UserObject && UserObject->Hidden;
    const bool showSystem = parameters.showSystem && UserObject && UserObject->System;
    const TreeAccess tree = Tree();
    const int thisYear = QDate::currentDate().year();
    const std::string prefix = NameListPrefix(parameters.path, wholeFolder);

    auto makeLine = [=](const FoundEntry& entry, std::string& out) {
        if ((entry.hidden && !showHidden) || (entry.system && !showSystem))
            return;
        if (!detailed) {
            out.append(prefix).append(entry.name).append("\r\n");
            return;
        }
        try {
            out += FormatListLine(folder, entry, thisYear, tree);
        } catch (const Exception&) {
            // An unreadable shortcut is listed as the file it is.
            out += UnixListLine({entry.name, entry.name, entry.size, entry.isFolder, entry.readOnly, entry.hidden,
                                 entry.system, entry.modified},
                                thisYear);
        }
    };

    // The virtual folders appear in the home folder, after its entries; a
    // real entry of the same name that is listed wins.
    std::vector<TAliasObject> aliases;
    if (UserObject && folder == WithoutTrailingSlash(HomeDir))
        for (const auto& alias : UserObject->Aliases)
            if (MatchesMaskList(alias.AliasName, mask))
                aliases.push_back(alias);
    auto epilogue = [=](bool, std::string& out) {
        std::set<std::string> shown;
        for (const auto& alias : aliases) {
            const std::string real = JoinPath(folder, alias.AliasName);
            struct stat st {};
            const bool hidden = alias.AliasName.size() > 1 && alias.AliasName[0] == '.';
            const bool realEntryListed = tree.Stat(real, st, LinkWalk::KeepLast) && (!hidden || showHidden) &&
                                         ListingMaskMatches(mask, alias.AliasName);
            if (realEntryListed || !shown.insert(alias.AliasName).second)
                continue;
            if (!detailed) {
                out.append(prefix).append(alias.AliasName).append("\r\n");
                continue;
            }
            std::string target;
            try {
                target = AliasTarget(alias);
            } catch (const Exception&) {
            }
            TMySearchDir entry;
            entry.Name = alias.AliasName;
            entry.Attr = alias.IsFile ? kAttrArchive : kAttrDirectory;
            struct stat reached {};
            const bool there = !target.empty() && tree.Stat(target, reached);
            entry.Size = alias.IsFile && there && S_ISREG(reached.st_mode) ? static_cast<int64_t>(reached.st_size) : 0;
            entry.Time = there ? FileDateTime(reached) : QDateTime::currentDateTime();
            out += FormatAliasListLine(entry, thisYear);
        }
    };
    const auto detail = detailed ? FolderListing::Detail::Full : FolderListing::Detail::KindOnly;
    return std::make_unique<FolderListing>(folder, mask, tree, std::move(makeLine), std::move(epilogue), detail);
}

std::string TMyFtpConnection::ListFolder(std::string_view params, bool detailed) {
    return DrainListing(*OpenListing(params, detailed));
}

}  // namespace parvex
