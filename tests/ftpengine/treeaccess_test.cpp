// Reaching files from the roots of a client's tree: links inside the tree
// (also between roots, also absolute) are followed, nothing outside is ever
// reached, and what changes while a walk runs cannot lead it out.
#include "ftpengine/treeaccess.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace parvex {
namespace {

class TreeAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char real[PATH_MAX];
        ASSERT_NE(::realpath(folder.Path().c_str(), real), nullptr);
        base = real;
        folder.Write("home/file.txt", "home file");
        folder.Write("home/sub/f.txt", "sub file");
        folder.Write("other/o.txt", "other root");
        folder.Write("single.txt", "single file");
        folder.Write("beside.txt", "beside the single file");
        folder.Write("outside/secret", "secret");
        folder.Write("outside/sub/f.txt", "outside sub");
        tree = TreeAccess({base + "/home", base + "/other", base + "/single.txt"});
    }

    // The content of the file a path reaches, or "errno N".
    std::string Read(const std::string& path, LinkWalk links = LinkWalk::Follow) const {
        const UniqueFd fd = tree.Open(path, O_RDONLY, links);
        if (!fd.Valid())
            return "errno " + std::to_string(errno);
        char buf[256];
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        return n < 0 ? "read failed" : std::string(buf, static_cast<std::size_t>(n));
    }

    static std::string Errno(int error) { return "errno " + std::to_string(error); }

    test::ScratchFolder folder;
    std::string base;
    TreeAccess tree;
};

TEST_F(TreeAccessTest, LinksInsideTheRootsAreFollowedAndNoneLeadsOut) {
    folder.Link("home/in", "file.txt");
    folder.Link("home/toother", "../other/o.txt");
    folder.Link("home/abs", base + "/home/sub/f.txt");
    folder.Link("home/tosingle", "../single.txt");
    folder.Link("home/dirlink", "sub");
    folder.Link("home/twice", "in");
    folder.Link("other/back", base + "/home/sub");
    folder.Link("home/out", base + "/outside/secret");
    folder.Link("home/up", "../outside/secret");
    folder.Link("home/beside", "../beside.txt");
    folder.Link("home/outdir", base + "/outside");
    folder.Link("home/dangling", "nothere");
    folder.Link("home/loop1", "loop2");
    folder.Link("home/loop2", "loop1");
    folder.Link("home/sub/climb", "../../outside/secret");

    const struct {
        std::string path;
        std::string content;
    } cases[] = {
        {"/home/file.txt", "home file"},
        {"/home/sub/../file.txt", "home file"},
        {"/home/in", "home file"},
        {"/home/twice", "home file"},
        {"/home/toother", "other root"},
        {"/home/abs", "sub file"},
        {"/home/tosingle", "single file"},
        {"/single.txt", "single file"},
        {"/home/dirlink/f.txt", "sub file"},
        {"/other/back/f.txt", "sub file"},
        {"/home/out", Errno(EACCES)},
        {"/home/up", Errno(EACCES)},
        {"/home/beside", Errno(EACCES)},
        {"/home/outdir/secret", Errno(EACCES)},
        {"/home/outdir/sub/f.txt", Errno(EACCES)},
        {"/home/sub/climb", Errno(EACCES)},
        {"/home/../outside/secret", Errno(EACCES)},
        {"/outside/secret", Errno(EACCES)},
        {"/beside.txt", Errno(EACCES)},
        {"/single.txt/x", Errno(EACCES)},
        {"/home/dangling", Errno(ENOENT)},
        {"/home/loop1", Errno(ELOOP)},
        {"/home/file.txt/x", Errno(ENOTDIR)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(base + c.path), c.content) << c.path;

    // Without following, a link on the way or as the last name is refused.
    EXPECT_EQ(Read(base + "/home/dirlink/f.txt", LinkWalk::Never), Errno(ELOOP));
    EXPECT_EQ(Read(base + "/home/in", LinkWalk::KeepLast), Errno(ELOOP));
    struct stat st {};
    ASSERT_TRUE(tree.Stat(base + "/home/out", st, LinkWalk::KeepLast));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tree.RealPath(base + "/home/dirlink/f.txt"), base + "/home/sub/f.txt");
}

TEST_F(TreeAccessTest, ARootNamedThroughALinkIsReachedByEitherName) {
    folder.Link("homelink", base + "/home");
    const TreeAccess linked({base + "/homelink"});
    const UniqueFd byGiven = linked.Open(base + "/homelink/file.txt", O_RDONLY);
    const UniqueFd byReal = linked.Open(base + "/home/file.txt", O_RDONLY);
    EXPECT_TRUE(byGiven.Valid());
    EXPECT_TRUE(byReal.Valid());
    EXPECT_TRUE(linked.IsRoot(base + "/homelink/"));
    EXPECT_TRUE(linked.IsRoot(base + "/home"));
    EXPECT_FALSE(linked.IsRoot(base + "/home/sub"));
    EXPECT_FALSE(TreeAccess().Open(base + "/home/file.txt", O_RDONLY).Valid());
}

