/*
 * Tests how admin request paths are mapped onto the document folder or the log folder, and how
 * such a path is turned into the real path of an existing file. MapAdminPath is checked alone
 * against a table. The fixture builds a temporary tree with Admin, Log and Data folders and a file
 * beside them, and FindAdminFile, ResolveServedFile and FindFileIgnoringCase are checked against
 * that tree. Expected results come from fs::canonical, so each lookup must return a fully resolved
 * path rather than the path as requested.
 */
#include "server/http/httpfiles.h"

#include "server/http/fixednames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {
namespace {

namespace fs = std::filesystem;
using Root = AdminFileTarget::Root;

// The rows set the rules. Backslashes count as slashes, and repeated slashes and "." segments drop
// out. A leading "/../Log/" or "/Log/", with "Log" in any case, selects the log folder. Any other
// "..", a colon in a log name, or a subfolder below Log yields Root::None with an empty relative
// path.
TEST(MapAdminPath, Table) {
    struct Case {
        const char* path;
        Root where;
        const char* relative;
    } cases[] = {
        {"/folder.gif", Root::DocDir, "folder.gif"},
        {"/images/./a b.png", Root::DocDir, "images/a b.png"},
        {"//x\\y", Root::DocDir, "x/y"},
        {"/", Root::DocDir, ""},
        {"/../Log/20000101_1.html", Root::LogFolder, "20000101_1.html"},
        {"\\..\\log\\20000101_1.html", Root::LogFolder, "20000101_1.html"},
        {"/Log/20000101_1_ByReferer.log", Root::LogFolder, "20000101_1_ByReferer.log"},
        {"/LOG/a", Root::LogFolder, "a"},
        {"/../Log/../x", Root::None, ""},
        {"/../Log/..", Root::None, ""},
        {"/../../x.txt", Root::None, ""},
        {"/../Log/a:b", Root::None, ""},
        {"/../Log/sub/x", Root::None, ""},
        {"/../x", Root::None, ""},
        {"/a/../b", Root::None, ""},
        {"/Log/../Data/Users.dat", Root::None, ""},
        {"/..", Root::None, ""},
    };
    // The path is streamed into each expectation, so a failing row names itself in the output.
    for (const Case& c : cases) {
        const AdminFileTarget target = MapAdminPath(c.path);
        EXPECT_EQ(target.Where, c.where) << c.path;
        EXPECT_EQ(target.Relative, c.relative) << c.path;
    }
}

class ServedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so two runs of the test binary at once each
        // build their own tree.
        root = fs::temp_directory_path() / ("served-" + std::to_string(::getpid()));
        // Leftovers from an interrupted earlier run are removed first, so they cannot change what
        // the lookups find.
        fs::remove_all(root);
        fs::create_directories(root / "Admin" / "images");
        fs::create_directories(root / "Log");
        fs::create_directories(root / "Data");
        Write("Admin/pgresult.htm", "page");
        // Stored in mixed case so that a lower-case request can only find it by ignoring case.
        Write("Admin/Folder.GIF", "gif");
        Write("Admin/images/a b.png", "png");
        Write("Log/20000101_1.html", "log");
        // Data/Users.dat and outside.txt lie outside both served roots; the traversal and link
        // tests expect no lookup to reach them.
        Write("Data/Users.dat", "secret");
        Write("outside.txt", "outside");
    }
    void TearDown() override { fs::remove_all(root); }
    // The name is relative to root, and its folder must already exist: std::ofstream creates no
    // folders and silently writes nothing without one.
    void Write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
    std::string Doc() const { return (root / "Admin").string(); }
    std::string Log() const { return (root / "Log").string(); }
    // Every lookup searches Admin as the document folder and Log as the log folder.
    std::optional<std::string> Find(const std::string& path) const { return FindAdminFile(path, Doc(), Log()); }
    // Canonicalised so that expectations still match when the temporary folder itself is reached
    // through a link.
    std::string Real(const std::string& name) const { return fs::canonical(root / name).string(); }

    fs::path root;
};

// Case is ignored for file names and for folder names along the way ("/IMAGES/A B.png"). A path
// naming a folder, the document root included, finds nothing.
TEST_F(ServedFiles, FilesOfTheDocumentFolderAreFoundIgnoringCase) {
    EXPECT_EQ(Find("/pgresult.htm"), Real("Admin/pgresult.htm"));
    EXPECT_EQ(Find("/PGRESULT.HTM"), Real("Admin/pgresult.htm"));
    EXPECT_EQ(Find("/folder.gif"), Real("Admin/Folder.GIF"));
    EXPECT_EQ(Find("/IMAGES/A B.png"), Real("Admin/images/a b.png"));
    EXPECT_FALSE(Find("/missing.gif"));
    EXPECT_FALSE(Find("/"));        // a folder is no file
    EXPECT_FALSE(Find("/images"));
}

