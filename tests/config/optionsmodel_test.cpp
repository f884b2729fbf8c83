// The options editor's model: loading and saving a profile, the fallbacks of
// numbers that are not numbers, the flags of each control, the checks of
// typed values, the administration password and the start at login.
#include "config/autostart.h"
#include "config/optionsmodel.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "support/utilityinstallation.h"

#include <QDir>

namespace parvex {
namespace {

using test::UtilityInstallation;

// Fixture for the options model tests. Each test writes its own profiles file, and every model is
// built around the shared questions object: tests queue its answers and read back what was asked.
class OptionsModelTest : public UtilityInstallation {
protected:
    // A profile with every key set, most of them away from their defaults.
    std::string FullProfile(const std::string& password = "secret") const {
        // The directory keys are built on Path("ftp"), so every stored folder lies under this
        // installation's paths.
        const std::string base = Path("ftp");
        // The lines end in CRLF as the profiles file does. The password is stored as the hex of
        // its enciphered form under the administration key, next to the Global marker that the
        // profile manager tests move with enciphered passwords. '|' separates memo lines, and
        // SomethingElse is a key the editor has no control for.
        return "[General]\r\nNumServers=2\r\n[Global]\r\n4.8.0.0_1=1\r\n[FTP_1]\r\n"
               "Port=2121\r\nAddr=127.0.0.1\r\nBanner=Hello there\r\nIdleTimeout=600\r\nAllowPASV=0\r\n"
               "Anonymous=0\r\nAnonymousGroup=Guests\r\nStartOnBoot=1\r\n"
               "AllowedIps=10.0.0.*|192.168.1.1-192.168.1.20\r\nDisAllowedIps=10.0.0.66\r\n"
               "AllowMultipleLogins=0\r\nNumClientLogins=7\r\nSupervisorEmail=boss@example.org\r\n"
               "SupervisorName=The Boss\r\nSmtpServer=mail.example.org\r\nRemoteAdmin=1\r\nAdminPort=9090\r\n"
               "AdminLogin=root-admin\r\nAdminPassword=" +
               EncryptToHex(password, AdminKey()) +
               "\r\nAdminAddr=0.0.0.0\r\nAnonymWriteDirs=" + base + "/anon/in|" + base +
               "/anon/drop\r\nMsgAnonym=Hi||there|\r\nMsgAuth=Welcome %%name%%\r\nGoodbye=Bye\r\n"
               "MaxConnections=50000\r\nSpeedLimit=4096\r\nDefaultDirectory=" + base +
               "/users\r\nAnonymousDirectory=" + base +
               "/anon\r\nServername=Main site\r\nNTUserGroup=Staff\r\nNTAllowLogon=1\r\nNTDomain=CORP\r\n"
               "NTUserLocation=%%BaseDir%%/%%USER%%\r\nNTCanRead=0\r\nNTCanWrite=1\r\nNTCanMkd=0\r\n"
               "NTCanDele=1\r\nNTCanRmd=0\r\nNTQuota=250\r\nNTSpeedLimit=1234\r\nNTCanZip=1\r\nNTCanUnZip=0\r\n"
               "NTCanCopy=1\r\nNTCanExec=0\r\nNTCanChangePass=1\r\nBanningOn=0\r\nBanRetries=1500\r\n"
               "BanHours=9\r\nAdminCanChange=0\r\nKickingOn=0\r\nKickRetries=4\r\nAllowSiteExec=0\r\nKeepLogsDays=40000\r\n"
               "KeepMonthLogsDays=60\r\nSystemLogs=0101010101010\r\nSomethingElse=kept\r\n";
    }

