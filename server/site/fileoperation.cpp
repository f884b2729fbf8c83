/*
 * Runs one delete, rename, copy or move over the ';'-separated paths in FilesFrom, with FilesTo
 * giving the new names or the destination. Execute clears the results of the previous run and
 * picks the operation. Copy and move first build a plan of source and target pairs through Expand
 * and PlanTargets, check every pair, and only then carry each pair out with CopyItem or MoveItem.
 * Folders are walked by handle on both sides with FolderTreeWalk and FolderTrail, and a move to
 * another file system falls back to copying and removing. Fail keeps only the first error,
 * aborted_ records entries that were skipped, and copied_ and removed_ add up bytes.
 */
#include "server/site/fileoperation.h"

#include "server/site/filecore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parvex {

namespace {

// The fields of a ';'-separated list exactly as written; empty fields are
// dropped (they name nothing).
std::vector<std::string> SplitList(const std::string& list) {
    // Trace for "a;;b": the first pass takes "a" (0 to 1); the second finds the next ';' at 2, so
    // that empty field is dropped; the third has no ';' left and takes "b" up to the end. An empty
    // list yields no fields.
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The test is "<=" rather than "<" so that the field after the last ';' is still read; for
    // "a;" that field is empty and is dropped.
    while (start <= list.size()) {
        std::size_t stop = list.find(';', start);
        if (stop == std::string::npos) stop = list.size();
        if (stop > start) fields.push_back(list.substr(start, stop - start));
        start = stop + 1;
    }
    return fields;
}


}  // namespace

// Tree.Stat is given the walk mode passed through LastNameKept, so the result can describe a link
// itself; CopyItem's S_ISLNK test depends on this.
bool TFileOperation::Look(const std::string& path, struct stat& info, LinkWalk links) const {
    return Tree.Stat(path, info, LastNameKept(links));
}

// True for any entry whose stat succeeds, whatever its kind; with the last name kept, this
// includes a dangling link.
bool TFileOperation::Exists(const std::string& path, LinkWalk links) const {
    struct stat info {};
    return Look(path, info, links);
}

bool TFileOperation::IsRealFolder(const std::string& path, LinkWalk links) const {
    struct stat info {};
    return Look(path, info, links) && S_ISDIR(info.st_mode);
}

// Device and inode are compared first, and the real paths only when both match. Two hard links to
// one file therefore share an inode but still count as different entries, because their real paths
// differ. A target that cannot be stat'ed is never the same as the source.
bool TFileOperation::SameEntry(const std::string& source, const std::string& target) const {
    // Only a target that is there can be the source; the paths are compared
    // (links resolved) only for the very file or folder.
    struct stat a {};
    struct stat b {};
    if (!Tree.Stat(source, a) || !Tree.Stat(target, b) || a.st_dev != b.st_dev || a.st_ino != b.st_ino) return false;
    return RealPathForCompare(source) == RealPathForCompare(target);
}

// Unlike IsRealFolder, this uses Tree.Stat's default link handling and takes no walk mode.
bool TFileOperation::IsNamedFolder(const std::string& path) const {
    struct stat info {};
    return Tree.Stat(path, info) && S_ISDIR(info.st_mode);
}

// Example: "/d/report.txt" gives "/d/report (2).txt", then "(3)" and so on until a name is free.
// "a.tar.gz" gives "a.tar (2).gz". ".bashrc" has its dot at 0, so it has no extension and gives
// ".bashrc (2)". The loop has no upper bound.
std::string TFileOperation::FreeName(const std::string& path) const {
    const std::string folder = FolderPart(path);
    const std::string name = NamePart(path);
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    // Numbering starts at 2, so that the existing entry counts as the first.
    for (int n = 2;; ++n) {
        std::string candidate = JoinPath(folder, stem + " (" + std::to_string(n) + ")" + extension);
        if (!Exists(candidate, LinkWalk::KeepLast)) return candidate;
    }
}

TFileOperation::TFileOperation()
    : about_{"Ver   : 1.2", "Copy, delete, move and rename of file lists", "Parvex server runtime"} {}

// Only true starts a run; setting false does nothing, not even stopping a run already under way.
void TFileOperation::SetActive(bool value) {
    if (value) Execute();
}

