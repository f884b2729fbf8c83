#include "server/policy/access.h"

#include "ftpengine/myftpconnection.h"
#include "ftpengine/pathprobe.h"

#include <sys/stat.h>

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

// The right for a real path: the covering virtual folder's, else the account's.
bool RightFor(const TMyFtpConnection& session, const std::string& realPath, int kind, bool forCheckAccess) {
    const TUserProfile& account = *session.UserObject;
    const Right folderRight = FolderRight(kind, forCheckAccess);
    if (folderRight != Right::None) {
        const int index = account.FindAliasForPath(session.HomeDir, session.GetCurrentDirectory(), realPath);
        if (index >= 0) return AliasHas(account.GetAlias(index), folderRight);
    }
    return AccountHas(account, kind);
}

}  // namespace

bool CheckAccess(TMyFtpConnection& session, std::string_view path, int kind) {
    if (!session.UserObject || kind == akChangePassword || kind < 0 || kind > akUpload) return false;
    std::string real;
    try {
        // The path layer maps the client's path and refuses one that leads
        // outside the session's tree.
        real = session.GetRealDirectory(path);
    } catch (const std::exception&) {
        return false;
    }
    return RightFor(session, real, kind, true);
}

bool GetPermission(TMyFtpConnection& session, int kind, std::string_view path) {
    if (!session.UserObject) return false;
    if (kind == akList) return true;
    const bool known = kind == akDelete || kind == akMakeFolder || kind == akRemoveFolder ||
                       (kind >= akZip && kind <= akUpload);
    if (!known) return false;
    // The account alone decides these; the word may not even be a path.
    if (FolderRight(kind, false) == Right::None) return AccountHas(*session.UserObject, kind);
    std::string real;
    try {
        real = session.GetRealFileName(path);
    } catch (const std::exception&) {
        return false;
    }
    return RightFor(session, real, kind, false);
}

bool MayRemove(TMyFtpConnection& session, std::string_view clientPath, bool folder) {
    const int kind = folder ? akRemoveFolder : akDelete;
    return GetPermission(session, kind, clientPath) && CheckAccess(session, clientPath, kind);
}

bool MayWriteOver(TMyFtpConnection& session, std::string_view clientPath, const std::string& realPath) {
    struct stat info {};
    if (!StatPath(realPath, info)) return true;
    return MayRemove(session, clientPath, S_ISDIR(info.st_mode));
}

}  // namespace parvex
