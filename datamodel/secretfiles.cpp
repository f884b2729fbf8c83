/*
 * Tightens the permissions of the files that hold passwords so that only their owner may read or
 * write them. HoldsSecrets judges a path by its last component alone, against three fixed names
 * and the Events_lst_<n>.dat pattern. RestrictSecretFiles always checks the profiles and key
 * settings files. When a server folder is set, it also checks the user file and every event list
 * in the data folder, reporting each file that had group or other bits and whether its mode could
 * be changed.
 */
#include "datamodel/secretfiles.h"

#include "datamodel/cipher.h"
#include "datamodel/options.h"
#include "datamodel/users.h"
#include "datamodel/uniquefd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// Example: "a/b.dat" gives "b.dat"; a path without a slash is returned whole.
std::string_view FileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsEventList(std::string_view name) {
    constexpr std::string_view prefix = "Events_lst_";
    constexpr std::string_view suffix = ".dat";
    // The name must be longer than the prefix and suffix together, so "Events_lst_.dat" is refused
    // and "Events_lst_3.dat" is accepted. The match is case-sensitive.
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

// Mends one file when others may read or write it; nothing for a missing
// file, a link or anything but a plain file.
void Restrict(const std::string& path, std::vector<SecretFileChange>& changes) {
    // O_NOFOLLOW makes opening a symbolic link fail, and O_NONBLOCK keeps a FIFO from blocking the
    // open. fstat and fchmod then act on the opened file itself rather than on the path again.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return;
    struct stat info {};
    // A file with no group or other bits is left alone and not reported.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return;
    SecretFileChange change;
    change.Path = path;
    change.OldMode = info.st_mode & 07777;
    // The mode becomes exactly 0600, so an owner execute bit is dropped too. A failure is recorded
    // as the errno text and still reported, not thrown.
    if (::fchmod(fd.Get(), 0600) != 0) change.Error = std::strerror(errno);
    changes.push_back(change);
}

}  // namespace

bool HoldsSecrets(std::string_view path) {
    const std::string_view name = FileName(path);
    return name == "ParvexProfiles.dat" || name == "ParvexKeys.ini" || name == "Users.dat" || IsEventList(name);
}

std::vector<SecretFileChange> RestrictSecretFiles() {
    std::vector<SecretFileChange> changes;
    Restrict(ProfilesFile(), changes);
    Restrict(KeySettingsFile(), changes);
    if (ServerFolder().empty()) return changes;
    const std::string data = DataFolder();
    Restrict(UsersFile(), changes);
    // An unreadable data folder just skips the event lists. "." and ".." never match the event
    // list pattern.
    if (DIR* folder = ::opendir(data.c_str())) {
        while (const dirent* entry = ::readdir(folder))
            if (IsEventList(entry->d_name)) Restrict(data + entry->d_name, changes);
        ::closedir(folder);
    }
    return changes;
}

}  // namespace parvex
