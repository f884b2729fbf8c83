// The profiles file, server options, start-up values and window placement.
#include "datamodel/options.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/users.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace parvex {

namespace {

Q_LOGGING_CATEGORY(lcOptions, "parvex.options")

constexpr const char* kDefaultMsgAnonym =
    "Wecome to our anonymous FTP Server.|------|Please note that all activity on this server is logged and "
    "monitored.|If you don't agree to this, please disconnect now.|-------";
constexpr const char* kDefaultMsgAuth =
    "Welcome to our FTP Server, %%name%%.|------|Please note that all activity on this server is logged and "
    "monitored.|If you don't agree to this, please disconnect now.|-------";
constexpr const char* kDefaultSystemLogs = "1011100110011";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string ProfileSection(int profile) { return "FTP_" + std::to_string(profile); }

struct StartupValues {
    bool loaded = false;
    std::string serverFolder;
    std::string localIP;
};

std::mutex startupMutex;
StartupValues startup;

// Loads the values on first use; the caller holds startupMutex.
const StartupValues& Startup() {
    if (!startup.loaded) {
        std::string folder;
        const std::string location = ReadGeneralRegistry("ServerLocation");
        try {
            const std::string path = LocalPath(location);
            const size_t cut = path.rfind('/');
            if (cut != std::string::npos) folder = path.substr(0, cut + 1);
        } catch (const Exception& e) {
            qCWarning(lcOptions, "ServerLocation is ignored: %s", e.what());
        }
        const auto addresses = LocalIPList();
        startup.serverFolder = folder;
        startup.localIP = addresses.empty() ? std::string("127.0.0.1") : addresses.front();
        startup.loaded = true;
    }
    return startup;
}

std::string SystemLogsText(const std::array<bool, kLogCategories>& flags) {
    std::string text;
    for (bool flag : flags) text += flag ? '1' : '0';
    return text;
}

}  // namespace

std::string SystemFolder() {
    const std::string configured = Environment("PARVEX_ETC");
    if (!configured.empty()) return SetTrailingSlash(configured, false);
    if (::geteuid() == 0) return "/etc/parvex";
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) config = Environment("HOME") + "/.config";
    return SetTrailingSlash(config, false) + "/parvex";
}

std::string ProfilesFile() { return SystemFolder() + "/ParvexProfiles.dat"; }

std::string ReadGeneralRegistry(std::string_view key) {
    return IniFile(ProfilesFile()).ReadString("GeneralRegistry", key, "");
}

bool ReadGeneralRegistryBool(std::string_view key) {
    return IniFile(ProfilesFile()).ReadBool("GeneralRegistry", key, false);
}

std::string AdminPasswordMarker(int profile) { return "4.8.0.0_" + std::to_string(profile); }

