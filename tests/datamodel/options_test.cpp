/*
 * Tests how server option profiles are read from and written back to the shared profiles file, how
 * startup values come from that file, and how window placement is saved and restored. Each test
 * runs in a fresh test::Installation fixture. It writes keys through IniFile, loads a
 * TFtpOptionsObject for one profile number, and then checks the object's fields, or the raw stored
 * text through Stored. Saves always call SaveChangesToProfile with the object as loaded and an
 * edited copy, so the tests can check that only changed keys are written and that unrelated lines
 * keep their place. Administrator passwords are checked both in plain form through the object and
 * in enciphered hex form in the file.
 */
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "installation.h"
#include "support/datafilereports.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

using namespace parvex;

namespace {

using Options = test::Installation;
using StartupValues = test::Installation;
using Placement = test::Installation;

// Builds a new object on each call, so no field carries over from an earlier load; the caller owns
// the result.
std::unique_ptr<TFtpOptionsObject> Load(int profile) {
    auto options = std::make_unique<TFtpOptionsObject>();
    options->LoadFromProfile(profile);
    return options;
}

// Reads the file directly instead of a loaded object, so a test can tell a key that was never
// written (the "<missing>" fallback) from one stored with its default value.
std::string Stored(const char* section, const char* key) {
    return IniFile(ProfilesFile()).ReadString(section, key, "<missing>");
}

}  // namespace

TEST_F(Options, DefaultsOfAnEmptyProfile) {
    // Profile 3 holds no keys at all, so the administrator password can only come from the keys
    // file.
    WriteText(KeySettingsFile(), "[Keys]\nInitialAdminPassword=first-secret\n");
    const auto o = Load(3);
    const std::string base = Path("ftp/users");

    EXPECT_EQ(o->Port, 21);
    EXPECT_EQ(o->Addr, "0.0.0.0");
    EXPECT_EQ(o->IdleTimeout, 900);
    EXPECT_TRUE(o->Anonymous);
    EXPECT_EQ(o->AnonymousGroup, "_Anonymous");
    EXPECT_FALSE(o->StartOnBoot);
    EXPECT_EQ(o->AllowedIps, "*.*.*.*");
    EXPECT_EQ(o->DisAllowedIps, "");
    EXPECT_TRUE(o->AllowMultipleLogins);
    EXPECT_TRUE(o->AllowPASV);
    EXPECT_EQ(o->NumClientLogins, 10);
    EXPECT_EQ(o->SupervisorEmail + o->SupervisorName + o->SmtpServer, "");
    EXPECT_TRUE(o->RemoteAdmin);
    EXPECT_EQ(o->AdminPort, 8882);
    EXPECT_EQ(o->AdminLogin, "Administrator");
    EXPECT_EQ(o->GetAdminPassword(), "first-secret");
    EXPECT_EQ(o->AdminAddr, "0.0.0.0");
    // AdminAddr keeps the stored wildcard address; only ResolvedAdminAddr turns it into a loopback
    // address.
    EXPECT_EQ(o->ResolvedAdminAddr(), "127.0.0.1");
    EXPECT_EQ(o->AnonymWriteDirs, "");
    EXPECT_EQ(o->MsgAnonym,
              "Wecome to our anonymous FTP Server.|------|Please note that all activity on this server is logged and "
              "monitored.|If you don't agree to this, please disconnect now.|-------");
    EXPECT_EQ(o->MsgAuth,
              "Welcome to our FTP Server, %%name%%.|------|Please note that all activity on this server is logged "
              "and monitored.|If you don't agree to this, please disconnect now.|-------");
    EXPECT_EQ(o->Goodbye, "Thank you for your visit.");
    EXPECT_EQ(o->MaxConnections, 0);
    EXPECT_EQ(o->SpeedLimit, 0);
    EXPECT_EQ(o->Banner, "FTP Server ready");
    EXPECT_EQ(o->DefaultDirectory, base);
    EXPECT_EQ(o->AnonymousDirectory, Path("ftp/anonymous"));
    EXPECT_TRUE(FolderExists(base));  // missing default folders are created
    EXPECT_TRUE(FolderExists(o->AnonymousDirectory));
    EXPECT_EQ(o->ServerName, "FTP Server");
    EXPECT_FALSE(o->NTAllowLogon);
    EXPECT_EQ(o->NTUserGroup, "_manual");
    EXPECT_EQ(o->NTDomain, "");
    // The default user location is built from DefaultDirectory, so here it is base with
    // "/%%USER%%" appended.
    EXPECT_EQ(o->NTUserLocation, base + "/%%USER%%");
    EXPECT_TRUE(o->NTCanRead && o->NTCanWrite && o->NTCanMkd && o->NTCanDele && o->NTCanRmd);
    EXPECT_EQ(o->NTQuota, 100);
    EXPECT_EQ(o->NTSpeedLimit, 0);
    EXPECT_FALSE(o->NTCanZip || o->NTCanUnZip || o->NTCanCopy || o->NTCanExec || o->NTCanChangePass);
    EXPECT_TRUE(o->BanningOn);
    EXPECT_EQ(o->BanRetries, 3);
    EXPECT_EQ(o->BanHours, 2);
    EXPECT_TRUE(o->KickingOn);
    EXPECT_EQ(o->KickRetries, 15);
    EXPECT_FALSE(o->AllowSiteExec);
    EXPECT_EQ(o->SiteProgressSeconds, 10);
    EXPECT_EQ(o->DataConnectSeconds, 60);
    // ServerNo is the profile number passed to Load, not a value read from a key.
    EXPECT_EQ(o->ServerNo, 3);
    EXPECT_TRUE(o->AdminCanChange);
    EXPECT_EQ(o->KeepLogsDays, 0);
    EXPECT_EQ(o->KeepMonthLogsDays, 0);
    const std::string logs = "1011100110011";
    // Character i of logs is the expected default of log category i, and '1' means on; the
    // streamed i names the category that fails.
    for (int i = 0; i < kLogCategories; ++i) EXPECT_EQ(o->SystemLogs[size_t(i)], logs[size_t(i)] == '1') << i;

    // Reading wrote nothing: the password is enciphered in the object only.
    EXPECT_EQ(Stored("FTP_3", "AdminPassword"), "<missing>");
    // The marker key for profile 3 is also absent, so loading left the file unchanged.
    EXPECT_EQ(Stored("Global", "4.8.0.0_3"), "<missing>");
}

