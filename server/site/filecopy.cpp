/*
 * Copies files for the SITE commands through the client's tree. Copy checks the properties and
 * calls CopyFiles. For a plain name, CopyFiles copies one file through CopyOneFile and CopyFile;
 * for a mask with a star, CopyFolder walks the source folder and copies each match through
 * CopyEntry. Both paths meet in MayCopy, SourceOpened and CopyOpened, which write through a
 * PendingFile and commit it only after the last buffer. Per-file problems go to OnFileSkipped
 * through Skip, WriteFailed also keeps the first write failure, and copiedBytes_ adds up across
 * copies to hold MaxBytes. SizeToCopy and FolderSize count what a copy would take, walking the
 * same way.
 */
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
    // A size of 0 or less gives 0, so an empty file shows 0 until the final 100 from CopyOpened.
    // Example: 8192 of 24576 bytes is 33.33, rounded to 33. A file that grew while being copied is
    // capped at 100.
    if (size <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(100, std::llround(100.0 * static_cast<double>(done) / size)));
}

// True when the source folder holds a folder of its own (not a link).
bool HasSubFolder(const TreeAccess& tree, const std::string& folder) {
    // A folder that cannot be read gives no entries and so counts as having no sub-folder.
    const auto entries = ReadFolder(tree, folder);
    return std::any_of(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.IsFolder(); });
}

// A wildcard copy with sub-folders into its own source folder, or into a
// folder beneath it, would meet its own copies again.
bool IsFolderRecursion(const TreeAccess& tree, const std::string& srcDir, const std::string& dstDir) {
    // A target outside the source never recurses. A target inside it but in a different real
    // folder (src/a into src/a/b) always recurses, because the walk would reach the target.
    if (!IsSameOrInside(dstDir, srcDir)) return false;
    if (RealPathForCompare(dstDir) != RealPathForCompare(srcDir)) return true;
    // Into the folder itself: every file would be its own target, and only a
    // sub-folder would be copied into itself.
    return HasSubFolder(tree, srcDir);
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
        // The memo line is written even when the file was skipped, since a single copy's problems
        // go only to OnFileSkipped.
        const bool result = CopyOneFile(source, target);
        if (Memo) Memo("Ok - " + source);
        return result;
    }
    const std::string srcDir = FolderPart(source);
    const std::string dstDir = FolderPart(target);
    // Checked only with sub-folders. Without them the walk stays in the source folder, and each
    // file whose target is itself is skipped one by one.
    if (IncludeSubFolders && IsFolderRecursion(Tree, srcDir, dstDir)) {
        DoError("ERROR : folder recursion\r\rCan't copy !");
        return false;
    }
    // True even if every file was skipped; those were reported one by one.
    CopyFolder(srcDir, mask, dstDir);
    return true;
}

