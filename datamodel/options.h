// The profiles file, the options of one server profile, the start-up values
// every program derives from the file, and window placement as plain data.
//
// ParvexProfiles.dat is an ini file (ini.h) in the system folder with the
// sections GeneralRegistry (where the installation lives), General (number of
// profiles, the utility's view), Global (one-time conversion markers) and
// FTP_<n> (the options of profile n).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parvex {

class IniDocument;

// ---------------------------------------------------------------------------
// Where things live
// ---------------------------------------------------------------------------

// $PARVEX_ETC when set, else /etc/parvex for root, else
// $XDG_CONFIG_HOME/parvex (default ~/.config/parvex). No trailing '/'.
std::string SystemFolder();
// SystemFolder() + "/ParvexProfiles.dat".
std::string ProfilesFile();

// Section GeneralRegistry of the profiles file: the key's value, "" when
// missing; as a Boolean, false when missing.
std::string ReadGeneralRegistry(std::string_view key);
bool ReadGeneralRegistryBool(std::string_view key);

// Section Global: the one-time conversion markers.
inline constexpr const char* kMarkerUsersEnciphered = "4.8.0.0-USR";
inline constexpr const char* kMarkerServerListsFilled = "4.8.0.0-PROF";
// "4.8.0.0_<n>": profile n holds its administration password enciphered.
std::string AdminPasswordMarker(int profile);

// Whether a text of the profiles file names the installation
// (GeneralRegistry/ServerLocation). One that does not, while a program runs,
// is a file another program is saving in place (emptied, not yet written).
bool NamesInstallation(const IniDocument& ini);

// The profiles file as the programs read it. Reading never writes it. A read
// that finds it incomplete (empty, missing, or naming no installation) after
// a read that found it complete takes the text of that read instead: the
// settings read before stay in force, the main log says so once for that
// state of the file, and the next read after a further change takes the file
// again.
IniDocument ReadProfilesFile();

// Changes the profiles file as one step under its lock, keeping every line
// the change does not touch (IniFile::Update). Refuses, with Exception and
// nothing written, a file that names no installation while this program knows
// one: another program is writing it in place, and a file put there now
// would take that program's text away.
void UpdateProfilesFile(const std::function<void(IniDocument&)>& change);

// Enciphers profile N's administration password in the text when it is still
// held plain (its Global marker is not set): the stored password, or the
// installation's initial one when the profile has none, is written
// enciphered with the marker. Nothing changes when there is no password at
// all, so that one set later is still taken.
void EncipherStoredAdminPassword(IniDocument& ini, int profile);
// The same for every profile of the file, in one write; the server's start
// runs it. A file that names no installation is left as it is.
void EncipherStoredAdminPasswords();

// ---------------------------------------------------------------------------
// Start-up values
// ---------------------------------------------------------------------------

// Reads ServerLocation and the machine's address list once. The accessors
// below call it on first use; a program (or a test that changes the system
// folder) may call it again to read them afresh.
void LoadStartupValues();
// The folder of the server program (ServerLocation) with a trailing '/';
// "" when the key is missing.
std::string ServerFolder();
// ServerFolder() + "Data/", where the data files live. Throws Exception when
// the profiles file names no server folder, so that no program puts its data
// files into whatever folder it was started in.
std::string DataFolder();
// ServerFolder() without the trailing '/'.
std::string ServerDir();
// The machine's first own address; "127.0.0.1" when it has none.
std::string LocalIP();

// The base of the default FTP folders: $PARVEX_FTP_ROOT when set, else
// /srv/ftp.
std::string DefaultFtpRoot();

// ---------------------------------------------------------------------------
// Options of one server profile
// ---------------------------------------------------------------------------

inline constexpr int kLogCategories = 13;
// SiteProgressSeconds: its default, and the most it may be.
inline constexpr int kDefaultSiteProgressSeconds = 10;
inline constexpr int kMostSiteProgressSeconds = 3600;
// DataConnectSeconds: its default, and the most it may be.
inline constexpr int kDefaultDataConnectSeconds = 60;
inline constexpr int kMostDataConnectSeconds = 3600;

