// TFileCopyNew: copies one file, or every file that matches a wildcard
// (optionally with the sub-folders, recreated at the target), with its own
// read-write loop, and reports each copied or skipped file through events.
//
// The copy runs entirely on the calling thread and calls its events there;
// a caller that runs it on a worker posts what the events report back to its
// own thread. Every file is written under a temporary name beside its target
// and renamed into place only when complete, so a failed copy leaves neither
// a partial file nor a damaged earlier target. A walk through folders never
// follows a symbolic link and never opens a FIFO, socket or device; a copy
// with sub-folders into a folder inside its source is refused before
// anything is copied.
#pragma once

#include "ftpengine/treeaccess.h"
#include "server/site/filecore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace parvex {

class TFileCopyNew {
public:
    // The file to copy, or a path whose file-name part holds a "*" wildcard.
    std::string SourceFile;
    // The target file; for a wildcard copy only its folder part counts.
    std::string TargetFile;
    // A wildcard copy also copies the matching files of every sub-folder.
    bool IncludeSubFolders = false;
    // Where files are reached: the client's tree for the SITE commands.
    // Sources and targets are reached through it, never by their paths; until
    // it is set nothing is reached.
    TreeAccess Tree;
    // Receives one progress line per file ("Ok - " + source), when assigned.
    std::function<void(const std::string& line)> Memo;
    // Write the progress lines of a wildcard copy to Memo.
    bool ShowProgressOnMemo = true;

    // Progress of the current file in percent (read, written).
    std::function<void(int read, int written)> OnCopyProgress;
    // Asked when the target file exists; the file is replaced only when the
    // handler sets CanOverride.
    std::function<void(bool& canOverride)> OnOverriding;
    // Receives errors instead of an exception.
    std::function<void(const std::string& errorMsg)> OnError;
    // A file was copied; FileName is the file-name part of the source.
    std::function<void(const std::string& fileName)> OnFileCopied;
    // A file was not copied; FileName is the full source path, Msg the reason.
    std::function<void(const std::string& fileName, const std::string& msg)> OnFileSkipped;
    // Asked before a file is written to Target; a reason it returns skips
    // the file with that reason (the SITE commands keep clients from making
    // shortcut files this way).
    std::function<std::string(const std::string& target)> CheckTarget;
    // The most the copy may write in all (what a quota leaves it); a file
    // that would pass it is not written and fails as on a full quota.
    // Negative: no limit.
    int64_t MaxBytes = -1;
    // When it turns true the copy stops at its next file or buffer, and the
    // file it was writing is left out.
    const std::atomic<bool>* Stop = nullptr;

    // Runs the copy the properties describe. Errors go to DoError.
    void Copy();
    // The wildcard or single-file copy; false only after a folder-recursion
    // error.
    bool CopyFiles(const std::string& source, const std::string& target);
    // Copies one file; every problem is reported through OnFileSkipped and
    // the result is still true.
    bool CopyOneFile(const std::string& source, const std::string& target);
    // The memo line of a wildcard copy.
    void ShowProgress(const std::string& text);
    // OnError when assigned, else throws parvex::Exception with Msg.
    void DoError(const std::string& msg);

    // Bytes of the files copied since the component was made (quota).
    int64_t CopiedBytes() const { return copiedBytes_; }
    // Why the first file that could not be written failed (a full disk, a
    // folder that takes no file), with the system's reason; empty when
    // every write succeeded. Such a file is also reported as skipped.
    const std::string& WriteFailure() const { return writeFailure_; }
    // Bytes of the files Copy would copy, counted the way it walks (a target
    // that exists and would be kept still counts; saturating at the largest
    // int64_t), and the folders it would make for the sub-folders.
    CopySize SizeToCopy() const;

    // The size of the copy buffer and so of one progress step.
    static constexpr std::size_t kBufferSize = 16384;

private:
    // Copies what matches in the folder, and with IncludeSubFolders in every
    // folder beneath it, each reached from the one above it.
    void CopyFolder(const std::string& srcDir, const std::string& mask, const std::string& dstDir);
    CopySize FolderSize(const std::string& srcDir, const std::string& mask) const;
    // A file the caller named (reached through the tree as the walks say).
    void CopyFile(const std::string& source, LinkWalk sourceLinks, const std::string& target, LinkWalk targetLinks);
    // A file met in a folder walk: Source names the entry of the open
    // folder SourceFolder, TargetName the one to write in TargetFolder.
    void CopyEntry(int sourceFolder, const std::string& source, int targetFolder, const std::string& targetName,
                   const std::string& target);
    // False (the file skipped) when the copy would be the file itself or a
    // target the caller refuses.
    bool MayCopy(const std::string& source, const std::string& target);
    // False (the file skipped) when the source could not be opened.
    bool SourceOpened(const std::string& source, SourceProblem problem);
    void CopyOpened(const UniqueFd& in, const struct stat& info, const std::string& source, int targetFolder,
                    const std::string& targetName);
    void Skip(const std::string& source, const std::string& reason);
    // Skips a file whose target could not be written, and remembers why.
    void WriteFailed(const std::string& source, const std::string& reason, int error);

    int64_t copiedBytes_ = 0;
    std::string writeFailure_;
};

}  // namespace parvex