TEST_F(Options, APlainPasswordIsEncipheredByAWriterOrAtTheStartNeverByAReader) {
    IniFile(ProfilesFile()).Update([](IniDocument& ini) {
        ini.WriteString("FTP_1", "AdminPassword", "plain pw");
        ini.WriteString("FTP_2", "AdminPassword", "other pw");
        // Two servers are declared, and the start-up pass below is then expected to encipher both
        // FTP_1 and FTP_2.
        ini.WriteInteger("General", "NumServers", 2);
    });
    const std::string before = ReadText(ProfilesFile());
    // Two loads of the same plain password leave the file byte for byte as it was.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Load(1)->GetAdminPassword(), "plain pw") << run;
    EXPECT_EQ(ReadText(ProfilesFile()), before);

    // A writer of the profile stores it enciphered with what it changed.
    const auto loaded = Load(1);
    // The copy carries the edit, and the loaded object is the baseline that SaveChangesToProfile
    // compares against.
    TFtpOptionsObject edited = *loaded;
    edited.Banner = "Edited";
    TFtpOptionsObject::SaveChangesToProfile(*loaded, edited, 1);
    // Only Banner was edited, yet the save also stores the plain password enciphered with AdminKey
    // and sets profile 1's Global marker to "1".
    EXPECT_EQ(Stored("FTP_1", "AdminPassword"), EncryptToHex("plain pw", AdminKey()));
    EXPECT_EQ(Stored("Global", "4.8.0.0_1"), "1");
    // Profile 2 was not saved, so its password stays in plain text.
    EXPECT_EQ(Stored("FTP_2", "AdminPassword"), "other pw");

    // The server's start does it for every profile, once.
    for (int run = 0; run < 2; ++run) {
        // Running the pass twice shows that an already enciphered password with its marker is not
        // enciphered again; both profiles still decipher to their original text.
        EncipherStoredAdminPasswords();
        EXPECT_EQ(Load(1)->GetAdminPassword(), "plain pw") << run;
        EXPECT_EQ(Load(2)->GetAdminPassword(), "other pw") << run;
        EXPECT_EQ(Stored("FTP_2", "AdminPassword"), EncryptToHex("other pw", AdminKey())) << run;
    }
    const std::string after = ReadText(ProfilesFile());
    EXPECT_EQ(after.find("plain pw"), std::string::npos);
    // Rewriting keys in place leaves the offset of unrelated lines, such as ServerLocation,
    // unchanged.
    EXPECT_EQ(after.find("ServerLocation"), before.find("ServerLocation"));  // other lines in place
}

