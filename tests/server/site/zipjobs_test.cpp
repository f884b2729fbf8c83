/*
 * Tests the zip and unzip job. A TZipControlThread is given a mode, a TreeAccess root, the
 * archive, a source or destination folder and a file list, then Execute runs it on the calling
 * thread. Execute sends each progress line to a callback and returns a ZipJobResult with the
 * reply, the Failed flag, the count and the bytes. Python's zipfile module reads the archives made
 * here and builds hostile ones, so the job is checked against another implementation. Later tests
 * cover limits, quota reservations, replacement rules and entry-name checks, and Start, which runs
 * the job on a worker and delivers its lines and result on the receiver's thread.
 */
#include "server/site/zipjobs.h"

#include "datamodel/background.h"
#include "ftpengine/quotausage.h"
#include "server/site/filecore.h"
#include "server/site/quotagrant.h"
#include "support/scratchfolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs python3 with a script and arguments; the standard output, or "" with
// a test failure when it does not end well.
std::string Python(const QStringList& arguments) {
    QProcess process;
    process.start("python3", arguments);
    // A process that never starts also ends here, because waitForFinished then returns false; the
    // 60-second limit bounds each script.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "python3 " << arguments.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return "";
    }
    return process.readAllStandardOutput().toStdString();
}

// The entry names of an archive as Python's zipfile module reads them.
std::set<std::string> NamesByPython(const std::string& archive) {
    // The assert makes python3 exit with an error when testzip finds a bad entry, so Python()
    // turns a corrupt archive into a test failure.
    const std::string names = Python({"-c",
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "assert z.testzip() is None\n"
                                      "print('\\n'.join(z.namelist()))\n",
                                      QString::fromStdString(archive)});
    std::set<std::string> result;
    std::size_t start = 0;
    // Splits on '\n' and drops empty pieces, such as the one after print's trailing newline; no
    // output gives an empty set.
    while (start < names.size()) {
        std::size_t stop = names.find('\n', start);
        if (stop == std::string::npos) stop = names.size();
        if (stop > start) result.insert(names.substr(start, stop - start));
        start = stop + 1;
    }
    return result;
}

