// The rights test of the session policy. Every command that touches a file or
// folder names an access kind. What decides it is where the walk of the
// client's path really leads (through links and shortcut files), not the
// name the client used: a place inside a virtual folder's target takes that
// folder's right for the kinds a virtual folder decides, a place in the home
// folder the account's own; where several roots hold the same folder, each
// must give the right. A session without an account has no rights at all.
#pragma once

#include "datamodel/users.h"
#include "ftpengine/treeaccess.h"

#include <memory>
#include <string>
#include <string_view>

namespace parvex {

class TMyFtpConnection;

enum AccessKind : int {
    akDelete = 0,        // DELE, SITE DELETE, SITE DELTREE
    akMakeFolder = 1,    // MKD
    akRead2 = 2,
    akRead3 = 3,
    akWrite4 = 4,
    akRemoveFolder = 5,  // RMD
    akList = 6,          // LIST, NLST, CWD, SIZE, MDTM
    akRead7 = 7,
    akRenameFrom = 8,    // RNFR
    akRenameTo = 9,      // RNTO
    akRead10 = 10,
    akWrite11 = 11,
    akZip = 12,          // SITE ZIP
    akUnzip = 13,        // SITE UNZIP
    akCopy = 14,         // SITE COPY, MULTICOPY, MULTIMOVE
    akExec = 15,         // SITE EXEC
    akChangePassword = 16,  // SITE PASSWD
    akDownload = 17,     // RETR, SIZE, change folder, BUILDTREE
    akUpload = 18,       // STOR, APPE, rename target, MDTM, copy targets
};

// The right of kind Kind for the client's path, read as a folder (or, for
// the kinds that act on a name itself, as the name), and the path must lead
// inside the session's tree (its home folder and virtual folders). Paths
// that lead out are refused.
bool CheckAccess(TMyFtpConnection& session, std::string_view path, int kind);

// The same right for the entry the path names (a link there followed, unless
// the kind acts on the name itself); listing (kind 6) is granted to every
// session with an account.
bool GetPermission(TMyFtpConnection& session, int kind, std::string_view path);

// The right of kind Kind where a walk reached RealPath: every root that
// holds it must give it; false where no root does.
bool RightAt(const TMyFtpConnection& session, std::string_view realPath, int kind);

// The rights of a session's account where walks reach, as they stand when a
// command judges: for a job on a worker thread that judges what it finds
// (a file a copy would put something in place of), with the very rules of
// RightAt and MayWriteOver.
class PlaceRights {
public:
    explicit PlaceRights(const TMyFtpConnection& session);
    // As RightAt.
    bool At(std::string_view realPath, int kind) const;
    // As MayWriteOver, for what is at RealPath (a folder or not).
    bool MayWriteOverAt(std::string_view realPath, bool folder) const;

private:
    std::shared_ptr<const TUserProfile> account_;
    TreeAccess tree_;
};

// The right to make an entry of the client's path go away: the delete right
// for a file, the remove-folder right for a folder.
bool MayRemove(TMyFtpConnection& session, std::string_view clientPath, bool folder);

// Writing into an entry that is there (an upload over a file, an append, a
// copy, list or unpacked file put in its place, an archive extended)
// destroys what it held: that takes the right to remove it, so that the
// uploaders of a drop folder cannot overwrite or extend each other's files
// and an account without the delete right cannot replace its own. True when
// nothing is where the client path leads.
bool MayWriteOver(TMyFtpConnection& session, std::string_view clientPath);

}  // namespace parvex