bool TFileOperation::Execute() {
    // Every run starts from a clean state, so the results describe this run alone.
    aborted_ = false;
    copied_ = 0;
    removed_ = 0;
    error_.clear();
    const std::vector<std::string> sources = SplitList(FilesFrom);
    if (sources.empty()) return Fail("No files given.");
    // A value outside the four cases falls past the switch into the failure below.
    switch (Operation) {
    case TFileOp::foDelete: return DeleteItems(sources);
    case TFileOp::foRename: return RenameItems(sources);
    case TFileOp::foCopy: return CopyOrMoveItems(sources, false);
    case TFileOp::foMove: return CopyOrMoveItems(sources, true);
    }
    return Fail("Unknown operation.");
}

// Only the first message is kept. A caller that returns Fail after a helper has already failed
// keeps the helper's more precise reason, because the caller's generic text is then dropped.
bool TFileOperation::Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
}

// Plain names go in as they are, marked not found, and must exist with the last name kept. A
// wildcard name is matched against the entries of its folder, and its paths are built from that
// folder's real path, marked found. Items are only appended, so on failure the list may hold a
// partial result.
bool TFileOperation::Expand(const std::vector<std::string>& sources, std::vector<Item>& items) {
    for (const std::string& source : sources) {
        if (!NameHasWildcards(source)) {
            if (!Exists(source, LinkWalk::KeepLast)) return Fail("Cannot find " + NamePart(source) + ".");
            items.push_back({source, false});
            continue;
        }
        // A wildcard that finds nothing leaves nothing to do; that is no error.
        const std::string mask = NamePart(source);
        std::string folder;
        for (const FolderEntry& entry : ReadFolder(Tree, FolderPart(source), LinkWalk::Follow, &folder)) {
            if (!MatchesFileMask(entry.name, mask)) continue;
            if (entry.IsFolder() && Has(TFileOpFlag::fofFilesOnly)) continue;
            std::string path = JoinPath(folder, entry.name);
            // AcceptFound filters only what a wildcard found; named paths never pass through it.
            if (AcceptFound && !AcceptFound(path)) continue;
            items.push_back({std::move(path), true});
        }
    }
    return true;
}

bool TFileOperation::DeleteItems(const std::vector<std::string>& sources) {
    std::vector<Item> found;
    // All names are expanded before anything is removed, so a missing plain name fails the job
    // with nothing deleted. After that the first removal that fails stops the job, and the earlier
    // removals stay.
    if (!Expand(sources, found)) return false;
    for (const Item& entry : found) {
        const std::string& item = entry.path;
        // A link is taken away itself; it never deletes where it points.
        if (!RemoveEntry(Tree, item, entry.Links(), RemoveFolders, Stop, &removed_))
            return Fail("Cannot delete " + NamePart(item) + ": " + SystemErrorText(errno) + ".");
    }
    return true;
}

bool TFileOperation::RenameItems(const std::vector<std::string>& sources) {
    const std::vector<std::string> targets = SplitList(FilesTo);
    // Sources and new names are paired by position, so both lists must be equally long once their
    // empty fields are dropped.
    if (targets.size() != sources.size()) return Fail("The number of new names does not match the files.");
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (NameHasWildcards(sources[i]) || NameHasWildcards(targets[i]))
            return Fail("Wildcards cannot be renamed.");
        if (!Exists(sources[i], LinkWalk::KeepLast)) return Fail("Cannot find " + NamePart(sources[i]) + ".");
        // The pairs are renamed one at a time with replace off, so the renames done before a
        // failing pair stay in place.
        if (const int error = Tree.Rename(sources[i], targets[i], false); error != 0) {
            if (error == EEXIST) return Fail("Cannot rename " + NamePart(sources[i]) + ": " + NamePart(targets[i]) + " exists already.");
            return Fail("Cannot rename " + NamePart(sources[i]) + ": " + SystemErrorText(error) + ".");
        }
    }
    return true;
}