std::string RandomBytes(std::size_t size) {
    // Each call seeds the same way, so two calls with one size give equal content; each byte is
    // the low byte of one mt19937 output.
    std::mt19937 random(12345);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// What one run reported: its result, and every progress line in the order the job sent it.
struct JobRun {
    ZipJobResult result;
    std::vector<std::string> lines;
};

// Execute returns before run is returned, so the lambda's reference to run stays valid; a null
// cancelled means the run cannot be cancelled.
JobRun RunJob(const TZipControlThread& job, const std::atomic<bool>* cancelled = nullptr) {
    JobRun run;
    run.result = job.Execute([&](const std::string& line) { run.lines.push_back(line); }, cancelled);
    return run;
}

class ZipJobTest : public ::testing::Test {
protected:
    // Tree access covers the whole scratch folder, so archives and sources outside src are
    // reachable. The recurse flag sets StorePaths, RelativePaths and Recurse together, so a job
    // without recursion stores bare names.
    TZipControlThread ZipJob(const std::string& archive, std::vector<std::string> list, bool recurse) {
        TZipControlThread job;
        job.Mode = ZipMode::Zip;
        job.Tree = TreeAccess({dir.Path()});
        job.ZipFile = dir.Path(archive);
        job.RootDir = dir.Path("src");
        job.FileList = std::move(list);
        job.StorePaths = job.RelativePaths = job.Recurse = recurse;
        return job;
    }
    // The default mask "*.*" also matches names without a dot, as README in the round trip shows.
    TZipControlThread UnzipJob(const std::string& archive, const std::string& destination,
                               std::vector<std::string> masks = {"*.*"}) {
        TZipControlThread job;
        job.Mode = ZipMode::Unzip;
        job.Tree = TreeAccess({dir.Path()});
        job.ZipFile = dir.Path(archive);
        job.DestDir = dir.Path(destination);
        job.FileList = std::move(masks);
        return job;
    }

    // A fresh folder for each test; Path() gives absolute paths under it.
    test::ScratchFolder dir;
};

TEST_F(ZipJobTest, ZipThenUnzipRoundTrip) {
    dir.Write("src/README", "read me");
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/sub/b.txt", "beta");
    // A large, barely compressible entry two folders deep checks both stored paths and real
    // content.
    dir.Write("src/sub/deeper/c.bin", RandomBytes(300000));
    // Compresses far beyond the ratio limit, but is too small to be judged by it.
    dir.Write("src/zeros.bin", std::string(200000, '\0'));
    dir.Write("outside/secret.txt", "secret");
    // Neither link, nor the fifo made next, appears among the zipped lines, so they are not
    // packed.
    dir.Link("src/link.txt", dir.Path("outside/secret.txt"));
    dir.Link("src/linkdir", dir.Path("outside"));
    ::mkfifo(dir.Path("src/pipe.txt").c_str(), 0644);

    // The archive lies inside the tree it packs: it never packs itself.
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 1 runs with pack.zip already present, yet gives the same lines, count and entry set
        // as pass 0.
        SCOPED_TRACE(pass);
        const JobRun zip = RunJob(ZipJob("src/pack.zip", {dir.Path("src/*.*")}, true));
        EXPECT_FALSE(zip.result.Failed);
        // Lines follow the relative paths in byte order here, so upper-case "README" comes before
        // "a.txt".
        EXPECT_THAT(zip.lines, ElementsAre("226-Zipped README", "226-Zipped a.txt", "226-Zipped b.txt",
                                           "226-Zipped c.bin", "226-Zipped zeros.bin"));
        EXPECT_EQ(zip.result.Reply, "226 ZIP succeeded, 5 files zipped.");
        EXPECT_EQ(zip.result.Count, 5);
        if (pass == 0) {
            // Only pass 0 checks Bytes; c.bin alone is 300000 bytes.
            EXPECT_GT(zip.result.Bytes, 300000);
        }
        EXPECT_EQ(NamesByPython(dir.Path("src/pack.zip")),
                  (std::set<std::string>{"README", "a.txt", "sub/b.txt", "sub/deeper/c.bin", "zeros.bin"}));
    }
    // The system unzip tool, where installed, is a second independent reader of the archive.
    if (QFile::exists("/usr/bin/unzip")) {
        QProcess unzip;
        unzip.start("/usr/bin/unzip", {"-l", QString::fromStdString(dir.Path("src/pack.zip"))});
        ASSERT_TRUE(unzip.waitForFinished(30000));
        EXPECT_EQ(unzip.exitCode(), 0);
        EXPECT_THAT(unzip.readAllStandardOutput().toStdString(), HasSubstr("sub/deeper/c.bin"));
    }

    const JobRun unzip = RunJob(UnzipJob("src/pack.zip", "dest"));
    EXPECT_FALSE(unzip.result.Failed);
    EXPECT_THAT(unzip.lines, ElementsAre("226-Unzipped README", "226-Unzipped a.txt", "226-Unzipped b.txt",
                                         "226-Unzipped c.bin", "226-Unzipped zeros.bin"));
    EXPECT_EQ(unzip.result.Reply, "226 UNZIP succeeded, 5 files un-zipped.");
    // Bytes counts the uncompressed bytes written: 7 ("read me") + 5 + 4 + 300000 + 200000 =
    // 500016.
    EXPECT_EQ(unzip.result.Bytes, 7 + 5 + 4 + 300000 + 200000);
    // Tree() lists folders with a trailing '/'. Links, the fifo and pack.zip are absent because
    // they were never packed.
    EXPECT_THAT(dir.Tree("dest"), ElementsAre("README", "a.txt", "sub/", "sub/b.txt", "sub/deeper/",
                                              "sub/deeper/c.bin", "zeros.bin"));
    EXPECT_EQ(dir.Read("dest/sub/deeper/c.bin"), dir.Read("src/sub/deeper/c.bin"));
    EXPECT_EQ(dir.Read("dest/zeros.bin"), dir.Read("src/zeros.bin"));

    // Existing files are replaced; masks choose entries by name or by path.
    dir.Write("dest/a.txt", "changed");
    // "*.txt" matches by base name, so sub/b.txt is taken too, and the edited dest/a.txt is
    // overwritten with "alpha" again.
    const JobRun byName = RunJob(UnzipJob("src/pack.zip", "dest", {"*.txt"}));
    EXPECT_THAT(byName.lines, ElementsAre("226-Unzipped a.txt", "226-Unzipped b.txt"));
    EXPECT_EQ(dir.Read("dest/a.txt"), "alpha");
    const JobRun byPath = RunJob(UnzipJob("src/pack.zip", "dest2", {"sub/*"}));
    EXPECT_THAT(byPath.lines, ElementsAre("226-Unzipped b.txt", "226-Unzipped c.bin"));
    EXPECT_EQ(byPath.result.Reply, "226 UNZIP succeeded, 2 files un-zipped.");
    // A mask that matches nothing gives a warning, not a failure, and the destination folder is
    // not created.
    const JobRun none = RunJob(UnzipJob("src/pack.zip", "dest3", {"*.doc"}));
    EXPECT_THAT(none.lines, IsEmpty());
    EXPECT_EQ(none.result.Reply, "226 WARNING> NO files unzipped.");
    EXPECT_FALSE(none.result.Failed);
    EXPECT_FALSE(dir.Exists("dest3"));
}