void TFileCopyNew::CopyFolder(const std::string& srcDir, const std::string& mask, const std::string& dstDir) {
    // What the folder holds is reached from its handle, never through a
    // link; so is what is made in the target folder, one folder from the
    // one above it.
    std::string srcReal;
    const UniqueFd source = OpenTreeFolder(Tree, srcDir, LinkWalk::Follow, srcReal);
    // An unreadable or empty source folder copies nothing and makes no target folder.
    if (!source.Valid() || !FolderHoldsAnything(source.Get())) return;
    // The target folders are made before they are opened; a failure here shows only as the target
    // not opening.
    Tree.MakeFolders(dstDir);
    std::string dstReal;
    const UniqueFd target = OpenTreeFolder(Tree, dstDir, LinkWalk::Follow, dstReal);
    FolderTrail into;
    // (A target folder that could not be made fails each file there.)
    const bool targetOpen = target.Valid() && into.Start(target.Get(), dstReal);
    // errno is kept now, before later calls overwrite it, so each file skipped for a missing
    // target reports this first cause.
    const int targetError = targetOpen ? 0 : errno;

    FolderTreeWalk walk;
    if (!walk.Trail.Start(source.Get(), srcReal)) return;
    // The walk shares the copy's stop flag, so a stop ends both the file being written and the
    // walk.
    walk.Stop = Stop;
    walk.OnEntry = [&](const FolderEntry& entry) {
        const std::string& name = entry.name;
        if (entry.IsLink()) {
            // A link is never followed. It is reported only when its name matches the mask, so
            // unmatched links pass without a word.
            if (MatchesFileMask(name, mask)) Skip(JoinPath(walk.Trail.Path(), name), "Link Not Followed " + name + ".");
            return TreeStep::Next;
        }
        if (entry.IsFolder()) {
            if (!IncludeSubFolders) return TreeStep::Next;
            // into goes down with the walk here and back up in OnLeft. A sub-folder is entered
            // only when its counterpart could be made in the target; otherwise its whole sub-tree
            // is skipped with one report.
            if (targetOpen && into.DownMaking(name, 0777)) return TreeStep::Enter;
            Skip(JoinPath(walk.Trail.Path(), name), "Error Creating Target  File " + name + ".");
            return TreeStep::Next;
        }
        // Sub-folders are entered whatever their names; the mask applies to files only.
        if (!MatchesFileMask(name, mask)) return TreeStep::Next;
        const std::string srcFile = JoinPath(walk.Trail.Path(), name);
        if (!entry.IsRegular()) {
            Skip(srcFile, "Not A Regular File " + name + ".");
            return TreeStep::Next;
        }
        // The entry is opened from the walk's folder handle and written into into's handle, so
        // neither path is looked up again by name.
        if (targetOpen)
            CopyEntry(walk.Trail.Fd(), srcFile, into.Fd(), name, JoinPath(into.Path(), name));
        else
            WriteFailed(srcFile, "Error Creating Target  File " + name + ".", targetError);
        // The memo line follows every matching regular file, copied or skipped.
        ShowProgress("Ok - " + srcFile);
        return TreeStep::Next;
    };
    // A folder gone or swapped for a link meanwhile is passed over.
    walk.OnCannotEnter = [&into](const FolderEntry&) {
        // into has already gone down into the folder it made, so going back up keeps it level with
        // the walk, which stays in the parent.
        into.Up();
        return TreeStep::Next;
    };
    // Each folder the walk leaves takes into one level up too, and what Up returns is the walk's
    // next step.
    walk.OnLeft = [&into](const FolderEntry&) { return into.Up(); };
    walk.Run();
}

CopySize TFileCopyNew::SizeToCopy() const {
    if (SourceFile.empty() || TargetFile.empty()) return {};
    const std::string mask = NamePart(SourceFile);
    if (mask.find('*') == std::string::npos) {
        // A named file is followed when it is a link, as CopyOneFile does.
        struct stat info {};
        // A missing or non-regular file counts 0 bytes; a single copy makes no folders.
        return {Tree.Stat(SourceFile, info) && S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0, 0};
    }
    return FolderSize(FolderPart(SourceFile), mask);
}

CopySize TFileCopyNew::FolderSize(const std::string& srcDir, const std::string& mask) const {
    std::string real;
    const UniqueFd top = OpenTreeFolder(Tree, srcDir, LinkWalk::Follow, real);
    FolderTreeWalk walk;
    if (!top.Valid() || !walk.Trail.Start(top.Get(), real)) return {};
    walk.Stop = Stop;
    CopySize size;
    walk.OnEntry = [&](const FolderEntry& entry) {
        if (entry.IsFolder()) {
            if (!IncludeSubFolders) return TreeStep::Next;
            // Each sub-folder counts as one folder the copy would make, even when nothing in it
            // matches.
            ++size.folders;
            return TreeStep::Enter;
        }
        if (entry.IsRegular() && MatchesFileMask(entry.name, mask))
            size.bytes = SaturatingAdd(size.bytes, int64_t(entry.info.st_size));
        return TreeStep::Next;
    };
    // A folder that cannot be entered is still counted, but its contents are not.
    walk.OnCannotEnter = [](const FolderEntry&) { return TreeStep::Next; };
    walk.Run();
    return size;
}

