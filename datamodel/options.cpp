// The profiles file, server options, start-up values and window placement.
#include "datamodel/options.h"

#include "datamodel/cipher.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/users.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <unistd.h>

namespace parvex {

namespace {

// Logging category for this file's warnings; Startup uses it when ServerLocation cannot be turned
// into a local path.
Q_LOGGING_CATEGORY(lcOptions, "parvex.options")

constexpr const char* kDefaultMsgAnonym =
    "Wecome to our anonymous FTP Server.|------|Please note that all activity on this server is logged and "
    "monitored.|If you don't agree to this, please disconnect now.|-------";
// Default for MsgAuth, with '|' between lines as in MsgAnonym; the %%name%% text is kept as it is
// and is not filled in here.
constexpr const char* kDefaultMsgAuth =
    "Welcome to our FTP Server, %%name%%.|------|Please note that all activity on this server is logged and "
    "monitored.|If you don't agree to this, please disconnect now.|-------";
// Default SystemLogs text: one '0' or '1' per log category, 13 characters to match kLogCategories,
// and ReadFrom maps character i to SystemLogs[i].
constexpr const char* kDefaultSystemLogs = "1011100110011";

// An unset variable and one set to the empty string both give "", so callers treat the two alike.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Profile 3 gives "FTP_3"; reads and writes both take the name from here, so the two cannot name
// different sections.
std::string ProfileSection(int profile) { return "FTP_" + std::to_string(profile); }

// Values derived from the profiles file and the machine; while loaded is false, the next Startup
// call computes them again.
struct StartupValues {
    bool loaded = false;
    std::string serverFolder;
    std::string localIP;
};

// Every accessor locks this before calling Startup, so the lazy load runs only once even when
// several threads ask at the same time.
std::mutex startupMutex;
StartupValues startup;

// Loads the values on first use; the caller holds startupMutex.
const StartupValues& Startup() {
    if (!startup.loaded) {
        std::string folder;
        // Runs with startupMutex held, and ReadProfilesFile locks profilesMutex inside it, so the
        // lock order here is startupMutex first, then profilesMutex.
        const std::string location = ReadGeneralRegistry("ServerLocation");
        // A failing LocalPath is caught and logged, and folder stays "": ServerFolder then returns
        // "" and DataFolder throws.
        try {
            const std::string path = LocalPath(location);
            // The folder is cut after the last '/', e.g. /opt/parvex/bin/server gives
            // /opt/parvex/bin/; a path with no '/' leaves folder "".
            const size_t cut = path.rfind('/');
            if (cut != std::string::npos) folder = path.substr(0, cut + 1);
        } catch (const Exception& e) {
            qCWarning(lcOptions, "ServerLocation is ignored: %s", e.what());
        }
        const auto addresses = LocalIPList();
        // The fields are set only after both lookups succeed: if LocalIPList throws, loaded stays
        // false and the next call tries again.
        startup.serverFolder = folder;
        startup.localIP = addresses.empty() ? std::string("127.0.0.1") : addresses.front();
        startup.loaded = true;
    }
    return startup;
}

// What the program read of the profiles file: the last text that named the
// installation, and the state of the file last reported incomplete.
struct ProfilesReads {
    // The profiles file these reads belong to; a different ProfilesFile() result resets the other
    // two fields.
    std::string path;
    // The last parse that named the installation, handed out in place of later incomplete reads.
    std::optional<IniDocument> complete;
    // The stamp of the incomplete file already reported, so each state of the file is logged once.
    std::optional<FileStamp> reported;
};

// Held only for this bookkeeping, never while the file is read or a problem is reported.
std::mutex profilesMutex;
ProfilesReads profilesReads;

// Drops the remembered complete text, so the next read takes the file as it is, even when it is
// incomplete.
void ForgetProfilesReads() {
    std::lock_guard lock(profilesMutex);
    profilesReads = ProfilesReads();
}

// The inverse of the parsing in ReadFrom: flags {true,false,true,...} give a text that starts with
// "101".
std::string SystemLogsText(const std::array<bool, kLogCategories>& flags) {
    std::string text;
    for (bool flag : flags) text += flag ? '1' : '0';
    return text;
}

}  // namespace

std::string SystemFolder() {
    const std::string configured = Environment("PARVEX_ETC");
    // A configured value that ends in '/' loses the slash, so ProfilesFile never builds a "//"
    // path.
    if (!configured.empty()) return SetTrailingSlash(configured, false);
    // geteuid tests the effective user, so a run with an effective user of root also takes
    // /etc/parvex.
    if (::geteuid() == 0) return "/etc/parvex";
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) config = Environment("HOME") + "/.config";
    return SetTrailingSlash(config, false) + "/parvex";
}