TEST_F(ZipJobTest, WithoutPathsOnlyNamesAreStored) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.txt", "b");
    const JobRun zip = RunJob(ZipJob("flat.zip", {dir.Path("src/*.txt")}, false));
    EXPECT_EQ(zip.result.Reply, "226 ZIP succeeded, 1 files zipped.");
    EXPECT_EQ(NamesByPython(dir.Path("flat.zip")), std::set<std::string>{"a.txt"});
}

TEST_F(ZipJobTest, NamesAreRelativeEvenForFilesOutsideTheRootFolder) {
    dir.Write("src/a.txt", "a");
    dir.Write("other/deep/x.txt", "x");
    // A folder named in the list is packed with its contents, and their names are taken relative
    // to that folder ("deep/x.txt"), not to RootDir.
    const JobRun zip = RunJob(ZipJob("rel.zip", {dir.Path("other"), dir.Path("src/a.txt")}, true));
    EXPECT_EQ(zip.result.Reply, "226 ZIP succeeded, 2 files zipped.");
    EXPECT_EQ(NamesByPython(dir.Path("rel.zip")), (std::set<std::string>{"deep/x.txt", "a.txt"}));
}

TEST_F(ZipJobTest, NothingToZipIsAWarningAndWritesNoArchive) {
    dir.MakeFolder("src");
    const JobRun zip = RunJob(ZipJob("none.zip", {dir.Path("src/*.txt")}, true));
    EXPECT_FALSE(zip.result.Failed);
    EXPECT_THAT(zip.lines, IsEmpty());
    EXPECT_EQ(zip.result.Reply, "226 WARNING> NO files zipped.");
    EXPECT_FALSE(dir.Exists("none.zip"));
}

