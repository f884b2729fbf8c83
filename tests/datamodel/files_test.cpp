/*
 * Tests the file helpers: size lookup by exact name or wildcard, reading and stamping file times,
 * starting a sound player, delayed callbacks, and removal of leftover temporary files. Each
 * fixture test works in its own folder under the system temporary directory, named by process id
 * and test name so that concurrent runs do not collide. The WaitSeconds test pumps the Qt event
 * loop itself until its callback fires.
 */
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace parvex;
namespace fs = std::filesystem;

namespace {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() /
               ("parvex-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override {
        // Restores full owner rights on the folder before deleting it, in case a test narrowed
        // them.
        fs::permissions(base, fs::perms::owner_all);
        fs::remove_all(base);
    }
    std::string Write(const std::string& name, std::uintmax_t size) {
        const std::string path = (base / name).string();
        // The temporary stream is closed at the end of the statement, so the file holds exactly
        // `size` bytes of 'x' on return.
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }
    fs::path base;
};

using FileSize = TempFolder;
using FileTime = TempFolder;
using StaleTemporaryFiles = TempFolder;

}  // namespace

TEST_F(FileSize, ByNameAndWildcards) {
    Write("b.txt", 20);
    Write("a.txt", 10);
    Write("c.log", 30);
    EXPECT_EQ(FileSizeByName((base / "c.log").string()), 30);
    // b.txt (20 bytes) is written before a.txt (10 bytes), so getting 10 shows the first match by
    // name wins, not the first one created.
    EXPECT_EQ(FileSizeByName((base / "*.txt").string()), 10);  // first by name
    EXPECT_EQ(FileSizeByName((base / "?.log").string()), 30);
    EXPECT_EQ(FileSizeByName((base / "*.none").string()), 0);
    EXPECT_EQ(FileSizeByName((base / "missing").string()), 0);
    // Backslash separators must resolve to the same file.
    EXPECT_EQ(FileSizeByName(SlashesToBackslashes((base / "c.log").string())), 30);
}