// There are two modes. With fofMultiDestFiles each source gets the target at its position, and
// nothing is expanded. Otherwise there is exactly one destination, and it becomes either the
// target itself or the folder that receives every item.
bool TFileOperation::PlanTargets(const std::vector<std::string>& sources, std::vector<Step>& plan) {
    const std::vector<std::string> targets = SplitList(FilesTo);
    for (const std::string& target : targets)
        if (NameHasWildcards(target)) return Fail("The destination cannot hold wildcards.");

    if (Has(TFileOpFlag::fofMultiDestFiles)) {
        if (targets.size() != sources.size()) return Fail("The number of destinations does not match the files.");
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (NameHasWildcards(sources[i])) return Fail("Wildcards need one destination folder.");
            if (!Exists(sources[i], LinkWalk::KeepLast)) return Fail("Cannot find " + NamePart(sources[i]) + ".");
            Step step;
            step.source.path = sources[i];
            step.target = targets[i];
            plan.push_back(std::move(step));
        }
        return true;
    }

    if (targets.size() != 1) return Fail("One destination is needed.");
    const std::string& destination = targets.front();
    std::vector<Item> items;
    if (!Expand(sources, items)) return false;
    bool anyWildcard = false;
    for (const std::string& source : sources) anyWildcard = anyWildcard || NameHasWildcards(source);
    // Example: the sources "a.txt;b.txt" with the destination "/out" give "/out/a.txt" and
    // "/out/b.txt", even when "/out" does not exist yet. The single source "a.txt" with
    // "/out/new.txt", where that is not a folder, copies to "/out/new.txt".
    const bool intoFolder = IsNamedFolder(destination) || sources.size() > 1 || anyWildcard;
    if (!intoFolder) {
        // Reached only with one source that has no wildcard, so Expand produced exactly one item.
        for (const Item& item : items) plan.emplace_back(Step{item, destination});
        return true;
    }
    // The folder is checked again after MakeFolders, so the plan goes on only when a folder is
    // really there.
    if (!IsNamedFolder(destination) && (!Tree.MakeFolders(destination) || !IsNamedFolder(destination)))
        return Fail("Cannot create the folder " + NamePart(destination) + ".");
    for (const Item& item : items) plan.emplace_back(Step{item, JoinPath(destination, NamePart(item.path))});
    return true;
}

bool TFileOperation::CopyOrMoveItems(const std::vector<std::string>& sources, bool move) {
    const std::string verb = move ? "move " : "copy ";
    std::vector<Step> plan;
    if (!PlanTargets(sources, plan)) return false;

    // Every pair is judged before the first byte moves.
    for (const Step& step : plan) {
        // First pass: a folder may not go inside itself, and source equal to target is refused,
        // except for a copy with rename-on-collision, which later gets a free name.
        const std::string& source = step.source.path;
        const std::string& target = step.target;
        if (IsNamedFolder(source) && IsSameOrInside(target, source))
            return Fail("Cannot " + verb + NamePart(source) + ": the destination folder is inside the source folder.");
        if (SameEntry(source, target)) {
            if (move || !Has(TFileOpFlag::fofRenameOnCollision))
                return Fail("Cannot " + verb + NamePart(source) + ": the source and the destination are the same.");
        }
    }

    for (const Step& step : plan) {
        const std::string& source = step.source.path;
        std::string destination = step.target;
        bool replace = false;
        // Second pass: a taken name either gets a free variant, is replaced after the flag or the
        // callback allows it, or is skipped, and the skip sets aborted_ without failing the job.
        if (Exists(destination, LinkWalk::KeepLast)) {
            if (Has(TFileOpFlag::fofRenameOnCollision)) {
                destination = FreeName(destination);
            } else if (Has(TFileOpFlag::fofNoConfirmation) || (OnConfirmReplace && OnConfirmReplace(destination))) {
                replace = true;
            } else {
                aborted_ = true;
                continue;
            }
        }
        // What a wildcard found is met in its folder: a link there is not
        // followed, a special file not copied.
        const Walks walks{step.source.Links(), LinkWalk::KeepLast};
        // The named argument is true only for paths the caller gave directly, not for those a
        // wildcard found.
        if (!(move ? MoveItem(source, destination, replace, walks)
                   : CopyItem(source, destination, replace, !step.source.found, walks)))
            return false;
    }
    return true;
}