TEST_F(ZipJobTest, AFailedZipAnswersWithItsOwnReason) {
    dir.Write("src/a.txt", "a");
    dir.Write("notzip.zip", "plain text, not an archive");
    // The existing file that is not an archive is neither extended nor replaced; its text is
    // unchanged after the failure.
    const JobRun notZip = RunJob(ZipJob("notzip.zip", {dir.Path("src/*")}, false));
    EXPECT_TRUE(notZip.result.Failed);
    EXPECT_EQ(notZip.result.Reply, "451 ZIP failed with: notzip.zip is not a zip archive.");
    EXPECT_EQ(dir.Read("notzip.zip"), "plain text, not an archive");

    auto capped = ZipJob("capped.zip", {dir.Path("src/*")}, false);
    // A one-byte file against a limit of 0 fails before anything is written, so capped.zip never
    // appears.
    capped.Limits.MaxTotalBytes = 0;
    EXPECT_EQ(RunJob(capped).result.Reply, "451 ZIP failed with: The files to zip take 1 bytes, more than the 0 allowed.");
    EXPECT_FALSE(dir.Exists("capped.zip"));

    // A flag already set when the run starts stops the job before it writes an archive.
    std::atomic<bool> cancelled{true};
    const JobRun stopped = RunJob(ZipJob("stopped.zip", {dir.Path("src/*")}, false), &cancelled);
    EXPECT_EQ(stopped.result.Reply, "451 ZIP failed with: The job was cancelled.");
    EXPECT_FALSE(dir.Exists("stopped.zip"));
}

TEST_F(ZipJobTest, FilesThatAreThereAreReplacedOrExtendedOnlyWhereTheJobMay) {
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/b.txt", "beta");
    ASSERT_FALSE(RunJob(ZipJob("pack.zip", {dir.Path("src/*.txt")}, false)).result.Failed);
    const std::string packed = dir.Read("pack.zip");

    // An archive that is there is not added to without leave; a new one is made.
    auto extend = ZipJob("pack.zip", {dir.Path("src/a.txt")}, false);
    // With ExtendArchive false, an existing archive is refused and its bytes stay as they were,
    // while a new name still succeeds.
    extend.ExtendArchive = false;
    EXPECT_EQ(RunJob(extend).result.Reply, "451 ZIP failed with: pack.zip exists already.");
    EXPECT_EQ(dir.Read("pack.zip"), packed);
    auto fresh = ZipJob("fresh.zip", {dir.Path("src/a.txt")}, false);
    fresh.ExtendArchive = false;
    EXPECT_EQ(RunJob(fresh).result.Reply, "226 ZIP succeeded, 1 files zipped.");

    // Unpacking reports the files that are there, and replaces only those it may.
    dir.Write("dest/b.txt", "theirs");
    auto unzip = UnzipJob("pack.zip", "dest");
    // Before writing, ExistingTargets lists each entry whose target is already under DestDir. Only
    // b.txt is listed here, with its resolved path from RealPathForCompare and folder false for a
    // file.
    const std::vector<TZipControlThread::ExistingEntry> existing = unzip.ExistingTargets();
    ASSERT_EQ(existing.size(), 1u);
    EXPECT_EQ(existing[0].entryPath, "b.txt");
    EXPECT_EQ(existing[0].real, RealPathForCompare(dir.Path("dest/b.txt")));
    EXPECT_FALSE(existing[0].folder);
    // MayReplace is asked for each existing target. Refusing b.txt fails the run with "File
    // exists" and leaves the other program's file untouched.
    unzip.MayReplace = [](const std::string& entryPath) { return entryPath == "a.txt"; };
    const JobRun refused = RunJob(unzip);
    EXPECT_TRUE(refused.result.Failed);
    EXPECT_EQ(refused.result.Reply, "451 UNZIP failed with: Cannot create \"b.txt\": File exists.");
    EXPECT_EQ(dir.Read("dest/b.txt"), "theirs");
    // The new file the refused run wrote first is there now as well.
    unzip.MayReplace = [](const std::string& entryPath) { return entryPath == "a.txt" || entryPath == "b.txt"; };
    // a.txt, written by the refused run, now exists too, so both names must be allowed for the run
    // to replace both.
    EXPECT_EQ(RunJob(unzip).result.Reply, "226 UNZIP succeeded, 2 files un-zipped.");
    EXPECT_EQ(dir.Read("dest/b.txt"), "beta");
}