TEST_F(Options, WithoutAnyAdministratorPasswordNothingIsFixedYet) {
    // No keys file and no stored password: nothing may store an empty
    // password for good.
    EXPECT_EQ(Load(1)->GetAdminPassword(), "");
    // With an empty password, the pass writes neither a marker nor a password, so a keys file
    // added later can still take effect.
    EncipherStoredAdminPasswords();
    EXPECT_EQ(Stored("Global", "4.8.0.0_1"), "<missing>");
    EXPECT_EQ(Stored("FTP_1", "AdminPassword"), "<missing>");

    WriteText(KeySettingsFile(), "[Keys]\nInitialAdminPassword=later-secret\n");
    EXPECT_EQ(Load(1)->GetAdminPassword(), "later-secret");
    // Once the keys file supplies a password, the next pass stores it enciphered in profile 1.
    EncipherStoredAdminPasswords();
    EXPECT_EQ(Stored("FTP_1", "AdminPassword"), EncryptToHex("later-secret", AdminKey()));
}

TEST_F(Options, StoredHexWithMarkerIsReadAsItIs) {
    // The hex is stored together with the profile's marker, which tells the reader to decipher it.
    const std::string hex = EncryptToHex("stored", AdminKey());
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
        ini.WriteString("FTP_2", "AdminPassword", hex);
        ini.WriteBool("Global", "4.8.0.0_2", true);
    });
    EXPECT_EQ(Load(2)->GetAdminPassword(), "stored");

    IniFile(ProfilesFile()).WriteString("FTP_2", "AdminPassword", "not-hex");
    // Deciphering waits until GetAdminPassword is called, so a stored value that is not hex fails
    // only when the password is asked for.
    const auto broken = Load(2);  // loading itself does not fail
    EXPECT_THROW(broken->GetAdminPassword(), Exception);
}

// Some defaults follow other stored keys instead of fixed values: NTCanWrite drives NTCanDele,
// which drives NTCanRmd; Addr drives AdminAddr; and DefaultDirectory drives NTUserLocation.
TEST_F(Options, DependentDefaults) {
    const std::string base = Path("elsewhere");
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
        ini.WriteBool("FTP_1", "NTCanWrite", false);
        ini.WriteString("FTP_1", "Addr", "127.0.0.5");
        ini.WriteString("FTP_1", "DefaultDirectory", base);
    });
    const auto o = Load(1);
    EXPECT_FALSE(o->NTCanDele);  // follows NTCanWrite
    EXPECT_FALSE(o->NTCanRmd);   // follows NTCanDele
    EXPECT_EQ(o->AdminAddr, "127.0.0.5");  // follows Addr
    EXPECT_EQ(o->NTUserLocation, base + "/%%USER%%");
}

// Only values from 1 to 3600 are taken as stored. 0, negatives, values above 3600 and non-numbers
// give the key's default, so DataConnectSeconds=3601 reads as 60.
TEST_F(Options, SecondsKeysTakeOnlyASensibleValueAndASaveKeepsThem) {
    const struct {
        const char* key;
        // A pointer to a data member lets one loop check both fields.
        int32_t TFtpOptionsObject::*field;
        int fallback;
    } keys[] = {{"SiteProgressSeconds", &TFtpOptionsObject::SiteProgressSeconds, 10},
                {"DataConnectSeconds", &TFtpOptionsObject::DataConnectSeconds, 60}};
    const struct {
        const char* stored;
        int read;  // 0: the key's default
    } cases[] = {{"3", 3}, {"1", 1}, {"3600", 3600}, {"0", 0}, {"-5", 0}, {"3601", 0}, {"soon", 0}};
    for (const auto& k : keys) {
        for (const auto& c : cases) {
            IniFile(ProfilesFile()).WriteString("FTP_1", k.key, c.stored);
            auto o = Load(1);
            EXPECT_EQ((*o).*k.field, c.read ? c.read : k.fallback) << k.key << "=" << c.stored;
            // An editor's save leaves the administrator's text as it was.
            TFtpOptionsObject edited = *o;
            // Changing only Banner means the save never rewrites the seconds key, so even stored
            // text like "-5" or "soon" must survive as it was.
            edited.Banner = std::string("saved with ") + c.stored;
            TFtpOptionsObject::SaveChangesToProfile(*o, edited, 1);
            EXPECT_EQ(Stored("FTP_1", k.key), c.stored) << k.key;
        }
    }
}