bool TFileOperation::CopyItem(const std::string& source, const std::string& target, bool replace, bool named,
                              Walks walks) {
    struct stat info {};
    // copied_ and MaxBytes are shared by all items, so the limit applies to the whole job rather
    // than to each file.
    if (!Look(source, info, walks.source)) return Fail("Cannot find " + NamePart(source) + ".");
    // Inside a folder, links and special files are passed over; a named link
    // to a file is copied as that file (where it leads inside the tree).
    if (S_ISLNK(info.st_mode)) {
        if (!named) return true;
        if (!Tree.Stat(source, info) || !S_ISREG(info.st_mode))
            return Fail("Cannot copy " + NamePart(source) + ": it is a link to no regular file.");
    }
    if (S_ISDIR(info.st_mode)) {
        struct stat existing {};
        // A non-folder already at the target blocks the copy. An existing folder is accepted, and
        // its contents are merged because EEXIST is tolerated below.
        if (Look(target, existing, walks.target) && !S_ISDIR(existing.st_mode))
            return Fail("Cannot copy " + NamePart(source) + ": " + NamePart(target) + " is no folder.");
        if (!Tree.MakeFolder(target, info.st_mode & 0777, walks.target) && errno != EEXIST)
            return Fail("Cannot create the folder " + NamePart(target) + ": " + SystemErrorText(errno) + ".");
        return CopyTree(source, target, replace, walks);
    }
    if (!S_ISREG(info.st_mode)) {
        if (!named) return true;
        return Fail("Cannot copy " + NamePart(source) + ": it is not a regular file.");
    }
    std::string why;
    // A named source is opened following links, so a named link copies the file it leads to. Found
    // entries use the walk mode of their item.
    if (!CopyFileSafely(Tree, source, named ? LinkWalk::Follow : walks.source, target, walks.target,
                        replace && MayReplaceFile(target, walks.target), why, &copied_, MaxBytes, Stop)) {
        // Inside a merged folder an existing file that may not be replaced is
        // kept, as the top-level answer said.
        if (!replace && Exists(target, walks.target) && !named) {
            // Replace off with the name now taken means that this found item is skipped, not that
            // the job fails.
            aborted_ = true;
            return true;
        }
        return Fail("Cannot copy " + NamePart(source) + ": " + why + ".");
    }
    return true;
}

// Opens the source and the target folder and starts both trails. A source that cannot be opened
// returns true with the walk not started, which callers detect by Trail.Fd() < 0. A target that
// cannot be opened fails only when the source holds something, because an empty source needs
// nothing at the target.
bool TFileOperation::OpenBoth(const std::string& source, const std::string& target, Walks walks,
                              FolderTreeWalk& walk, FolderTrail& into, const std::string& failure, bool withReason) {
    std::string sourceReal;
    std::string targetReal;
    const UniqueFd from = OpenTreeFolder(Tree, source, walks.source, sourceReal);
    if (!from.Valid()) return true;  // nothing there to carry over
    const UniqueFd to = OpenTreeFolder(Tree, target, walks.target, targetReal);
    if (!to.Valid() || !into.Start(to.Get(), targetReal)) {
        // The errno text is taken before FolderHoldsAnything runs, so that call cannot change it.
        const std::string reason = withReason ? SystemErrorText(errno) + "." : "";
        if (FolderHoldsAnything(from.Get())) return Fail(failure + reason);
        return true;
    }
    walk.Trail.Start(from.Get(), sourceReal);
    walk.Stop = Stop;
    return true;
}