bool TFileCopyNew::CopyOneFile(const std::string& source, const std::string& target) {
    // A file the caller named may be reached through a link: its path was
    // checked where it points. A file met in a folder walk never is.
    CopyFile(source, LinkWalk::Follow, target, LinkWalk::KeepLast);
    // Every problem was already reported through OnFileSkipped.
    return true;
}

void TFileCopyNew::CopyFile(const std::string& source, LinkWalk sourceLinks, const std::string& target,
                            LinkWalk targetLinks) {
    if (!MayCopy(source, target)) return;
    const std::string sourceName = NamePart(source);
    struct stat info {};
    SourceProblem problem;
    UniqueFd in = OpenCopySource(Tree, source, sourceLinks, info, problem);
    // Only here, where a named source may be a folder, is a folder reported as an open error
    // rather than as not a regular file. The path is looked at again with the same link rule.
    if (problem == SourceProblem::NotRegular) {
        struct stat seen {};
        const bool isFolder = Tree.Stat(source, seen, sourceLinks) && S_ISDIR(seen.st_mode);
        Skip(source, isFolder ? "Error Opening Source File " + sourceName + "."
                              : "Not A Regular File " + sourceName + ".");
        return;
    }
    if (!SourceOpened(source, problem)) return;
    TreePlace place;
    // When the reach succeeded but the last name is ".", the place is valid and the error is
    // EISDIR; otherwise it is the reach's errno.
    if (!Tree.Reach(target, LastNameKept(targetLinks), place) || place.name == ".") {
        const int error = place.Valid() ? EISDIR : errno;
        WriteFailed(source, "Error Creating Target  File " + NamePart(target) + ".", error);
        return;
    }
    CopyOpened(in, info, source, place.folder.Get(), place.name);
}

void TFileCopyNew::CopyEntry(int sourceFolder, const std::string& source, int targetFolder,
                             const std::string& targetName, const std::string& target) {
    if (!MayCopy(source, target)) return;
    struct stat info {};
    SourceProblem problem;
    // The source is opened by its name in the walk's open folder, never by its path.
    UniqueFd in = OpenCopySourceIn(sourceFolder, NamePart(source), info, problem);
    if (problem == SourceProblem::NotRegular) {
        Skip(source, "Not A Regular File " + NamePart(source) + ".");
        return;
    }
    if (!SourceOpened(source, problem)) return;
    CopyOpened(in, info, source, targetFolder, targetName);
}

bool TFileCopyNew::MayCopy(const std::string& source, const std::string& target) {
    // A plain string compare; two different paths to the same file are caught later in CopyOpened
    // by device and inode.
    if (source == target) {
        Skip(source, "Source and Target are the same file.");
        return false;
    }
    if (CheckTarget) {
        // An empty answer from CheckTarget lets the copy go ahead.
        const std::string refused = CheckTarget(target);
        if (!refused.empty()) {
            Skip(source, refused);
            return false;
        }
    }
    return true;
}

bool TFileCopyNew::SourceOpened(const std::string& source, SourceProblem problem) {
    const std::string sourceName = NamePart(source);
    // A link is tested first, so it is reported as a link rather than as an open error.
    if (problem == SourceProblem::Link) {
        Skip(source, "Link Not Followed " + sourceName + ".");
        return false;
    }
    if (problem != SourceProblem::None) {
        Skip(source, "Error Opening Source File " + sourceName + ".");
        return false;
    }
    return true;
}

