#include "server/site/filecore.h"

#include "datamodel/plainfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace parvex {

std::string FolderPart(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    if (cut == 0) return "/";
    return std::string(path.substr(0, cut));
}

std::string NamePart(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

bool NameHasWildcards(std::string_view path) {
    return NamePart(path).find_first_of("*?") != std::string::npos;
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*") mask = "*";
    // Greedy match with one back-track point: the last star seen.
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

std::string RealPathForCompare(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) absolute = fs::path(path);
    fs::path real = fs::weakly_canonical(absolute, error);
    if (error) real = absolute.lexically_normal();
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool IsSameOrInside(std::string_view inner, std::string_view outer) {
    const std::string in = RealPathForCompare(inner);
    const std::string out = RealPathForCompare(outer);
    if (in == out || out == "/") return true;
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '/';
}

std::vector<FolderEntry> ReadFolder(const TreeAccess& tree, const std::string& folder, LinkWalk links,
                                    std::string* real) {
    std::vector<FolderEntry> entries;
    TreePlace place;
    if (!tree.Reach(folder, links, place)) return entries;
    const UniqueFd fd = place.Open(O_RDONLY | O_DIRECTORY);
    if (!fd.Valid()) return entries;
    if (real) *real = place.path;
    for (FolderName& found : ReadFolderNames(fd.Get())) {
        FolderEntry entry;
        entry.name = std::move(found.name);
        if (LookIn(fd.Get(), entry.name, entry.info)) entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

UniqueFd OpenCopySource(const TreeAccess& tree, const std::string& path, LinkWalk links, struct stat& info,
                        SourceProblem& problem) {
    problem = SourceProblem::None;
    TreePlace place;
    if (!tree.Reach(path, LastNameKept(links), place)) {
        problem = SourceProblem::CannotOpen;
        return UniqueFd();
    }
    // Look before opening: opening a device or a FIFO can block or act.
    struct stat seen {};
    if (!place.Look(seen)) {
        problem = SourceProblem::CannotOpen;
        return UniqueFd();
    }
    if (S_ISLNK(seen.st_mode)) {
        // A link is followed only where the caller named it, and only inside the tree.
        if (links != LinkWalk::Follow) {
            problem = SourceProblem::Link;
            return UniqueFd();
        }
        if (!tree.FollowLink(place) || !place.Look(seen)) {
            problem = SourceProblem::CannotOpen;
            return UniqueFd();
        }
    }
    if (!S_ISREG(seen.st_mode)) {
        problem = SourceProblem::NotRegular;
        return UniqueFd();
    }
    PlainFile file = OpenPlainFile(place.folder.Get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.Valid()) {
        // The entry may have been swapped since the look above.
        problem = file.error == ELOOP ? SourceProblem::Link
                  : file.notPlain     ? SourceProblem::NotRegular
                                      : SourceProblem::CannotOpen;
        return UniqueFd();
    }
    info = file.info;
    return std::move(file.fd);
}

bool RemoveEntry(const TreeAccess& tree, const std::string& path, LinkWalk links) {
    TreePlace place;
    struct stat info {};
    if (!tree.Reach(path, LastNameKept(links), place) || !place.Look(info))
        return false;
    if (!S_ISDIR(info.st_mode)) return place.Remove();
    const UniqueFd folder = place.Open(O_RDONLY | O_DIRECTORY);
    return folder.Valid() && RemoveFolderContents(folder.Get()) && place.RemoveFolder();
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(int folderFd, std::string finalName, mode_t mode) {
    Discard();
    folderFd_ = folderFd;
    finalName_ = std::move(finalName);
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof(name), ".pvx-%016llx.part", static_cast<unsigned long long>(random()));
        file_ = CreateFileIn(folderFd_, name, mode);
        if (file_.Valid()) {
            tempName_ = name;
            pending_ = true;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool PendingFile::Create(const TreeAccess& tree, const std::string& target, mode_t mode, LinkWalk links) {
    TreePlace place;
    if (!tree.Reach(target, LastNameKept(links), place)) return false;
    if (place.name == ".") {
        errno = EISDIR;
        return false;
    }
    ownFolder_ = std::move(place.folder);
    return Create(ownFolder_.Get(), place.name, mode);
}

bool PendingFile::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file_.Get(), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool PendingFile::Commit(bool replace) {
    if (!pending_) {
        errno = EBADF;
        return false;
    }
    // A delayed write error (a full disk on some file systems) shows at close.
    if (::close(file_.Release()) != 0) return false;
    const int result = RenameEntry(folderFd_, tempName_, folderFd_, finalName_, replace);
    errno = result;
    if (result != 0) return false;
    pending_ = false;
    return true;
}

void PendingFile::Discard() {
    file_.Reset();
    if (pending_) {
        const int saved = errno;
        RemoveIn(folderFd_, tempName_, false);
        errno = saved;
        pending_ = false;
    }
}

bool CopyFileSafely(const TreeAccess& tree, const std::string& source, LinkWalk sourceLinks,
                    const std::string& target, LinkWalk targetLinks, bool replace, std::string& why,
                    int64_t* bytes, int64_t limit) {
    const std::string sourceName = NamePart(source);
    const std::string targetName = NamePart(target);
    struct stat info {};
    SourceProblem problem;
    UniqueFd in = OpenCopySource(tree, source, sourceLinks, info, problem);
    switch (problem) {
    case SourceProblem::None: break;
    case SourceProblem::Link: why = sourceName + " is a link"; return false;
    case SourceProblem::NotRegular: why = sourceName + " is not a regular file"; return false;
    case SourceProblem::CannotOpen: why = "cannot open " + sourceName + ": " + SystemErrorText(errno); return false;
    }
    PendingFile out;
    if (!out.Create(tree, target, info.st_mode & 07777 & ~(S_ISUID | S_ISGID), targetLinks)) {
        why = "cannot create " + targetName + ": " + SystemErrorText(errno);
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            why = "read error on " + sourceName + ": " + SystemErrorText(errno);
            return false;
        }
        if (got == 0) break;
        if (bytes && limit >= 0 && *bytes + total + got > limit) {
            why = "write error on " + targetName + ": " + SystemErrorText(EDQUOT);
            return false;
        }
        if (!out.WriteAll(buffer.data(), static_cast<std::size_t>(got))) {
            why = "write error on " + targetName + ": " + SystemErrorText(errno);
            return false;
        }
        total += got;
    }
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out.Fd(), times);
    if (!out.Commit(replace)) {
        why = errno == EEXIST ? targetName + " exists already"
                              : "cannot create " + targetName + ": " + SystemErrorText(errno);
        return false;
    }
    if (bytes) *bytes += total;
    return true;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace parvex