void LoadStartupValues() {
    std::lock_guard lock(startupMutex);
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
    return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

std::string LocalIP() {
    std::lock_guard lock(startupMutex);
    return Startup().localIP;
}

std::string DefaultFtpRoot() {
    const std::string configured = Environment("PARVEX_FTP_ROOT");
    return configured.empty() ? std::string("/srv/ftp") : SetTrailingSlash(configured, false);
}

// ---------------------------------------------------------------------------

void TFtpOptionsObject::LoadFromProfile(int profile) {
    const IniFile file(ProfilesFile());
    const std::string s = ProfileSection(profile);
    IniDocument ini = file.Read();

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
    AdminPort = ini.ReadInteger(s, "AdminPort", 8879 + profile);
    SupervisorEmail = ini.ReadString(s, "SupervisorEmail", "");
    SupervisorName = ini.ReadString(s, "SupervisorName", "");
    SmtpServer = ini.ReadString(s, "SmtpServer", "");
    AdminLogin = ini.ReadString(s, "AdminLogin", "Administrator");

    // A password still held plain is enciphered in the file once. The value
    // and its marker are written in one step, and the marker is checked again
    // under the file's lock, so the password is never enciphered twice.
    const std::string marker = AdminPasswordMarker(profile);
    if (!ini.ReadBool("Global", marker, false)) {
        try {
            file.Update([&](IniDocument& current) {
                const std::string plain = current.ReadString(s, "AdminPassword", InitialAdminPassword());
                // No password yet: nothing is written and the marker stays
                // unset, so a password set later is still taken and enciphered.
                if (!current.ReadBool("Global", marker, false) && !plain.empty()) {
                    SetAdminPassword(plain);
                    current.WriteString(s, "AdminPassword", AdminPassword);
                    current.WriteBool("Global", marker, true);
                }
                ini = current;
            });
        } catch (const Exception& e) {
            // The file cannot be changed now: use the password enciphered in
            // memory and convert it at a later load.
            qCWarning(lcOptions, "%s", e.what());
            SetAdminPassword(ini.ReadString(s, "AdminPassword", InitialAdminPassword()));
        }
    }
    if (ini.ReadBool("Global", marker, false))
        AdminPassword = ini.ReadString(s, "AdminPassword", EncryptToHex(InitialAdminPassword(), AdminKey()));

    AdminAddr = ini.ReadString(s, "AdminAddr", Addr);
    MsgAnonym = ini.ReadString(s, "MsgAnonym", kDefaultMsgAnonym);
    MsgAuth = ini.ReadString(s, "MsgAuth", kDefaultMsgAuth);
    Goodbye = ini.ReadString(s, "Goodbye", "Thank you for your visit.");
    AnonymWriteDirs = ini.ReadString(s, "AnonymWriteDirs", "");
    MaxConnections = ini.ReadInteger(s, "MaxConnections", 0);
    SpeedLimit = ini.ReadInteger(s, "SpeedLimit", 0);

    DefaultDirectory = ini.ReadString(s, "DefaultDirectory", DefaultFtpRoot() + "/users");
    if (!FolderExists(DefaultDirectory)) ForceDirectoryOrWarn(DefaultDirectory, false);
    AnonymousDirectory = ini.ReadString(s, "AnonymousDirectory", DefaultFtpRoot() + "/anonymous");
    if (!FolderExists(AnonymousDirectory)) ForceDirectoryOrWarn(AnonymousDirectory, false);

    ServerName = ini.ReadString(s, "ServerName", "FTP Server");
    NTAllowLogon = ini.ReadBool(s, "NTAllowLogon", false);
    NTUserGroup = ini.ReadString(s, "NTUserGroup", kNoGroupName);
    NTDomain = ini.ReadString(s, "NTDomain", "");
    NTUserLocation = ini.ReadString(s, "NTUserLocation", DefaultDirectory + "/%%USER%%");
    NTCanRead = ini.ReadBool(s, "NTCanRead", true);
    NTCanWrite = ini.ReadBool(s, "NTCanWrite", true);
    NTCanMkd = ini.ReadBool(s, "NTCanMkd", true);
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
    if (SiteProgressSeconds < 1 || SiteProgressSeconds > kMostSiteProgressSeconds)
        SiteProgressSeconds = kDefaultSiteProgressSeconds;
    DataConnectSeconds = ini.ReadInteger(s, "DataConnectSeconds", kDefaultDataConnectSeconds);
    if (DataConnectSeconds < 1 || DataConnectSeconds > kMostDataConnectSeconds)
        DataConnectSeconds = kDefaultDataConnectSeconds;
    NTSpeedLimit = ini.ReadInteger(s, "NTSpeedLimit", 0);
    AdminCanChange = ini.ReadBool(s, "AdminCanChange", true);
    KeepLogsDays = ini.ReadInteger(s, "KeepLogsDays", 0);
    KeepMonthLogsDays = ini.ReadInteger(s, "KeepMonthLogsDays", 0);

    // A short stored text leaves the later flags as they were.
    const std::string logs = ini.ReadString(s, "SystemLogs", kDefaultSystemLogs);
    for (size_t i = 0; i < SystemLogs.size() && i < logs.size(); ++i) SystemLogs[i] = logs[i] == '1';

    ServerNo = profile;
}

void TFtpOptionsObject::SaveToProfile(std::unique_ptr<TFtpOptionsObject> options, int profile) {
    if (!options) return;
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) { options->WriteTo(ini, profile); });
}