bool TFileOperation::CopyTree(const std::string& source, const std::string& target, bool replace, Walks walks) {
    // Each folder beneath is reached from the one above it, on both sides,
    // never through a link.
    FolderTreeWalk walk;
    FolderTrail into;
    if (!OpenBoth(source, target, walks, walk, into,
                  "Cannot copy " + NamePart(source) + ": " + NamePart(target) + " is no folder.", false))
        return false;
    // The source could not be opened, so there is nothing to copy.
    if (walk.Trail.Fd() < 0) return true;
    walk.OnEntry = [&](const FolderEntry& entry) {
        const std::string& name = entry.name;
        if (entry.IsFolder()) {
            struct stat existing {};
            // LookIn checks the name through the target folder's handle. A non-folder there stops
            // the whole walk.
            if (LookIn(into.Fd(), name, existing) && !S_ISDIR(existing.st_mode)) {
                Fail("Cannot copy " + name + ": " + name + " is no folder.");
                return TreeStep::Stop;
            }
            // EEXIST is accepted so that an existing folder is merged into. New folders get the
            // source's permission bits.
            if (::mkdirat(into.Fd(), name.c_str(), entry.info.st_mode & 0777) != 0 && errno != EEXIST) {
                Fail("Cannot create the folder " + name + ": " + SystemErrorText(errno) + ".");
                return TreeStep::Stop;
            }
            if (!into.Down(name)) {
                Fail("Cannot copy " + name + ": " + name + " is no folder.");
                return TreeStep::Stop;
            }
            return TreeStep::Enter;
        }
        // Links and special files are passed over.
        if (!entry.IsRegular()) return TreeStep::Next;
        std::string why;
        // The replace check is given a path built from the target trail, which starts at the
        // target's real path, so the callback sees the real location.
        const bool mayReplace = replace && MayReplaceReal(JoinPath(into.Path(), name));
        if (CopyFileBetween(walk.Trail.Fd(), name, into.Fd(), name, mayReplace, why, &copied_, MaxBytes, Stop))
            return TreeStep::Next;
        struct stat there {};
        // As in CopyItem, a file that could not be copied over a name kept with replace off counts
        // as skipped.
        if (!replace && LookIn(into.Fd(), name, there)) {
            aborted_ = true;  // kept, as the top-level answer said
            return TreeStep::Next;
        }
        Fail("Cannot copy " + name + ": " + why + ".");
        return TreeStep::Stop;
    };
    // A folder gone meanwhile has nothing to copy.
    walk.OnCannotEnter = [&into](const FolderEntry&) {
        // Undoes the Down made in OnEntry for this folder, so the target trail stays level with
        // the source.
        into.Up();
        return TreeStep::Next;
    };
    walk.OnLeft = [&into](const FolderEntry&) { return into.Up(); };
    // When a callback has already failed, Fail keeps that reason, and this message with its errno
    // text is dropped.
    if (walk.Run()) return true;
    return Fail("Cannot copy " + NamePart(source) + ": " + SystemErrorText(errno) + ".");
}

// Handles four cases. Two folders are merged and the emptied source is removed. A taken name with
// replace off is skipped. Kinds that differ are refused. Otherwise the entry is renamed, and a
// rename across file systems (EXDEV) becomes copy and remove.
bool TFileOperation::MoveItem(const std::string& source, const std::string& target, bool replace, Walks walks) {
    struct stat info {};
    struct stat existing {};
    if (!Look(source, info, walks.source)) return Fail("Cannot find " + NamePart(source) + ".");
    const bool there = Look(target, existing, walks.target);
    if (there) {
        if (S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode)) {
            // Into an existing folder: the contents are merged.
            if (!MoveTree(source, target, replace, walks, "Cannot move " + NamePart(source) + ": ")) return false;
            // The source folder is removed only after MoveTree has emptied it. Anything that could
            // not be carried over keeps it in place, and the move fails with errno.
            if (!Tree.RemoveFolder(source, walks.source))
                return Fail("Cannot move " + NamePart(source) + ": " + SystemErrorText(errno) + ".");
            return true;
        }
        // A taken name with replace off is skipped and marked aborted; this is not an error.
        if (!replace) {
            aborted_ = true;
            return true;
        }
        if (!MayReplaceFile(target, walks.target))
            return Fail("Cannot move " + NamePart(source) + ": " + NamePart(target) + " exists already.");
        if (S_ISDIR(info.st_mode) != S_ISDIR(existing.st_mode))
            return Fail("Cannot move " + NamePart(source) + ": " + NamePart(target) + " is of another kind.");
    }
    // A name that was free is taken only while it still is, unless what
    // appears there meanwhile may be replaced.
    const int error = Rename(source, target, there || MayReplaceFile(target, walks.target), walks);
    // EEXIST with the name free at the check means something appeared there in the meantime and
    // the rename refused it.
    if (error == 0) return true;
    if (error == EXDEV) return MoveByCopy(source, target, replace, walks);
    if (error == EEXIST && !there)
        return Fail("Cannot move " + NamePart(source) + ": " + NamePart(target) + " exists already.");
    return Fail("Cannot move " + NamePart(source) + ": " + SystemErrorText(error) + ".");
}