// What a walk acts on is the name itself: a link is removed, renamed or
// made over, never what it points at, and nothing is made or changed
// through a link that leads out.
TEST_F(TreeAccessTest, OperationsActOnTheNameAndNeverOutside) {
    folder.Link("home/out", base + "/outside/secret");
    folder.Link("home/outdir", base + "/outside");
    folder.Link("home/dirlink", "sub");

    EXPECT_TRUE(tree.Remove(base + "/home/out"));
    EXPECT_FALSE(folder.Exists("home/out"));
    EXPECT_EQ(folder.Read("outside/secret"), "secret");

    EXPECT_FALSE(tree.Remove(base + "/home/outdir/secret"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(tree.MakeFolders(base + "/home/outdir/made/deeper"));
    EXPECT_FALSE(folder.Exists("outside/made"));
    EXPECT_FALSE(tree.Open(base + "/home/outdir/new.txt", O_WRONLY | O_CREAT).Valid());
    EXPECT_FALSE(folder.Exists("outside/new.txt"));
    EXPECT_NE(tree.Rename(base + "/home/file.txt", base + "/home/outdir/moved", false), 0);
    EXPECT_EQ(folder.Read("home/file.txt"), "home file");
    EXPECT_NE(tree.Rename(base + "/home/outdir/secret", base + "/home/taken", false), 0);
    EXPECT_FALSE(folder.Exists("home/taken"));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    EXPECT_FALSE(tree.SetTimes(base + "/home/outdir/secret", times));

    // Inside, through links on the way: made where the link leads.
    EXPECT_TRUE(tree.MakeFolders(base + "/home/dirlink/a/b"));
    EXPECT_TRUE(folder.Exists("home/sub/a/b"));
    EXPECT_EQ(tree.Rename(base + "/home/dirlink/f.txt", base + "/home/moved.txt", false), 0);
    EXPECT_EQ(folder.Read("home/moved.txt"), "sub file");
    folder.Write("home/sub/f.txt", "again");
    EXPECT_EQ(tree.Rename(base + "/home/moved.txt", base + "/home/sub/f.txt", false), EEXIST);
    EXPECT_FALSE(tree.Remove(base + "/home"));  // a root is no name in a folder
    EXPECT_TRUE(folder.Exists("home/file.txt"));
}

// A folder of the path renamed away and replaced by a link out while the walk
// goes down: the walk holds the folder it reached and goes on in it, so it
// ends in the tree.
TEST_F(TreeAccessTest, AFolderSwappedForALinkMidWalkLeadsNowhereElse) {
    folder.Write("home/a/b/f.txt", "inside");
    folder.Write("outside/b/f.txt", "outside");
    bool swapped = false;
    TreeAccess::SetStepHook([&](const std::string& reached) {
        if (reached != base + "/home/a" || swapped)
            return;
        swapped = true;
        ::rename((base + "/home/a").c_str(), (base + "/home/a.old").c_str());
        ::symlink((base + "/outside").c_str(), (base + "/home/a").c_str());
    });
    const std::string read = Read(base + "/home/a/b/f.txt");
    const bool removed = tree.Remove(base + "/home/a/b/f.txt");
    TreeAccess::SetStepHook({});
    EXPECT_TRUE(swapped);
    EXPECT_EQ(read, "inside");
    // The next walk meets the link and refuses it.
    EXPECT_FALSE(removed);
    EXPECT_EQ(folder.Read("outside/b/f.txt"), "outside");
    EXPECT_EQ(folder.Read("home/a.old/b/f.txt"), "inside");
}

// The roots that hold a place are the deepest ones it lies in; roots of one
// folder hold it together.
// A job carried out after its paths were judged walks a tree without links:
// a link met anywhere fails the walk, except a name judged as a link, which
// leads where it led when judged, however it has been re-pointed since.
TEST_F(TreeAccessTest, ATreeWithoutLinksReachesOnlyWhatWasJudged) {
    folder.Link("home/judged", "sub");         // judged as a link to home/sub
    folder.Link("home/judged.txt", "file.txt");
    folder.Link("home/unjudged", "sub");
    const TreeAccess judged = tree.WithoutLinks({{base + "/home/judged", base + "/home/sub"},
                                                 {base + "/home/judged.txt", base + "/home/file.txt"}});
    // Since then both judged links were re-pointed to the other root.
    ::unlink((base + "/home/judged").c_str());
    ::unlink((base + "/home/judged.txt").c_str());
    folder.Link("home/judged", base + "/other");
    folder.Link("home/judged.txt", base + "/other/o.txt");
    const struct {
        std::string path;
        LinkWalk links;
        std::string reached;  // the real path, or "errno N"
    } cases[] = {
        {base + "/home/sub/f.txt", LinkWalk::Follow, base + "/home/sub/f.txt"},
        {base + "/home/judged/f.txt", LinkWalk::Follow, base + "/home/sub/f.txt"},
        {base + "/home/judged/f.txt", LinkWalk::Never, base + "/home/sub/f.txt"},
        {base + "/home/judged", LinkWalk::Follow, base + "/home/sub"},
        {base + "/home/judged.txt", LinkWalk::Follow, base + "/home/file.txt"},
        // An operation on the judged name itself takes the name.
        {base + "/home/judged.txt", LinkWalk::KeepLast, base + "/home/judged.txt"},
        {base + "/home/unjudged/f.txt", LinkWalk::Follow, Errno(ELOOP)},
        {base + "/home/unjudged", LinkWalk::Follow, Errno(ELOOP)},
        {base + "/home/unjudged", LinkWalk::KeepLast, base + "/home/unjudged"},
    };
    for (const auto& c : cases) {
        TreePlace place;
        const bool reached = judged.Reach(c.path, c.links, place);
        EXPECT_EQ(reached ? place.path : Errno(errno), c.reached) << c.path << " " << int(c.links);
    }
    // The tree the command judged with still follows the links as they are now.
    EXPECT_EQ(tree.RealPath(base + "/home/judged.txt"), base + "/other/o.txt");
    // A judged link named as it is, then followed, leads where it was judged to.
    TreePlace place;
    ASSERT_TRUE(judged.Reach(base + "/home/judged.txt", LinkWalk::KeepLast, place));
    ASSERT_TRUE(judged.FollowLink(place));
    EXPECT_EQ(place.path, base + "/home/file.txt");
    ASSERT_TRUE(judged.Reach(base + "/home/unjudged", LinkWalk::KeepLast, place));
    EXPECT_FALSE(judged.FollowLink(place));
    // Folders made beneath a judged link are made where it led; none through another.
    EXPECT_TRUE(judged.MakeFolders(base + "/home/judged/new/deeper"));
    EXPECT_TRUE(folder.Exists("home/sub/new/deeper"));
    EXPECT_FALSE(judged.MakeFolders(base + "/home/unjudged/new"));
    EXPECT_FALSE(folder.Exists("other/new"));
    // Whether a link found in a folder leads to something is only looked at.
    EXPECT_TRUE(judged.LeadsInside(base + "/home/unjudged"));
    folder.Link("home/dangling", "gone");
    EXPECT_FALSE(judged.LeadsInside(base + "/home/dangling"));
    EXPECT_FALSE(judged.Exists(base + "/home/unjudged"));
}

TEST_F(TreeAccessTest, TheDeepestRootsHoldAPlace) {
    folder.MakeFolder("home/sub/deeper");
    const TreeAccess tagged(std::vector<TreeRoot>{{base + "/home", -1},
                                                  {base + "/home/sub", 1},
                                                  {base + "/other", 2},
                                                  {base + "/other/", 3},
                                                  {base + "/single.txt", 4}});
    const struct {
        std::string path;
        std::vector<int> roots;
    } cases[] = {
        {"/home", {-1}},
        {"/home/file.txt", {-1}},
        {"/home/sub", {1}},
        {"/home/sub/deeper/x", {1}},
        {"/other/o.txt", {2, 3}},
        {"/single.txt", {4}},
        {"/home-and-more/x", {}},
        {"/outside/secret", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagged.RootsHolding(base + c.path), c.roots) << c.path;
}

// Trees of the same roots share the roots' handles while the roots still
// name what was opened; a root that names another folder now is opened anew.
TEST_F(TreeAccessTest, TreesOfTheSameRootsShareTheirHandles) {
    const auto openFiles = [] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    folder.Link("current", base + "/home");
    const std::vector<TreeRoot> roots{{base + "/current", 0}, {base + "/other", 1}};
    const TreeAccess first = TreeAccess::Shared(roots);
    const std::size_t before = openFiles();
    const TreeAccess second = TreeAccess::Shared(roots);
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(second.RealPath(base + "/current/file.txt"), base + "/home/file.txt");

    ::unlink((base + "/current").c_str());
    folder.Link("current", base + "/outside");
    const TreeAccess third = TreeAccess::Shared(roots);
    EXPECT_EQ(third.RealPath(base + "/current/secret"), base + "/outside/secret");
    EXPECT_EQ(first.RealPath(base + "/current/file.txt"), base + "/home/file.txt");
}

}  // namespace
}  // namespace parvex
