/*
 * Tests the package path from download to unpacked files. Covered are the entry-name check and the
 * progress text. UnpackPackage must unpack into a folder all or nothing, and the separate
 * PvxUnpack program is run through RunUnpackProgram. Digests and FTP settings are read from
 * ParvexKeys.ini in the fixture's etc folder. TPackageInstaller logs in to an FTP server,
 * downloads into a .part file, checks the SHA-256 digest and runs its UnpackProgram beside the
 * zip. Every refused or failed case checks that the target folder's tree is as it was, and
 * installer runs finish asynchronously through OnFinished while the test pumps events.
 */
#include "package/package.h"

#include "datamodel/background.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "package/unpack.h"
#include "support/ftpdprocess.h"
#include "support/packagefixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <future>

#include <sys/stat.h>

namespace parvex {
namespace {

namespace fs = std::filesystem;
using test::GoodPackage;
using test::MakeZip;
using test::PackageFolders;
using test::ReadFile;
using test::Sha256Hex;
using test::StallingFtpServer;
using test::WriteFile;
using test::ZipItem;

// Every path below Folder, relative, sorted.
std::vector<std::string> Tree(const fs::path& folder) {
    // A missing folder gives an empty list rather than an error, so a never-created install folder
    // compares equal to an empty one. Paths are relative and sorted, so nested entries follow
    // their folder, e.g. "bin" then "bin/PvxBrws".
    std::vector<std::string> paths;
    if (!fs::exists(folder)) return paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(fs::relative(entry.path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---------------------------------------------------------------------------
// Texts and names
// ---------------------------------------------------------------------------

TEST(PackageTexts, DataProgressLine) {
    // A total of 0 means the size is unknown, so only the count is shown; otherwise the text reads
    // "done of total". The last case needs 64-bit counts, because both values exceed the 32-bit
    // range.
    EXPECT_EQ(DataProgressText(0, 0), "0 bytes.");
    EXPECT_EQ(DataProgressText(1234567, 0), "1234567 bytes.");
    EXPECT_EQ(DataProgressText(512, 4096), "512 of 4096 bytes.");
    EXPECT_EQ(DataProgressText(5000000000LL, 6000000000LL), "5000000000 of 6000000000 bytes.");
}

TEST(PackageTexts, EntryNamesThatAreRefused) {
    // RefusedEntryName gives an empty string for an acceptable name and a reason otherwise.
    // Backslashes count as separators, so "a\..\x" is refused like "a/../x". ".." is refused only
    // as a whole step, which is why "..data/x..y" passes. Empty or "." steps, leading separators,
    // drive letters with or without a slash, and control characters including DEL are all refused.
    // A trailing slash, as in "bin/", is accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"readme.txt", true},
        {"bin/PvxBrws", true},
        {"bin/", true},
        {"doc\\index.html", true},
        {"..data/x..y", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\windows\\x", false},
        {"C:/x", false},
        {"c:x", false},
        {"../x", false},
        {"a/../../x", false},
        {"a\\..\\x", false},
        {"a/..", false},
        {"./x", false},
        {"a//b", false},
        {std::string("a\nb"), false},
        {std::string("a\x7f"), false},
        {std::string("a\x01"), false},
    };
    for (const auto& [name, allowed] : cases)
        EXPECT_EQ(RefusedEntryName(name).empty(), allowed) << "\"" << name << "\": " << RefusedEntryName(name);
}

// ---------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------

using Unpacking = PackageFolders;

// The zip itself sits inside the target folder and must survive. readme.txt is made
// owner-read-only first, yet it still receives the packaged text. other.txt, which the archive
// lacks, is kept. Only bin/PvxBrws ends up with the owner's execute bit.
TEST_F(Unpacking, EveryEntryArrivesAndReadOnlyFilesAreReplaced) {
    const fs::path zip = root / "install" / "pkg.zip";
    MakeZip(zip, GoodPackage());
    WriteFile(root / "install" / "readme.txt", "old text");
    fs::permissions(root / "install" / "readme.txt", fs::perms::owner_read);
    WriteFile(root / "install" / "other.txt", "kept");

    UnpackPackage(zip.string(), (root / "install").string());
    EXPECT_EQ(Tree(root / "install"),
              (std::vector<std::string>{"bin", "bin/PvxBrws", "doc", "doc/index.html", "other.txt", "pkg.zip",
                                        "readme.txt"}));
    EXPECT_EQ(ReadFile(root / "install" / "readme.txt"), "Parvex companion package\n");
    EXPECT_EQ(ReadFile(root / "install" / "other.txt"), "kept");
    EXPECT_EQ(ReadFile(root / "install" / "doc" / "index.html"), "<html></html>");
    EXPECT_NE(fs::status(root / "install" / "bin" / "PvxBrws").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(root / "install" / "readme.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Unpacking, ANameHeldTwiceIsRefused) {
    const fs::path zip = root / "pkg.zip";
    // libzip writes no archive with one name twice: the second name is
    // changed in the archive's bytes.
    MakeZip(zip, {{"same.txt", "first", ZipItem::File, true}, {"other.txt", "x"},
                  {"samX.txt", "second", ZipItem::File, true}});
    // Every copy of "samX.txt" becomes "same.txt" by changing its fourth character. Searching from
    // the start again ends the loop, because a patched name no longer matches. The archive then
    // holds "same.txt" twice.
    std::string bytes = ReadFile(zip);
    for (size_t at = bytes.find("samX.txt"); at != std::string::npos; at = bytes.find("samX.txt")) bytes[at + 3] = 'e';
    WriteFile(zip, bytes);

    EXPECT_THROW(UnpackPackage(zip.string(), (root / "install").string()), Exception);
    // The refusal comes before anything is written, so not even the first same.txt or other.txt
    // arrives.
    EXPECT_TRUE(Tree(root / "install").empty());
}

// Each case starts from a fresh install folder, sometimes prepared with something in the way. It
// must be refused with a message containing its reason, leave the folder's tree unchanged and
// write nothing outside it.
TEST_F(Unpacking, RefusedArchivesChangeNothing) {
    const fs::path install = root / "install";
    const fs::path outsideTarget = root / "outside";
    fs::create_directories(outsideTarget);
    const std::string absolute = (root / "absolute.txt").string();
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        std::function<void()> prepare;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"parent step", {{"good.txt", "x"}, {"../escape.txt", "evil"}}, {}, "\"..\" step"},
        {"deep parent step", {{"good.txt", "x"}, {"a/../../../escape.txt", "evil"}}, {}, "\"..\" step"},
        {"absolute name", {{"good.txt", "x"}, {absolute, "evil"}}, {}, "absolute name"},
        {"symbolic link", {{"good.txt", "x"}, {"link", outsideTarget.string(), ZipItem::Link}}, {}, "symbolic link"},
        {"special file", {{"good.txt", "x"}, {"pipe", "", ZipItem::Fifo}}, {}, "special file"},
        // libzip writes no such name: the bytes of the archive are changed below.
        {"control character", {{"good.txt", "x"}, {"bad_name", "x"}}, {}, "control character"},
        {"a link in the way",
         {{"good.txt", "x"}, {"sub/inner.txt", "evil"}},
         [&] { fs::create_directory_symlink(outsideTarget, install / "sub"); },
         "in the way"},
        {"a file in the way of a folder",
         {{"good.txt", "x"}, {"blocked/inner.txt", "x"}},
         [&] { WriteFile(install / "blocked", "a file"); },
         "in the way"},
        {"a folder in the way of a file",
         {{"good.txt", "x"}, {"folder", "x"}},
         [&] { fs::create_directories(install / "folder"); },
         "in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::create_directories(install);
        if (c.prepare) c.prepare();
        const fs::path zip = root / "pkg.zip";
        MakeZip(zip, c.items);
        std::string bytes = ReadFile(zip);
        // Only the "control character" case contains "bad_name". Its fourth character becomes the
        // byte 0x01 in every copy of the name. For the other cases the search finds nothing and
        // the bytes are written back unchanged.
        for (size_t at = bytes.find("bad_name"); at != std::string::npos; at = bytes.find("bad_name")) bytes[at + 3] = '\x01';
        WriteFile(zip, bytes);
        // The tree is taken after prepare, so a link, file or folder put in the way is part of
        // what must be left alone.
        const std::vector<std::string> before = Tree(install);
        try {
            UnpackPackage(zip.string(), install.string());
            ADD_FAILURE() << "unpacked";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(Tree(install), before);
        // The symbolic-link cases point at outsideTarget, so its staying empty shows nothing was
        // written through a link.
        EXPECT_TRUE(Tree(outsideTarget).empty());
        EXPECT_FALSE(fs::exists(root / "escape.txt"));
        EXPECT_FALSE(fs::exists(absolute));
        fs::remove(install / "sub");
    }
}

TEST_F(Unpacking, ADamagedArchiveChangesNothing) {
    const fs::path zip = root / "pkg.zip";
    MakeZip(zip, GoodPackage());
    std::string bytes = ReadFile(zip);
    // Cutting the archive in half leaves a zip that cannot be read.
    WriteFile(zip, bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(UnpackPackage(zip.string(), (root / "install").string()), Exception);

    // A wrong checksum inside an otherwise sound archive.
    MakeZip(zip, {{"first.txt", std::string(1000, 'a'), ZipItem::File, true},
                  {"second.txt", std::string(1000, 'b'), ZipItem::File, true}});
    bytes = ReadFile(zip);
    // The search finds the 1000 'b's only if second.txt is stored uncompressed, which the ASSERT
    // checks. Changing its 500th byte keeps the archive readable but breaks that entry's checksum.
    const size_t stored = bytes.find(std::string(1000, 'b'));
    ASSERT_NE(stored, std::string::npos);
    bytes[stored + 500] = 'z';
    WriteFile(zip, bytes);
    try {
        UnpackPackage(zip.string(), (root / "install").string());
        ADD_FAILURE() << "unpacked";
    } catch (const Exception& e) {
        // The error must name the damaged entry.
        EXPECT_NE(std::string(e.what()).find("second.txt"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Tree(root / "install").empty());  // first.txt was sound, but nothing arrives
}

TEST_F(Unpacking, ACancelLeavesTheFolderAsItWas) {
    const fs::path zip = root / "pkg.zip";
    MakeZip(zip, GoodPackage());
    // The flag is already set when unpacking starts, so the call must throw before writing
    // anything.
    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(UnpackPackage(zip.string(), (root / "install").string(), &cancelled), Exception);
    EXPECT_TRUE(Tree(root / "install").empty());
}

// ---------------------------------------------------------------------------
// The unpacking program
// ---------------------------------------------------------------------------

using UnpackingProgram = PackageFolders;

TEST_F(UnpackingProgram, UnpacksThePackageIntoTheFolder) {
    const fs::path zip = root / "install" / "pkg.zip";
    MakeZip(zip, GoodPackage());
    const std::atomic<bool> cancelled{false};
    // PARVEX_PVXUNPACK names the program run here. The resulting tree must match what the
    // in-process unpacking gives.
    RunUnpackProgram(PARVEX_PVXUNPACK, zip.string(), (root / "install").string(), cancelled);
    EXPECT_EQ(Tree(root / "install"), (std::vector<std::string>{"bin", "bin/PvxBrws", "doc", "doc/index.html",
                                                                "pkg.zip", "readme.txt"}));
    EXPECT_EQ(ReadFile(root / "install" / "readme.txt"), "Parvex companion package\n");
    EXPECT_NE(fs::status(root / "install" / "bin" / "PvxBrws").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UnpackingProgram, ARefusedPackageChangesNothingAndTheProgramGivesItsReason) {
    const fs::path zip = root / "pkg.zip";
    const fs::path install = root / "install";
    fs::create_directories(install);
    WriteFile(install / "kept.txt", "kept");
    const std::vector<std::vector<ZipItem>> packages = {
        {{"good.txt", "x"}, {"../escape.txt", "evil"}},
        {{"good.txt", "x"}, {"link", (root / "etc").string(), ZipItem::Link}},
    };
    for (const std::vector<ZipItem>& items : packages) {
        SCOPED_TRACE(items.back().name);
        MakeZip(zip, items);
        std::string reason;  // the one the unpacking gives in this process
        try {
            UnpackPackage(zip.string(), (root / "elsewhere").string());
        } catch (const Exception& e) {
            reason = e.what();
        }
        ASSERT_FALSE(reason.empty());
        const std::atomic<bool> cancelled{false};
        try {
            // The program is expected to fail with exactly the reason recorded above. kept.txt
            // must stay the only file, and the zip must remain in place.
            RunUnpackProgram(PARVEX_PVXUNPACK, zip.string(), install.string(), cancelled);
            ADD_FAILURE() << "unpacked";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
        EXPECT_EQ(Tree(install), std::vector<std::string>{"kept.txt"});
        EXPECT_FALSE(fs::exists(root / "escape.txt"));
        EXPECT_TRUE(fs::exists(zip));
    }
}

TEST_F(UnpackingProgram, AProgramThatFailsOrCannotStartIsReported) {
    const fs::path zip = root / "pkg.zip";
    MakeZip(zip, GoodPackage());
    const std::atomic<bool> cancelled{false};
    const std::string missing = (root / "nowhere" / "PvxUnpack").string();
    // A program that cannot start is reported with the system's reason. One that runs but exits
    // non-zero is reported with its exit code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "Unable to start \"" + missing + "\": No such file or directory"},
        {"/bin/false", "\"/bin/false\" ended with exit code 1."},
    };
    for (const auto& [program, error] : cases) {
        try {
            RunUnpackProgram(program, zip.string(), (root / "install").string(), cancelled);
            ADD_FAILURE() << program;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
    EXPECT_TRUE(Tree(root / "install").empty());
}

TEST_F(UnpackingProgram, ACancelEndsTheProgram) {
    const fs::path zip = root / "pkg.zip";
    MakeZip(zip, GoodPackage());
    // A cancel that comes first starts nothing.
    const std::atomic<bool> early{true};
    EXPECT_THROW(RunUnpackProgram(PARVEX_PVXUNPACK, zip.string(), (root / "install").string(), early), Exception);
    EXPECT_TRUE(Tree(root / "install").empty());

    // A program that would run on: the cancel ends it.
    const fs::path program = root / "slow-unpack";
    const fs::path started = root / "started";
    // The script writes a marker file so the test knows it is running, then execs sleep. The
    // process being waited on is then the long sleep itself, and only ending it lets the call
    // return.
    WriteFile(program, "#!/bin/sh\necho started > '" + started.string() + "'\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
    std::atomic<bool> cancelled{false};
    // RunUnpackProgram blocks until its program ends, so it runs on another thread while this one
    // sets the flag. run.get() rethrows whatever it threw.
    auto run = std::async(std::launch::async, [&] {
        RunUnpackProgram(program.string(), zip.string(), (root / "install").string(), cancelled);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 20000));
    cancelled = true;
    try {
        run.get();
        ADD_FAILURE() << "not cancelled";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), kUnpackCancelled);
    }
}

TEST_F(UnpackingProgram, WrongArgumentsAreRefused) {
    QProcess program;
    // The program is started with one argument only; its usage line gives the order FOLDER
    // ZIPFILE. It must end normally with exit code 2 and print just the usage line on standard
    // error.
    program.start(PARVEX_PVXUNPACK, {(root / "install").string().c_str()});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_EQ(program.readAllStandardError().toStdString(), "usage: PvxUnpack FOLDER ZIPFILE\n");
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

using PackageSettingsTest = PackageFolders;

// ExpectedPackageDigest reads SHA256.<name> from the Packages section and returns it trimmed and
// lower-cased, e.g. "  AAA…A " becomes 64 'a's. It returns an empty string, with a reason in
// problem, in four cases: the key is missing, the value is no digest (as "abc123"), the file is
// group-writable, or its etc folder is writable by others. Removing that last right makes the
// digest readable again.
TEST_F(PackageSettingsTest, DigestsComeOnlyFromAFileOnlyTheAdministratorCanChange) {
    const std::string keys = (root / "etc" / "ParvexKeys.ini").string();
    std::string problem;
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), "");
    EXPECT_NE(problem.find("No SHA-256 digest is configured for pkg.zip"), std::string::npos) << problem;

    const std::string digest(64, 'a');
    IniFile(keys).WriteString("Packages", "SHA256.pkg.zip", "  " + UpperCase(digest) + " ");
    problem.clear();
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), digest);
    EXPECT_EQ(problem, "");
    // Digests are kept per file name, and none is configured for other.zip.
    EXPECT_EQ(ExpectedPackageDigest("other.zip", problem), "");

    IniFile(keys).WriteString("Packages", "SHA256.pkg.zip", "abc123");
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), "");
    EXPECT_NE(problem.find("is not a SHA-256 digest"), std::string::npos) << problem;

    IniFile(keys).WriteString("Packages", "SHA256.pkg.zip", digest);
    fs::permissions(keys, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), "");
    EXPECT_NE(problem.find("other accounts"), std::string::npos) << problem;
    fs::permissions(keys, fs::perms::group_write, fs::perm_options::remove);

    fs::permissions(root / "etc", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), "");
    fs::permissions(root / "etc", fs::perms::others_write, fs::perm_options::remove);
    EXPECT_EQ(ExpectedPackageDigest("pkg.zip", problem), digest);
}

TEST_F(PackageSettingsTest, DefaultsAndStoredValues) {
    // With nothing stored, the host and page are empty, the login is anonymous and active mode is
    // used.
    PackageSettings settings = ReadPackageSettings();
    EXPECT_EQ(settings.FtpHost, "");
    EXPECT_EQ(settings.PageURL, "");
    EXPECT_EQ(settings.UserName, "anonymous");
    EXPECT_EQ(settings.Password, "caller@");
    EXPECT_FALSE(settings.Passive);

    IniFile keys((root / "etc" / "ParvexKeys.ini").string());
    keys.WriteString("Packages", "FtpHost", "ftp.example.org");
    keys.WriteString("Packages", "PageURL", "https://example.org/parvex");
    keys.WriteString("Packages", "UserName", "ftp");
    keys.WriteString("Packages", "Password", "secret");
    keys.WriteBool("Packages", "Passive", true);
    settings = ReadPackageSettings();
    EXPECT_EQ(settings.FtpHost, "ftp.example.org");
    EXPECT_EQ(settings.PageURL, "https://example.org/parvex");
    EXPECT_EQ(settings.UserName, "ftp");
    EXPECT_EQ(settings.Password, "secret");
    EXPECT_TRUE(settings.Passive);
}

// ---------------------------------------------------------------------------
// Download and install against an FTP server
// ---------------------------------------------------------------------------

// One installer run, with everything it reported.
struct InstallRun {
    std::vector<std::string> statuses;
    // One entry per OnTransfer call: true when the transfer starts, false when it ends.
    std::vector<bool> transfers;
    bool finished = false;
    PackageOutcome outcome;
    // The installer's Size() as seen at the latest status report; it stays 0 while the size is
    // unknown.
    int64_t size = 0;

    bool Saw(const std::string& status) const {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
};

class Installing : public PackageFolders {
protected:
    void SetUp() override {
        PackageFolders::SetUp();
        // The package is downloaded into install/Help, and its contents land in that same Help
        // folder.
        localZip = root / "install" / "Help" / "pkg.zip";
    }

    // An empty digest writes no key. The caller removes the keys file beforehand when an older
    // digest must not linger.
    void Configure(const std::string& host, const std::string& digest, bool passive = false,
                   const std::string& password = "x") {
        IniFile keys((root / "etc" / "ParvexKeys.ini").string());
        keys.WriteString("Packages", "FtpHost", host);
        keys.WriteString("Packages", "Password", password);
        keys.WriteBool("Packages", "Passive", passive);
        if (!digest.empty()) keys.WriteString("Packages", "SHA256.pkg.zip", digest);
    }

    // Publishes the package on the test's FTP folder; returns its bytes.
    std::string Publish(const std::vector<ZipItem>& items) {
        const fs::path published = root / "ftp" / "pub" / "parvex" / "pkg.zip";
        MakeZip(published, items);
        return ReadFile(published);
    }

    // The callbacks capture run by reference, and OnStatus also records the size the installer
    // knows at that moment.
    void Install(TPackageInstaller& installer, InstallRun& run, const std::string& host) {
        installer.OnStatus = [&run, &installer](const std::string& text) {
            run.statuses.push_back(text);
            run.size = installer.Size();
        };
        installer.OnTransfer = [&run](bool on) { run.transfers.push_back(on); };
        installer.OnFinished = [&run](const PackageOutcome& outcome) {
            run.outcome = outcome;
            run.finished = true;
        };
        installer.UnpackProgram = PARVEX_PVXUNPACK;
        // The request holds the server with its port, the remote folder, the remote file name and
        // the local zip path.
        installer.Start({host, "/pub/parvex", "pkg.zip", localZip.string()});
        // Start returns while the work goes on, and the outcome arrives later through OnFinished.
        EXPECT_TRUE(installer.Busy());
    }

    // Events are processed while waiting, which is how the installer's callbacks get delivered. 30
    // s allows for both the FTP exchange and the unpacking program.
    bool Finishes(InstallRun& run) { return QTest::qWaitFor([&run] { return run.finished; }, 30000); }

    // Nothing of the package arrived, and nothing was left beside it.
    void ExpectNothingInstalled() {
        const std::vector<std::string> files = Tree(root / "install");
        // An empty Help folder may remain; anything else counts as installed.
        EXPECT_TRUE(files.empty() || files == std::vector<std::string>{"Help"}) << ::testing::PrintToString(files);
    }

    fs::path localZip;
};

TEST_F(Installing, AMatchingPackageIsInstalledBesideItsZip) {
    // The test runs once in active and once in passive FTP mode, each with a fresh install folder
    // and server.
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        fs::remove_all(root / "install");
        test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
        ASSERT_TRUE(ftpd.Running());
        const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
        const std::string bytes = Publish(GoodPackage());
        Configure(host, Sha256Hex(bytes), passive);

        TPackageInstaller installer;
        InstallRun run;
        Install(installer, run, host);
        ASSERT_TRUE(Finishes(run));
        EXPECT_TRUE(run.outcome.Installed) << run.outcome.Error;
        EXPECT_TRUE(run.outcome.LoggedIn);
        EXPECT_EQ(run.outcome.Error, "");
        EXPECT_FALSE(installer.Busy());

        EXPECT_EQ(Tree(root / "install"),
                  (std::vector<std::string>{"Help", "Help/bin", "Help/bin/PvxBrws", "Help/doc", "Help/doc/index.html",
                                            "Help/pkg.zip", "Help/readme.txt"}));
        EXPECT_EQ(ReadFile(localZip), bytes);
        EXPECT_EQ(ReadFile(root / "install" / "Help" / "readme.txt"), "Parvex companion package\n");

        const std::string size = std::to_string(bytes.size());
        const std::vector<std::string> expected = {"Contacting Server...", "Connecting...", "Connected...",
                                                   "Starting transfer...", size + " of " + size + " bytes.",
                                                   "Terminating Transfer...", "Disconnected..."};
        // Progress lines other than the final "N of N bytes." are dropped, and unique then folds
        // repeats. For example, "Starting transfer...", "512 of 900 bytes.", "900 of 900 bytes.",
        // "900 of 900 bytes." becomes "Starting transfer...", "900 of 900 bytes.".
        std::vector<std::string> seen;  // without the progress lines before the last
        for (const std::string& s : run.statuses)
            if (s.find(" bytes.") == std::string::npos || s == expected[4]) seen.push_back(s);
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(run.transfers, (std::vector<bool>{true, false}));
        // By the end the installer knew the size, which equals the published zip's length.
        EXPECT_EQ(run.size, static_cast<int64_t>(bytes.size()));
    }
}

TEST_F(Installing, RefusedPackagesInstallNothing) {
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    const std::string absolute = (root / "absolute.txt").string();
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        std::string digest;  // "match": the package's own, "": none configured
        std::string password;
        bool loggedIn;
        bool zipStays;
        std::string error;
    };
    // A wrong digest is found after login and deletes the zip. A missing digest stops the run
    // before any contact. A refused password fails the login. The unsafe-entry cases download and
    // verify the zip, which then stays, but the unpacking refuses them.
    const std::vector<Case> cases = {
        {"wrong digest", GoodPackage(), Sha256Hex("something else"), "x", true, false,
         "The package pkg.zip does not match its expected SHA-256 digest; it was deleted and nothing was installed."},
        {"no digest", GoodPackage(), "", "x", false, false, "No SHA-256 digest is configured for pkg.zip"},
        {"login refused", GoodPackage(), "match", "wrong", false, false, "Access denied"},
        {"parent step", {{"readme.txt", "x"}, {"../escape.txt", "evil"}, {"../../escape.txt", "evil"}}, "match", "x",
         true, true, "\"..\" step"},
        {"absolute entry", {{"readme.txt", "x"}, {absolute, "evil"}}, "match", "x", true, true, "absolute name"},
        {"symbolic link", {{"readme.txt", "x"}, {"link", "/etc", ZipItem::Link}, {"link/evil.txt", "evil"}}, "match",
         "x", true, true, "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "install");
        // Removed so that a digest from a previous case cannot stay configured.
        fs::remove(root / "etc" / "ParvexKeys.ini");
        const std::string bytes = Publish(c.items);
        Configure(host, c.digest == "match" ? Sha256Hex(bytes) : c.digest, false, c.password);

        TPackageInstaller installer;
        InstallRun run;
        Install(installer, run, host);
        ASSERT_TRUE(Finishes(run));
        EXPECT_FALSE(run.outcome.Installed);
        EXPECT_FALSE(run.outcome.Cancelled);
        EXPECT_EQ(run.outcome.LoggedIn, c.loggedIn);
        EXPECT_NE(run.outcome.Error.find(c.error), std::string::npos) << run.outcome.Error;
        if (c.digest.empty()) {
            EXPECT_FALSE(run.Saw("Connecting..."));  // refused before any contact
        }

        // The .part download file never survives, whether or not the zip was kept.
        EXPECT_EQ(fs::exists(localZip), c.zipStays);
        EXPECT_FALSE(fs::exists(localZip.string() + ".part"));
        // The kept zip is removed so that only unpacked files remain for the check below.
        fs::remove(localZip);
        ExpectNothingInstalled();
        EXPECT_FALSE(fs::exists(root / "install" / "escape.txt"));
        EXPECT_FALSE(fs::exists(root / "escape.txt"));
        EXPECT_FALSE(fs::exists(absolute));
    }
}

TEST_F(Installing, ACancelBeforeTheTransferInstallsNothing) {
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    Configure(host, Sha256Hex(Publish(GoodPackage())));

    TPackageInstaller installer;
    InstallRun run;
    Install(installer, run, host);
    // Cancelled straight after Start, before the transfer can begin.
    installer.Cancel();
    ASSERT_TRUE(Finishes(run));
    EXPECT_FALSE(run.outcome.Installed);
    EXPECT_TRUE(run.outcome.Cancelled);
    EXPECT_EQ(run.outcome.Error, "The download was cancelled.");
    // Not even the zip remains.
    EXPECT_FALSE(fs::exists(localZip));
    ExpectNothingInstalled();
}

TEST_F(Installing, ACancelDuringTheTransferInstallsNothing) {
    StallingFtpServer server(QByteArray(1000, 'p'));
    ASSERT_NE(server.Port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // The digest is never checked, since the download is cancelled first.
    Configure(host, Sha256Hex("whatever"));

    TPackageInstaller installer;
    InstallRun run;
    Install(installer, run, host);
    // Without a size, the progress line is the count alone.
    ASSERT_TRUE(QTest::qWaitFor([&run] { return run.Saw("1000 bytes."); }, 20000));
    // No size was reported, so Size() stays 0, and the bytes received so far sit in the .part
    // file.
    EXPECT_EQ(installer.Size(), 0);
    EXPECT_TRUE(fs::exists(localZip.string() + ".part"));
    installer.Cancel();
    ASSERT_TRUE(Finishes(run));
    EXPECT_TRUE(run.outcome.Cancelled);
    EXPECT_TRUE(run.outcome.LoggedIn);
    EXPECT_EQ(run.outcome.Error, "The download was cancelled.");
    // Even when cancelled, the transfer is reported as ended and "Terminating Transfer..." is
    // shown.
    EXPECT_EQ(run.transfers, (std::vector<bool>{true, false}));
    EXPECT_TRUE(run.Saw("Terminating Transfer..."));
    EXPECT_FALSE(fs::exists(localZip));
    EXPECT_FALSE(fs::exists(localZip.string() + ".part"));
    ExpectNothingInstalled();
}

// The installer is destroyed while its transfer hangs. run outlives it, so any later callback
// would still be recorded and caught by the checks below.
TEST_F(Installing, AnInstallerGoneMeanwhileGetsNoCallbacks) {
    StallingFtpServer server(QByteArray(10, 'p'));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    Configure(host, Sha256Hex("whatever"));
    InstallRun run;
    {
        TPackageInstaller installer;
        Install(installer, run, host);
        ASSERT_TRUE(QTest::qWaitFor([&run] { return run.Saw("Starting transfer..."); }, 20000));
    }
    const size_t seen = run.statuses.size();
    // WaitForBackgroundJobs(0) is polled until it returns true. Events are then processed for
    // another 50 ms, giving late callbacks time to arrive.
    EXPECT_TRUE(QTest::qWaitFor([] { return WaitForBackgroundJobs(0); }, 20000));
    QTest::qWait(50);
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.statuses.size(), seen);
    // The partial download is removed even though there was no cancel and no final callback.
    EXPECT_FALSE(fs::exists(localZip.string() + ".part"));
}

TEST_F(Installing, ASecondStartWhileRunningIsRefused) {
    StallingFtpServer server(QByteArray(10, 'p'));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    Configure(host, Sha256Hex("whatever"));
    TPackageInstaller installer;
    InstallRun run;
    Install(installer, run, host);
    // A second Start throws while the first run is busy. The first run is then cancelled so it
    // finishes before the test ends.
    EXPECT_THROW(installer.Start({host, "/pub/parvex", "pkg.zip", localZip.string()}), Exception);
    installer.Cancel();
    EXPECT_TRUE(Finishes(run));
}

TEST_F(Installing, BadRequestsAreRefusedBeforeAnyContact) {
    // A digest is configured so that only the request itself can cause each refusal.
    Configure("127.0.0.1:1", Sha256Hex("whatever"));
    // The requests have an empty host, a host with a path or user part, a port above 65535, a
    // remote name with a parent step, and an empty local path.
    const std::vector<PackageRequest> requests = {
        {"", "/pub", "pkg.zip", localZip.string()},
        {"host/evil", "/pub", "pkg.zip", localZip.string()},
        {"user@host", "/pub", "pkg.zip", localZip.string()},
        {"127.0.0.1:99999", "/pub", "pkg.zip", localZip.string()},
        {"127.0.0.1", "/pub", "../pkg.zip", localZip.string()},
        {"127.0.0.1", "/pub", "pkg.zip", ""},
    };
    for (const PackageRequest& request : requests) {
        SCOPED_TRACE(request.FtpHost + " " + request.RemoteFile + " " + request.LocalZip);
        TPackageInstaller installer;
        InstallRun run;
        installer.OnStatus = [&run](const std::string& text) { run.statuses.push_back(text); };
        installer.OnFinished = [&run](const PackageOutcome& outcome) {
            run.outcome = outcome;
            run.finished = true;
        };
        // These refusals come through OnFinished, not as exceptions from Start, and come before
        // any connection is attempted.
        installer.Start(request);
        ASSERT_TRUE(Finishes(run));
        EXPECT_FALSE(run.outcome.LoggedIn);
        EXPECT_FALSE(run.outcome.Error.empty());
        EXPECT_FALSE(run.Saw("Connecting..."));
    }
}

}  // namespace
}  // namespace parvex