bool TFileOperation::MoveTree(const std::string& source, const std::string& target, bool replace, Walks walks,
                              const std::string& failure) {
    // Each entry is reached from the handles of both folders, never through
    // a link: renamed into place, merged into a folder of its name there, or
    // (to another file system) copied and removed.
    FolderTreeWalk walk;
    FolderTrail into;
    if (!OpenBoth(source, target, walks, walk, into, failure, true)) return false;
    if (walk.Trail.Fd() < 0) return true;
    // For each folder of the way: whether it was copied (across file
    // systems) rather than merged.
    std::vector<bool> copied;
    // The copied stack runs parallel to the depth of the target trail. OnEntry pushes false for a
    // merged folder, and MoveEntryByCopy pushes true for a copied one. OnLeft and OnCannotEnter
    // pop, so back() always belongs to the folder being left.
    walk.OnEntry = [&](const FolderEntry& entry) {
        const std::string& name = entry.name;
        const std::string targetPath = JoinPath(into.Path(), name);
        struct stat existing {};
        const bool there = LookIn(into.Fd(), name, existing);
        // A folder meeting a folder is entered and merged, not renamed. A folder renamed whole
        // returns Next, so the walk does not go inside it.
        if (there && entry.IsFolder() && S_ISDIR(existing.st_mode)) {
            if (!into.Down(name)) {
                Fail("Cannot move " + name + ": " + SystemErrorText(errno) + ".");
                return TreeStep::Stop;
            }
            copied.push_back(false);
            return TreeStep::Enter;
        }
        if (there) {
            if (!replace) {
                aborted_ = true;
                return TreeStep::Next;
            }
            if (!MayReplaceReal(targetPath)) {
                Fail("Cannot move " + name + ": " + name + " exists already.");
                return TreeStep::Stop;
            }
            if (entry.IsFolder() != S_ISDIR(existing.st_mode)) {
                Fail("Cannot move " + name + ": " + name + " is of another kind.");
                return TreeStep::Stop;
            }
        }
        // When the RenameEntry hook is set it gets only the two paths. Otherwise the free function
        // renames by handle on both sides, with replace allowed if the name was there or the
        // callback would permit replacing.
        const int error = RenameEntry ? RenameEntry(JoinPath(walk.Trail.Path(), name), targetPath)
                                      : ::parvex::RenameEntry(walk.Trail.Fd(), name, into.Fd(), name,
                                                              there || MayReplaceReal(targetPath));
        if (error == 0) return TreeStep::Next;
        if (error == EEXIST && !there) {
            Fail("Cannot move " + name + ": " + name + " exists already.");
            return TreeStep::Stop;
        }
        if (error != EXDEV) {
            Fail("Cannot move " + name + ": " + SystemErrorText(error) + ".");
            return TreeStep::Stop;
        }
        // EXDEV means the two sides lie on different file systems, so this entry is copied and
        // then removed instead.
        return MoveEntryByCopy(walk, into, entry, replace, copied);
    };
    // Unlike CopyTree, a folder that cannot be entered fails the move, after undoing the Down and
    // the push from OnEntry.
    walk.OnCannotEnter = [&](const FolderEntry& entry) {
        into.Up();
        copied.pop_back();
        Fail("Cannot move " + entry.name + ": " + SystemErrorText(errno) + ".");
        return TreeStep::Stop;
    };
    walk.OnLeft = [&](const FolderEntry& entry) {
        const bool byCopy = copied.back();
        copied.pop_back();
        // The source folder is removed through its parent's handle once the walk has left it.
        // byCopy only changes the wording, naming a cross-file-system move that is incomplete.
        if (!into.Up()) return Fail("Cannot move " + entry.name + ": " + SystemErrorText(errno) + ".");
        // Whatever could not be carried over (a link, a special file) keeps
        // its folder in place.
        if (!RemoveIn(walk.Trail.Fd(), entry.name, true))
            return Fail("Cannot move " + entry.name + (byCopy ? " completely: " : ": ") + SystemErrorText(errno) + ".");
        return true;
    };
    if (walk.Run()) return true;
    return Fail(failure + SystemErrorText(errno) + ".");
}