void TFileCopyNew::CopyOpened(const UniqueFd& in, const struct stat& info, const std::string& source, int targetFolder,
                              const std::string& targetName) {
    const std::string sourceName = NamePart(source);
    struct stat existing {};
    bool replace = false;
    // An existing target is compared with the open source by device and inode, so a second path to
    // the source is never copied onto itself.
    if (LookIn(targetFolder, targetName, existing)) {
        if (existing.st_dev == info.st_dev && existing.st_ino == info.st_ino) {
            Skip(source, "Source and Target are the same file.");
            return;
        }
        // A target that is not a regular file is never replaced.
        if (!S_ISREG(existing.st_mode)) {
            Skip(source, "Error Creating Target  File " + targetName + ".");
            return;
        }
        bool canOverride = false;
        // Without an OnOverriding handler canOverride stays false, so existing targets are kept.
        if (OnOverriding) OnOverriding(canOverride);
        if (!canOverride) {
            Skip(source, "Target File Already Exists " + targetName + ".");
            return;
        }
        replace = true;
    }

    PendingFile out;
    // Only the nine permission bits of the source carry over; set-ID and sticky bits are dropped.
    if (!out.Create(targetFolder, targetName, info.st_mode & 0777)) {
        const int error = errno;
        WriteFailed(source, "Error Creating Target  File " + targetName + ".", error);
        return;
    }

    const int64_t size = info.st_size;
    int64_t readBytes = 0;
    int64_t writtenBytes = 0;
    // One kBufferSize buffer per file; each read is one progress step.
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        // A copy whose client has gone stops here and leaves nothing.
        if (Stop && Stop->load(std::memory_order_relaxed)) return;
        const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            Skip(source, "Read Error On Source " + sourceName + ".");
            return;
        }
        readBytes += got;
        // Reported before the got == 0 test, so the final read of 0 bytes reports too. Example: a
        // 40000-byte file reads 16384, 16384 and 7232 bytes, giving read percents of 41, 82 and
        // 100, with written one step behind until each write.
        if (OnCopyProgress) OnCopyProgress(Percent(readBytes, size), Percent(writtenBytes, size));
        if (got == 0) break;
        // The quota counts the bytes of earlier files plus this file's, and is checked before the
        // buffer is written. Example: MaxBytes 20000 with 10000 already copied stops a file at its
        // first 16384-byte buffer, since 26384 passes the limit; this is reported as EDQUOT.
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
    // Commit closes and renames. With replace false, EEXIST means a file appeared under the name
    // during the copy, and it is reported as an existing target.
    if (!out.Commit(replace)) {
        const int error = errno;
        if (error == EEXIST)
            Skip(source, "Target File Already Exists " + targetName + ".");
        else
            WriteFailed(source, "Write Error On Target " + targetName + ".", error);
        return;
    }
    // Only committed bytes count toward the quota. A stopped or failed file adds nothing, and its
    // PendingFile removes the temporary file on leaving scope.
    copiedBytes_ += writtenBytes;
    if (OnFileCopied) OnFileCopied(sourceName);
    if (OnCopyProgress) OnCopyProgress(100, 100);
}

void TFileCopyNew::ShowProgress(const std::string& text) {
    // With ShowProgressOnMemo off the lines are dropped; with it on and no Memo assigned, it is an
    // error through DoError.
    if (!ShowProgressOnMemo) return;
    if (Memo)
        Memo(text);
    else
        DoError("Error : you must assign an exsisting TMemo to memo property,\rbefore setting ShowProgressOnMemo = True");
}

void TFileCopyNew::DoError(const std::string& msg) {
    // Without an OnError handler this throws, which unwinds out of Copy and out of any walk in
    // progress.
    if (OnError)
        OnError(msg);
    else
        throw Exception(msg);
}

void TFileCopyNew::Skip(const std::string& source, const std::string& reason) {
    if (OnFileSkipped) OnFileSkipped(source, reason);
}

void TFileCopyNew::WriteFailed(const std::string& source, const std::string& reason, int error) {
    // Only the first failure is kept; later ones are still reported as skipped.
    if (writeFailure_.empty()) writeFailure_ = reason + " " + SystemErrorText(error) + ".";
    Skip(source, reason);
}

}  // namespace parvex
