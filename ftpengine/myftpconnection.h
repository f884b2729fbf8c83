// The server's session object: the control connection with the account that
// logged in, and the session path layer that maps the client's virtual tree
// onto real files and folders.
//
// The client sees a tree whose root "/" is the account's home folder. Two
// things lead elsewhere from there: the account's virtual folders (a name in
// the home folder standing for a real folder or file) and shortcut files
// ("Docs.lnk") that point at folders, listed as "Docs->Documents" and entered
// by either name. Whatever a client names is normalised inside its tree and
// walked once per command from the handles of the tree's roots, opened when
// the session logged in (see "ftpengine/sessiontree.h"): the walk follows
// links and shortcut files only inside the roots, its end is what the
// command acts on, and the roots that hold that end give the rights.
#pragma once

#include "datamodel/users.h"
#include "ftpengine/ftpserver.h"
#include "ftpengine/quotausage.h"
#include "ftpengine/sessiontree.h"

#include <QDateTime>

#include <chrono>
#include <deque>
#include <map>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The transfer counters the owner's accounting keeps per direction.
struct TTransferStats {
    uint32_t StartTick = 0;
    uint64_t Bytes = 0;
    uint32_t Millis = 0;
    std::string Files;  // the history of transferred files
    std::string StartTimes;  // ";" and the moment, per download started
    std::string EndTimes;    // ";" and the moment, per transfer finished
};

// File attribute bits of a listing entry.
enum : int { kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10, kAttrArchive = 0x20 };

// One entry of a virtual listing (a virtual folder or file).
struct TMySearchDir {
    std::string Name;
    int64_t Size = 0;
    int Attr = 0;
    QDateTime Time;  // local time
};

class TMyFtpConnection : public TFtpCtrlSocket {
    Q_OBJECT
public:
    TMyFtpConnection();
    ~TMyFtpConnection() override;

    bool Anonymous = false;
    bool AlreadyAuthenticated = false;
    uint64_t Quota = 0;  // MB; 0: none
    // The count of the home folder's bytes in use, while the session has a
    // quota.
    std::shared_ptr<QuotaUsage> QuotaUse;
    std::string SavedDirectory;
    QDateTime SessionID;
    // The logged-in account; its virtual folders drive the mapping.
    std::unique_ptr<TUserProfile> UserObject;
    bool Downloading = false;
    std::string CurrFile;
    // The login time; the creation time until the owner sets it.
    QDateTime LoginTime;
    std::deque<std::string> Log;
    std::string TheMessage;
    TTransferStats DownloadStats;
    TTransferStats UploadStats;
    // The part of the running transfer's ByteCount already accounted for.
    int64_t AccountedBytes = 0;
    // The running upload as the quota counts it: whether it is counted, the
    // size its file had when it began, where it writes from, whether it
    // keeps the file's bytes (APPE, a resumed STOR) and how much the file
    // has grown so far (negative for a file that a STOR replaces).
    bool UploadCounted = false;
    int64_t UploadStartSize = 0;
    int64_t UploadOffset = 0;
    bool UploadKeepsFile = false;
    int64_t UploadGrowth = 0;
    // The owner has closed the session (a kick); nothing more is answered.
    bool Closing = false;
    // The real path the owner holds as in use for this session's running
    // transfer; empty when it holds none.
    std::string HeldFile;
    // The last command or data activity, on the monotonic clock (idle
    // time-out).
    std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();

    TSMThrottle& Throttler() { return throttler_; }

    // The bytes the quota counts in use (0 without a quota).
    uint64_t QuotaStatus() const { return QuotaUse ? QuotaUse->Bytes() : 0; }
    // The quota in bytes (0: none).
    uint64_t QuotaBytes() const;
    // Adds bytes to the count in use, or takes them away (negative).
    void CountQuotaBytes(int64_t bytes);

    // The current virtual path, "/" at creation; it ends with '/'.
    const std::string& CurrentPath() const { return currentPath_; }
    // The change-folder operation: "/" is the home folder; any other path is
    // normalised, resolved (unreachable parts reported) and must be a folder
    // or a shortcut to one. Throws Exception and changes nothing when it
    // cannot.
    void SetCurrentPath(std::string_view clientPath);
    // Sets the current virtual path without resolving it.
    void SetVirtualDir(std::string_view path) {
        currentPath_ = std::string(path);
        currentFolder_.Reset();
    }
    // The real current folder without its trailing '/'.
    std::string GetCurrentDirectory() const;