// The fallback when an entry of a merge cannot be renamed across file systems. Folders are made,
// or existing folders reused, and entered. Links and special files fail the move. Regular files
// are copied by handle and then their source is removed.
TreeStep TFileOperation::MoveEntryByCopy(FolderTreeWalk& walk, FolderTrail& into, const FolderEntry& entry,
                                         bool replace, std::vector<bool>& copied) {
    const std::string& name = entry.name;
    if (entry.IsFolder()) {
        struct stat there {};
        // mkdirat failing with EEXIST is accepted only when a folder really stands there. Down
        // must also succeed, or the move stops.
        if ((::mkdirat(into.Fd(), name.c_str(), entry.info.st_mode & 0777) != 0 &&
             !(errno == EEXIST && LookIn(into.Fd(), name, there) && S_ISDIR(there.st_mode))) ||
            !into.Down(name)) {
            Fail("Cannot create the folder " + name + ": " + SystemErrorText(errno) + ".");
            return TreeStep::Stop;
        }
        // true tells OnLeft that this folder was copied rather than merged.
        copied.push_back(true);
        return TreeStep::Enter;
    }
    if (entry.IsLink()) {
        Fail("Cannot move " + name + " to another file system: links are not carried over.");
        return TreeStep::Stop;
    }
    if (!entry.IsRegular()) {
        Fail("Cannot move " + name + " to another file system: it is not a regular file.");
        return TreeStep::Stop;
    }
    // Bytes moved here are not added to copied_, and MaxBytes does not apply (nullptr and -1).
    std::string why;
    if (!CopyFileBetween(walk.Trail.Fd(), name, into.Fd(), name,
                         replace && MayReplaceReal(JoinPath(into.Path(), name)), why, nullptr, -1, Stop)) {
        Fail("Cannot move " + name + ": " + why + ".");
        return TreeStep::Stop;
    }
    // The source file is removed only after its copy succeeded, so a failed copy leaves the
    // original in place.
    if (!RemoveIn(walk.Trail.Fd(), name, false)) {
        Fail("Cannot remove " + name + " after copying it: " + SystemErrorText(errno) + ".");
        return TreeStep::Stop;
    }
    return TreeStep::Next;
}

// The top-level form of MoveEntryByCopy for one named source and target, used when Rename returned
// EXDEV.
bool TFileOperation::MoveByCopy(const std::string& source, const std::string& target, bool replace, Walks walks) {
    struct stat info {};
    if (!Look(source, info, walks.source)) return Fail("Cannot find " + NamePart(source) + ".");
    if (S_ISDIR(info.st_mode)) {
        // An existing folder at the target is accepted and merged into, just as an EEXIST from
        // MakeFolder is.
        if (!Tree.MakeFolder(target, info.st_mode & 0777, walks.target) &&
            !(errno == EEXIST && IsRealFolder(target, walks.target)))
            return Fail("Cannot create the folder " + NamePart(target) + ": " + SystemErrorText(errno) + ".");
        if (!MoveTree(source, target, replace, walks, "Cannot create the folder " + NamePart(target) + ": "))
            return false;
        // Whatever could not be carried over (a link, a special file) keeps
        // its folder in place.
        if (!Tree.RemoveFolder(source, walks.source))
            return Fail("Cannot move " + NamePart(source) + " completely: " + SystemErrorText(errno) + ".");
        return true;
    }
    // A link is refused rather than copied, because the copy would not be a link.
    if (S_ISLNK(info.st_mode))
        return Fail("Cannot move " + NamePart(source) + " to another file system: links are not carried over.");
    if (!S_ISREG(info.st_mode))
        return Fail("Cannot move " + NamePart(source) + " to another file system: it is not a regular file.");
    std::string why;
    if (!CopyFileSafely(Tree, source, walks.source, target, walks.target,
                        replace && MayReplaceFile(target, walks.target), why, nullptr, -1, Stop))
        return Fail("Cannot move " + NamePart(source) + ": " + why + ".");
    // The source is removed only after the copy succeeded.
    if (!Tree.Remove(source, walks.source))
        return Fail("Cannot remove " + NamePart(source) + " after copying it: " + SystemErrorText(errno) + ".");
    return true;
}

// With no MayReplace callback set, every replacement is allowed.
bool TFileOperation::MayReplaceReal(const std::string& realTarget) const { return !MayReplace || MayReplace(realTarget); }

bool TFileOperation::MayReplaceFile(const std::string& target, LinkWalk links) const {
    if (!MayReplace) return true;
    // Asked by the target's real path, however the caller named its folder.
    const std::string real = Tree.RealPath(target, LastNameKept(links));
    // Falls back to the given path when RealPath returns empty.
    return MayReplace(real.empty() ? target : real);
}

int TFileOperation::Rename(const std::string& from, const std::string& to, bool replace, Walks walks) {
    // The hook takes precedence and gets neither replace nor the walk modes.
    if (RenameEntry) return RenameEntry(from, to);
    return Tree.Rename(from, to, replace, walks.source, walks.target);
}

}  // namespace parvex