void TFtpOptionsObject::WriteTo(IniDocument& ini, int profile) const {
    const TFtpOptionsObject& o = *this;
    const std::string s = ProfileSection(profile);
    ini.WriteInteger(s, "Port", o.Port);
    ini.WriteString(s, "Addr", o.Addr);
    ini.WriteString(s, "Banner", o.Banner);
    ini.WriteInteger(s, "IdleTimeout", o.IdleTimeout);
    ini.WriteBool(s, "AllowPASV", o.AllowPASV);
    ini.WriteBool(s, "Anonymous", o.Anonymous);
    ini.WriteString(s, "AnonymousGroup", o.AnonymousGroup);
    ini.WriteBool(s, "StartOnBoot", o.StartOnBoot);
    ini.WriteString(s, "AllowedIps", o.AllowedIps);
    ini.WriteString(s, "DisAllowedIps", o.DisAllowedIps);
    ini.WriteBool(s, "AllowMultipleLogins", o.AllowMultipleLogins);
    ini.WriteInteger(s, "NumClientLogins", o.NumClientLogins);
    ini.WriteBool(s, "RemoteAdmin", o.RemoteAdmin);
    ini.WriteInteger(s, "AdminPort", o.AdminPort);
    ini.WriteString(s, "SupervisorEmail", o.SupervisorEmail);
    ini.WriteString(s, "SupervisorName", o.SupervisorName);
    ini.WriteString(s, "SmtpServer", o.SmtpServer);
    ini.WriteString(s, "AdminLogin", o.AdminLogin);
    ini.WriteString(s, "AdminPassword", o.AdminPassword);
    ini.WriteBool("Global", AdminPasswordMarker(profile), true);
    ini.WriteString(s, "AdminAddr", o.AdminAddr);
    ini.WriteString(s, "AnonymWriteDirs", o.AnonymWriteDirs);
    ini.WriteString(s, "MsgAnonym", o.MsgAnonym);
    ini.WriteString(s, "MsgAuth", o.MsgAuth);
    ini.WriteString(s, "Goodbye", o.Goodbye);
    ini.WriteInteger(s, "MaxConnections", o.MaxConnections);
    ini.WriteInteger(s, "SpeedLimit", o.SpeedLimit);
    ini.WriteString(s, "DefaultDirectory", o.DefaultDirectory);
    ini.WriteString(s, "AnonymousDirectory", o.AnonymousDirectory);
    ini.WriteString(s, "Servername", o.ServerName);
    ini.WriteString(s, "NTUserGroup", o.NTUserGroup);
    ini.WriteBool(s, "NTAllowLogon", o.NTAllowLogon);
    ini.WriteString(s, "NTDomain", o.NTDomain);
    ini.WriteString(s, "NTUserLocation", o.NTUserLocation);
    ini.WriteBool(s, "NTCanRead", o.NTCanRead);
    ini.WriteBool(s, "NTCanWrite", o.NTCanWrite);
    ini.WriteBool(s, "NTCanMkd", o.NTCanMkd);
    ini.WriteBool(s, "NTCanDele", o.NTCanDele);
    ini.WriteBool(s, "NTCanRmd", o.NTCanRmd);
    ini.WriteInteger(s, "NTQuota", o.NTQuota);
    ini.WriteInteger(s, "NTSpeedLimit", o.NTSpeedLimit);
    ini.WriteBool(s, "NTCanZip", o.NTCanZip);
    ini.WriteBool(s, "NTCanUnZip", o.NTCanUnZip);
    ini.WriteBool(s, "NTCanCopy", o.NTCanCopy);
    ini.WriteBool(s, "NTCanExec", o.NTCanExec);
    ini.WriteBool(s, "NTCanChangePass", o.NTCanChangePass);
    ini.WriteBool(s, "BanningOn", o.BanningOn);
    ini.WriteInteger(s, "BanRetries", o.BanRetries);
    ini.WriteInteger(s, "BanHours", o.BanHours);
    ini.WriteBool(s, "AdminCanChange", o.AdminCanChange);
    ini.WriteBool(s, "KickingOn", o.KickingOn);
    ini.WriteInteger(s, "KickRetries", o.KickRetries);
    ini.WriteBool(s, "AllowSiteExec", o.AllowSiteExec);
    ini.WriteInteger(s, "KeepLogsDays", o.KeepLogsDays);
    ini.WriteInteger(s, "KeepMonthLogsDays", o.KeepMonthLogsDays);
    ini.WriteString(s, "SystemLogs", SystemLogsText(o.SystemLogs));
}

void TFtpOptionsObject::SetAdminPassword(std::string_view plain) { AdminPassword = EncryptToHex(plain, AdminKey()); }

std::string TFtpOptionsObject::GetAdminPassword() const { return DecryptFromHex(AdminPassword, AdminKey()); }

std::string TFtpOptionsObject::ResolvedAdminAddr() const { return AdminAddr == "0.0.0.0" ? LocalIP() : AdminAddr; }

// ---------------------------------------------------------------------------

void SaveFormPlacement(const std::string& iniFile, std::string_view section, const FormPlacement& placement) {
    IniFile(iniFile).Update([&](IniDocument& ini) {
        ini.WriteInteger(section, "_WindowState", placement.State);
        if (placement.State != kWindowNormal) return;
        ini.WriteInteger(section, "_WindowTop", placement.Top);
        ini.WriteInteger(section, "_WindowLeft", placement.Left);
        ini.WriteInteger(section, "_WindowWidth", placement.Width);
        ini.WriteInteger(section, "_WindowHeight", placement.Height);
    });
}

void RestoreFormPlacement(const std::string& iniFile, std::string_view section, FormPlacement& placement) {
    const IniDocument ini = IniFile(iniFile).Read();
    const std::pair<const char*, int*> bounds[] = {{"_WindowTop", &placement.Top},
                                                   {"_WindowLeft", &placement.Left},
                                                   {"_WindowWidth", &placement.Width},
                                                   {"_WindowHeight", &placement.Height}};
    for (const auto& [key, value] : bounds) {
        const auto stored = ini.Value(section, key);
        if (stored && !stored->empty()) *value = ini.ReadInteger(section, key, 0);
    }
    const int state = ini.ReadInteger(section, "_WindowState", kWindowNormal);
    if (state >= kWindowMinimized && state <= kWindowMaximized) placement.State = state;
}

}  // namespace parvex
