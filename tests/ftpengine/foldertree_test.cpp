// Walks through whole folder trees: a tree far deeper than the system can
// name is walked and removed in a few descriptors, and a folder moved away
// while a walk is below it ends the walk there instead of leading it into
// the folder it was moved to.
#include "ftpengine/foldertree.h"
#include "ftpengine/treeaccess.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {
namespace {

// Folders Names one in the other below Top, and a file of Size bytes in
// each of them (only in the last with Everywhere off).
void MakeChain(const std::string& top, const std::vector<std::string>& names, std::size_t size,
               bool everywhere = true) {
    UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.Valid());
    for (const std::string& name : names) {
        ASSERT_EQ(::mkdirat(at.Get(), name.c_str(), 0755), 0);
        UniqueFd below(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(below.Valid());
        at = std::move(below);
        if (!everywhere && &name != &names.back())
            continue;
        const UniqueFd file(::openat(at.Get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::write(file.Get(), std::string(size, 'x').data(), size), ssize_t(size));
    }
}

// While it lives, the process may open no more than a few descriptors
// beyond those it holds.
class FewDescriptors {
public:
    FewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit few = saved_;
        few.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_ {};
};

TEST(FolderTreeTest, ATreeFarDeeperThanTheSystemCanNameIsWalkedAndRemoved) {
    constexpr std::size_t kLevels = 20000;
    test::ScratchFolder folder;
    folder.MakeFolder("top");
    MakeChain(folder.Path("top"), std::vector<std::string>(kLevels, "d"), 3, false);
    const UniqueFd top(::open(folder.Path("top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    const FewDescriptors few;
    std::size_t folders = 0, files = 0, longest = 0;
    EXPECT_TRUE(VisitFolderTree(top.Get(), [&](const std::string& relative, const struct stat& st) {
        (S_ISDIR(st.st_mode) ? folders : files) += 1;
        longest = std::max(longest, relative.size());
        return true;
    }));
    EXPECT_EQ(folders, kLevels);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(longest, 2 * kLevels + 1);  // "d/" for each folder, then "f"

    int64_t removed = 0;
    EXPECT_TRUE(RemoveFolderContents(top.Get(), nullptr, &removed)) << std::strerror(errno);
    EXPECT_EQ(removed, 3);
    EXPECT_TRUE(folder.Tree("top").empty());
}

TEST(FolderTreeTest, AFolderMovedAwayWhileAWalkIsBelowItEndsTheWalkThere) {
    test::ScratchFolder folder;
    folder.Write("top/keep.txt", "keep");
    folder.MakeFolder("top/tree");
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i)
        names.push_back("l" + std::to_string(i));
    MakeChain(folder.Path("top/tree"), names, 1);
    // The folder 18 levels below the walk's top (beyond the handles it
    // keeps) goes to the top of the scratch folder once the walk is at the
    // bottom: coming back up, ".." leads there, not where the walk came from.
    std::string moved = folder.Path("top/tree");
    for (int i = 0; i < 18; ++i)
        moved += "/" + names[std::size_t(i)];
    bool done = false;
    TreeAccess::SetStepHook([&](const std::string& reached) {
        if (!done && reached.ends_with("/l23")) {
            done = true;
            ASSERT_EQ(::rename(moved.c_str(), folder.Path("top/moved").c_str()), 0);
        }
    });
    const UniqueFd tree(::open(folder.Path("top/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderTreeWalk walk;
    ASSERT_TRUE(walk.Trail.Start(tree.Get(), folder.Path("top/tree")));
    walk.OnEntry = [&](const FolderEntry& entry) {
        if (entry.IsFolder())
            return TreeStep::Enter;
        return ::unlinkat(walk.Trail.Fd(), entry.name.c_str(), 0) == 0 ? TreeStep::Next : TreeStep::Stop;
    };
    walk.OnLeft = [&](const FolderEntry& entry) {
        return ::unlinkat(walk.Trail.Fd(), entry.name.c_str(), AT_REMOVEDIR) == 0;
    };
    EXPECT_FALSE(walk.Run());
    EXPECT_EQ(errno, ESTALE);
    TreeAccess::SetStepHook({});
    ASSERT_TRUE(done);
    // What lay where the walk went is gone; the folders it would have come
    // back to in the wrong place are not touched.
    EXPECT_EQ(folder.Read("top/keep.txt"), "keep");
    EXPECT_TRUE(folder.Exists("top/moved"));
    EXPECT_FALSE(folder.Exists("top/moved/l18"));
    EXPECT_TRUE(folder.Exists("top/tree/l0/l1/l2"));
}

}  // namespace
}  // namespace parvex
