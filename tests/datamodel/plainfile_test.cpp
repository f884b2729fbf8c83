/*
 * Checks that OpenPlainFile keeps a descriptor only for a regular file, and that for anything else
 * it reports why through the notPlain flag, the error code and the Why() text. Each row opens one
 * name, either relative to a folder descriptor or from the current folder. It then checks the
 * validity, the flag and any expected errno, and for a kept descriptor it checks that it is
 * regular, blocking and close-on-exec.
 */
#include "datamodel/plainfile.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvex;

// Whatever stands under a name, the open returns at once: a regular file is
// kept (blocking again), anything else is told apart from a missing name.
TEST(PlainFiles, OnlyARegularFileIsKeptAndNothingWaits) {
    test::ScratchFolder folder;
    folder.Write("file.txt", "abc");
    folder.MakeFolder("folder");
    ASSERT_EQ(::mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    folder.Link("link", folder.Path("file.txt"));
    // O_PATH opens the scratch folder only as an anchor for the relative names in the table, so it
    // must stay open for the whole loop.
    const UniqueFd at(::open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.Valid());

    // Each row holds the folder descriptor, the name, the open flags, whether a descriptor is
    // kept, whether the refusal is for not being a plain file, and the expected errno. An errno of
    // 0 means the error is not checked.
    const struct {
        int folder;
        std::string name;
        int flags;
        bool kept;
        bool notPlain;
        int error;
    } cases[] = {
        {at.Get(), "file.txt", O_RDONLY, true, false, 0},
        {at.Get(), "new.txt", O_WRONLY | O_CREAT | O_EXCL, true, false, 0},
        {AT_FDCWD, folder.Path("file.txt"), O_RDWR, true, false, 0},
        // A FIFO without a writer (reading) or a reader (writing).
        {at.Get(), "fifo", O_RDONLY, false, true, 0},
        {at.Get(), "fifo", O_WRONLY, false, true, ENXIO},
        {AT_FDCWD, "/dev/null", O_RDONLY, false, true, 0},
        {at.Get(), "folder", O_RDONLY, false, true, 0},
        {at.Get(), "missing", O_RDONLY, false, false, ENOENT},
        {at.Get(), "link", O_RDONLY | O_NOFOLLOW, false, false, ELOOP},
    };
    for (const auto& c : cases) {
        const PlainFile file = OpenPlainFile(c.folder, c.name.c_str(), c.flags, 0600);
        EXPECT_EQ(file.Valid(), c.kept) << c.name;
        EXPECT_EQ(file.notPlain, c.notPlain) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(file.error, c.error) << c.name;
        }
        if (c.notPlain) {
            EXPECT_EQ(file.Why(), "Not a plain file") << c.name;
        }
        if (!file.Valid()) continue;
        EXPECT_TRUE(S_ISREG(file.info.st_mode)) << c.name;
        // By POSIX, a blocking open of a FIFO for reading waits until a writer appears. The fifo
        // row finishing at all therefore shows the open does not wait, and this check shows the
        // kept descriptor is back in blocking mode.
        EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
        EXPECT_NE(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, 0) << c.name;
    }
}