    // The normalised absolute virtual path of a client path. Throws
    // "Access Denied." for a path that climbs above the root or leads out of
    // the tree, and "File/Directory <path> does not exist." when it leads
    // nowhere.
    std::string VerifyVirtualPath(std::string_view clientPath);
    // The real file a client path names (it need not exist).
    std::string GetRealFileName(std::string_view clientPath);
    std::string GetRealFileNameInvalidate(std::string_view clientPath);
    // The same after the listing's link arrows are taken out.
    std::string GetRealFileNameNoLink(std::string_view clientPath);
    // The real folder a client path names (it need not exist).
    std::string GetRealDirectory(std::string_view clientPath);
    // The real current folder, unreachable parts reported.
    std::string GetRealCurrentDirectory();
    const std::string& WorkFilename() const { return workFilename_; }
    const std::string& WorkDirectory() const { return workDirectory_; }

    // How a client path is read: the entry it names (its last name not
    // followed, link arrows in it kept), that entry with a link there
    // followed, or the folder it names (every link arrow taken out, and a
    // missing last name may be a shortcut to a folder).
    enum class PathView { Named, Followed, Folder };
    // Where the walk of a client path leads, read as View: the place the
    // command acts on. The walk is made once per command and path, from the
    // roots' handles; a missing folder on the way ends it there (the place
    // is then partial: see TreePlace::beyond). Throws Exception "Access
    // Denied." for a path that climbs above the root or leads out of the
    // tree (a link there too), "Invalid file name." for a name no client
    // may use. The place stays the session's: it is valid until another
    // path is walked (take a Copy to keep it longer).
    const TreePlace& Reached(std::string_view clientPath, PathView view);
    // A look at that place's entry (a link not followed); false when
    // nothing is there.
    bool LookAt(std::string_view clientPath, PathView view, struct stat& st);
    // The roots that hold the place (SessionTree::kHome, or a virtual
    // folder's index): whose rights apply to it.
    std::vector<int> RootsOf(const TreePlace& place) const;
    // The target of the shortcut file beside the entry a client path names
    // ("x.lnk" for "x"), reached inside the tree and there; null when there
    // is none. Valid as long as Reached's places.
    const TreePlace* ShortcutBeside(std::string_view clientPath);
    // A look at the entry beside the named one whose name has Suffix added,
    // in the same folder (never followed); false when nothing is there.
    bool LookBeside(std::string_view clientPath, const std::string& suffix, struct stat& st);

    // The home folder followed by the virtual path.
    std::string HomeBasedPath(std::string_view virtualPath) const;
    bool IsRootOfTree(std::string_view realPath) const override;
    // The roots as a tree that files are reached through: opened at the
    // login (again only when the home folder or the account changes).
    TreeAccess Tree() const override;
    // The place the walk of this command reached for a real path it gave.
    bool PlaceOf(const std::string& realPath, LinkWalk links, TreePlace& place) override;
    bool LookThrough(const std::string& realPath, struct stat& st) override;
    void OpenTree() override;
    // The roots as the login opened them: which are there, which were
    // refused.
    const SessionTree& OpenedRoots() const { return Roots(); }

    // The listing of LIST (Detailed) or NLST for the client's parameter,
    // made while the client reads it: real entries in name order, shortcuts
    // with their targets, and the virtual folders when the folder listed is
    // the home folder. Leading words that begin with '-' are options (see
    // ParseListParameters): hidden entries are listed only for "-latr" and
    // "-lhid", and only when the account may see them. NLST gives each name
    // with the folder part the client wrote. Throws Exception for a path the
    // session may not use.
    std::unique_ptr<ListingSource> OpenListing(std::string_view params, bool detailed);
    // The same listing as one text.
    std::string ListFolder(std::string_view params, bool detailed);

    // The engine's path hooks, answered by this layer.
    std::string MapClientPath(std::string_view name, PathUse use) override;
    void ChangeDirectory(std::string_view name) override;
    void RestoreDirectory(const std::string& previous) override;
    std::string ClientPathOf(std::string_view realPath) const override;

private:
    std::string NormalizeClientPath(std::string_view clientPath) const;
    const SessionTree& Roots() const;

