/*
 * Tests TDirMon, an inotify-based folder watcher, on a real temporary folder. Each test builds a
 * monitor on "watched" with a filter and a nested flag, counts its OnDirChange calls and collects
 * its OnWarning texts. It then starts the monitor, changes the file system, and runs the Qt event
 * loop until a call arrives (Fires) or a short wait passes with none (StaysQuiet). A table of
 * cases covers each filter. Other tests cover folders made, renamed or moved while the monitor
 * runs, the texts for misuse, a restart on another folder, a missing folder, and handlers that
 * throw or stop. The last test checks the mask functions directly.
 */
#include "server/host/dirmon.h"

#include "datamodel/helpers.h"
#include "support/patience.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/inotify.h>

namespace parvex {
namespace {

namespace fs = std::filesystem;

using V = TDirMonValue;

void WriteFile(const fs::path& path, const std::string& text) {
    // Append mode makes a second write to an existing file a content change rather than a new
    // file, and binary mode leaves the text untranslated.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

class DirMonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests in separate roots.
        root = fs::temp_directory_path() / ("dirmon-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "watched");
        folder = root / "watched";
    }
    void TearDown() override {
        // The monitor goes first, so removing the tree is not reported to handlers that capture
        // this fixture.
        monitor.reset();
        fs::remove_all(root);
    }

    // A monitor on Folder that counts its calls.
    TDirMon& Monitor(const TDirMonType& filter = {V::dmcFileName}, bool nested = false) {
        // Replaces any earlier monitor, and the reference returned stays valid until the next
        // Monitor call or TearDown.
        monitor = std::make_unique<TDirMon>();
        monitor->SetDirectory(folder.string());
        monitor->SetNotifyFilter(filter);
        monitor->SetNested(nested);
        monitor->OnDirChange = [this](TDirMon& sender) {
            // Each call passes the monitor itself as sender.
            EXPECT_EQ(&sender, monitor.get());
            ++changes;
        };
        monitor->OnWarning = [this](TDirMon&, const std::string& text) { warnings.push_back(text); };
        return *monitor;
    }

    // True when a change is reported within a few seconds.
    bool Fires() { return QTest::qWaitFor([this] { return changes > 0; }, test::kPatienceMs); }
    // The kernel has queued every change before the call that made it
    // returned, so a short turn of the loop sees them all.
    bool StaysQuiet() {
        QTest::qWait(150);
        return changes == 0;
    }

    fs::path root;
    fs::path folder;
    std::unique_ptr<TDirMon> monitor;
    int changes = 0;
    std::vector<std::string> warnings;
};

struct ChangeCase {
    const char* name;
    TDirMonType filter;
    bool nested;
    // before runs ahead of Start, so its own changes are never reported, and only change is
    // watched.
    std::function<void(const fs::path&)> before;  // prepares the folder before the start
    std::function<void(const fs::path&)> change;
    bool fires;
};

const auto kNothing = [](const fs::path&) {};
const auto kOneFile = [](const fs::path& f) { WriteFile(f / "a.txt", "one"); };
const auto kSubFolder = [](const fs::path& f) { fs::create_directory(f / "sub"); };

TEST_F(DirMonTest, ChangesUnderEachFilter) {
    const TDirMonType fileNames{V::dmcFileName};
    // For example, "content change, default filter" appends to a.txt, which changes its content
    // but not a name, so no call is expected.
    const std::vector<ChangeCase> cases = {
        {"create a file", fileNames, false, kNothing, kOneFile, true},
        {"rename a file", fileNames, false, kOneFile, [](const fs::path& f) { fs::rename(f / "a.txt", f / "b.txt"); }, true},
        {"delete a file", fileNames, false, kOneFile, [](const fs::path& f) { fs::remove(f / "a.txt"); }, true},
        {"content change, default filter", fileNames, false, kOneFile, [](const fs::path& f) { WriteFile(f / "a.txt", "more"); }, false},
        {"content change, last write", {V::dmcLastWrite}, false, kOneFile, [](const fs::path& f) { WriteFile(f / "a.txt", "more"); }, true},
        {"content change, size", {V::dmcSize}, false, kOneFile, [](const fs::path& f) { WriteFile(f / "a.txt", "more"); }, true},
        {"permissions, default filter", fileNames, false, kOneFile,
         [](const fs::path& f) { fs::permissions(f / "a.txt", fs::perms::owner_read); }, false},
        {"permissions, attributes", {V::dmcAttributes}, false, kOneFile,
         [](const fs::path& f) { fs::permissions(f / "a.txt", fs::perms::owner_read); }, true},
        {"permissions, security", {V::dmcSecurity}, false, kOneFile,
         [](const fs::path& f) { fs::permissions(f / "a.txt", fs::perms::owner_read); }, true},
        {"new folder, file names only", fileNames, false, kNothing, kSubFolder, false},
        {"new folder, folder names", {V::dmcDirName}, false, kNothing, kSubFolder, true},
        {"new file, folder names only", {V::dmcDirName}, false, kNothing, kOneFile, false},
        {"file in a sub-folder, not nested", fileNames, false, kSubFolder,
         [](const fs::path& f) { WriteFile(f / "sub" / "c.txt", "x"); }, false},
        {"file in a sub-folder, nested", fileNames, true, kSubFolder,
         [](const fs::path& f) { WriteFile(f / "sub" / "c.txt", "x"); }, true},
        {"file deep down, nested", fileNames, true,
         [](const fs::path& f) { fs::create_directories(f / "sub" / "deeper" / "deepest"); },
         [](const fs::path& f) { WriteFile(f / "sub" / "deeper" / "deepest" / "c.txt", "x"); }, true},
        {"empty filter", {}, true, kOneFile,
         [](const fs::path& f) {
             // With an empty filter, even a rename and a new folder in a nested monitor must give
             // no call.
             fs::rename(f / "a.txt", f / "b.txt");
             fs::create_directory(f / "d");
         },
         false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp gives each case a fresh folder and a fresh monitor; changes is reset
        // by hand because SetUp leaves it alone.
        TearDown();
        SetUp();
        changes = 0;
        c.before(folder);
        TDirMon& m = Monitor(c.filter, c.nested);
        m.Start();
        c.change(folder);
        if (c.fires)
            EXPECT_TRUE(Fires());
        else
            EXPECT_TRUE(StaysQuiet());
        // No case may produce a warning.
        EXPECT_TRUE(warnings.empty());
    }
}

TEST_F(DirMonTest, NestedMonitorFollowsFoldersMadeWhileRunning) {
    TDirMon& m = Monitor({V::dmcFileName}, true);
    m.Start();
    fs::create_directories(folder / "new");
    ASSERT_TRUE(StaysQuiet());  // a folder is no file-name change, but it gets its watch
    // The call proves that the new folder got its watch.
    WriteFile(folder / "new" / "file.txt", "x");
    EXPECT_TRUE(Fires());

    // A folder renamed inside the tree is watched under its new name.
    changes = 0;
    fs::rename(folder / "new", folder / "renamed");
    // A rename of a folder is no file-name change either.
    ASSERT_TRUE(StaysQuiet());
    WriteFile(folder / "renamed" / "second.txt", "x");
    EXPECT_TRUE(Fires());

    // One moved out of the tree is no longer watched.
    changes = 0;
    fs::rename(folder / "renamed", root / "outside");
    ASSERT_TRUE(StaysQuiet());
    WriteFile(root / "outside" / "third.txt", "x");
    // Writes inside the moved folder must stay unreported.
    EXPECT_TRUE(StaysQuiet());
}

TEST_F(DirMonTest, FilesMadeInANewFolderBeforeItsWatchAreReported) {
    TDirMon& m = Monitor({V::dmcFileName}, true);
    m.Start();
    // Both steps happen before the loop reads the folder's creation.
    fs::create_directories(folder / "new");
    // No watch on "new" can exist before this write, yet a call is still expected.
    WriteFile(folder / "new" / "early.txt", "x");
    EXPECT_TRUE(Fires());
}

TEST_F(DirMonTest, ChangesCloseTogetherMayShareOneCall) {
    TDirMon& m = Monitor();
    m.Start();
    // Three creations in quick succession may be merged, but they must give at least one call and
    // no more than three.
    for (int i = 0; i < 3; ++i) WriteFile(folder / ("f" + std::to_string(i)), "x");
    ASSERT_TRUE(Fires());
    QTest::qWait(100);
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, 3);
}

TEST_F(DirMonTest, MisuseGivesTheFixedTexts) {
    TDirMon& m = Monitor();
    int starts = 0, stops = 0;
    m.OnStart = [&](TDirMon&) { ++starts; };
    m.OnStop = [&](TDirMon&) { ++stops; };
    // Returns what() of a parvex Exception, or "no exception"; other exception types pass through.
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };

    EXPECT_FALSE(m.Running());
    // Stop before any Start throws rather than doing nothing.
    EXPECT_EQ(message([&] { m.Stop(); }), "DirMon not started");
    m.Start();
    EXPECT_TRUE(m.Running());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(message([&] { m.Start(); }), "DirMon already started");
    EXPECT_EQ(message([&] { m.SetDirectory((root / "other").string()); }),
              "Unable to change Directory when DirMon is running");
    EXPECT_EQ(message([&] { m.SetNotifyFilter({V::dmcDirName}); }),
              "Unable to change NotifyFilter when DirMon is running");
    // Only a different directory is refused while running; setting the same one again passes.
    EXPECT_EQ(message([&] { m.SetDirectory(folder.string()); }), "no exception");  // the same folder again
    // The refused filter left the old one in place.
    EXPECT_EQ(m.NotifyFilter(), TDirMonType{V::dmcFileName});
    m.Stop();
    EXPECT_FALSE(m.Running());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(message([&] { m.Stop(); }), "DirMon not started");

    // Destroyed while running: no OnStop.
    m.Start();
    // Destroying a running monitor does not call OnStop, and starts counts both Start calls.
    monitor.reset();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, 2);
}

TEST_F(DirMonTest, StopThenStartOnAnotherFolder) {
    fs::create_directories(root / "second");
    TDirMon& m = Monitor();
    m.Start();
    m.Stop();
    // A stopped monitor reports nothing.
    WriteFile(folder / "while-stopped.txt", "x");
    EXPECT_TRUE(StaysQuiet());

    // The directory may be changed once the monitor has stopped.
    m.SetDirectory((root / "second").string());
    m.Start();
    WriteFile(folder / "old-folder.txt", "x");
    // After the restart, the first folder is no longer watched.
    EXPECT_TRUE(StaysQuiet());
    WriteFile(root / "second" / "new-folder.txt", "x");
    EXPECT_TRUE(Fires());
}

