#include "ftpengine/myftpconnection.h"

#include "datamodel/helpers.h"
#include "ftpengine/pathprobe.h"

#include <QDate>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace parvex {

namespace {

// The walks a command keeps at most (a MULTICOPY names many paths; each
// walk holds a folder open).
constexpr std::size_t kWalksKept = 32;

std::string WithoutTrailingSlash(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
    return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

[[noreturn]] void Deny() { throw Exception("Access Denied."); }

// A normalised virtual path ("/a/b/") with the listing's link arrows taken
// out of its folders; the last name stays as the client wrote it.
std::string ArrowsOutOfFolders(const std::string& virtualPath) {
    const std::string path = WithoutTrailingSlash(virtualPath);
    const std::size_t cut = path.rfind('/');
    if (cut == 0 || cut == std::string::npos)
        return virtualPath;
    return StripLinkArrow(path.substr(0, cut)) + path.substr(cut) + "/";
}

// A place for the folder that holds another place's entry.
TreePlace FolderOf(const TreePlace& place) {
    TreePlace folder;
    folder.folder = UniqueFd(::fcntl(place.folder.Get(), F_DUPFD_CLOEXEC, 0));
    folder.name = ".";
    folder.path = place.FolderPath();
    if (!place.Complete()) {
        folder.beyond.push_back(place.name);
        folder.beyond.insert(folder.beyond.end(), place.beyond.begin(), place.beyond.end());
    }
    return folder;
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
    // A plain name in the current folder (a client going down a tree): the
    // current path, normalised already, is not taken apart again.
    const bool plain = !clientPath.empty() && clientPath.find('/') == std::string_view::npos &&
                       clientPath.find_first_not_of('.') != std::string_view::npos;
    if (plain)
        return currentPath_ + std::string(clientPath) + "/";
    return NormalizeVirtualPath(currentPath_, clientPath);
}

std::string TMyFtpConnection::HomeBasedPath(std::string_view virtualPath) const {
    return WithoutTrailingSlash(WithoutTrailingSlash(HomeDir) + std::string(virtualPath));
}

// ---------------------------------------------------------------------------
// The tree and the walks of a command
// ---------------------------------------------------------------------------

void TMyFtpConnection::OpenTree() {
    // Once for a login: its decision opens them, to see which roots may
    // serve, and the engine's acceptance of that login finds them open.
    if (rootsLogin_ != CommandCount) {
        rootsOpened_ = false;
        rootsLogin_ = CommandCount;
    }
    Roots();
}

// The roots are opened at the login; a home folder or an account given
// later (the owner's login handling, a test) opens them again.
const SessionTree& TMyFtpConnection::Roots() const {
    const std::size_t aliases = UserObject ? UserObject->Aliases.size() : 0;
    if (!rootsOpened_ || rootsHome_ != HomeDir || rootsAccount_ != UserObject.get() || rootsAliases_ != aliases) {
        roots_ = SessionTree(WithoutTrailingSlash(HomeDir),
                             UserObject ? UserObject->Aliases : std::vector<TAliasObject>());
        rootsHome_ = HomeDir;
        rootsAccount_ = UserObject.get();
        rootsAliases_ = aliases;
        rootsOpened_ = true;
    }
    return roots_;
}

TreeAccess TMyFtpConnection::Tree() const { return Roots().Access(); }

bool TMyFtpConnection::IsRootOfTree(std::string_view realPath) const {
    return Roots().Access().IsRoot(WithoutTrailingSlash(realPath));
}

TMyFtpConnection::Walked& TMyFtpConnection::Walk(std::string_view clientPath) {
    if (walksCommand_ != CommandCount || walksFolder_ != currentPath_) {
        walks_.clear();
        walksCommand_ = CommandCount;
        walksFolder_ = currentPath_;
    }
    if (const auto found = walks_.find(clientPath); found != walks_.end())
        return found->second;
    // A command of very many paths starts over (the places of the earlier
    // ones, held by no step any more, are let go).
    if (walks_.size() >= kWalksKept)
        walks_.clear();
    const std::string walkPath = ArrowsOutOfFolders(NormalizeClientPath(clientPath));
    Walked walked;
    // The folders are walked with shortcuts and links followed; the name
    // itself is taken as it is, looked at once, and a link there followed
    // beside it.
    const NameWalk named{LinkWalk::KeepLast, true, false, true, true};
    std::vector<std::string> below;
    const bool reached = BelowCurrentFolder(walkPath, below)
                             ? Roots().Access().ReachFrom(currentFolder_.Get(), currentReal_, below, named, walked.named)
                             : Roots().Walk(walkPath, named, walked.named);
    if (!reached) {
        walked.error = errno != 0 ? errno : EACCES;
    } else if (walked.named.Complete()) {
        NoteLook(walked.named.path);
        walked.exists = walked.named.Look(walked.look);
        if (walked.exists && S_ISLNK(walked.look.st_mode)) {
            walked.link = true;
            walked.followed = walked.named.Copy();
            if (!Roots().Access().FollowLink(walked.followed, named))
                walked.followedError = errno != 0 ? errno : EACCES;
            else
                walked.followedExists = walked.followed.Look(walked.followedLook);
        }
    }
    return walks_.emplace(std::string(clientPath), std::move(walked)).first->second;
}

bool TMyFtpConnection::BelowCurrentFolder(const std::string& walkPath, std::vector<std::string>& names) const {
    if (!currentFolder_.Valid() || walkPath.size() <= currentPath_.size() || !walkPath.starts_with(currentPath_))
        return false;
    const auto namesOfCurrent = static_cast<std::size_t>(std::count(currentPath_.begin(), currentPath_.end(), '/') - 1);
    if (namesOfCurrent < Roots().NamesThatDecide())
        return false;
    // Moved or removed since: walked from the roots, which decide where it
    // is now.
    if (!CurrentFolderStillThere())
        return false;
    std::string name;
    for (PathParts parts(std::string_view(walkPath).substr(currentPath_.size())); parts.Next(name);)
        names.push_back(name);
    return !names.empty();
}

bool TMyFtpConnection::CurrentFolderStillThere() const {
    const std::string now = RealPathOfHandle(currentFolder_.Get());
    if (!now.empty())
        return now == currentReal_;
    // Too deep for the system to name (or gone): the folder above it that it
    // can name must still be where it was, and lead to this very folder by
    // the names the walk went through (they hold no link).
    const std::size_t anchor = anchorReal_.size();
    if (!anchorFolder_.Valid() || currentReal_.size() <= anchor + 1 || !currentReal_.starts_with(anchorReal_) ||
        currentReal_[anchor] != '/' || RealPathOfHandle(anchorFolder_.Get()) != anchorReal_)
        return false;
    const UniqueFd reached = OpenFolderBeneath(anchorFolder_.Get(), std::string_view(currentReal_).substr(anchor + 1));
    struct stat there {};
    struct stat held {};
    return reached.Valid() && ::fstat(reached.Get(), &there) == 0 && ::fstat(currentFolder_.Get(), &held) == 0 &&
           there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

void TMyFtpConnection::HoldCurrentFolder(const TreePlace& place, const std::string& virtualPath) {
    currentFolder_.Reset();
    // A path with the listing's arrows is not a plain prefix of the paths below it.
    if (virtualPath.find("->") != std::string::npos || !place.Complete())
        return;
    currentFolder_ = UniqueFd(place.name == "." ? ::fcntl(place.folder.Get(), F_DUPFD_CLOEXEC, 0)
                                                : ::openat(place.folder.Get(), place.name.c_str(),
                                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    currentReal_ = place.path;
    if (currentFolder_.Valid() && !RealPathOfHandle(currentFolder_.Get()).empty()) {
        anchorFolder_ = UniqueFd(::fcntl(currentFolder_.Get(), F_DUPFD_CLOEXEC, 0));
        anchorReal_ = currentReal_;
    }
}

// The folder a client path names: every arrow out of its last name, and a
// missing last name taken as a shortcut to a folder, from the folder the
// walk reached.
void TMyFtpConnection::ReadAsFolder(Walked& walked) {
    using Folder = Walked::Folder;
    if (walked.folderIs != Folder::Unread)
        return;
    const TreePlace& named = walked.named;
    walked.folderIs = Folder::Named;
    if (walked.error != 0) {
        walked.folderError = walked.error;
        return;
    }
    if (!named.Complete() || named.name == ".")
        return;
    const std::string name = StripLinkArrow(named.name);
    if (name.empty()) {  // nothing but an arrow: the folder that holds it
        walked.folder = FolderOf(named);
        walked.folderIs = Folder::Own;
        return;
    }
    if (name == named.name && walked.exists) {
        walked.folderIs = walked.link ? Folder::Followed : Folder::Named;
        walked.folderError = walked.link ? walked.followedError : 0;
        return;
    }
    if (name == named.name) {
        // Not there: a shortcut beside it may stand for a folder.
        NoteLook(named.path + ".lnk");
        const std::optional<std::string> stored = ReadShortcutAt(named.folder.Get(), name + ".lnk");
        const std::string target = stored ? LocalShortcutTarget(*stored) : std::string();
        if (target.empty())
            return;
        walked.folderIs = Folder::Own;
        if (!Roots().Access().Reach(target, LinkWalk::Follow, walked.folder))
            walked.folderError = errno != 0 ? errno : EACCES;
        return;
    }
    walked.folderIs = Folder::Own;
    const NameWalk folder{LinkWalk::Follow, true, true, true, true};
    if (!Roots().Access().ReachIn(named.folder.Get(), named.FolderPath(), name, folder, walked.folder))
        walked.folderError = errno != 0 ? errno : EACCES;
}

const TreePlace& TMyFtpConnection::Reached(std::string_view clientPath, PathView view) {
    Walked& walked = Walk(clientPath);
    if (view == PathView::Folder) {
        ReadAsFolder(walked);
        if (walked.folderError != 0)
            Deny();
        return walked.FolderPlace();
    }
    // A name whose link leads out of the tree is refused as a whole.
    if (walked.error != 0 || (walked.link && walked.followedError != 0))
        Deny();
    return view == PathView::Named ? walked.named : walked.Followed();
}

bool TMyFtpConnection::LookAt(std::string_view clientPath, PathView view, struct stat& st) {
    const TreePlace& place = Reached(clientPath, view);
    const Walked& walked = Walk(clientPath);
    using Folder = Walked::Folder;
    const bool followed = view == PathView::Followed || (view == PathView::Folder && walked.folderIs == Folder::Followed);
    if (view == PathView::Folder && walked.folderIs == Folder::Own)
        return place.Complete() && place.Look(st);
    if (followed && walked.link) {
        st = walked.followedLook;
        return walked.followedExists;
    }
    st = walked.look;
    return walked.exists;
}

std::vector<int> TMyFtpConnection::RootsOf(const TreePlace& place) const {
    return Roots().Access().RootsHolding(place.FullPath());
}

const TreePlace* TMyFtpConnection::ShortcutBeside(std::string_view clientPath) {
    const TreePlace& named = Reached(clientPath, PathView::Named);
    Walked& walked = Walk(clientPath);
    if (!walked.shortcutDone) {
        walked.shortcutDone = true;
        if (named.Complete() && named.name != ".") {
            const std::optional<std::string> stored = ReadShortcutAt(named.folder.Get(), named.name + ".lnk");
            const std::string local = stored ? LocalShortcutTarget(*stored) : std::string();
            struct stat st {};
            walked.shortcutFound = !local.empty() && Roots().Access().Reach(local, LinkWalk::Follow, walked.shortcut) &&
                                   walked.shortcut.Look(st);
        }
    }
    return walked.shortcutFound ? &walked.shortcut : nullptr;
}

bool TMyFtpConnection::LookBeside(std::string_view clientPath, const std::string& suffix, struct stat& st) {
    const TreePlace& named = Reached(clientPath, PathView::Named);
    return named.Complete() && named.name != "." && LookIn(named.folder.Get(), named.name + suffix, st);
}

bool TMyFtpConnection::PlaceOf(const std::string& realPath, LinkWalk links, TreePlace& place) {
    if (walksCommand_ == CommandCount && walksFolder_ == currentPath_) {
        for (const auto& [client, walked] : walks_) {
            if (walked.error != 0)
                continue;
            const bool followedOk = !walked.link || walked.followedError == 0;
            const TreePlace* candidates[] = {
                links == LinkWalk::Follow ? (followedOk ? &walked.Followed() : nullptr) : &walked.named,
                walked.folderIs == Walked::Folder::Own && walked.folderError == 0 ? &walked.folder : nullptr,
                walked.shortcutFound ? &walked.shortcut : nullptr,
            };
            for (const TreePlace* candidate : candidates)
                if (candidate && candidate->Complete() && candidate->path == realPath) {
                    place = candidate->Copy();
                    return place.Valid();
                }
        }
    }
    return Tree().Reach(realPath, links, place);
}

bool TMyFtpConnection::LookThrough(const std::string& realPath, struct stat& st) {
    if (walksCommand_ == CommandCount && walksFolder_ == currentPath_)
        for (const auto& [client, walked] : walks_)
            if (walked.error == 0 && walked.named.Complete() && walked.named.path == realPath) {
                if (walked.link && walked.followedError != 0)
                    return false;
                st = walked.link ? walked.followedLook : walked.look;
                return walked.link ? walked.followedExists : walked.exists;
            }
    return Tree().Stat(realPath, st);
}

// ---------------------------------------------------------------------------
// Mapping client paths
// ---------------------------------------------------------------------------

std::string TMyFtpConnection::GetCurrentDirectory() const { return WithoutTrailingSlash(Directory); }

std::string TMyFtpConnection::GetRealFileName(std::string_view clientPath) {
    workFilename_ = Reached(clientPath, PathView::Named).FullPath();
    return workFilename_;
}

std::string TMyFtpConnection::GetRealFileNameInvalidate(std::string_view clientPath) {
    return GetRealFileName(clientPath);
}

std::string TMyFtpConnection::GetRealFileNameNoLink(std::string_view clientPath) {
    return GetRealFileName(StripLinkArrow(clientPath));
}

std::string TMyFtpConnection::GetRealDirectory(std::string_view clientPath) {
    workDirectory_ = Reached(clientPath, PathView::Folder).FullPath();
    return workDirectory_;
}

std::string TMyFtpConnection::GetRealCurrentDirectory() {
    const TreePlace& place = Reached(currentPath_, PathView::Folder);
    if (!place.Complete())
        throw Exception("File/Directory is not reachable.");
    return place.path;
}

std::string TMyFtpConnection::VerifyVirtualPath(std::string_view clientPath) {
    if (clientPath == "/")
        return "/";
    const std::string virtualPath = NormalizeClientPath(clientPath);
    // The folder is there, or the one that would hold it.
    if (!Reached(clientPath, PathView::Folder).Complete())
        throw Exception("File/Directory " + virtualPath + " does not exist.");
    return virtualPath;
}

void TMyFtpConnection::SetCurrentPath(std::string_view clientPath) {
    if (clientPath == "/") {
        currentPath_ = "/";
        currentFolder_.Reset();
        SetDirectory(HomeDir);
        return;
    }
    const std::string virtualPath = NormalizeClientPath(clientPath);
    const TreePlace& place = Reached(clientPath, PathView::Folder);
    struct stat st {};
    if (!place.Complete() || !place.Look(st))
        throw Exception("File/Directory is not reachable.");
    if (!S_ISDIR(st.st_mode))
        throw Exception("Directory " + virtualPath + " does not exist.");
    const std::string real = place.path;
    HoldCurrentFolder(place, virtualPath);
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
    previousFolder_ = UniqueFd(currentFolder_.Valid() ? ::fcntl(currentFolder_.Get(), F_DUPFD_CLOEXEC, 0) : -1);
    previousReal_ = currentReal_;
    SetCurrentPath(name.empty() ? std::string_view(currentPath_) : name);
}

void TMyFtpConnection::RestoreDirectory(const std::string& previous) {
    Directory = previous;
    currentPath_ = previousPath_;
    currentFolder_ = std::move(previousFolder_);
    currentReal_ = previousReal_;
}

std::string TMyFtpConnection::ClientPathOf(std::string_view realPath) const { return ClientPathMap(*this).Of(realPath); }

ClientPathMap::ClientPathMap(const TMyFtpConnection& session)
    : currentReal_(session.GetCurrentDirectory()), currentPath_(session.CurrentPath()), home_(session.HomeDir) {
    if (session.UserObject)
        for (const auto& alias : session.UserObject->Aliases)
            if (std::string target = SessionTree::TargetOf(alias); !target.empty())
                aliases_.emplace_back(alias.AliasName, std::move(target));
}

std::string ClientPathMap::Of(std::string_view realPath) const {
    const std::string real = WithoutTrailingSlash(realPath);
    if (real == currentReal_)
        return currentPath_;
    if (std::string shown = VirtualPathOf(home_, real); !shown.empty())
        return shown;
    for (const auto& [name, target] : aliases_) {
        if (real == target)
            return "/" + name;
        if (real.size() > target.size() && std::string_view(real).starts_with(target) && real[target.size()] == '/')
            return "/" + name + real.substr(target.size());
    }
    return {};
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

namespace {

// The stored target of a listed shortcut, read in the folder the listing
// found it in.
std::optional<std::string> ListedShortcut(std::string_view folder, const FoundEntry& entry, const TreeAccess& tree) {
    if (entry.folderFd >= 0)
        return ReadShortcutAt(entry.folderFd, entry.name);
    TreePlace place;
    if (!tree.Reach(std::string(folder), LinkWalk::Follow, place))
        return std::nullopt;
    const UniqueFd opened = place.Open(O_PATH | O_DIRECTORY);
    return opened.Valid() ? ReadShortcutAt(opened.Get(), entry.name) : std::nullopt;
}

}  // namespace

std::string FormatListLine(std::string_view folder, const FoundEntry& entry, int thisYear, const TreeAccess& tree) {
    ListLineFields fields{entry.name, entry.name, entry.size,     entry.isFolder,
                          entry.readOnly, entry.hidden, entry.system, entry.modified};
    // Only a shortcut is read: a listing makes a line for every entry of the
    // folder. One that is no regular file (a link, a FIFO) is no shortcut.
    if (!IsShortcutFileName(entry.name))
        return UnixListLine(fields, thisYear);
    if (const std::optional<std::string> stored = ListedShortcut(folder, entry, tree)) {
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

    // The folder listed, reached by the command's walk: the current folder,
    // the folder the client names (a shortcut to one by either of its
    // listed names), or the folder of the name or pattern it names.
    TreePlace folder;
    std::string mask = "*";
    bool wholeFolder = true;
    if (p.empty()) {
        folder = Reached(currentPath_, PathView::Folder).Copy();
    } else {
        const TreePlace& named = Reached(p, PathView::Named);
        struct stat st {};
        if (!HasWildcards(p)) {
            if (LookAt(p, PathView::Followed, st) && S_ISDIR(st.st_mode))
                folder = Reached(p, PathView::Followed).Copy();
            else if (LookAt(p, PathView::Folder, st) && S_ISDIR(st.st_mode))
                folder = Reached(p, PathView::Folder).Copy();
        }
        if (!folder.Valid()) {
            folder = FolderOf(named);
            mask = named.name;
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
    const std::string folderPath = folder.path;

    auto makeLine = [=](const FoundEntry& entry, std::string& out) {
        if ((entry.hidden && !showHidden) || (entry.system && !showSystem))
            return;
        if (!detailed) {
            out.append(prefix).append(entry.name).append("\r\n");
            return;
        }
        out += FormatListLine(folderPath, entry, thisYear, tree);
    };

    // The virtual folders appear in the home folder, after its entries; a
    // real entry of the same name that is listed wins.
    struct Shown {
        TAliasObject alias;
        int tag;
    };
    std::vector<Shown> aliases;
    if (UserObject && folder.Complete() && folderPath == WithoutTrailingSlash(HomeDir))
        for (std::size_t i = 0; i < UserObject->Aliases.size(); ++i)
            if (MatchesMaskList(UserObject->Aliases[i].AliasName, mask))
                aliases.push_back({UserObject->Aliases[i], static_cast<int>(i)});
    auto epilogue = [=](bool, std::string& out) {
        std::set<std::string> shown;
        for (const auto& [alias, tag] : aliases) {
            const std::string real = JoinPath(folderPath, alias.AliasName);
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
            TMySearchDir entry;
            entry.Name = alias.AliasName;
            entry.Attr = alias.IsFile ? kAttrArchive : kAttrDirectory;
            struct stat reached {};
            const bool there = tree.StatRoot(tag, reached);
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
