// An upload's command as the profile serves it (the owner's filter, rights,
// drop-folder rule, quota and the engine's checks, without a network): every
// step asks about the file the client names, and the kernel is asked once.
#include "ftpengine/myftpconnection.h"
#include "ftpengine/pathprobe.h"
#include "server/logs/mainlog.h"
#include "server/policy/sessionpolicy.h"
#include "server/profilehost.h"

#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace parvex {
namespace {

class UploadLooks : public ::testing::Test {
protected:
    void SetUp() override {
        folder.MakeFolder("Log");
        folder.MakeFolder("home/sub");
        char real[PATH_MAX];
        ASSERT_NE(::realpath(folder.Path("home").c_str(), real), nullptr);
        home = real;
        host = MakeProfileHost(mainLog);
        auto options = std::make_unique<TFtpOptionsObject>();
        options->DefaultDirectory = folder.Path();
        host->Options = std::move(options);
        host->ProfileNo = 1;
        host->FtpServer.ClientClass = [this] { return PolicyOf(*host).NewSession(); };
        host->FtpServer.OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&, std::string& answer) {
            replies.push_back(answer);
        };
        // The session is let in as it is: its login is not what is tested.
        host->FtpServer.OnClientConnect = nullptr;
        session = dynamic_cast<TMyFtpConnection*>(&host->FtpServer.AddClient(nullptr));
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override { host.reset(); }

    // A logged-in session of the home folder whose data connection waits in
    // passive mode; Delete: whether it may replace files.
    void LogIn(bool mayDelete, uint64_t quotaMegabytes = 0) {
        // An upload an earlier case left waiting for its data connection
        // ends first: commands wait for a transfer under way.
        Send("ABOR");
        session->FtpState = TFtpCtrlState::ftpcReady;
        session->UserName = "ann";
        session->HomeDir = home + "/";
        session->SetDirectory(home);
        auto account = std::make_unique<TUserProfile>();
        account->CanRead = true;
        account->CanWrite = true;
        account->CanDele = mayDelete;
        session->UserObject = std::move(account);
        session->Quota = quotaMegabytes;
        if (quotaMegabytes) session->QuotaUse = std::make_shared<QuotaUsage>();
        session->PassiveMode = true;
    }

    std::string Send(const std::string& line) {
        replies.clear();
        host->FtpServer.ReceiveCommandBytes(*session, line + "\r\n");
        return replies.empty() ? std::string("<none>") : replies.back();
    }

    test::ScratchFolder folder;
    std::string home;
    MainLog mainLog;
    std::unique_ptr<TActivity> host;
    TMyFtpConnection* session = nullptr;
    std::vector<std::string> replies;
};

// The looks at the file and at the shortcut name beside it while the upload
// command is served: once each, whether the file is new or replaced, in the
// home folder or below it, with a quota or without one.
TEST_F(UploadLooks, EveryStepOfAnUploadLearnsAboutItsFileFromOneLook) {
    const struct {
        const char* command;
        const char* file;        // below the home folder
        bool existing;
        bool mayDelete;
        uint64_t quota;
        const char* reply;
    } cases[] = {
        {"STOR new.bin", "new.bin", false, true, 0, "150 Opening data connection for new.bin."},
        {"STOR new.bin", "new.bin", false, false, 0, "150 Opening data connection for new.bin."},
        {"STOR /sub/new.bin", "sub/new.bin", false, true, 5, "150 Opening data connection for /sub/new.bin."},
        {"STOR old.bin", "old.bin", true, true, 5, "150 Opening data connection for old.bin."},
        {"APPE sub/old.bin", "sub/old.bin", true, true, 0, "150 APPE supported.  Ready to append file \"sub/old.bin\" at offset 3."},
        // The drop-folder rule refuses from the same single look.
        {"STOR old.bin", "old.bin", true, false, 0, "550 Permission denied - STOR"},
    };
    for (const auto& c : cases) {
        const std::string file = home + "/" + c.file;
        ::unlink(file.c_str());
        if (c.existing) folder.Write(std::string("home/") + c.file, "abc");
        LogIn(c.mayDelete, c.quota);
        const PathLookCounter looksAtFile(file);
        const PathLookCounter looksAtShortcutName(file + ".lnk");
        EXPECT_EQ(Send(c.command), c.reply) << c.command;
        EXPECT_EQ(looksAtFile.Looks(), 1u) << c.command << " of " << c.file;
        EXPECT_LE(looksAtShortcutName.Looks(), 1u) << c.command << " of " << c.file;
        // Nothing is made before data arrives; a refused command keeps the file.
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st) == 0, c.existing) << c.command;
        if (c.existing) {
            EXPECT_EQ(st.st_size, 3) << c.command;
        }
    }
}

// What one command saw is not what the next one sees: a file made between
// two uploads is found by the second, and the drop-folder rule refuses it.
TEST_F(UploadLooks, NoLookOutlivesItsCommand) {
    LogIn(false);
    EXPECT_EQ(Send("STOR late.bin"), "150 Opening data connection for late.bin.");
    EXPECT_EQ(Send("ABOR"), "226 ABOR command successful.");  // it never gets its data
    folder.Write("home/late.bin", "other session's bytes");
    const PathLookCounter looks(home + "/late.bin");
    EXPECT_EQ(Send("STOR late.bin"), "550 Permission denied - STOR");
    EXPECT_EQ(looks.Looks(), 1u);
}

}  // namespace
}  // namespace parvex