// A job takes its whole need from the quota's budget before it writes, and
// counts what it added when it ends; what other jobs hold is not there for it.
TEST_F(ZipJobTest, JobsDrawOnTheQuotaBeforeTheyWriteAndCountWhatTheyAdded) {
    // 5000 repeated bytes and 3000 random ones make 8000 bytes of files, the amount the unzip
    // below must reserve.
    dir.Write("src/a.txt", std::string(5000, 'a'));
    dir.Write("src/b.txt", RandomBytes(3000));
    auto usage = std::make_shared<QuotaUsage>();
    const uint64_t limit = 20000;

    auto zip = ZipJob("q.zip", {dir.Path("src/*")}, false);
    // After the zip only the archive's size is counted in the shared usage, and nothing stays
    // reserved.
    zip.Quota = std::make_shared<QuotaGrant>(usage, limit);
    EXPECT_EQ(RunJob(zip).result.Reply, "226 ZIP succeeded, 2 files zipped.");
    const uint64_t archive = dir.Read("q.zip").size();
    EXPECT_EQ(usage->Bytes(), archive);
    EXPECT_EQ(usage->Reserved(), 0u);

    // Another job holds all but 7999 bytes: the 8000 bytes of the archive's
    // files do not fit, and nothing is written.
    QuotaGrant other(usage, limit);
    // This leaves exactly 7999 bytes free: limit − archive − (limit − archive − 7999) = 7999, one
    // short of the 8000 the unzip needs.
    ASSERT_TRUE(other.Take(int64_t(limit - archive - 7999)));
    auto unzip = UnzipJob("q.zip", "out");
    unzip.Quota = std::make_shared<QuotaGrant>(usage, limit);
    // The unzip reserves its whole uncompressed need before writing, so it fails without creating
    // "out".
    EXPECT_EQ(RunJob(unzip).result.Reply, "451 UNZIP failed with: The files would take more than the 7999 bytes allowed.");
    EXPECT_FALSE(dir.Exists("out"));
    auto tooBig = ZipJob("q2.zip", {dir.Path("src/*")}, false);
    tooBig.Quota = std::make_shared<QuotaGrant>(usage, limit);
    // The zip's refusal wording has no "bytes" before "allowed", hence the substring match.
    EXPECT_THAT(RunJob(tooBig).result.Reply, HasSubstr("more than the 7999 allowed."));
    EXPECT_FALSE(dir.Exists("q2.zip"));

    // Counting 0 written bytes releases the other grant's reservation, which frees room for the
    // 8000 bytes.
    other.Count(0);  // the other job ended without writing
    // A fresh grant is made for the second run rather than reusing the one the failed run held.
    unzip.Quota = std::make_shared<QuotaGrant>(usage, limit);
    EXPECT_EQ(RunJob(unzip).result.Reply, "226 UNZIP succeeded, 2 files un-zipped.");
    // Usage grows by exactly the 8000 bytes unpacked.
    EXPECT_EQ(usage->Bytes(), archive + 8000);
    EXPECT_EQ(usage->Reserved(), 0u);
}

TEST_F(ZipJobTest, ReplyLinesNeverCarryALineBreak) {
    // The CR LF in the file name becomes two spaces in the progress line.
    dir.Write("src/two\r\nlines.txt", "x");
    const JobRun zip = RunJob(ZipJob("breaks.zip", {dir.Path("src/*")}, false));
    EXPECT_THAT(zip.lines, ElementsAre("226-Zipped two  lines.txt"));
}