TEST_F(DirMonTest, AMissingFolderWarnsRunsAndNeverFires) {
    folder = root / "missing";
    TDirMon& m = Monitor({V::dmcFileName}, true);
    int starts = 0;
    m.OnStart = [&](TDirMon&) { ++starts; };
    // Start still succeeds, runs OnStart and reports one warning carrying the system's error text.
    m.Start();
    EXPECT_TRUE(m.Running());
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unable to watch the folder \"" + folder.string() + "\": No such file or directory");

    // Creating the folder afterwards does not lead to a watch on it.
    fs::create_directories(folder);
    WriteFile(folder / "later.txt", "x");
    EXPECT_TRUE(StaysQuiet());
    m.Stop();
    EXPECT_FALSE(m.Running());
}

TEST_F(DirMonTest, HandlerFailuresAreSwallowedAndTheMonitorGoesOn) {
    TDirMon& m = Monitor();
    m.OnDirChange = [this](TDirMon&) {
        ++changes;
        // The exception must neither escape nor stop the monitor: the second write below still
        // fires.
        throw Exception("handler failed");
    };
    m.Start();
    WriteFile(folder / "one.txt", "x");
    ASSERT_TRUE(Fires());
    changes = 0;
    WriteFile(folder / "two.txt", "x");
    EXPECT_TRUE(Fires());
}

TEST_F(DirMonTest, AHandlerMayStopItsMonitor) {
    TDirMon& m = Monitor();
    int stops = 0;
    m.OnStop = [&](TDirMon&) { ++stops; };
    m.OnDirChange = [this](TDirMon& sender) {
        ++changes;
        // Stopping from inside the handler runs OnStop once and leaves the monitor quiet for later
        // writes.
        sender.Stop();
    };
    m.Start();
    WriteFile(folder / "one.txt", "x");
    ASSERT_TRUE(Fires());
    EXPECT_FALSE(m.Running());
    EXPECT_EQ(stops, 1);
    changes = 0;
    WriteFile(folder / "two.txt", "x");
    EXPECT_TRUE(StaysQuiet());
}

TEST(DirMonMask, EventsCountOnlyUnderTheirFilter) {
    const TDirMonType fileNames{V::dmcFileName};
    // A file creation counts for file names, but a folder creation (IN_ISDIR) does not.
    EXPECT_TRUE(CountsAsChange(fileNames, IN_CREATE));
    EXPECT_FALSE(CountsAsChange(fileNames, IN_CREATE | IN_ISDIR));
    EXPECT_TRUE(CountsAsChange({V::dmcDirName}, IN_MOVED_TO | IN_ISDIR));
    EXPECT_FALSE(CountsAsChange(fileNames, IN_MODIFY));
    // A close after writing counts under last write but not under size.
    EXPECT_FALSE(CountsAsChange({V::dmcSize}, IN_CLOSE_WRITE));
    EXPECT_TRUE(CountsAsChange({V::dmcLastWrite}, IN_CLOSE_WRITE));
    // A queue overflow counts under a non-empty filter but not under the empty one.
    EXPECT_TRUE(CountsAsChange(fileNames, IN_Q_OVERFLOW));
    EXPECT_FALSE(CountsAsChange({}, IN_Q_OVERFLOW));

    // A monitor on file names that is not nested asks for neither modify nor attribute events.
    EXPECT_EQ(InotifyMaskFor(fileNames, false) & (IN_MODIFY | IN_ATTRIB), 0u);
    EXPECT_NE(InotifyMaskFor({V::dmcAttributes}, true) & IN_CREATE, 0u);  // nested monitors follow new folders
}

}  // namespace
}  // namespace parvex