std::string ProfilesFile() { return SystemFolder() + "/ParvexProfiles.dat"; }

std::string ReadGeneralRegistry(std::string_view key) {
    return ReadProfilesFile().ReadString("GeneralRegistry", key, "");
}

bool ReadGeneralRegistryBool(std::string_view key) {
    return ReadProfilesFile().ReadBool("GeneralRegistry", key, false);
}

std::string AdminPasswordMarker(int profile) { return "4.8.0.0_" + std::to_string(profile); }

bool NamesInstallation(const IniDocument& ini) {
    // A ServerLocation of only whitespace counts as missing.
    return !Trim(ini.ReadString("GeneralRegistry", "ServerLocation", "")).empty();
}

IniDocument ReadProfilesFile() {
    const std::string path = ProfilesFile();
    // The state first: a change while the file is read shows at the next read.
    const FileStamp stamp = StampOfFile(path);
    // A missing file gives nullopt and an empty document, which names no installation and so goes
    // through the incomplete branch below.
    const std::optional<std::string> content = ReadDataFile(path);
    IniDocument ini = content ? IniDocument::Parse(*content) : IniDocument();
    std::string problem;
    {
        std::lock_guard lock(profilesMutex);
        // A changed path, such as a switched system folder, discards what was remembered for the
        // old file.
        if (profilesReads.path != path) profilesReads = ProfilesReads{path, std::nullopt, std::nullopt};
        // A complete read replaces the remembered text and clears the reported stamp, so a later
        // incomplete state is logged again.
        if (NamesInstallation(ini)) {
            profilesReads.complete = ini;
            profilesReads.reported.reset();
            return ini;
        }
        // Nothing complete has been read before, e.g. on a fresh install, so the incomplete text
        // is returned as it is.
        if (!profilesReads.complete) return ini;
        // Stamp comparison: repeated reads of the same emptied file stay quiet, while a further
        // change to a file that is still incomplete is logged again.
        if (profilesReads.reported != stamp) {
            profilesReads.reported = stamp;
            problem = "The profiles file \"" + path + "\" reads as incomplete (" +
                      (!content ? "it is missing" : Trim(*content).empty() ? "it is empty" : "it names no installation") +
                      "): another program may be saving it. The settings read before stay in force until it "
                      "changes again.";
        }
        // Falls back to the remembered text even when this state was already reported.
        ini = *profilesReads.complete;
    }
    // Reported after the lock is released, so reporting never runs while profilesMutex is held.
    if (!problem.empty()) ReportDataFileProblem(problem);
    return ini;
}

void UpdateProfilesFile(const std::function<void(IniDocument&)>& change) {
    // Computed before the update, so the first start-up load, which reads the profiles file, does
    // not run inside IniFile::Update.
    const bool installationKnown = !ServerFolder().empty();
    const std::string path = ProfilesFile();
    IniFile(path).Update([&](IniDocument& ini) {
        // When no installation is known yet, a file without ServerLocation is accepted, so a first
        // ServerLocation can be written; the throw ends Update before change runs.
        if (installationKnown && !NamesInstallation(ini))
            throw Exception("The profiles file \"" + path +
                            "\" names no installation at the moment: another program may be saving it. Nothing "
                            "was written; try again in a moment.");
        change(ini);
    });
}

void EncipherStoredAdminPassword(IniDocument& ini, int profile) {
    const std::string marker = AdminPasswordMarker(profile);
    // Skipped once marked: enciphering again would encipher text that is already cipher text.
    if (ini.ReadBool("Global", marker, false)) return;
    const std::string section = ProfileSection(profile);
    // A missing key falls back to the initial password, so a profile that never stored one gets
    // that password enciphered as well.
    const std::string plain = ini.ReadString(section, "AdminPassword", InitialAdminPassword());
    if (plain.empty()) return;
    // The password and its marker change in the same document and reach the file in the same
    // write.
    ini.WriteString(section, "AdminPassword", EncryptToHex(plain, AdminKey()));
    ini.WriteBool("Global", marker, true);
}