TEST(SafeEntryPathTest, Names) {
    struct Case {
        std::string raw, path, why;
    };
    // Backslashes become '/', while "." and empty components and a trailing '/' are dropped. ".."
    // counts only as a whole component and is refused even where the path would stay inside; "..a"
    // and "b.." are plain names. A refused name returns "" with the reason in why, and an accepted
    // one leaves why empty.
    const std::vector<Case> cases = {
        {"a.txt", "a.txt", ""},
        {"dir/sub/a.txt", "dir/sub/a.txt", ""},
        {"dir\\sub\\a.txt", "dir/sub/a.txt", ""},
        {"./dir//a.txt", "dir/a.txt", ""},
        {"dir/", "dir", ""},
        {"..a/b..", "..a/b..", ""},
        {"../a.txt", "", "climbs out of the destination"},
        {"dir/../../a.txt", "", "climbs out of the destination"},
        {"dir/../a.txt", "", "climbs out of the destination"},
        {"..\\a.txt", "", "climbs out of the destination"},
        {"/etc/passwd", "", "is absolute"},
        {"\\etc\\passwd", "", "is absolute"},
        {"C:/x.txt", "", "names a drive"},
        {"c:x.txt", "", "names a drive"},
        {std::string("a\0b", 3), "", "holds a NUL"},
        {"a\nb", "", "holds a control character"},
        {"./", "", "names nothing"},
        {"", "", "names nothing"},
    };
    for (const Case& c : cases) {
        // why starts empty for each case, so one case's reason cannot carry into the next.
        std::string why;
        EXPECT_EQ(SafeEntryPath(c.raw, why), c.path) << c.raw;
        EXPECT_EQ(why, c.why) << c.raw;
    }
}

// Archives built by another tool to attack the unpacker. Each starts with a
// harmless entry, so a job that writes anything before refusing shows.
const char* const kHostileArchives = R"PY(
import sys, zipfile
case, out, outside = sys.argv[1], sys.argv[2], sys.argv[3]

def entry(name, mode=None):
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED
    if mode is not None:
        info.create_system = 3
        info.external_attr = mode << 16
    return info

with zipfile.ZipFile(out, 'w') as z:
    z.writestr(entry('good.txt'), 'good')
    if case == 'climb': z.writestr(entry('../evil.txt'), 'evil')
    elif case == 'climb-deep': z.writestr(entry('sub/../../evil.txt'), 'evil')
    elif case == 'backslash': z.writestr(entry('..\\evil.txt'), 'evil')
    elif case == 'absolute': z.writestr(entry(outside + '/evil.txt'), 'evil')
    elif case == 'drive': z.writestr(entry('C:/evil.txt'), 'evil')
    elif case == 'symlink': z.writestr(entry('link', 0o120777), outside)
    elif case == 'device': z.writestr(entry('disk', 0o060644), '')
    elif case == 'fifo': z.writestr(entry('pipe', 0o010644), '')
    elif case == 'shortcut': z.writestr(entry('Docs.LNK'), 'L\0\0\0')
    elif case == 'control': z.writestr(entry('a\rb.txt'), 'x')
    elif case == 'nul': z.writestr(entry('evilXname.txt'), 'x')
    elif case == 'ratio': z.writestr(entry('zeros.bin'), b'\0' * (20 << 20))
    elif case == 'many':
        for i in range(10): z.writestr(entry('f%d.txt' % i), 'x')
    elif case == 'big': z.writestr(entry('big.bin'), b'\1' * 4000)
    elif case == 'lying': z.writestr(entry('lie.bin'), b'\0' * (2 << 20))
    elif case == 'into-link': z.writestr(entry('sub/evil.txt'), 'evil')

if case in ('nul', 'lying'):
    data = bytearray(open(out, 'rb').read())
    if case == 'nul':
        data = data.replace(b'evilXname', b'evil\0name')
    else:
        # Claim 100 bytes where 2 MiB come out: in the local header and in
        # the central directory.
        def claim(signature, name_at, size_at):
            pos = data.find(signature)
            while pos >= 0:
                if data[pos + name_at:pos + name_at + 7] == b'lie.bin':
                    data[pos + size_at:pos + size_at + 4] = (100).to_bytes(4, 'little')
                pos = data.find(signature, pos + 4)
        claim(b'PK\x03\x04', 30, 22)
        claim(b'PK\x01\x02', 46, 24)
    open(out, 'wb').write(data)
)PY";

