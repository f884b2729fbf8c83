#include "server/policy/access.h"

#include "ftpengine/myftpconnection.h"

#include <sys/stat.h>

#include <vector>

namespace parvex {

namespace {

enum class Right { None, Read, Write, Delete };

// The right a covering virtual folder gives for a kind; None for the kinds
// that only the account decides.
Right FolderRight(int kind, bool forCheckAccess) {
    switch (kind) {
    case akDelete:
    case akRemoveFolder: return Right::Delete;
    case akMakeFolder:
    case akWrite4:
    case akWrite11:
    case akRenameFrom:
    case akRenameTo:
    case akUpload: return Right::Write;
    case akRead2:
    case akRead3:
    case akRead7:
    case akRead10:
    case akDownload: return Right::Read;
    case akList: return forCheckAccess ? Right::Read : Right::None;
    default: return Right::None;
    }
}

bool AliasHas(const TAliasObject& alias, Right right) {
    switch (right) {
    case Right::Read: return alias.CanRead;
    case Right::Write: return alias.CanWrite;
    case Right::Delete: return alias.CanDelete;
    case Right::None: return false;
    }
    return false;
}

bool AccountHas(const TUserProfile& account, int kind) {
    switch (kind) {
    case akDelete: return account.CanDele;
    case akMakeFolder: return account.CanMkd;
    case akRemoveFolder: return account.CanRmd;
    case akList:
    case akRead2:
    case akRead3:
    case akRead7:
    case akRead10:
    case akDownload: return account.CanRead;
    case akWrite4:
    case akWrite11:
    case akRenameFrom:
    case akRenameTo:
    case akUpload: return account.CanWrite;
    case akZip: return account.CanZip;
    case akUnzip: return account.CanUnzip;
    case akCopy: return account.CanCopy;
    case akExec: return account.CanExec;
    case akChangePassword: return account.CanChangePass;
    default: return false;
    }
}

// The kinds that act on a name itself: what a link there points at is not
// touched, so the name's own folder decides.
bool ActsOnName(int kind) {
    return kind == akDelete || kind == akMakeFolder || kind == akRemoveFolder || kind == akRenameFrom ||
           kind == akRenameTo;
}

// The right for a place held by Roots: each of them must give it, the home
// folder by the account's right, a virtual folder by its own for the kinds
// it decides.
bool RightOfRoots(const TUserProfile& account, const std::vector<int>& roots, int kind, bool forCheckAccess) {
    if (roots.empty()) return false;
    const Right folderRight = FolderRight(kind, forCheckAccess);
    for (const int root : roots) {
        const bool allowed = root == SessionTree::kHome || folderRight == Right::None
                                 ? AccountHas(account, kind)
                                 : AliasHas(account.GetAlias(root), folderRight);
        if (!allowed) return false;
    }
    return true;
}

// The right of a kind where the walk of the client's path leads, read as
// View; a path that leads out of the tree (or cannot be read) has none.
bool RightWhereItLeads(TMyFtpConnection& session, std::string_view path, int kind, TMyFtpConnection::PathView view,
                       bool forCheckAccess) {
    try {
        const TreePlace& place = session.Reached(path, view);
        return RightOfRoots(*session.UserObject, session.RootsOf(place), kind, forCheckAccess);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool CheckAccess(TMyFtpConnection& session, std::string_view path, int kind) {
    if (!session.UserObject || kind == akChangePassword || kind < 0 || kind > akUpload) return false;
    using View = TMyFtpConnection::PathView;
    return RightWhereItLeads(session, path, kind, ActsOnName(kind) ? View::Named : View::Folder, true);
}

bool GetPermission(TMyFtpConnection& session, int kind, std::string_view path) {
    if (!session.UserObject) return false;
    if (kind == akList) return true;
    const bool known = kind == akDelete || kind == akMakeFolder || kind == akRemoveFolder ||
                       (kind >= akZip && kind <= akUpload);
    if (!known) return false;
    // The account alone decides these; the word may not even be a path.
    if (FolderRight(kind, false) == Right::None) return AccountHas(*session.UserObject, kind);
    using View = TMyFtpConnection::PathView;
    return RightWhereItLeads(session, path, kind, ActsOnName(kind) ? View::Named : View::Followed, false);
}

bool RightAt(const TMyFtpConnection& session, std::string_view realPath, int kind) {
    if (!session.UserObject) return false;
    return RightOfRoots(*session.UserObject, session.Tree().RootsHolding(realPath), kind, true);
}

PlaceRights::PlaceRights(const TMyFtpConnection& session)
    : account_(session.UserObject ? std::make_shared<const TUserProfile>(*session.UserObject) : nullptr),
      tree_(session.Tree()) {}

bool PlaceRights::At(std::string_view realPath, int kind) const {
    return account_ && RightOfRoots(*account_, tree_.RootsHolding(realPath), kind, true);
}

bool PlaceRights::MayWriteOverAt(std::string_view realPath, bool folder) const {
    return At(realPath, folder ? akRemoveFolder : akDelete);
}

bool MayRemove(TMyFtpConnection& session, std::string_view clientPath, bool folder) {
    const int kind = folder ? akRemoveFolder : akDelete;
    return GetPermission(session, kind, clientPath) && CheckAccess(session, clientPath, kind);
}

bool MayWriteOver(TMyFtpConnection& session, std::string_view clientPath) {
    struct stat info {};
    try {
        if (!session.LookAt(clientPath, TMyFtpConnection::PathView::Followed, info)) return true;
    } catch (const std::exception&) {
        return false;  // it leads out of the tree
    }
    return MayRemove(session, clientPath, S_ISDIR(info.st_mode));
}

}  // namespace parvex