// Both spellings of the log prefix reach the same file, but log names must match exactly: ".HTML"
// is not found, although the document folder ignores case.
TEST_F(ServedFiles, LogFilesByBothSpellingsWithExactNames) {
    EXPECT_EQ(Find("/../Log/20000101_1.html"), Real("Log/20000101_1.html"));
    EXPECT_EQ(Find("/Log/20000101_1.html"), Real("Log/20000101_1.html"));
    EXPECT_FALSE(Find("/Log/20000101_1.HTML"));
    EXPECT_FALSE(Find("/../Log/missing.html"));
}

// Each path either climbs above a root or steps from Log or Admin across into Data; a backslash
// counts as a separator here too.
TEST_F(ServedFiles, TraversalAttemptsFindNothing) {
    for (const char* path : {"/../outside.txt", "/../../outside.txt", "/../Data/Users.dat", "/../Log/../Data/Users.dat",
                             "/..\\Data\\Users.dat", "/Log/../Data/Users.dat", "/images/../../outside.txt"}) {
        EXPECT_FALSE(Find(path)) << path;
    }
}

// Links are judged by their real target. A file link, a folder link or a link to a system file
// that leads out of the root is refused. A link that stays inside Admin is served under its
// target's canonical path.
TEST_F(ServedFiles, SymbolicLinksLeadingOutAreRefusedThoseInsideServed) {
    fs::create_symlink(root / "Data" / "Users.dat", root / "Admin" / "users.htm");
    fs::create_symlink(root / "Data", root / "Admin" / "data");
    fs::create_symlink("/etc/passwd", root / "Log" / "passwd.log");
    fs::create_symlink(root / "Admin" / "pgresult.htm", root / "Admin" / "alias.htm");
    EXPECT_FALSE(Find("/users.htm"));
    EXPECT_FALSE(Find("/data/Users.dat"));
    EXPECT_FALSE(Find("/Log/passwd.log"));
    EXPECT_EQ(Find("/alias.htm"), Real("Admin/pgresult.htm"));
}

TEST_F(ServedFiles, OnlyRegularFilesAreServed) {
    // Asserted because the lookup check below means nothing if the pipe could not be made.
    ASSERT_EQ(::mkfifo((root / "Admin" / "pipe.htm").c_str(), 0600), 0);
    fs::create_directories(root / "Log" / "sub.html");
    fs::create_symlink("/dev/null", root / "Admin" / "null.htm");
    EXPECT_FALSE(Find("/pipe.htm"));
    EXPECT_FALSE(Find("/Log/sub.html"));
    EXPECT_FALSE(Find("/null.htm"));
}

// A root that does not exist gives nothing, and a relative path that climbs out is refused. A
// trailing slash on the root is accepted.
TEST_F(ServedFiles, ResolveServedFileChecksTheRoot) {
    EXPECT_FALSE(ResolveServedFile((root / "nothere").string(), "x", false));
    EXPECT_FALSE(ResolveServedFile(Doc(), "../outside.txt", false));
    EXPECT_EQ(ResolveServedFile(Doc() + "/", "pgresult.htm", false), Real("Admin/pgresult.htm"));
    // A root reached through a link is judged by its real path.
    fs::create_symlink(root / "Admin", root / "AdminLink");
    // The result is the canonical path under Admin, not a path under AdminLink.
    EXPECT_EQ(ResolveServedFile((root / "AdminLink").string(), "pgresult.htm", false), Real("Admin/pgresult.htm"));
}

// Only a single name inside one folder is looked up. Empty, "..", a name containing a slash and a
// missing folder all give nothing. A match returns the name spelled as it is on disk.
TEST_F(ServedFiles, FindFileIgnoringCase) {
    EXPECT_EQ(FindFileIgnoringCase(Doc(), "FOLDER.gif"), (root / "Admin" / "Folder.GIF").string());
    EXPECT_FALSE(FindFileIgnoringCase(Doc(), ""));
    EXPECT_FALSE(FindFileIgnoringCase(Doc(), ".."));
    EXPECT_FALSE(FindFileIgnoringCase(Doc(), "images/a b.png"));
    EXPECT_FALSE(FindFileIgnoringCase((root / "nothere").string(), "x"));
}

}  // namespace
}  // namespace parvex