    // The walks of this command: a command asks about its paths in several
    // steps (filter, rights, validation, the engine), and every step gets
    // the place the one walk reached.
    struct Walked {
        int error = 0;  // why the path leads nowhere (0: it was reached)
        TreePlace named;
        bool exists = false;  // the look at the named entry (a link not followed)
        struct stat look {};
        // A link in the named place, followed (only when it is one).
        bool link = false;
        int followedError = 0;
        TreePlace followed;
        bool followedExists = false;
        struct stat followedLook {};
        // The folder view: the named place, the followed one, or a place
        // of its own (a shortcut's target, a name without its arrows).
        enum class Folder { Unread, Named, Followed, Own } folderIs = Folder::Unread;
        int folderError = 0;
        TreePlace folder;
        bool shortcutDone = false;
        bool shortcutFound = false;
        TreePlace shortcut;

        const TreePlace& Followed() const { return link ? followed : named; }
        const TreePlace& FolderPlace() const {
            return folderIs == Folder::Named ? named : folderIs == Folder::Followed ? followed : folder;
        }
    };
    Walked& Walk(std::string_view clientPath);
    // The names a walk path (normalised, arrows out of its folders) has
    // below the current folder, when it can go on from that folder's handle
    // as a walk from the roots would: the path lies below it, begins in the
    // same root, and the folder is still where it was when it became the
    // current one.
    bool BelowCurrentFolder(const std::string& walkPath, std::vector<std::string>& names) const;
    // Keeps the handle of the folder a change of folder reached.
    void HoldCurrentFolder(const TreePlace& place, const std::string& virtualPath);
    void ReadAsFolder(Walked& walked);
    std::map<std::string, Walked, std::less<>> walks_;
    int walksCommand_ = -1;
    std::string walksFolder_;

    mutable SessionTree roots_;
    mutable std::string rootsHome_;
    mutable const TUserProfile* rootsAccount_ = nullptr;
    mutable std::size_t rootsAliases_ = 0;
    mutable bool rootsOpened_ = false;
    int rootsLogin_ = -1;  // the command whose login opened them

    std::string currentPath_ = "/";
    std::string previousPath_ = "/";
    // The current folder itself (invalid when not held) and its real path
    // then: a path below it is walked on from there, so a client that goes
    // down a tree one CWD at a time is not walked from the root each time.
    UniqueFd currentFolder_;
    std::string currentReal_;
    UniqueFd previousFolder_;
    std::string previousReal_;
    // The deepest current folder the system could still name, above a
    // current folder deeper than that (or the current folder itself): the
    // current folder is still where it was when it still lies below this
    // one by the same names and this one is still where it was.
    UniqueFd anchorFolder_;
    std::string anchorReal_;
    // Whether the current folder is still where it was when it became the
    // current one.
    bool CurrentFolderStillThere() const;
    std::string workFilename_;
    std::string workDirectory_;
    TSMThrottle throttler_;
};

// How real paths of a session's tree read as the client's paths, as the
// session stands when it is made: for a job on a worker thread that shows
// the client what it found.
class ClientPathMap {
public:
    explicit ClientPathMap(const TMyFtpConnection& session);
    // The client's path of a real path, or "" when the client has none for it.
    std::string Of(std::string_view realPath) const;

private:
    std::string currentReal_;
    std::string currentPath_;
    std::string home_;
    // The virtual folders' names and real targets.
    std::vector<std::pair<std::string, std::string>> aliases_;
};

// Every "->" and what follows it up to the next '/' or '\' (or the end) taken out.
std::string StripLinkArrow(std::string_view path);

// One listing line for an entry found in Folder. A shortcut is shown as
// "<name>-><target name>", as a folder when its target is one, else with its
// target's size. The shortcut is read in the folder the listing found it in
// (or Folder reached through Tree), and its target reached through Tree; a
// target outside it shows as an empty file, and a shortcut that cannot be
// read as the file it is.
std::string FormatListLine(std::string_view folder, const FoundEntry& entry, int thisYear, const TreeAccess& tree);
// One listing line for a virtual entry, taken as it is given.
std::string FormatAliasListLine(const TMySearchDir& entry, int thisYear);

}  // namespace parvex