TEST_F(Options, SystemLogsFlags) {
    auto o = std::make_unique<TFtpOptionsObject>();
    // Setting every flag to true first shows which positions the load leaves alone.
    o->SystemLogs.fill(true);
    IniFile(ProfilesFile()).WriteString("FTP_1", "SystemLogs", "01");
    // Loading into an existing object overwrites only the flags that the stored text covers.
    o->LoadFromProfile(1);
    EXPECT_FALSE(o->SystemLogs[0]);
    EXPECT_TRUE(o->SystemLogs[1]);
    EXPECT_TRUE(o->SystemLogs[12]);  // beyond a short text: kept

    // This text has 19 characters: the 'x' at index 1 reads as false, and index 12 is '0'.
    IniFile(ProfilesFile()).WriteString("FTP_1", "SystemLogs", "1x10000000000011111");
    o->LoadFromProfile(1);
    EXPECT_TRUE(o->SystemLogs[0]);
    EXPECT_FALSE(o->SystemLogs[1]);  // anything but "1" is false
    EXPECT_FALSE(o->SystemLogs[12]);  // the 13th character; the rest is ignored

    // A save that changes a flag stores exactly 13 characters.
    TFtpOptionsObject edited = *o;
    edited.SystemLogs[3] = true;
    TFtpOptionsObject::SaveChangesToProfile(*o, edited, 1);
    // The 'x' is written back as '0', the flag at index 3 becomes '1', and the six characters
    // after the 13th are dropped.
    EXPECT_EQ(Stored("FTP_1", "SystemLogs"), "1011000000000");
}