struct TFtpOptionsObject {
    int32_t Port = 0;
    std::string Addr;
    int32_t IdleTimeout = 0;
    bool Anonymous = false;
    std::string AnonymousGroup;
    bool StartOnBoot = false;
    std::string AllowedIps;     // address filter entries joined by '|'
    std::string DisAllowedIps;  // likewise
    bool AllowMultipleLogins = false;
    bool AllowPASV = false;
    int32_t NumClientLogins = 0;
    std::string SupervisorEmail;
    std::string SupervisorName;
    std::string SmtpServer;
    bool RemoteAdmin = false;
    int32_t AdminPort = 0;
    std::string AdminLogin;
    std::string AdminPassword;  // stored form: EncryptToHex with AdminKey()
    // As stored: "0.0.0.0" stays so here and in the file; ResolvedAdminAddr()
    // is the address the running program uses.
    std::string AdminAddr;
    std::string AnonymWriteDirs;  // joined by '|'
    std::string MsgAnonym;        // lines separated by '|'
    std::string MsgAuth;
    std::string Goodbye;
    int32_t MaxConnections = 0;  // 0: no limit
    int32_t SpeedLimit = 0;      // anonymous users, bytes per second; 0: no limit
    std::string Banner;
    std::string DefaultDirectory;  // base of the users' home folders
    std::string AnonymousDirectory;
    std::string ServerName;  // stored under the key "Servername"
    bool NTAllowLogon = false;
    std::string NTUserGroup;
    std::string NTDomain;
    std::string NTUserLocation;  // home folder template; "%%USER%%" is the login name
    bool NTCanRead = false;
    bool NTCanWrite = false;
    bool NTCanMkd = false;
    bool NTCanDele = false;
    bool NTCanRmd = false;
    int32_t NTQuota = 0;       // MB; 0: no limit
    int32_t NTSpeedLimit = 0;  // bytes per second; 0: no limit
    bool NTCanZip = false;
    bool NTCanUnZip = false;
    bool NTCanCopy = false;
    bool NTCanExec = false;
    bool NTCanChangePass = false;
    bool BanningOn = false;
    int32_t BanRetries = 0;
    int32_t BanHours = 0;
    bool KickingOn = false;
    int32_t KickRetries = 0;
    // SITE EXEC runs programs only where the administrator allows it, on top
    // of the account's right; off unless switched on.
    bool AllowSiteExec = false;
    // The longest a SITE job that runs on leaves its client without a reply
    // line, in seconds (key SiteProgressSeconds; read only, so an editor's
    // save keeps what the administrator wrote): below every common client's
    // time-out.
    int32_t SiteProgressSeconds = kDefaultSiteProgressSeconds;
    // How long a transfer waits for its data connection before it ends with
    // "425 Can't open data connection.", in seconds (key DataConnectSeconds;
    // read only, as SiteProgressSeconds).
    int32_t DataConnectSeconds = kDefaultDataConnectSeconds;
    int32_t ServerNo = 0;  // not stored: the profile of the last load
    bool AdminCanChange = false;
    int32_t KeepLogsDays = 0;       // 0: logs are kept
    int32_t KeepMonthLogsDays = 0;  // 0: logs are kept
    std::array<bool, kLogCategories> SystemLogs{};

    // Fills every field from section FTP_<n> of the profiles file
    // (ReadProfilesFile) with its default. A password still held plain is
    // enciphered in the object only: reading never writes the file. Folders
    // named by DefaultDirectory and AnonymousDirectory are created when
    // missing.
    void LoadFromProfile(int profile);
    // The same from a text of the profiles file, creating nothing.
    void ReadFrom(const IniDocument& ini, int profile);

    // Writes to section FTP_<n> of the profiles file as it is now, under its
    // lock, the keys whose values differ between Before (the options as they
    // were read) and After (as edited): what another program stored
    // meanwhile under any other key stays. A password the file still holds
    // plain is enciphered in the same write. Throws Exception, writing
    // nothing, when the file refuses a write (UpdateProfilesFile) or a value
    // cannot be stored.
    static void SaveChangesToProfile(const TFtpOptionsObject& before, const TFtpOptionsObject& after, int profile);
    // Writes every field to section FTP_<n> of an ini text in memory (with
    // the profile's password marker), for a new profile.
    void WriteTo(IniDocument& ini, int profile) const;
    // Writes to the text the keys whose values differ from Before's (with the
    // password marker when the password differs).
    void WriteChangesTo(IniDocument& ini, int profile, const TFtpOptionsObject& before) const;

    void SetAdminPassword(std::string_view plain);
    // Throws Exception when the stored form is not valid hex.
    std::string GetAdminPassword() const;

    // AdminAddr, with "0.0.0.0" standing for LocalIP().
    std::string ResolvedAdminAddr() const;

    bool operator==(const TFtpOptionsObject&) const = default;

private:
    // Hands every stored key of the object to Put, in the order of the
    // file: its section, name and text.
    using KeyWriter = std::function<void(const std::string& section, const char* key, const std::string& value)>;
    void ForEachKey(int profile, const KeyWriter& put) const;
};

// ---------------------------------------------------------------------------
// Window placement
// ---------------------------------------------------------------------------

inline constexpr int kWindowMinimized = 1;
inline constexpr int kWindowNormal = 2;
inline constexpr int kWindowMaximized = 3;

// A window's state and bounds, kept under _WindowState, _WindowTop,
// _WindowLeft, _WindowWidth and _WindowHeight of a section of an ini file.
struct FormPlacement {
    int State = kWindowNormal;
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;
};

// Writes the state, and the bounds only for a normal window.
void SaveFormPlacement(const std::string& iniFile, std::string_view section, const FormPlacement& placement);
// Sets each bound that is stored with a value (0 when it is not a number),
// then the state (normal when missing); a stored state other than 1, 2 or 3
// leaves the state as it was.
void RestoreFormPlacement(const std::string& iniFile, std::string_view section, FormPlacement& placement);

}  // namespace parvex
