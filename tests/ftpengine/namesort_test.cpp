/*
 * Tests SortedNames and FolderListing. SortedNames takes names with Add, sets sorted runs aside
 * whenever a run passes the name or byte limits given by SetRunLimits, and after Finish gives
 * every name once, in order, through Next. FolderListing reads a folder through a TreeAccess and
 * hands each matching entry to a line callback. It then hands a flag saying whether any line was
 * written to an epilogue callback. Next appends text up to about the size asked for and returns
 * false once the listing has ended.
 */
#include "ftpengine/listing.h"
#include "ftpengine/namesort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>

using namespace parvex;

namespace {

// Drains Names by calling Next until it returns false, copying each name's text in the order
// given.
std::vector<std::string> TakeAll(SortedNames& names) {
    std::vector<std::string> out;
    for (SortedNames::Name name; names.Next(name);)
        out.emplace_back(name.text);
    return out;
}

}  // namespace

// Expected is a std::set, so it both sorts and drops duplicates; the names from SortedNames must
// match it exactly. For example, 9 names with a limit of 8 names per run must set at least 2 runs
// aside, and 500 names at 7 per run at least 70.
TEST(SortedNames, GivesEveryNameOnceInOrderWhateverTheRuns) {
    std::mt19937 random(7);
    struct Case {
        std::size_t names;
        std::size_t runNames;
        std::size_t runBytes;
        std::size_t runsSetAside;  // at least
    } cases[] = {
        {0, 8, 1024, 0},   {1, 8, 1024, 0},      {8, 8, 1024, 1},   {9, 8, 1024, 2},
        {500, 7, 1 << 20, 70}, {500, 1000, 300, 10}, {3000, 64, 1 << 20, 40},
    };
    for (const auto& c : cases) {
        SortedNames sorted;
        sorted.SetRunLimits(c.runNames, c.runBytes);
        std::set<std::string> expected;
        for (std::size_t i = 0; i < c.names; ++i) {
            // Names of every length a folder allows, some given twice.
            std::string name(1 + random() % 255, 'a');
            // Characters are drawn from the 95 printable ASCII codes, 32 to 126, so no name holds
            // a NUL.
            for (char& ch : name)
                ch = static_cast<char>(' ' + random() % 95);
            // From the 50th name on, every 50th one repeats the smallest name so far, which must
            // still come out once.
            if (i % 50 == 49)
                name = *expected.begin();
            expected.insert(name);
            sorted.Add(name, DT_REG);
        }
        // Every name is added before Finish, and SpilledRuns and Next are read only after it.
        sorted.Finish();
        EXPECT_GE(sorted.SpilledRuns(), c.runsSetAside) << c.names;
        EXPECT_EQ(TakeAll(sorted), std::vector<std::string>(expected.begin(), expected.end())) << c.names;
        SortedNames::Name after;
        // Once drained, Next keeps returning false.
        EXPECT_FALSE(sorted.Next(after));
    }
}

// A limit of two names per run splits these three names across runs, so each name's type must
// travel with it through the merge.
TEST(SortedNames, KeepsTheKindOfEachName) {
    SortedNames sorted;
    sorted.SetRunLimits(2, 1024);
    sorted.Add("c", DT_DIR);
    sorted.Add("a", DT_REG);
    sorted.Add("b", DT_LNK);
    sorted.Finish();
    std::string seen;
    for (SortedNames::Name name; sorted.Next(name);)
        seen += std::string(name.text) + "=" + std::to_string(name.type) + " ";
    EXPECT_EQ(seen, "a=" + std::to_string(DT_REG) + " b=" + std::to_string(DT_LNK) + " c=" + std::to_string(DT_DIR) + " ");
}

// A folder that cannot be read (missing, a file, a pattern in the folder
// part) ends its listing at once with the epilogue alone. Each call must
// make progress: a bounded number of calls ends every listing.
TEST(FolderListingEnds, FoldersThatCannotBeReadEndAtOnce) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    QFile(QString::fromStdString(base + "/file.txt")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/empty")));
    // The empty string stands for a path two folders below a missing one; "no*" puts a pattern in
    // the folder part.
    for (const std::string& folder : {base + "/nothere", base + "/file.txt", base + "/no*", base + "/empty", std::string()}) {
        for (const char* mask : {"*", "x", "*.txt"}) {
            FolderListing listing(folder.empty() ? base + "/nothere/deeper" : folder, mask, TreeAccess({base}),
                                  [](const FoundEntry&, std::string& out) { out += "line\n"; },
                                  [](bool anyLine, std::string& out) { out += anyLine ? "some" : "none"; });
            std::string text;
            int calls = 0;
            // Calls are capped at 1000, so a listing that never ends fails the check below instead
            // of hanging.
            while (listing.Next(text, 1000) && calls < 1000)
                ++calls;
            EXPECT_LT(calls, 1000) << folder << " " << mask;
            // No line callback runs, so the epilogue alone writes "none".
            EXPECT_EQ(text, "none") << folder << " " << mask;
        }
    }
}

TEST(FolderListingEnds, HugeFolderIsReadOnceAndListedInSortedOrder) {
    QTemporaryDir tmp;
    const std::string folder = QDir(tmp.path()).canonicalPath().toStdString();
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        // 7919 and 5000 share no factor, so (i * 7919) % 5000 visits each of 0 to 4999 once: every
        // name from f0 to f4999 is made, in a scrambled order.
        const std::string name = "f" + std::to_string((i * 7919) % 5000);
        QFile(QString::fromStdString(folder + "/" + name)).open(QIODevice::WriteOnly);
        names.push_back(name);
    }
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/zdir")));
    names.push_back("zdir");
    std::sort(names.begin(), names.end());
    // Both detail levels must give the same sorted text and still mark zdir as a folder.
    for (const auto detail : {FolderListing::Detail::Full, FolderListing::Detail::KindOnly}) {
        std::string kinds;
        FolderListing listing(folder, "*", TreeAccess({folder}), [&](const FoundEntry& entry, std::string& out) {
            out += entry.name + "\n";
            if (entry.isFolder)
                kinds += entry.name;
        }, {}, detail);
        listing.SetRunSize(100);  // 51 runs set aside and merged
        std::string text;
        // Next is called until the listing ends, each call appending up to 64 KiB.
        while (listing.Next(text, 64 * 1024)) {
        }
        std::string wanted;
        for (const auto& name : names)
            wanted += name + "\n";
        EXPECT_EQ(text, wanted);
        EXPECT_EQ(kinds, "zdir");
        // One pass over the folder: every name ("." and ".." too) read once.
        EXPECT_EQ(listing.FolderReads(), 1);
        EXPECT_EQ(listing.NamesRead(), names.size() + 2);
    }
}
