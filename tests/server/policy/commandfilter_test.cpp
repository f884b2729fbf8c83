// The command filter's own pieces that need no session: SIZE of a pattern.
#include "server/policy/commandfilter.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace parvex {
namespace {

TEST(SizeOfFirstMatch, TheFirstRegularFileInsideTheRoots) {
    test::ScratchFolder dir;
    dir.Write("home/docs/report.txt", "12345");
    dir.MakeFolder("home/docs/a-folder.txt");
    ::mkfifo(dir.Path("home/docs/pipe.txt").c_str(), 0644);
    dir.Write("outside/secret.txt", "secret!");
    dir.Link("home/docs/link.txt", dir.Path("outside/secret.txt"));
    dir.Link("home/docs/inner-link.dat", dir.Path("home/docs/report.txt"));
    const TreeAccess roots({dir.Path("home")});
    const struct {
        const char* pattern;
        std::optional<int64_t> size;
    } cases[] = {
        // Folders, special files and links out of the tree are passed over.
        {"home/docs/*.txt", 5},
        {"home/docs/*.*", 5},
        {"home/docs/*.dat", 5},  // a link inside the tree is followed
        {"home/docs/[apl]*", std::nullopt},
        {"home/docs/*.none", std::nullopt},
        {"home/missing/*", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeOfFirstMatch(dir.Path(c.pattern), roots), c.size) << c.pattern;
    // Inside is the roots' word: a folder outside them is not read at all.
    EXPECT_EQ(SizeOfFirstMatch(dir.Path("home/docs/*.txt"), TreeAccess({dir.Path("outside")})), std::nullopt);
    EXPECT_EQ(SizeOfFirstMatch(dir.Path("home/docs/*.txt"), TreeAccess({dir.Path("home/none")})), std::nullopt);
}

TEST(SizeOfFirstMatch, AFolderIsReadNoFurtherThanTheLimit) {
    test::ScratchFolder dir;
    for (int i = 0; i < 300; ++i) dir.MakeFolder("big/d" + std::to_string(i));
    dir.Write("big/file", "abc");
    const TreeAccess roots({dir.Path()});
    EXPECT_EQ(SizeOfFirstMatch(dir.Path("big/*"), roots, 1000), 3);
    EXPECT_EQ(SizeOfFirstMatch(dir.Path("big/f*"), roots, 1000), 3);
    // The limit counts every name read, matching or not; none may be read
    // here. (Which names come first is the file system's order.)
    EXPECT_EQ(SizeOfFirstMatch(dir.Path("big/*"), roots, 0), std::nullopt);
}

}  // namespace
}  // namespace parvex