TEST_F(ZipJobTest, HostileArchivesWriteNothingOutsideTheDestinationAndNothingBeyondTheCap) {
    struct Case {
        std::string name;
        std::string reply;
        // Some cases set a limit on the job before it runs.
        std::function<void(TZipControlThread&)> configure = nullptr;
    };
    // The "absolute" reply holds the scratch folder's path and is built at the check below. CR and
    // NUL show as spaces in replies. The "many" archive holds 11 entries: good.txt plus ten.
    const std::vector<Case> cases = {
        {"climb", R"(451 UNZIP failed with: Unsafe entry "../evil.txt": it climbs out of the destination.)"},
        {"climb-deep", R"(451 UNZIP failed with: Unsafe entry "sub/../../evil.txt": it climbs out of the destination.)"},
        {"backslash", R"(451 UNZIP failed with: Unsafe entry "..\evil.txt": it climbs out of the destination.)"},
        {"absolute", ""},
        {"drive", R"(451 UNZIP failed with: Unsafe entry "C:/evil.txt": it names a drive.)"},
        {"symlink", R"(451 UNZIP failed with: Entry "link" is a link.)"},
        {"device", R"(451 UNZIP failed with: Entry "disk" is a device or another special file.)"},
        {"fifo", R"(451 UNZIP failed with: Entry "pipe" is a device or another special file.)"},
        {"shortcut", R"(451 UNZIP failed with: Entry "Docs.LNK" is a shortcut file.)"},
        {"control", R"(451 UNZIP failed with: Unsafe entry "a b.txt": it holds a control character.)"},
        {"nul", R"(451 UNZIP failed with: Unsafe entry "evil name.txt": it holds a NUL.)"},
        {"ratio", R"(451 UNZIP failed with: Entry "zeros.bin" expands more than 100 times.)"},
        {"many", "451 UNZIP failed with: The archive holds 11 entries, more than the 5 allowed.",
         [](TZipControlThread& job) { job.Limits.MaxEntries = 5; }},
        {"big", "451 UNZIP failed with: The files would take more than the 3000 bytes allowed.",
         [](TZipControlThread& job) { job.Limits.MaxTotalBytes = 3000; }},
        {"lying", R"(451 UNZIP failed with: Entry "lie.bin" is larger than the archive says.)"},
        {"into-link", R"(451 UNZIP failed with: Cannot create the folder of "sub/evil.txt": Not a directory.)"},
    };
    const QString script = QString::fromStdString(dir.Path("hostile.py"));
    dir.Write("hostile.py", kHostileArchives);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder per case, so nothing one case leaves behind can affect another.
        test::ScratchFolder d;
        d.MakeFolder("outside");
        d.MakeFolder("dest");
        // dest/sub is a link into "outside", so an entry under sub/ would be written outside
        // unless the job refuses to follow it.
        if (c.name == "into-link") d.Link("dest/sub", d.Path("outside"));
        // The script takes the case name, the archive path and the folder the entries aim at.
        Python({script, QString::fromStdString(c.name), QString::fromStdString(d.Path("evil.zip")),
                QString::fromStdString(d.Path("outside"))});
        // The snapshot is taken after the archive exists, so any file the job adds anywhere in the
        // folder shows up in the comparison.
        const auto before = d.Tree();

        TZipControlThread job;
        job.Mode = ZipMode::Unzip;
        job.Tree = TreeAccess({d.Path()});
        job.ZipFile = d.Path("evil.zip");
        job.DestDir = d.Path("dest");
        job.FileList = {"*.*"};
        if (c.configure) c.configure(job);
        const JobRun run = RunJob(job);

        EXPECT_TRUE(run.result.Failed);
        if (c.name == "absolute") {
            EXPECT_EQ(run.result.Reply,
                      "451 UNZIP failed with: Unsafe entry \"" + d.Path("outside") + "/evil.txt\": it is absolute.");
        } else {
            EXPECT_EQ(run.result.Reply, c.reply);
        }
        // No reply holds CR or LF, even where the entry name does.
        EXPECT_EQ(run.result.Reply.find_first_of("\r\n"), std::string::npos);
        // The archive is judged before anything is written, except where only
        // writing shows the lie; then only the harmless entry before it stays.
        auto after = d.Tree();
        // These two are found only while writing, so good.txt, written first, is dropped from the
        // listing, and its 4 bytes are counted.
        if (c.name == "lying" || c.name == "into-link") {
            EXPECT_THAT(run.lines, ElementsAre("226-Unzipped good.txt"));
            after.erase(std::remove(after.begin(), after.end(), "dest/good.txt"), after.end());
            EXPECT_EQ(run.result.Bytes, 4);
        } else {
            EXPECT_THAT(run.lines, IsEmpty());
            EXPECT_EQ(run.result.Bytes, 0);
        }
        EXPECT_EQ(after, before);
    }
}