TEST_F(Options, SaveAndLoadRoundTripKeepsOtherLines) {
    // The file mixes CRLF lines, comments, an unknown key and other sections, so the checks below
    // can prove that a save rewrites only the changed keys.
    WriteText(ProfilesFile(),
              "; hand-written note\r\n[GeneralRegistry]\r\nServerLocation=/opt/parvex/DvFtpSrv\r\n\r\n"
              "[FTP_1]\r\nPort=2121\r\nCustomKey=keep me\r\n; profile comment\r\n\r\n[Other]\r\nX=1\r\n");
    const auto loaded = Load(1);
    // A copy, so loaded stays the unedited baseline for the save.
    auto o = std::make_unique<TFtpOptionsObject>(*loaded);
    o->Port = 2100;
    o->Addr = "127.0.0.9";
    o->AdminAddr = "0.0.0.0";
    o->Anonymous = false;
    o->BanHours = 5;
    o->MsgAuth = "Hello %%name%%|second line";
    o->NTUserLocation = "/home/%%USER%%";
    o->SetAdminPassword("new admin pw");
    o->NTCanZip = true;
    o->KeepMonthLogsDays = 31;
    o->AllowSiteExec = true;
    o->SystemLogs.fill(false);
    o->SystemLogs[4] = true;
    // A snapshot taken before saving, compared with a fresh load afterwards through the object's
    // operator==.
    const TFtpOptionsObject saved = *o;

    TFtpOptionsObject::SaveChangesToProfile(*loaded, *o, 1);
    const auto back = Load(1);
    EXPECT_EQ(*back, saved);
    EXPECT_EQ(back->ResolvedAdminAddr(), "127.0.0.1");

    const std::string text = ReadText(ProfilesFile());
    // rfind with position 0 checks that the file still starts with these exact lines.
    EXPECT_EQ(text.rfind("; hand-written note\r\n[GeneralRegistry]\r\nServerLocation=/opt/parvex/DvFtpSrv\r\n", 0), 0u);
    // Port is rewritten on its own line, and the unknown key and the comment below it stay in
    // place.
    EXPECT_NE(text.find("[FTP_1]\r\nPort=2100\r\nCustomKey=keep me\r\n; profile comment\r\n"), std::string::npos);
    EXPECT_NE(text.find("AdminPassword=" + EncryptToHex("new admin pw", AdminKey()) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("AdminAddr=0.0.0.0\r\n"), std::string::npos);  // never the resolved address
    EXPECT_EQ(text.find("Servername="), std::string::npos);  // not changed: not written
    EXPECT_NE(text.find("AllowSiteExec=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[Other]\r\nX=1\r\n"), std::string::npos);
}

// The options page, the preferences form and the account tool change one
// profile at once: each writes only the keys it changed, on the file as it is
// then.
TEST_F(Options, ASaveWritesOnlyTheKeysItChanged) {
    // The page and the form load the profile before any save, so each save rests on an outdated
    // baseline; because each writes only its own changes to the current file, none undoes
    // another's.
    IniFile(ProfilesFile()).Update([](IniDocument& ini) {
        ini.WriteString("FTP_1", "Banner", "first");
        ini.WriteString("FTP_1", "AdminPassword", EncryptToHex("first", AdminKey()));
        ini.WriteBool("Global", "4.8.0.0_1", true);
    });
    const auto page = Load(1);   // opened
    const auto form = Load(1);   // shown
    {
        // The tool saves first and changes only the password.
        TFtpOptionsObject tool = *Load(1);
        const TFtpOptionsObject read = tool;
        tool.SetAdminPassword("second");
        TFtpOptionsObject::SaveChangesToProfile(read, tool, 1);
    }
    TFtpOptionsObject posted = *form;
    posted.Banner = "second";
    // The form's baseline still holds the old password, but since it changed only Banner, the
    // tool's new password survives.
    TFtpOptionsObject::SaveChangesToProfile(*form, posted, 1);
    TFtpOptionsObject edited = *page;
    edited.Port = 2121;
    edited.KeepLogsDays = 4;
    TFtpOptionsObject::SaveChangesToProfile(*page, edited, 1);

    const auto now = Load(1);
    EXPECT_EQ(now->Banner, "second");
    EXPECT_EQ(now->GetAdminPassword(), "second");
    EXPECT_EQ(now->Port, 2121);
    EXPECT_EQ(now->KeepLogsDays, 4);
    EXPECT_EQ(Stored("FTP_1", "IdleTimeout"), "<missing>");  // never changed: never written
}

// Another program saves the profiles file in place (empties it, then writes
// the text): a read in between takes what was read before, and says so
// once; a writer in between refuses; the next read takes the new text.
TEST_F(Options, AFileReadIncompleteLeavesTheSettingsReadBefore) {
    // Appends an FTP_1 section to the fixture's file, so the complete text both names the
    // installation and sets the port.
    const std::string complete = ReadText(ProfilesFile()) + "[FTP_1]\r\nPort=2100\r\nBanner=Kept\r\n";
    WriteText(ProfilesFile(), complete);
    EXPECT_EQ(Load(1)->Port, 2100);
    const struct {
        std::optional<std::string> text;
        const char* why;
    } cases[] = {{std::string(), "it is empty"},
                 {std::string("[FTP_1]\r\nPort=2200\r\n"), "it names no installation"},
                 {std::nullopt, "it is missing"}};
    for (const auto& c : cases) {
        if (c.text)
            WriteText(ProfilesFile(), *c.text);
        else
            std::filesystem::remove(ProfilesFile());
        // Collects the reports made while it lives, so each case counts only its own.
        test::DataFileReports reports;
        // Two loads but one report: an incomplete file is reported once, and both loads keep the
        // values read before.
        for (int look = 0; look < 2; ++look) {
            const auto o = Load(1);
            EXPECT_EQ(o->Port, 2100) << c.why;
            EXPECT_EQ(o->Banner, "Kept") << c.why;
        }
        const std::vector<std::string> told = reports.Take();
        ASSERT_EQ(told.size(), 1u) << c.why;
        EXPECT_NE(told[0].find(std::string("reads as incomplete (") + c.why + ")"), std::string::npos) << told[0];
        const auto read = Load(1);
        TFtpOptionsObject edited = *read;
        edited.Banner = "Lost";
        // The save refuses, so the settings read earlier are not written over the partial file.
        EXPECT_THROW(TFtpOptionsObject::SaveChangesToProfile(*read, edited, 1), Exception) << c.why;
        // The file is left exactly as the other program left it: empty, partial, or absent
        // (nullopt).
        EXPECT_EQ(ReadDataFile(ProfilesFile()), c.text) << c.why;
    }
    std::string changed = complete;
    // Replaces the 9 characters of "Port=2100", so once the file is complete again the new port is
    // read.
    WriteText(ProfilesFile(), changed.replace(changed.find("Port=2100"), 9, "Port=2300"));
    EXPECT_EQ(Load(1)->Port, 2300);
}

// The server folder is the folder of ServerLocation with a trailing slash and backslashes turned
// into slashes; an empty location or a drive-letter path gives "".
TEST_F(StartupValues, FromTheProfilesFile) {
    EXPECT_EQ(ServerFolder(), Path("inst/"));
    EXPECT_EQ(ServerDir(), Path("inst"));
    EXPECT_EQ(LocalIP(), "127.0.0.1");
    EXPECT_EQ(ProfilesFile(), Path("etc/ParvexProfiles.dat"));

    const struct {
        const char* location;
        const char* folder;
    } cases[] = {{"", ""}, {"/opt/parvex/DvFtpSrv", "/opt/parvex/"}, {"\\opt\\pvx\\DvFtpSrv", "/opt/pvx/"},
                 {"C:\\Program Files\\DvFtpSrv.exe", ""}};
    for (const auto& c : cases) {
        IniFile(ProfilesFile()).WriteString("GeneralRegistry", "ServerLocation", c.location);
        LoadStartupValues();
        EXPECT_EQ(ServerFolder(), c.folder) << c.location;
    }
}

TEST_F(Placement, SaveAndRestore) {
    const std::string file = Path("inst/dvFtpSrv.ini");
    SaveFormPlacement(file, "Main", FormPlacement{kWindowNormal, 10, 20, 640, 480});
    FormPlacement restored{kWindowMaximized, 0, 0, 0, 0};
    // Saved under "Main" and read back as "main", so the section lookup ignores case.
    RestoreFormPlacement(file, "main", restored);
    EXPECT_EQ(restored.State, kWindowNormal);
    EXPECT_EQ(restored.Top, 10);
    EXPECT_EQ(restored.Left, 20);
    EXPECT_EQ(restored.Width, 640);
    EXPECT_EQ(restored.Height, 480);

    // A maximized window stores its state only; restoring keeps the bounds.
    SaveFormPlacement(Path("inst/other.ini"), "Main", FormPlacement{kWindowMaximized, 1, 2, 3, 4});
    // For a maximized window only the state key is written, without any bounds.
    EXPECT_EQ(ReadText(Path("inst/other.ini")), "[Main]\r\n_WindowState=3\r\n");
    FormPlacement kept{kWindowNormal, 5, 6, 7, 8};
    RestoreFormPlacement(Path("inst/other.ini"), "Main", kept);
    EXPECT_EQ(kept.State, kWindowMaximized);
    EXPECT_EQ(kept.Top + kept.Left + kept.Width + kept.Height, 5 + 6 + 7 + 8);

    FormPlacement none{kWindowMinimized, 1, 1, 1, 1};
    RestoreFormPlacement(Path("inst/missing.ini"), "Main", none);
    EXPECT_EQ(none.State, kWindowNormal);  // no keys: restored

    WriteText(Path("inst/odd.ini"), "[Main]\r\n_WindowState=7\r\n_WindowTop=abc\r\n_WindowLeft=\r\n");
    FormPlacement odd{kWindowMinimized, 9, 9, 9, 9};
    RestoreFormPlacement(Path("inst/odd.ini"), "Main", odd);
    EXPECT_EQ(odd.State, kWindowMinimized);  // unknown state: unchanged
    EXPECT_EQ(odd.Top, 0);                   // not a number: 0
    EXPECT_EQ(odd.Left, 9);                  // empty: unchanged
}
