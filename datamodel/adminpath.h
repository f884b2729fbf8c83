// Paths only the administrator can move.
//
// The server takes some paths from its configuration and acts on what they
// lead to with its own rights, often root's: an account's home folder and its
// virtual folders' targets (the roots of what a client may use), and the
// programs SITE EXEC starts. A local user who may change a folder on such a
// path can put a symbolic link in place of the next name and so send the
// server to any file of the machine. Such a path is therefore walked one
// name at a time from "/", the kernel never following a link, and a link is
// followed only where no one but root and the server's own user could have
// put it or could replace it: it belongs to one of them, and every folder
// from "/" to it is closed to everyone else (FolderClosed). A path without
// links opens as the kernel would open it, whoever owns its folders: what a
// user may put there is then a folder or file of their own, never a way out.
#pragma once

#include "datamodel/uniquefd.h"

#include <string>

#include <sys/stat.h>

namespace parvex {

// Whether the entry belongs to root or to the server's own (effective) user.
bool ServerOwns(const struct stat& st);

// Whether no one but root and the server's user can change which entries the
// folder holds: it belongs to one of them and only its owner may write it,
// or (with StickyCounts) it is writable by all with the sticky bit, as /tmp,
// where only an entry's owner may rename or remove it.
bool FolderClosed(const struct stat& st, bool stickyCounts = true);

// Where an administrator's path led.
struct AdminPlace {
    UniqueFd entry;   // the entry itself (O_PATH), a link there followed
    UniqueFd folder;  // the folder that holds it (O_PATH); "/" for "/"
    std::string path; // the entry's path, without links
    struct stat look {};
    // The folder that holds it, and whether every folder from "/" to that
    // one is closed (FolderClosed): only when the walk judged the way.
    struct stat folderLook {};
    bool wayClosed = false;
};

struct AdminWalk {
    // Folders missing on the way, and the last name, are made (mode 0777
    // less the umask), only where the walk has come without a refused link.
    bool makeFolders = false;
    // Every folder on the way is looked at, for AdminPlace::wayClosed.
    bool judgeWay = false;
    // Only the entry is wanted: AdminPlace::folder may be left closed (a
    // quicker open of a path without links).
    bool entryOnly = false;
};

// Opens an absolute path as said above. False with errno set: EACCES for a
// link that may not be followed, with Refusal naming the link, its owner and
// the folder that made it untrusted; ENOENT, ENOTDIR, ELOOP (more than 40
// links) as the kernel would say.
bool OpenAdminPath(const std::string& path, AdminPlace& place, std::string& refusal, const AdminWalk& how = {});

}  // namespace parvex