TEST_F(FileSize, IsSixtyFourBit) {
    const std::string path = (base / "big.bin").string();
    { std::ofstream(path) << 'x'; }
    // 5,000,000,000 is above 2^32 (about 4.29e9), so a 32-bit size would wrap; the sparse file
    // costs no real disk space.
    fs::resize_file(path, 5'000'000'000ULL);  // sparse
    EXPECT_EQ(FileSizeByName(path), 5'000'000'000LL);
}

TEST_F(FileTime, StampAndReadBackKeepRealYears) {
    const std::string path = Write("f.txt", 1);
    for (int year : {1999, 2020, 2021, 2023, 2035}) {
        const QDateTime when(QDate(year, 6, 15), QTime(13, 45, 31));
        StampFileTime(path, when);
        const QDateTime read = GetFileDateTime(path);
        EXPECT_EQ(read.date(), when.date()) << year;
        // 13:45:31 reads back as 13:45:30, so stamped times keep only two-second steps and round
        // down.
        EXPECT_EQ(read.time(), QTime(13, 45, 30)) << year;  // two-second steps
    }
}

TEST_F(FileTime, MissingEntryGivesNowAndIsNotCreated) {
    // A one-second margin on each side absorbs clock ticks between the calls.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QDateTime read = GetFileDateTime((base / "missing").string());
    EXPECT_GE(read, before);
    EXPECT_LE(read, QDateTime::currentDateTime().addSecs(1));

    StampFileTime((base / "missing").string(), QDateTime::currentDateTime());
    EXPECT_FALSE(fs::exists(base / "missing"));
}

TEST_F(FileTime, UnwritableFileIsReported) {
    // Root bypasses permission checks, so the stamp would succeed and nothing would be reported.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
    const std::string path = Write("ro.txt", 1);
    fs::permissions(path, fs::perms::owner_read);
    std::vector<std::string> reports;
    SetErrorReporter([&](const std::string& m) { reports.push_back(m); });
    StampFileTime(path, QDateTime::currentDateTime());
    // The reporter is cleared before the assertions, so a failed ASSERT cannot leave it capturing
    // the local vector after it is gone.
    SetErrorReporter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Could not stamp local time of file: \"" + path + "\"\n\n");
}

TEST_F(FileTime, StampingNeverOpensTheFile) {
    // A FIFO would block an open for writing until a reader came.
    const std::string fifo = (base / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    StampFileTime(fifo, QDateTime(QDate(2024, 2, 29), QTime(8, 0, 0)));
    // 08:00:00 is an even second, so it survives the two-second steps exactly.
    EXPECT_EQ(GetFileDateTime(fifo), QDateTime(QDate(2024, 2, 29), QTime(8, 0, 0)));
}

TEST_F(FileTime, DirectoryTimeIsRead) {
    fs::create_directories(base / "sub");
    const QDateTime read = GetFileDateTime((base / "sub").string());
    // The directory was just made, so its time must be within a minute of now.
    EXPECT_LE(std::abs(read.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(TempFolder, PlaySoundStartsThePlayerInTheBackground) {
    const std::string marker = (base / "played").string();
    const std::string player = (base / "player.sh").string();
    {
        std::ofstream script(player);
        // The script writes its first argument to the marker file.
        script << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
    }
    fs::permissions(player, fs::perms::owner_all);
    qputenv("PARVEX_SOUND_PLAYER", QByteArray::fromStdString(player));
    // The shell metacharacters would split the command if it were run through a shell.
    PlaySoundFile("/sounds/ding; rm -rf x.wav");
    qunsetenv("PARVEX_SOUND_PLAYER");

    QElapsedTimer waited;
    waited.start();
    while (!fs::exists(marker) && waited.elapsed() < test::kPatienceMs) ::usleep(20000);
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "/sounds/ding; rm -rf x.wav");  // one argument, no shell
}

TEST(WaitSecondsTest, RunsFromTheLoopWithoutBlockingIt) {
    int immediate = 0;
    // A zero wait runs the callback at once, before WaitSeconds returns.
    WaitSeconds(0, [&] { ++immediate; });
    EXPECT_EQ(immediate, 1);

    bool done = false;
    QElapsedTimer timer;
    timer.start();
    WaitSeconds(1, [&] { done = true; });
    EXPECT_FALSE(done);  // returns before the wait is over
    while (!done && timer.elapsed() < test::kPatienceMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(done);
    // At least 900 ms must pass, leaving slack for timer precision.
    EXPECT_GE(timer.elapsed(), 900);
}

// Only regular files named as a dot, a name, then ".tmp" count; a directory, "plain.tmp",
// ".hidden" and a bare ".tmp" are left. The function returns the names it removed.
TEST_F(StaleTemporaryFiles, OnlyWhatNoLivingWriterHoldsIsRemoved) {
    Write("Users.dat", 3);
    Write(".Users.dat.tmp", 2);      // its writer died
    Write(".Gone.dat.tmp", 2);       // its file is gone too
    Write("Locked.dat", 3);
    Write(".Locked.dat.tmp", 2);     // a writer holds Locked.dat: it is writing now
    Write(".hidden", 1);             // not a rewrite's temporary file
    Write("plain.tmp", 1);
    Write(".tmp", 1);
    fs::create_directory(base / ".folder.tmp");
    const int writer = ::open((base / "Locked.dat").c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    // An exclusive flock on Locked.dat marks a live writer, so its temporary file must stay.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    std::vector<std::string> removed = RemoveStaleTemporaryFiles(base.string());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{".Gone.dat.tmp", ".Users.dat.tmp"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(base)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".Locked.dat.tmp", ".folder.tmp", ".hidden", ".tmp", "Locked.dat",
                                              "Users.dat", "plain.tmp"}));
    ::close(writer);
    // Once the lock is released, the same temporary file counts as stale.
    EXPECT_EQ(RemoveStaleTemporaryFiles(base.string()), std::vector<std::string>{".Locked.dat.tmp"});
    // A missing folder yields an empty list rather than an error.
    EXPECT_TRUE(RemoveStaleTemporaryFiles((base / "missing").string()).empty());
}
