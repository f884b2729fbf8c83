#include "datamodel/adminpath.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace parvex {
namespace {

// Another user of the machine: its links and folders are what the walk must
// not trust. Only root can give them away; the cases that need one are
// passed by otherwise.
constexpr uid_t kOtherUser = 65534;
bool CanGiveAway() { return ::geteuid() == 0; }

// A tree of the administrator's with the places another user could reach:
//   real/f              the file every way below should lead to
//   adm/to-real         the administrator's link in a closed folder
//   adm/up              the same, relative, climbing back up
//   adm/theirs          a link the other user owns, in a closed folder
//   user/               a folder of the other user's, holding
//     plain/f           a plain way on, no link
//     ours              the administrator's link in the user's folder
//     adm2/ours         the same, one closed folder further down
//   open/ours           the administrator's link in a folder all may write
//   sticky/ours         ... in one all may write with the sticky bit (/tmp)
//   open/in/f, sticky/in/f   plain ways through those two
class AdminPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("real/f", "f");
        dir.MakeFolder("adm");
        dir.Link("adm/to-real", dir.Path("real"));
        dir.Link("adm/up", "../real");
        dir.Link("adm/theirs", dir.Path("real"));
        dir.Write("user/plain/f", "f");
        dir.Link("user/ours", dir.Path("real"));
        dir.MakeFolder("user/adm2");
        dir.Link("user/adm2/ours", dir.Path("real"));
        dir.Write("open/in/f", "f");
        dir.Link("open/ours", dir.Path("real"));
        dir.Write("sticky/in/f", "f");
        dir.Link("sticky/ours", dir.Path("real"));
        for (const char* folder : {"", "real", "adm", "user", "user/plain", "user/adm2", "open/in", "sticky/in"})
            ::chmod(dir.Path(folder).c_str(), 0755);
        ::chmod(dir.Path("open").c_str(), 0777);
        ::chmod(dir.Path("sticky").c_str(), 01777);
        if (CanGiveAway()) {
            ::lchown(dir.Path("adm/theirs").c_str(), kOtherUser, static_cast<gid_t>(-1));
            ::chown(dir.Path("user").c_str(), kOtherUser, static_cast<gid_t>(-1));
        }
    }

    test::ScratchFolder dir;
};

TEST_F(AdminPathTest, FollowsOnlyTheLinksNoOneElseCouldHavePutOrReplaced) {
    const struct {
        const char* path;
        bool needsOtherUser;
        const char* refusedLink;  // null: the walk reaches real/f
    } cases[] = {
        {"real/f", false, nullptr},
        {"adm/to-real/f", false, nullptr},
        {"adm/up/f", false, nullptr},
        {"sticky/ours/f", false, nullptr},
        {"user/plain/f", true, nullptr},  // no link: opened whoever owns the folders
        {"adm/theirs/f", true, "adm/theirs"},
        {"user/ours/f", true, "user/ours"},
        {"user/adm2/ours/f", true, "user/adm2/ours"},
        {"open/ours/f", false, "open/ours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.needsOtherUser && !CanGiveAway()) continue;
        AdminPlace place;
        std::string refusal;
        const bool opened = OpenAdminPath(dir.Path(c.path), place, refusal);
        if (!c.refusedLink) {
            ASSERT_TRUE(opened) << refusal;
            const std::string expected = std::string(c.path) == "user/plain/f" ? dir.Path(c.path) : dir.Path("real/f");
            EXPECT_EQ(place.path, expected);
            EXPECT_TRUE(S_ISREG(place.look.st_mode));
            struct stat folder {};
            ASSERT_EQ(::fstat(place.folder.Get(), &folder), 0);
            EXPECT_TRUE(S_ISDIR(folder.st_mode));
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(errno, EACCES);
        EXPECT_FALSE(place.entry.Valid());
        // The log names the link and its owner.
        EXPECT_NE(refusal.find("\"" + dir.Path(c.refusedLink) + "\""), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("uid "), std::string::npos) << refusal;
    }
}

TEST_F(AdminPathTest, TheWayIsJudgedFolderByFolderWhenAsked) {
    const struct {
        const char* path;
        bool needsOtherUser;
        bool closed;
    } cases[] = {
        {"real/f", false, true},
        {"adm/to-real/f", false, true},
        {"open/../real/f", false, true},  // a folder left again is no part of the way
        {"user/plain/f", true, false},
        {"open/in/f", false, false},
        {"sticky/in/f", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.needsOtherUser && !CanGiveAway()) continue;
        AdminPlace place;
        std::string refusal;
        ASSERT_TRUE(OpenAdminPath(dir.Path(c.path), place, refusal, AdminWalk{.judgeWay = true})) << refusal;
        EXPECT_EQ(place.wayClosed, c.closed);
    }
}

TEST_F(AdminPathTest, FoldersAreMadeOnlyWhereTheWalkMayGo) {
    AdminPlace place;
    std::string refusal;
    ASSERT_TRUE(OpenAdminPath(dir.Path("adm/to-real/new/deeper"), place, refusal, AdminWalk{.makeFolders = true}));
    EXPECT_EQ(place.path, dir.Path("real/new/deeper"));
    EXPECT_TRUE(S_ISDIR(place.look.st_mode));

    EXPECT_FALSE(OpenAdminPath(dir.Path("open/ours/made"), place, refusal, AdminWalk{.makeFolders = true}));
    EXPECT_FALSE(dir.Exists("real/made"));
    // A missing name on the way is made only as a folder: a file there ends the walk.
    EXPECT_FALSE(OpenAdminPath(dir.Path("real/f/g"), place, refusal, AdminWalk{.makeFolders = true}));
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace parvex