    // Loads profile N, lets Edit change the model, saves, and loads the stored options.
    TFtpOptionsObject SaveWith(int profile, const std::function<void(OptionsFormModel&)>& edit) {
        // A fresh model per call, so no edits or flags carry over between the cases of the loops
        // that use this helper.
        OptionsFormModel model(questions);
        model.LoadProfileOptions(profile);
        // The edit runs after the load, so setters see the loaded values and raise their flags
        // before the save writes anything.
        edit(model);
        model.SaveProfileOptions();
        TFtpOptionsObject stored;
        // The result is read back into a new options object, so tests check what a later reader of
        // the profile gets, not the model's own state.
        stored.LoadFromProfile(profile);
        return stored;
    }
};

// A load followed by a save with no edits must rewrite the file byte for byte, including key
// order, CRLF endings and the unknown key.
TEST_F(OptionsModelTest, ALoadAndSaveLeavesEveryKeyAsItWas) {
    WriteProfiles(FullProfile());
    const std::string before = ReadText(ProfilesFile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    EXPECT_EQ(model.Text("edtAdminPassword"), "");  // never shown
    EXPECT_EQ(model.Text("edtAdminIP"), "0.0.0.0");  // kept as written
    // Each '|' in MsgAnonym becomes a line break. "Hi||there|" splits into Hi, an empty line,
    // there and a trailing empty line, which gives "Hi\n\nthere\n".
    EXPECT_EQ(model.Text("memAnonym"), "Hi\n\nthere\n");
    EXPECT_EQ(model.Text("edtBanRetries"), "1500");
    // The SystemLogs digits map by position to cbxLog0, cbxLog1 and so on. The stored string
    // starts "01", so cbxLog0 is off and cbxLog1 is on.
    EXPECT_TRUE(model.Checked("cbxLog1"));
    EXPECT_FALSE(model.Checked("cbxLog0"));
    model.SaveProfileOptions();
    EXPECT_EQ(ReadText(ProfilesFile()), before);
    // An unchanged save raises none of the three flags.
    EXPECT_FALSE(model.RebootNeeded || model.RestartNeeded || model.ReinitNeeded);

    // Every value the page shows, set to what it already holds, stores the same again.
    OptionsFormModel same(questions);
    same.LoadProfileOptions(1);
    // Password controls are skipped because their text reads empty after a load. Writing that text
    // back would not be setting the control to what it holds.
    for (const OptionControl& control : OptionControls()) {
        if (control.kind == OptionKind::Check) same.SetChecked(control.name, same.Checked(control.name));
        else if (control.kind != OptionKind::Password) same.SetText(control.name, same.Text(control.name));
    }
    // Writing each value back unchanged must also leave the file identical. Equal values therefore
    // produce no rewrite of the stored text.
    same.SaveProfileOptions();
    EXPECT_EQ(ReadText(ProfilesFile()), before);
}

TEST_F(OptionsModelTest, SiteExecIsAllowedPerProfileAndReReadByTheServer) {
    WriteProfiles(FullProfile());
    // The loaded profile has AllowSiteExec=0, so the box starts unchecked.
    const TFtpOptionsObject stored = SaveWith(1, [](OptionsFormModel& model) {
        EXPECT_FALSE(model.Checked("cbxAllowSiteExec"));
        model.SetChecked("cbxAllowSiteExec", true);
        // Site exec needs only a reinit, never a restart or reboot.
        EXPECT_TRUE(model.ReinitNeeded);
        EXPECT_FALSE(model.RestartNeeded || model.RebootNeeded);
    });
    EXPECT_TRUE(stored.AllowSiteExec);
    EXPECT_EQ(Ini("FTP_1", "AllowSiteExec"), "1");
    // A fresh load shows the stored value, not one held by the model that saved it.
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    EXPECT_TRUE(model.Checked("cbxAllowSiteExec"));
    // The control belongs to page 4 of the editor.
    EXPECT_EQ(FindOptionControl("cbxAllowSiteExec")->page, 4);  // Restrictions
}

TEST_F(OptionsModelTest, NumbersThatAreNoNumbersTakeTheirFallbacks) {
    struct Case {
        const char* control;
        const char* text;
        // A pointer to member lets one table check a different int32 field of the stored object in
        // each case.
        int32_t TFtpOptionsObject::*field;
        int32_t expected;
    };
    // An empty text falls back like a non-number. The administration port's fallback is the
    // profile number plus 8879, so it depends on the profile. The last case is a valid number that
    // must pass through unchanged.
    const Case cases[] = {
        {"edtFTPPort", "abc", &TFtpOptionsObject::Port, 21},
        {"edtFTPPort", "", &TFtpOptionsObject::Port, 21},
        {"edtAdminPort", "x", &TFtpOptionsObject::AdminPort, 2 + 8879},
        {"edtIdleTimeout", "x", &TFtpOptionsObject::IdleTimeout, 900},
        {"edtMaxClientConn", "x", &TFtpOptionsObject::NumClientLogins, 10},
        {"edtMaxConn", "x", &TFtpOptionsObject::MaxConnections, 0},
        {"edtSpeed", "", &TFtpOptionsObject::SpeedLimit, 0},
        {"edtQuota", "x", &TFtpOptionsObject::NTQuota, 0},
        {"edtKeepLogs", "x", &TFtpOptionsObject::KeepLogsDays, 0},
        {"edtKeepMonthLogs", "x", &TFtpOptionsObject::KeepMonthLogsDays, 0},
        {"edtSpeed", "8192", &TFtpOptionsObject::SpeedLimit, 8192},
    };
    // Profile 2 so that the administration port's fallback shows its number.
    WriteProfiles(FullProfile() + "[FTP_2]\r\nServername=Second\r\nRemoteAdmin=0\r\n");
    // Saves pile up in the file across cases. Each case reads only the field its own control sets,
    // so earlier cases cannot change its result.
    for (const Case& c : cases) {
        const TFtpOptionsObject stored = SaveWith(2, [&](OptionsFormModel& m) { m.SetText(c.control, c.text); });
        EXPECT_EQ(stored.*c.field, c.expected) << c.control << " = \"" << c.text << "\"";
    }
}

// The flags are raised by the edit itself, before any save.
TEST_F(OptionsModelTest, EachControlSetsItsFlag) {
    WriteProfiles(FullProfile());
    struct Case {
        const char* control;
        bool reboot, restart, reinit;
    };
    // Addresses and ports ask for a reboot. Remote administration and its change right ask for a
    // restart. Messages, lists, timeouts, the password, logon and log settings ask only for a
    // reinit. Start at login and the two group choosers raise nothing.
    const Case cases[] = {
        {"edtFTPPort", true, false, false},      {"edtFTPIP", true, false, false},
        {"edtAdminPort", true, false, false},    {"edtAdminIP", true, false, false},
        {"cbxRemoteAdmin", false, true, false},  {"cbxAdminChange", false, true, false},
        {"memAnonym", false, false, true},       {"memAllowedIPs", false, false, true},
        {"edtIdleTimeout", false, false, true},  {"edtAdminPassword", false, false, true},
        {"cbxNTLogon", false, false, true},      {"cbxLog3", false, false, true},
        {"edtKeepLogs", false, false, true},     {"cbxStartOnBoot", false, false, false},
        {"cbxAnonGroups", false, false, false},  {"cbxGroups", false, false, false},
    };
    // A new model per case, so a flag raised by one control cannot show up for the next.
    for (const Case& c : cases) {
        OptionsFormModel model(questions);
        model.LoadProfileOptions(1);
        const OptionControl* control = FindOptionControl(c.control);
        ASSERT_NE(control, nullptr) << c.control;
        // Checkboxes are toggled and text controls get "1" appended, which always changes the
        // value (2121 becomes 21211). That makes the edit count as a change.
        if (control->kind == OptionKind::Check) model.SetChecked(c.control, !model.Checked(c.control));
        else model.SetText(c.control, model.Text(c.control) + "1");
        EXPECT_EQ(model.RebootNeeded, c.reboot) << c.control;
        EXPECT_EQ(model.RestartNeeded, c.restart) << c.control;
        EXPECT_EQ(model.ReinitNeeded, c.reinit) << c.control;
    }
}

// Besides the reboot raised by the edit, a save that stores a different port also raises
// RestartNeeded.
TEST_F(OptionsModelTest, SavingAChangedAddressOrPortAlsoAsksForAStopAndStart) {
    WriteProfiles(FullProfile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    model.SetText("edtFTPPort", "2122");
    // The stored port goes from 2121 to 2122, so the save sees a difference and asks for a
    // restart.
    model.SaveProfileOptions();
    EXPECT_TRUE(model.RebootNeeded);
    EXPECT_TRUE(model.RestartNeeded);

    // Typed and put back: the edit asks for the reboot, the save finds nothing changed.
    OptionsFormModel restored(questions);
    // The file now holds 2122 from the first save.
    restored.LoadProfileOptions(1);
    // Going to 21 and back to 2122 raises RebootNeeded on the edit. The save then compares 2122
    // with the stored 2122, finds no change and leaves RestartNeeded off.
    restored.SetText("edtFTPPort", "21");
    restored.SetText("edtFTPPort", "2122");
    restored.SaveProfileOptions();
    EXPECT_TRUE(restored.RebootNeeded);
    EXPECT_FALSE(restored.RestartNeeded);
}

// CheckValue returns a message for a refused value and an empty optional for an accepted one.
TEST_F(OptionsModelTest, TypedValuesAreChecked) {
    struct Case {
        const char* control;
        QString text;
        bool good;
    };
    // Ports must be 1 to 65535. Addresses must be four dotted numbers from 0 to 255, with no host
    // names. IP lists take one entry per line: '*' parts, low-high ranges and blank lines are
    // accepted, while a '|' inside a line is refused. Folders must be absolute, and quotes around
    // them are accepted. Home may start with %%BaseDir%% in either case of User. Too-long or
    // overflowing values are refused.
    const Case cases[] = {
        {"edtFTPPort", "21", true},
        {"edtFTPPort", "65535", true},
        {"edtFTPPort", "0", false},
        {"edtFTPPort", "65536", false},
        {"edtFTPPort", "abc", false},
        {"edtAdminPort", "-1", false},
        {"edtFTPIP", "0.0.0.0", true},
        {"edtFTPIP", "10.1.2.3", true},
        {"edtFTPIP", "10.1.2", false},
        {"edtAdminIP", "256.1.1.1", false},
        {"edtAdminIP", "admin.example.org", false},
        {"memAllowedIPs", "*.*.*.*\n10.0.0.1-10.0.0.20\n192.168.*.*\n\n10.0.0.5\n10.*", true},
        {"memAllowedIPs", "10.0.0.5|10.0.0.6", false},
        {"memDisAllowedIPs", "10.0.0.20-10.0.0.1", false},
        {"memDisAllowedIPs", "1.2.*.300", false},
        {"memDisAllowedIPs", "everyone", false},
        {"edtUsersMainBranch", "/srv/ftp/users", true},
        {"edtUsersMainBranch", "\"/srv/ftp/users\"", true},
        {"edtUsersMainBranch", "C:\\web\\ftproot", false},
        {"edtAnonymDir", "anonymous", false},
        {"edtAnonymDir", "", false},
        {"edtHome", "%%BaseDir%%/%%User%%", true},
        {"edtHome", "/home/%%USER%%", true},
        {"edtHome", "users/%%USER%%", false},
        {"memAnonymWriteDirs", "/srv/in\n\n/srv/drop", true},
        {"memAnonymWriteDirs", "/srv/in\nincoming", false},
        {"edtSpeed", "100", true},
        {"edtSpeed", "-5", false},
        {"edtKeepLogs", "99999999999", false},
        {"memGoodbye", QString(3000, 'x'), false},
        {"memGoodbye", "Bye|see you", true},
        {"edtAdminLogin", "anything at all", true},
    };
    // An entry is good exactly when no message comes back. The failure output shows at most 40
    // characters, which keeps the 3000-character case readable.
    for (const Case& c : cases)
        EXPECT_EQ(!OptionsFormModel::CheckValue(c.control, c.text).has_value(), c.good)
            << c.control << " = \"" << c.text.left(40).toStdString() << "\"";

    // WarningFor is separate from CheckValue and depends on the field: 21 warns for the FTP port
    // but not for the idle timeout.
    EXPECT_TRUE(OptionsFormModel::WarningFor("edtFTPPort", "21").has_value());
    EXPECT_TRUE(OptionsFormModel::WarningFor("edtAdminPort", "80").has_value());
    EXPECT_FALSE(OptionsFormModel::WarningFor("edtFTPPort", "2121").has_value());
    EXPECT_FALSE(OptionsFormModel::WarningFor("edtIdleTimeout", "21").has_value());
}

// One refused value stops the whole save, even though the edit before it was valid.
TEST_F(OptionsModelTest, ARefusedValueStoresNothing) {
    WriteProfiles(FullProfile());
    const std::string before = ReadText(ProfilesFile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    model.SetText("edtAnonymDir", "/srv/ftp/anon");
    // Only the second line is bad. The error names the field's label and quotes just that line.
    model.SetText("memDisAllowedIPs", "10.0.0.1\nnot an address");
    try {
        model.SaveProfileOptions();
        FAIL() << "saved";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Disallowed IPs: \"not an address\""), std::string::npos) << e.what();
    }
    // Nothing is written, not even the valid anonymous folder.
    EXPECT_EQ(ReadText(ProfilesFile()), before);
}

TEST_F(OptionsModelTest, AnEditedListLosesItsBlankLines) {
    WriteProfiles(FullProfile());
    const TFtpOptionsObject stored = SaveWith(1, [](OptionsFormModel& m) {
        // Blank and whitespace-only lines are dropped, spaces around entries are trimmed, and the
        // rest is joined with '|'.
        m.SetText("memDisAllowedIPs", "10.0.0.9\n\n   \n 10.0.0.10 \n");
    });
    EXPECT_EQ(stored.DisAllowedIps, "10.0.0.9|10.0.0.10");
}

TEST_F(OptionsModelTest, ThePasswordIsKeptUnlessANewOneIsTyped) {
    WriteProfiles(FullProfile("secret"));
    // An untouched password field means "keep the stored password", not "set an empty one".
    EXPECT_EQ(SaveWith(1, [](OptionsFormModel&) {}).GetAdminPassword(), "secret");
    EXPECT_EQ(SaveWith(1, [](OptionsFormModel& m) { m.SetText("edtAdminPassword", "n3w pass"); }).GetAdminPassword(),
              "n3w pass");
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    model.SetText("edtAdminPassword", "other");
    model.SaveProfileOptions();
    // After a save the field is cleared again, so a second save keeps the new password instead of
    // typing it again.
    EXPECT_EQ(model.Text("edtAdminPassword"), "");  // shown empty again
}

TEST_F(OptionsModelTest, RemoteAdministrationNeedsAPassword) {
    // The profile has RemoteAdmin=1 and an empty stored password.
    WriteProfiles(FullProfile(""));
    const std::string before = ReadText(ProfilesFile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    // With remote administration on and no password, the save throws before anything is written.
    EXPECT_THROW(model.SaveProfileOptions(), Exception);
    EXPECT_EQ(ReadText(ProfilesFile()), before);

    // With remote administration off, the empty password is allowed.
    model.SetChecked("cbxRemoteAdmin", false);
    model.SaveProfileOptions();
    EXPECT_EQ(Ini("FTP_1", "RemoteAdmin"), "0");

    // Switching it back on works once a password is typed in the same edit.
    EXPECT_EQ(SaveWith(1,
                       [](OptionsFormModel& m) {
                           m.SetChecked("cbxRemoteAdmin", true);
                           m.SetText("edtAdminPassword", "finally");
                       })
                  .GetAdminPassword(),
              "finally");
}

// A save creates missing folders, including every nested level of each anonymous write folder.
TEST_F(OptionsModelTest, FoldersAreMadeWhenMissing) {
    WriteProfiles(FullProfile());
    SaveWith(1, [this](OptionsFormModel& m) {
        m.SetText("edtUsersMainBranch", QString::fromStdString(Path("new-base")));
        m.SetText("memAnonymWriteDirs", QString::fromStdString(Path("deep/a/b") + "\n" + Path("deep/c")));
    });
    EXPECT_TRUE(QDir(QString::fromStdString(Path("new-base"))).exists());
    EXPECT_TRUE(QDir(QString::fromStdString(Path("deep/a/b"))).exists());
    EXPECT_TRUE(QDir(QString::fromStdString(Path("deep/c"))).exists());
}

// The autostart entry lives under xdg/autostart. Its Exec line quotes the installed program.
TEST_F(OptionsModelTest, StartAtLoginFollowsTheProfiles) {
    WriteProfiles(FullProfile() + "[FTP_2]\r\nStartOnBoot=0\r\nRemoteAdmin=0\r\n");
    const QString entry = AutostartFile();
    EXPECT_TRUE(entry.startsWith(QString::fromStdString(Path("xdg/autostart/"))));
    // Profile 1 has StartOnBoot=1, so saving it writes the entry.
    SaveWith(1, [](OptionsFormModel&) {});
    const std::string text = ReadText(entry.toStdString());
    EXPECT_NE(text.find("Exec=\"" + Path("inst/DvFtpSrv") + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Parvex FTP Server v.5\n"), std::string::npos) << text;

    // Another profile without it keeps the entry: it starts the whole server.
    SaveWith(2, [](OptionsFormModel&) {});
    EXPECT_TRUE(Exists(entry.toStdString()));
    // After this save neither profile asks for it, so the entry is removed.
    SaveWith(1, [](OptionsFormModel& m) { m.SetChecked("cbxStartOnBoot", false); });
    EXPECT_FALSE(Exists(entry.toStdString()));
}

TEST_F(OptionsModelTest, AServiceInstallationHasNoStartAtLogin) {
    // An entry already exists before the service-installed profile is saved.
    WriteText(AutostartFile().toStdString(), "[Desktop Entry]\n");
    // NTService=1 comes before any section and marks a service installation.
    WriteProfiles("NTService=1\r\n" + FullProfile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    EXPECT_TRUE(model.ServiceInstall());
    // The box reads unchecked even though the profile stores StartOnBoot=1.
    EXPECT_FALSE(model.Checked("cbxStartOnBoot"));
    model.SaveProfileOptions();
    EXPECT_EQ(Ini("FTP_1", "StartOnBoot"), "0");
    // The save writes 0 and removes the existing entry.
    EXPECT_FALSE(Exists(AutostartFile().toStdString()));
}

TEST_F(OptionsModelTest, LeavingTheAddressFieldAsksAboutForeignAddresses) {
    WriteProfiles(FullProfile() + "[FTP_2]\r\nAddr=127.0.0.1\r\nAdminAddr=127.0.0.1\r\n");
    {
        OptionsFormModel model(questions);
        model.LoadProfileOptions(2);
        model.SetText("edtFTPIP", "10.9.9.9");
        // The answer is "no" to keeping an address this computer does not know.
        questions.answers = {false};
        // FtpAddressLeft gets the address held before the edit, here the loaded 127.0.0.1.
        model.FtpAddressLeft("127.0.0.1");
        EXPECT_EQ(questions.Texts(),
                  QStringList{"This IP Address is unknown on this computer...\n\nDo you still want to keep this address?"});
        EXPECT_EQ(model.Text("edtFTPIP"), "127.0.0.1");  // put back; the addresses agree again
    }
    questions.asked.clear();
    {
        OptionsFormModel model(questions);
        model.LoadProfileOptions(2);
        model.SetText("edtFTPIP", "10.9.9.9");
        // Clearing the flags means RebootNeeded below can come only from FtpAddressLeft, not from
        // the SetText before it.
        model.ClearFlags();
        questions.answers = {true, true};
        model.FtpAddressLeft("127.0.0.1");
        ASSERT_EQ(questions.asked.size(), 2u);
        EXPECT_TRUE(questions.asked[1].text.startsWith("You have changed the IP of the FTP Server..."));
        EXPECT_EQ(model.Text("edtAdminIP"), "10.9.9.9");
        EXPECT_TRUE(model.RebootNeeded);
    }
    questions.asked.clear();
    {
        OptionsFormModel model(questions);
        model.LoadProfileOptions(2);
        model.SetText("edtFTPIP", "0.0.0.0");
        model.FtpAddressLeft("127.0.0.1");  // every address: nothing to ask
        // Going back to the address given as the previous one counts as unchanged and asks
        // nothing.
        model.SetText("edtFTPIP", "127.0.0.1");
        model.FtpAddressLeft("127.0.0.1");  // unchanged
        EXPECT_TRUE(questions.asked.empty());
    }
}

TEST_F(OptionsModelTest, TheRightsShowUnlessTheGroupSetsThem) {
    // The two groups differ only in their third field, which decides whether the group sets the
    // rights itself.
    WriteText(DataPath("UserGrps.dat"), "Staff|0|0|||0000011100|0|0|0|0|0||10\r\n"
                                        "Controlled|0|1|||0000011100|0|0|0|0|0||10\r\n");
    WriteProfiles(FullProfile());
    OptionsFormModel model(questions);
    model.LoadProfileOptions(1);
    // The groups from the file come first, then _Anonymous.
    EXPECT_EQ(model.GroupNames(), (QStringList{"Staff", "Controlled", "_Anonymous"}));
    EXPECT_TRUE(model.RightsPanelVisible());  // Staff leaves the rights to each user
    model.SetText("cbxGroups", "Controlled");
    EXPECT_FALSE(model.RightsPanelVisible());
    // An unknown group name shows the panel, the same as a group that leaves the rights to each
    // user.
    model.SetText("cbxGroups", "no such group");
    EXPECT_TRUE(model.RightsPanelVisible());
}

// The path is wrapped in double quotes, so spaces stay inside. A quote, '$', '`' or backslash gets
// two backslashes before it, so /a"b becomes "/a\\"b". '%' is doubled. A line break throws instead
// of being escaped.
TEST(DesktopEntry, QuotesTheProgramForTheExecKey) {
    EXPECT_EQ(DesktopExecArgument("/opt/parvex/DvFtpSrv"), "\"/opt/parvex/DvFtpSrv\"");
    EXPECT_EQ(DesktopExecArgument("/opt/my parvex/DvFtpSrv"), "\"/opt/my parvex/DvFtpSrv\"");
    EXPECT_EQ(DesktopExecArgument("/a\"b"), "\"/a\\\\\"b\"");
    EXPECT_EQ(DesktopExecArgument("/a$b`c"), "\"/a\\\\$b\\\\`c\"");
    EXPECT_EQ(DesktopExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(DesktopExecArgument("/100%/x"), "\"/100%%/x\"");
    EXPECT_THROW(DesktopExecArgument("/a\nb"), Exception);
}

}  // namespace
}  // namespace parvex