void EncipherStoredAdminPasswords() {
    IniFile(ProfilesFile()).Update([](IniDocument& ini) {
        if (!NamesInstallation(ini)) return;
        // A missing NumServers counts as one profile; a value of 0 or below converts none.
        const int32_t profiles = ini.ReadInteger("General", "NumServers", 1);
        for (int32_t n = 1; n <= profiles; ++n) EncipherStoredAdminPassword(ini, n);
    });
}

void LoadStartupValues() {
    // Forgets the remembered text first, so the reload sees the file as it is now.
    ForgetProfilesReads();
    std::lock_guard lock(startupMutex);
    // Clearing loaded makes the Startup call below compute the values at once rather than on next
    // use.
    startup.loaded = false;
    Startup();
}

std::string ServerFolder() {
    std::lock_guard lock(startupMutex);
    return Startup().serverFolder;
}

std::string DataFolder() {
    const std::string folder = ServerFolder();
    if (folder.empty())
        throw Exception("The server folder is not known: GeneralRegistry/ServerLocation is missing in " +
                        ProfilesFile());
    return folder + "Data/";
}

std::string ServerDir() {
    const std::string folder = ServerFolder();
    // Drops the trailing '/' that Startup keeps: "/opt/parvex/" gives "/opt/parvex".
    return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

std::string LocalIP() {
    std::lock_guard lock(startupMutex);
    return Startup().localIP;
}

std::string DefaultFtpRoot() {
    const std::string configured = Environment("PARVEX_FTP_ROOT");
    // The slash is stripped so the "/users" and "/anonymous" defaults in ReadFrom join with a
    // single '/'.
    return configured.empty() ? std::string("/srv/ftp") : SetTrailingSlash(configured, false);
}

// ---------------------------------------------------------------------------

void TFtpOptionsObject::LoadFromProfile(int profile) {
    ReadFrom(ReadProfilesFile(), profile);
    // The folders are checked after the whole read, using the values just stored, including their
    // defaults.
    if (!FolderExists(DefaultDirectory)) ForceDirectoryOrWarn(DefaultDirectory, false);
    if (!FolderExists(AnonymousDirectory)) ForceDirectoryOrWarn(AnonymousDirectory, false);
}

void TFtpOptionsObject::ReadFrom(const IniDocument& ini, int profile) {
    const std::string s = ProfileSection(profile);

    Port = ini.ReadInteger(s, "Port", 21);
    Addr = ini.ReadString(s, "Addr", "0.0.0.0");
    Banner = ini.ReadString(s, "Banner", "FTP Server ready");
    IdleTimeout = ini.ReadInteger(s, "IdleTimeout", 900);
    AllowPASV = ini.ReadBool(s, "AllowPASV", true);
    Anonymous = ini.ReadBool(s, "Anonymous", true);
    AnonymousGroup = ini.ReadString(s, "AnonymousGroup", "_Anonymous");
    StartOnBoot = ini.ReadBool(s, "StartOnBoot", false);
    AllowedIps = ini.ReadString(s, "AllowedIps", "*.*.*.*");
    DisAllowedIps = ini.ReadString(s, "DisAllowedIps", "");
    AllowMultipleLogins = ini.ReadBool(s, "AllowMultipleLogins", true);
    NumClientLogins = ini.ReadInteger(s, "NumClientLogins", 10);
    RemoteAdmin = ini.ReadBool(s, "RemoteAdmin", true);
    // The default depends on the profile: profile 1 gets 8880, profile 2 gets 8881.
    AdminPort = ini.ReadInteger(s, "AdminPort", 8879 + profile);
    SupervisorEmail = ini.ReadString(s, "SupervisorEmail", "");
    SupervisorName = ini.ReadString(s, "SupervisorName", "");
    SmtpServer = ini.ReadString(s, "SmtpServer", "");
    AdminLogin = ini.ReadString(s, "AdminLogin", "Administrator");

    // A password still held plain is enciphered here, in memory; the file
    // gets it enciphered from a writer of the profile or the server's start
    // (EncipherStoredAdminPassword).
    if (ini.ReadBool("Global", AdminPasswordMarker(profile), false))
        AdminPassword = ini.ReadString(s, "AdminPassword", EncryptToHex(InitialAdminPassword(), AdminKey()));
    else
        SetAdminPassword(ini.ReadString(s, "AdminPassword", InitialAdminPassword()));

    // The default follows Addr, so ReadFrom must read Addr first; WriteChangesTo relies on this
    // link when Addr changes.
    AdminAddr = ini.ReadString(s, "AdminAddr", Addr);
    MsgAnonym = ini.ReadString(s, "MsgAnonym", kDefaultMsgAnonym);
    MsgAuth = ini.ReadString(s, "MsgAuth", kDefaultMsgAuth);
    Goodbye = ini.ReadString(s, "Goodbye", "Thank you for your visit.");
    AnonymWriteDirs = ini.ReadString(s, "AnonymWriteDirs", "");
    MaxConnections = ini.ReadInteger(s, "MaxConnections", 0);
    SpeedLimit = ini.ReadInteger(s, "SpeedLimit", 0);

    // Without PARVEX_FTP_ROOT this gives /srv/ftp/users.
    DefaultDirectory = ini.ReadString(s, "DefaultDirectory", DefaultFtpRoot() + "/users");
    AnonymousDirectory = ini.ReadString(s, "AnonymousDirectory", DefaultFtpRoot() + "/anonymous");

    ServerName = ini.ReadString(s, "ServerName", "FTP Server");
    NTAllowLogon = ini.ReadBool(s, "NTAllowLogon", false);
    NTUserGroup = ini.ReadString(s, "NTUserGroup", kNoGroupName);
    NTDomain = ini.ReadString(s, "NTDomain", "");
    // The default is built from the DefaultDirectory just read, e.g. /srv/ftp/users/%%USER%%, so
    // it must be read after that key.
    NTUserLocation = ini.ReadString(s, "NTUserLocation", DefaultDirectory + "/%%USER%%");
    NTCanRead = ini.ReadBool(s, "NTCanRead", true);
    NTCanWrite = ini.ReadBool(s, "NTCanWrite", true);
    NTCanMkd = ini.ReadBool(s, "NTCanMkd", true);
    // The delete right defaults to the write right, and the next line's remove-folder right
    // defaults to the delete right, so these reads keep this order.
    NTCanDele = ini.ReadBool(s, "NTCanDele", NTCanWrite);
    NTCanRmd = ini.ReadBool(s, "NTCanRmd", NTCanDele);
    NTQuota = ini.ReadInteger(s, "NTQuota", 100);
    NTCanZip = ini.ReadBool(s, "NTCanZip", false);
    NTCanUnZip = ini.ReadBool(s, "NTCanUnZip", false);
    NTCanCopy = ini.ReadBool(s, "NTCanCopy", false);
    NTCanExec = ini.ReadBool(s, "NTCanExec", false);
    NTCanChangePass = ini.ReadBool(s, "NTCanChangePass", false);
    BanningOn = ini.ReadBool(s, "BanningOn", true);
    BanRetries = ini.ReadInteger(s, "BanRetries", 3);
    BanHours = ini.ReadInteger(s, "BanHours", 2);
    KickingOn = ini.ReadBool(s, "KickingOn", true);
    KickRetries = ini.ReadInteger(s, "KickRetries", 15);
    AllowSiteExec = ini.ReadBool(s, "AllowSiteExec", false);
    SiteProgressSeconds = ini.ReadInteger(s, "SiteProgressSeconds", kDefaultSiteProgressSeconds);
    // Out-of-range values are replaced, not clamped: a stored 7200 or 0 gives the default of 10.
    if (SiteProgressSeconds < 1 || SiteProgressSeconds > kMostSiteProgressSeconds)
        SiteProgressSeconds = kDefaultSiteProgressSeconds;
    DataConnectSeconds = ini.ReadInteger(s, "DataConnectSeconds", kDefaultDataConnectSeconds);
    // Likewise, a stored 0 or 5000 gives the default of 60.
    if (DataConnectSeconds < 1 || DataConnectSeconds > kMostDataConnectSeconds)
        DataConnectSeconds = kDefaultDataConnectSeconds;
    NTSpeedLimit = ini.ReadInteger(s, "NTSpeedLimit", 0);
    AdminCanChange = ini.ReadBool(s, "AdminCanChange", true);
    KeepLogsDays = ini.ReadInteger(s, "KeepLogsDays", 0);
    KeepMonthLogsDays = ini.ReadInteger(s, "KeepMonthLogsDays", 0);

    // A short stored text leaves the later flags as they were.
    const std::string logs = ini.ReadString(s, "SystemLogs", kDefaultSystemLogs);
    // Any character other than '1' reads as false; characters beyond the thirteenth are ignored.
    for (size_t i = 0; i < SystemLogs.size() && i < logs.size(); ++i) SystemLogs[i] = logs[i] == '1';

    ServerNo = profile;
}

void TFtpOptionsObject::SaveChangesToProfile(const TFtpOptionsObject& before, const TFtpOptionsObject& after,
                                             int profile) {
    // Both steps run in one locked update; enciphering first puts a stored plain password in
    // cipher form before the changed keys are written over it.
    UpdateProfilesFile([&](IniDocument& ini) {
        EncipherStoredAdminPassword(ini, profile);
        after.WriteChangesTo(ini, profile, before);
    });
}

void TFtpOptionsObject::WriteTo(IniDocument& ini, int profile) const {
    ForEachKey(profile, [&](const std::string& section, const char* key, const std::string& value) {
        ini.WriteString(section, key, value);
    });
}

void TFtpOptionsObject::WriteChangesTo(IniDocument& ini, int profile, const TFtpOptionsObject& before) const {
    // Old values in ForEachKey order; the section is not kept, since the position alone identifies
    // the key.
    std::vector<std::pair<std::string, std::string>> old;
    before.ForEachKey(profile, [&](const std::string&, const char* key, const std::string& value) {
        old.emplace_back(key, value);
    });
    size_t next = 0;
    ForEachKey(profile, [&](const std::string& section, const char* key, const std::string& value) {
        // Both lists name the same keys in the same order.
        if (old.at(next++).second != value) ini.WriteString(section, key, value);
    });
    // The marker's own entry in ForEachKey is "1" for both objects and so never differs; this line
    // sets it whenever the password itself was written.
    if (AdminPassword != before.AdminPassword) ini.WriteBool("Global", AdminPasswordMarker(profile), true);
    // A key the file does not hold reads as a default that may follow
    // another key (AdminAddr follows Addr): when that key changed, the value
    // kept is written, since nobody stored one there.
    TFtpOptionsObject back;
    // Copied first because ReadFrom keeps the flags beyond a short stored text, so back must start
    // from this object's flags for the comparison to match.
    back.SystemLogs = SystemLogs;
    back.ReadFrom(ini, profile);
    std::vector<std::string> read;
    back.ForEachKey(profile, [&](const std::string&, const char*, const std::string& value) { read.push_back(value); });
    next = 0;
    ForEachKey(profile, [&](const std::string& section, const char* key, const std::string& value) {
        // Only absent keys are filled in; a key the file already holds is left as it stands.
        if (read.at(next++) != value && !ini.Value(section, key)) ini.WriteString(section, key, value);
    });
}

// The one list of stored keys: WriteTo, the change check and the read-back all walk it, and
// WriteChangesTo matches them by position, so each call must yield the same order; a new field
// also needs its read in ReadFrom.
void TFtpOptionsObject::ForEachKey(int profile, const KeyWriter& put) const {
    const TFtpOptionsObject& o = *this;
    const std::string s = ProfileSection(profile);
    const auto text = [&](const char* key, const std::string& value) { put(s, key, value); };
    const auto number = [&](const char* key, int32_t value) { put(s, key, std::to_string(value)); };
    const auto flag = [&](const char* key, bool value) { put(s, key, BoolToText(value)); };
    number("Port", o.Port);
    text("Addr", o.Addr);
    text("Banner", o.Banner);
    number("IdleTimeout", o.IdleTimeout);
    flag("AllowPASV", o.AllowPASV);
    flag("Anonymous", o.Anonymous);
    text("AnonymousGroup", o.AnonymousGroup);
    flag("StartOnBoot", o.StartOnBoot);
    text("AllowedIps", o.AllowedIps);
    text("DisAllowedIps", o.DisAllowedIps);
    flag("AllowMultipleLogins", o.AllowMultipleLogins);
    number("NumClientLogins", o.NumClientLogins);
    flag("RemoteAdmin", o.RemoteAdmin);
    number("AdminPort", o.AdminPort);
    text("SupervisorEmail", o.SupervisorEmail);
    text("SupervisorName", o.SupervisorName);
    text("SmtpServer", o.SmtpServer);
    text("AdminLogin", o.AdminLogin);
    text("AdminPassword", o.AdminPassword);
    // Goes to Global, not the profile section, and is always "1", since AdminPassword here is held
    // in cipher form.
    put("Global", AdminPasswordMarker(profile).c_str(), "1");
    text("AdminAddr", o.AdminAddr);
    text("AnonymWriteDirs", o.AnonymWriteDirs);
    text("MsgAnonym", o.MsgAnonym);
    text("MsgAuth", o.MsgAuth);
    text("Goodbye", o.Goodbye);
    number("MaxConnections", o.MaxConnections);
    number("SpeedLimit", o.SpeedLimit);
    text("DefaultDirectory", o.DefaultDirectory);
    text("AnonymousDirectory", o.AnonymousDirectory);
    text("Servername", o.ServerName);
    text("NTUserGroup", o.NTUserGroup);
    flag("NTAllowLogon", o.NTAllowLogon);
    text("NTDomain", o.NTDomain);
    text("NTUserLocation", o.NTUserLocation);
    flag("NTCanRead", o.NTCanRead);
    flag("NTCanWrite", o.NTCanWrite);
    flag("NTCanMkd", o.NTCanMkd);
    flag("NTCanDele", o.NTCanDele);
    flag("NTCanRmd", o.NTCanRmd);
    number("NTQuota", o.NTQuota);
    number("NTSpeedLimit", o.NTSpeedLimit);
    flag("NTCanZip", o.NTCanZip);
    flag("NTCanUnZip", o.NTCanUnZip);
    flag("NTCanCopy", o.NTCanCopy);
    flag("NTCanExec", o.NTCanExec);
    flag("NTCanChangePass", o.NTCanChangePass);
    flag("BanningOn", o.BanningOn);
    number("BanRetries", o.BanRetries);
    number("BanHours", o.BanHours);
    flag("AdminCanChange", o.AdminCanChange);
    flag("KickingOn", o.KickingOn);
    number("KickRetries", o.KickRetries);
    flag("AllowSiteExec", o.AllowSiteExec);
    number("KeepLogsDays", o.KeepLogsDays);
    number("KeepMonthLogsDays", o.KeepMonthLogsDays);
    text("SystemLogs", SystemLogsText(o.SystemLogs));
}

// Both directions use AdminKey(), so what SetAdminPassword stores comes back from
// GetAdminPassword.
void TFtpOptionsObject::SetAdminPassword(std::string_view plain) { AdminPassword = EncryptToHex(plain, AdminKey()); }

std::string TFtpOptionsObject::GetAdminPassword() const { return DecryptFromHex(AdminPassword, AdminKey()); }

std::string TFtpOptionsObject::ResolvedAdminAddr() const { return AdminAddr == "0.0.0.0" ? LocalIP() : AdminAddr; }

// ---------------------------------------------------------------------------

void SaveFormPlacement(const std::string& iniFile, std::string_view section, const FormPlacement& placement) {
    IniFile(iniFile).Update([&](IniDocument& ini) {
        ini.WriteInteger(section, "_WindowState", placement.State);
        // The bounds of a minimized or maximized window are not saved, so the last normal bounds
        // stay in the file for restoring.
        if (placement.State != kWindowNormal) return;
        ini.WriteInteger(section, "_WindowTop", placement.Top);
        ini.WriteInteger(section, "_WindowLeft", placement.Left);
        ini.WriteInteger(section, "_WindowWidth", placement.Width);
        ini.WriteInteger(section, "_WindowHeight", placement.Height);
    });
}

void RestoreFormPlacement(const std::string& iniFile, std::string_view section, FormPlacement& placement) {
    const IniDocument ini = IniFile(iniFile).Read();
    // Pointers into placement let one loop set every bound; a key that is absent or empty leaves
    // its field as it was.
    const std::pair<const char*, int*> bounds[] = {{"_WindowTop", &placement.Top},
                                                   {"_WindowLeft", &placement.Left},
                                                   {"_WindowWidth", &placement.Width},
                                                   {"_WindowHeight", &placement.Height}};
    for (const auto& [key, value] : bounds) {
        const auto stored = ini.Value(section, key);
        // An empty stored value is skipped, and one that is not a number reads as 0.
        if (stored && !stored->empty()) *value = ini.ReadInteger(section, key, 0);
    }
    const int state = ini.ReadInteger(section, "_WindowState", kWindowNormal);
    // A stored 0 or 5 fails the 1 to 3 check and leaves State unchanged.
    if (state >= kWindowMinimized && state <= kWindowMaximized) placement.State = state;
}

}  // namespace parvex
