// The server's session object: the control connection with the account that
// logged in, and the session path layer that maps the client's virtual tree
// onto real files and folders.
//
// The client sees a tree whose root "/" is the account's home folder. Two
// things lead elsewhere from there: the account's virtual folders (a name in
// the home folder standing for a real folder or file) and shortcut files
// ("Docs.lnk") that point at folders, listed as "Docs->Documents" and entered
// by either name. Whatever a client names is normalised inside its tree,
// mapped to one real path, and that path, symbolic links followed, must lie
// inside the home folder or a virtual folder's target before it is used.
#pragma once

#include "datamodel/users.h"
#include "ftpengine/ftpserver.h"
#include "ftpengine/quotausage.h"

#include <QDateTime>

#include <chrono>
#include <deque>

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
    void SetVirtualDir(std::string_view path) { currentPath_ = std::string(path); }
    // The real current folder without its trailing '/'.
    std::string GetCurrentDirectory() const;

    // The normalised absolute virtual path of a client path. Throws
    // "Access Denied." for a path that climbs above the root and
    // "File/Directory <path> does not exist." when it leads nowhere.
    std::string VerifyVirtualPath(std::string_view clientPath);
    // The real file a client path names (it need not exist).
    std::string GetRealFileName(std::string_view clientPath);
    std::string GetRealFileNameInvalidate(std::string_view clientPath);
    // The same after the listing's link arrows are taken out.
    std::string GetRealFileNameNoLink(std::string_view clientPath);
    // The real folder a client path names (it need not exist).
    std::string GetRealDirectory(std::string_view clientPath);
    // The real current folder, unreachable parts reported.
    std::string GetRealCurrentDirectory() const;
    const std::string& WorkFilename() const { return workFilename_; }
    const std::string& WorkDirectory() const { return workDirectory_; }

    // The home folder followed by the virtual path.
    std::string HomeBasedPath(std::string_view virtualPath) const;
    // The home folder and every virtual folder's target: the only places a
    // client path may lead to.
    std::vector<std::string> AllowedRoots() const;
    bool IsRootOfTree(std::string_view realPath) const override;
    // The allowed roots as a tree that files are reached through.
    TreeAccess Tree() const override;
    // Throws "Access Denied." unless the real path, its links followed, lies
    // inside one of the allowed roots.
    void CheckInsideTree(const std::string& realPath) const;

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
    std::string ResolveFile(std::string_view clientPath);
    std::string ResolveFolder(std::string_view clientPath, bool reportUnreachable);

    // The allowed roots with their links resolved. A command checks several
    // paths against them, so they are resolved once per command, and again
    // when the roots change or a second has passed.
    const std::vector<std::string>& RealRoots() const;
    struct ResolvedRoots {
        std::vector<std::string> roots;
        std::vector<std::string> real;
        int command = -1;
        std::chrono::steady_clock::time_point when;
        unsigned generation = 0;  // counts the resolutions
        std::string insidePath;   // the last path found inside them
        unsigned insideGeneration = 0;
    };
    mutable ResolvedRoots resolvedRoots_;

    // The last client paths mapped to real files and folders: a command looks
    // its path up several times (filter, rights, validation, the engine), and
    // within one command the answer stays the same.
    struct MappedPath {
        int command = -1;
        std::string tree;  // the home folder and the virtual folders it was mapped through (TreeKey)
        std::string currentPath;
        std::string clientPath;
        bool reportUnreachable = false;
        std::string real;
        bool Matches(int cmd, std::string_view treeKey, std::string_view current, std::string_view client,
                     bool report) const {
            return command == cmd && tree == treeKey && currentPath == current && clientPath == client &&
                   reportUnreachable == report;
        }
    };
    // What a mapping depends on besides the paths: the home folder and the
    // virtual folders' names and targets.
    std::string TreeKey() const;
    MappedPath mappedFile_;
    MappedPath mappedFolder_;

    std::string currentPath_ = "/";
    std::string previousPath_ = "/";
    std::string workFilename_;
    std::string workDirectory_;
    TSMThrottle throttler_;
};

// A home-based real path mapped through the account's virtual folders and
// shortcut files to its real folder (ResolveRealDirectory) or file
// (ResolveRealFile; its last part is kept as given). ReportUnreachable makes
// a part that is neither a file, a folder nor a shortcut to a folder throw
// "File/Directory is not reachable.".
std::string ResolveRealDirectory(const TMyFtpConnection& connection, std::string_view path, bool reportUnreachable);
std::string ResolveRealFile(const TMyFtpConnection& connection, std::string_view path, bool reportUnreachable);

// Every "->" and what follows it up to the next '/' or '\' (or the end) taken out.
std::string StripLinkArrow(std::string_view path);

// True when the shortcut file exists and points at an existing folder.
bool IsLinkToDirectory(std::string_view lnkPath);

// The local path a shortcut's stored target names; empty for a drive-letter
// or network target, which names nothing here.
std::string LocalShortcutTarget(std::string_view target);

// The local target of the shortcut file LnkFile, both reached through Tree;
// empty when the shortcut is not there or its target is not in the tree.
// Throws the shortcut reader's Exception for a file there that is no
// shortcut.
std::string ShortcutTarget(const TreeAccess& tree, const std::string& lnkFile);

// One listing line for an entry found in Folder. A shortcut is shown as
// "<name>-><target name>", as a folder when its target is one, else with its
// target's size. The shortcut and its target are reached through Tree; a
// target outside it shows as an empty file. Throws the shortcut reader's
// Exception for a shortcut that cannot be read.
std::string FormatListLine(std::string_view folder, const FoundEntry& entry, int thisYear, const TreeAccess& tree);
// One listing line for a virtual entry, taken as it is given.
std::string FormatAliasListLine(const TMySearchDir& entry, int thisYear);

}  // namespace parvex
