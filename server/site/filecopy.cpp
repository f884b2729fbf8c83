#include "server/site/filecopy.h"

#include "datamodel/helpers.h"
#include "server/site/filecore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace parvex {

namespace {

// Percent of Size that Done stands for, as a whole number no larger than 100.
int Percent(int64_t done, int64_t size) {
    if (size <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(100, std::llround(100.0 * static_cast<double>(done) / size)));
}

// True when the source folder holds a folder of its own (not a link).
bool HasSubFolder(const TreeAccess& tree, const std::string& folder) {
    const auto entries = ReadFolder(tree, folder);
    return std::any_of(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.IsFolder(); });
}

// A wildcard copy with sub-folders into its own source folder, or into a
// folder beneath it, would meet its own copies again.
bool IsFolderRecursion(const TreeAccess& tree, const std::string& srcDir, const std::string& dstDir) {
    if (!IsSameOrInside(dstDir, srcDir)) return false;
    if (RealPathForCompare(dstDir) != RealPathForCompare(srcDir)) return true;
    // Into the folder itself: every file would be its own target, and only a
    // sub-folder would be copied into itself.
    return HasSubFolder(tree, srcDir);
}

// Makes Folder a real folder of the target tree; false when the name is
// taken by a file, a link or anything else that must not be written through.
bool MakeRealFolder(const TreeAccess& tree, const std::string& folder) {
    TreePlace place;
    if (!tree.Reach(folder, LinkWalk::Never, place)) return false;
    if (!place.MakeFolder(0777) && errno != EEXIST) return false;
    struct stat info {};
    return place.Look(info) && S_ISDIR(info.st_mode);
}

}  // namespace

void TFileCopyNew::Copy() {
    if (SourceFile.empty())
        DoError("Can't copy\rSource File name missing");
    else if (TargetFile.empty())
        DoError("Can't copy\rTarget File name missing");
    else if (!CopyFiles(SourceFile, TargetFile))
        DoError("Execution failed :" + SourceFile + " -> " + TargetFile);
}

bool TFileCopyNew::CopyFiles(const std::string& source, const std::string& target) {
    const std::string mask = NamePart(source);
    // Only a star makes a wildcard copy; a '?' alone names one file.
    if (mask.find('*') == std::string::npos) {
        const bool result = CopyOneFile(source, target);
        if (Memo) Memo("Ok - " + source);
        return result;
    }
    const std::string srcDir = FolderPart(source);
    const std::string dstDir = FolderPart(target);
    if (IncludeSubFolders && IsFolderRecursion(Tree, srcDir, dstDir)) {
        DoError("ERROR : folder recursion\r\rCan't copy !");
        return false;
    }
    CopyFolder(srcDir, mask, dstDir, LinkWalk::Follow);
    return true;
}

void TFileCopyNew::CopyFolder(const std::string& srcDir, const std::string& mask, const std::string& dstDir,
                              LinkWalk links) {
    // What the folder holds is reached from its real path, never through a
    // link; so is what is made in the target folder.
    std::string srcReal;
    const std::vector<FolderEntry> entries = ReadFolder(Tree, srcDir, links, &srcReal);
    if (entries.empty()) return;
    if (links == LinkWalk::Follow) Tree.MakeFolders(dstDir);
    // (A target folder that could not be made fails each file there.)
    std::string dstReal = Tree.RealPath(dstDir, links);
    if (dstReal.empty()) dstReal = dstDir;
    for (const FolderEntry& entry : entries) {
        const std::string srcFile = JoinPath(srcReal, entry.name);
        const std::string dstFile = JoinPath(dstReal, entry.name);
        if (entry.IsLink()) {
            if (MatchesFileMask(entry.name, mask)) Skip(srcFile, "Link Not Followed " + entry.name + ".");
            continue;
        }
        if (entry.IsFolder()) {
            if (!IncludeSubFolders) continue;
            if (!MakeRealFolder(Tree, dstFile)) {
                Skip(srcFile, "Error Creating Target  File " + entry.name + ".");
                continue;
            }
            CopyFolder(srcFile, mask, dstFile, LinkWalk::Never);
            continue;
        }
        if (!MatchesFileMask(entry.name, mask)) continue;
        if (!entry.IsRegular()) {
            Skip(srcFile, "Not A Regular File " + entry.name + ".");
            continue;
        }
        CopyFile(srcFile, LinkWalk::Never, dstFile, LinkWalk::Never);
        ShowProgress("Ok - " + srcFile);
    }
}

int64_t TFileCopyNew::BytesToCopy() const {
    if (SourceFile.empty() || TargetFile.empty()) return 0;
    const std::string mask = NamePart(SourceFile);
    if (mask.find('*') == std::string::npos) {
        // A named file is followed when it is a link, as CopyOneFile does.
        struct stat info {};
        return Tree.Stat(SourceFile, info) && S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0;
    }
    return FolderBytes(FolderPart(SourceFile), mask, LinkWalk::Follow);
}