TEST_F(ZipJobTest, ABrokenArchiveIsAFailureOfItsOwn) {
    // The file begins like an archive but cannot be read as one, which gives a different reply
    // from a plain text file, and dest is not created.
    dir.Write("broken.zip", "PK\x03\x04 this is not really an archive");
    const JobRun run = RunJob(UnzipJob("broken.zip", "dest"));
    EXPECT_TRUE(run.result.Failed);
    EXPECT_EQ(run.result.Reply, "451 UNZIP failed with: broken.zip is not a readable zip archive.");
    EXPECT_FALSE(dir.Exists("dest"));
}

// The job on a worker: its lines reach the receiver's thread in order.
TEST_F(ZipJobTest, StartHandsLinesAndReplyBackToTheLoop) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/b.txt", "b");
    // Start delivers both callbacks through this object's thread, which is the test's thread.
    QObject receiver;
    std::vector<std::string> lines;
    bool onLoopThread = true;
    ZipJobResult done;
    QEventLoop loop;
    ASSERT_TRUE(TZipControlThread::Start(
        ZipJob("bg.zip", {dir.Path("src/*")}, false), &receiver,
        [&](const std::string& line) {
            // onLoopThread stays true only if every call ran on the receiver's thread.
            onLoopThread = onLoopThread && QThread::currentThread() == receiver.thread();
            lines.push_back(line);
        },
        [&](const ZipJobResult& result) {
            onLoopThread = onLoopThread && QThread::currentThread() == receiver.thread();
            done = result;
            // The reply is appended after the lines, so the check also shows that it arrives last.
            lines.push_back(result.Reply);
            loop.quit();
        }));
    // A 30-second limit ends the loop if no result comes, and the expectations then fail instead
    // of hanging.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(onLoopThread);
    EXPECT_THAT(lines, ElementsAre("226-Zipped a.txt", "226-Zipped b.txt", "226 ZIP succeeded, 2 files zipped."));
    EXPECT_EQ(done.Count, 2);
}

TEST_F(ZipJobTest, AGoneReceiverHearsNothingAndTheJobStops) {
    // Twenty files of 1 MiB keep the job busy long enough for the receiver to be deleted while it
    // runs.
    for (int i = 0; i < 20; ++i) dir.Write("src/f" + std::to_string(i) + ".bin", RandomBytes(1 << 20));
    int calls = 0;
    auto* receiver = new QObject;
    ASSERT_TRUE(TZipControlThread::Start(
        ZipJob("gone.zip", {dir.Path("src/*")}, false), receiver, [&](const std::string&) { ++calls; },
        [&](const ZipJobResult&) { ++calls; }));
    delete receiver;
    // After the worker ends, the posted events are handled; calls stays 0, so no callback reached
    // the deleted receiver.
    ASSERT_TRUE(WaitForBackgroundJobs(60000));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, 0);
    // The stopped job leaves no archive behind.
    EXPECT_FALSE(dir.Exists("gone.zip"));
    // Start refuses a null receiver and null callbacks by returning false.
    EXPECT_FALSE(TZipControlThread::Start(ZipJob("x.zip", {}, false), nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace parvex