int64_t TFileCopyNew::FolderBytes(const std::string& srcDir, const std::string& mask, LinkWalk links) const {
    int64_t total = 0;
    std::string real;
    for (const FolderEntry& entry : ReadFolder(Tree, srcDir, links, &real)) {
        if (entry.IsLink()) continue;
        if (entry.IsFolder()) {
            if (IncludeSubFolders)
                total = SaturatingAdd(total, FolderBytes(JoinPath(real, entry.name), mask, LinkWalk::Never));
            continue;
        }
        if (entry.IsRegular() && MatchesFileMask(entry.name, mask))
            total = SaturatingAdd(total, int64_t(entry.info.st_size));
    }
    return total;
}

bool TFileCopyNew::CopyOneFile(const std::string& source, const std::string& target) {
    // A file the caller named may be reached through a link: its path was
    // checked where it points. A file met in a folder walk never is.
    CopyFile(source, LinkWalk::Follow, target, LinkWalk::KeepLast);
    return true;
}

void TFileCopyNew::CopyFile(const std::string& source, LinkWalk sourceLinks, const std::string& target,
                            LinkWalk targetLinks) {
    const std::string sourceName = NamePart(source);
    const std::string targetName = NamePart(target);
    if (source == target) {
        Skip(source, "Source and Target are the same file.");
        return;
    }
    if (CheckTarget) {
        const std::string refused = CheckTarget(target);
        if (!refused.empty()) {
            Skip(source, refused);
            return;
        }
    }

    struct stat info {};
    SourceProblem problem;
    UniqueFd in = OpenCopySource(Tree, source, sourceLinks, info, problem);
    if (problem == SourceProblem::Link) {
        Skip(source, "Link Not Followed " + sourceName + ".");
        return;
    }
    if (problem == SourceProblem::NotRegular && in.Get() < 0) {
        struct stat seen {};
        const bool isFolder = Tree.Stat(source, seen, sourceLinks) && S_ISDIR(seen.st_mode);
        Skip(source, isFolder ? "Error Opening Source File " + sourceName + "."
                              : "Not A Regular File " + sourceName + ".");
        return;
    }
    if (problem != SourceProblem::None) {
        Skip(source, "Error Opening Source File " + sourceName + ".");
        return;
    }

    struct stat existing {};
    bool replace = false;
    if (Tree.Stat(target, existing, LastNameKept(targetLinks))) {
        if (existing.st_dev == info.st_dev && existing.st_ino == info.st_ino) {
            Skip(source, "Source and Target are the same file.");
            return;
        }
        if (!S_ISREG(existing.st_mode)) {
            Skip(source, "Error Creating Target  File " + targetName + ".");
            return;
        }
        bool canOverride = false;
        if (OnOverriding) OnOverriding(canOverride);
        if (!canOverride) {
            Skip(source, "Target File Already Exists " + targetName + ".");
            return;
        }
        replace = true;
    }

    PendingFile out;
    if (!out.Create(Tree, target, info.st_mode & 0777, targetLinks)) {
        const int error = errno;
        WriteFailed(source, "Error Creating Target  File " + targetName + ".", error);
        return;
    }

    const int64_t size = info.st_size;
    int64_t readBytes = 0;
    int64_t writtenBytes = 0;
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            Skip(source, "Read Error On Source " + sourceName + ".");
            return;
        }
        readBytes += got;
        if (OnCopyProgress) OnCopyProgress(Percent(readBytes, size), Percent(writtenBytes, size));
        if (got == 0) break;
        if (MaxBytes >= 0 && copiedBytes_ + writtenBytes + got > MaxBytes) {
            WriteFailed(source, "Write Error On Target " + targetName + ".", EDQUOT);
            return;
        }
        // A short write (a full disk, a file-size limit) leaves nothing behind:
        // the partial file is removed and the earlier target kept.
        if (!out.WriteAll(buffer.data(), static_cast<std::size_t>(got))) {
            const int error = errno;
            WriteFailed(source, "Write Error On Target " + targetName + ".", error);
            return;
        }
        writtenBytes += got;
        if (OnCopyProgress) OnCopyProgress(Percent(readBytes, size), Percent(writtenBytes, size));
    }
    if (!out.Commit(replace)) {
        const int error = errno;
        if (error == EEXIST)
            Skip(source, "Target File Already Exists " + targetName + ".");
        else
            WriteFailed(source, "Write Error On Target " + targetName + ".", error);
        return;
    }
    copiedBytes_ += writtenBytes;
    if (OnFileCopied) OnFileCopied(sourceName);
    if (OnCopyProgress) OnCopyProgress(100, 100);
}

void TFileCopyNew::ShowProgress(const std::string& text) {
    if (!ShowProgressOnMemo) return;
    if (Memo)
        Memo(text);
    else
        DoError("Error : you must assign an exsisting TMemo to memo property,\rbefore setting ShowProgressOnMemo = True");
}

void TFileCopyNew::DoError(const std::string& msg) {
    if (OnError)
        OnError(msg);
    else
        throw Exception(msg);
}

void TFileCopyNew::Skip(const std::string& source, const std::string& reason) {
    if (OnFileSkipped) OnFileSkipped(source, reason);
}

void TFileCopyNew::WriteFailed(const std::string& source, const std::string& reason, int error) {
    if (writeFailure_.empty()) writeFailure_ = reason + " " + SystemErrorText(error) + ".";
    Skip(source, reason);
}

}  // namespace parvex
