/*
 * Holds the options page of one profile as plain name-to-value maps, keyed by the widget names
 * listed in OptionControls. LoadProfileOptions reads a profile into a TFtpOptionsObject, Fill
 * copies it into texts_ and checks_, and copies of both become the loaded baseline. Edits go
 * through SetText and SetChecked, which raise the reboot, restart or reinit flag of their control.
 * SaveProfileOptions validates only the changed texts, creates missing folders, and uses Collect
 * to build a new options object on top of the loaded one; only the differences are then written to
 * the profile. Multi-line values are shown with line breaks and stored joined with '|'.
 */
#include "config/optionsmodel.h"

#include "config/autostart.h"
#include "config/servercontrol.h"
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "link/questions.h"

#include <QDir>

#include <algorithm>

namespace parvex {

namespace {

using K = OptionKind;
using F = OptionFlag;

// Box i stands for SystemLogs[i] in both Fill and Collect, so the order matters.
const char* const kLogBoxes[kLogCategories] = {"cbxLog0", "cbxLog1", "cbxLog2",  "cbxLog3",  "cbxLog4",
                                               "cbxLog5", "cbxLog6", "cbxLog7",  "cbxLog8",  "cbxLog9",
                                               "cbxLog10", "cbxLog11", "cbxLog12"};

// The four fields whose change needs the program restarted.
const char* const kAddressFields[] = {"edtFTPIP", "edtAdminIP", "edtFTPPort", "edtAdminPort"};

// Each entry holds the widget name, a position in OptionCategories (for example 2 is "Allowed
// IPs"), the kind that decides validation, the flag an edit raises, and the caption that prefixes
// error messages.
std::vector<OptionControl> MakeControls() {
    std::vector<OptionControl> controls = {
        {"edtFTPPort", 0, K::Port, F::Reboot, "Port to service"},
        {"edtFTPIP", 0, K::Address, F::Reboot, "IP to service"},
        {"edtIdleTimeout", 0, K::Number, F::Reinit, "Client non-activity timeout"},
        {"edtUsersMainBranch", 0, K::Folder, F::Reinit, "Users main branch/ Base directory"},
        {"edtAnonymDir", 0, K::Folder, F::Reinit, "Anonymous directory"},
        {"memAnonymWriteDirs", 0, K::FolderList, F::Reinit, "Anonymous upload directories"},
        {"cbxAllowAnonymous", 0, K::Check, F::Reinit, "Allow anonymous logins"},
        {"cbxStartOnBoot", 0, K::Check, F::None, "Start server when I log in"},
        {"cbxAnonGroups", 0, K::Text, F::None, "Anonymous User group"},
        {"memAllowedIPs", 2, K::AddressList, F::Reinit, "Allowed IPs"},
        {"memDisAllowedIPs", 3, K::AddressList, F::Reinit, "Disallowed IPs"},
        {"cbxMultiConn", 4, K::Check, F::Reinit, "Allow multiple logins"},
        {"edtMaxClientConn", 4, K::Number, F::Reinit, "Max simultanious connections"},
        {"edtMaxConn", 4, K::Number, F::Reinit, "Maximum simultanious connections"},
        {"edtSpeed", 4, K::Number, F::Reinit, "Maximum transfer speed limit"},
        {"cbxPassive", 4, K::Check, F::Reinit, "Allow Passive (PASV) Mode"},
        {"cbxAllowSiteExec", 4, K::Check, F::Reinit, "Allow SITE EXEC"},
        {"cbxAutoBann", 5, K::Check, F::Reinit, "Auto-banning"},
        {"edtBanRetries", 5, K::Number, F::Reinit, "Maximum retries before banning"},
        {"edtBanHours", 5, K::Number, F::Reinit, "Bann for how many hours"},
        {"cbxAutoKick", 5, K::Check, F::Reinit, "Auto-kicking"},
        {"edtKickRetries", 5, K::Number, F::Reinit, "Maximum retries before kicking"},
        {"cbxRemoteAdmin", 6, K::Check, F::Restart, "Remote administration"},
        {"edtAdminPort", 6, K::Port, F::Reboot, "Remote administration port"},
        {"edtAdminIP", 6, K::Address, F::Reboot, "Admin IP"},
        {"edtAdminLogin", 6, K::Text, F::Reinit, "Username"},
        {"edtAdminPassword", 6, K::Password, F::Reinit, "Password"},
        {"edtSOEmail", 6, K::Text, F::Reinit, "Supervisor Email"},
        {"edtSOName", 6, K::Text, F::Reinit, "Supervisor Name"},
        {"edtSmtpServer", 6, K::Text, F::Reinit, "System SMTP Server"},
        {"cbxAdminChange", 6, K::Check, F::Restart, "Home directories outside the root"},
        {"memAnonym", 8, K::Message, F::Reinit, "Anonymous message"},
        {"memAuthenticated", 9, K::Message, F::Reinit, "Authorized message"},
        {"memGoodbye", 10, K::Message, F::Reinit, "Goodbye message"},
        {"cbxNTLogon", 11, K::Check, F::Reinit, "Enable logons of this machine's accounts"},
        {"edtDomain", 11, K::Text, F::Reinit, "Authentication Domain"},
        {"edtHome", 11, K::HomeTemplate, F::Reinit, "Home directories"},
        {"cbxGroups", 11, K::Text, F::None, "User group"},
        {"cbxDownload", 11, K::Check, F::Reinit, "User can DOWNLOAD files"},
        {"cbxUpload", 11, K::Check, F::Reinit, "User can UPLOAD files"},
        {"cbxCreate", 11, K::Check, F::Reinit, "User can CREATE directories"},
        {"cbxDelete", 11, K::Check, F::Reinit, "User can DELETE files"},
        {"cbxRmd", 11, K::Check, F::Reinit, "User can REMOVE directories"},
        {"cbxZip", 11, K::Check, F::Reinit, "User can ZIP files"},
        {"cbxUnzip", 11, K::Check, F::Reinit, "User can UNZIP files"},
        {"cbxCopy", 11, K::Check, F::Reinit, "User can COPY files"},
        {"cbxExec", 11, K::Check, F::Reinit, "User can EXECUTE files"},
        {"cbxChangePass", 11, K::Check, F::Reinit, "User can CANGE PASSWORDS"},
        {"edtQuota", 11, K::Number, F::Reinit, "Maximum disk quota"},
    };
    // All log boxes share position 12 ("Logs") and one caption.
    for (const char* box : kLogBoxes) controls.push_back({box, 12, K::Check, F::Reinit, "Log category"});
    controls.push_back({"edtKeepLogs", 12, K::Number, F::Reinit, "Keep daily logs (days)"});
    controls.push_back({"edtKeepMonthLogs", 12, K::Number, F::Reinit, "Keep monthly logs (days)"});
    return controls;
}

// The number in the text, or the fallback when it holds none.
int32_t NumberOr(const QString& text, int32_t fallback) {
    // The text is trimmed first, so " 21 " gives 21, while "21a", "" or an out-of-range number
    // give the fallback.
    bool number = false;
    const int value = text.trimmed().toInt(&number);
    return number ? value : fallback;
}

std::string Std(const QString& text) { return text.toStdString(); }

bool IsListKind(OptionKind kind) { return kind == K::FolderList || kind == K::AddressList; }

// An edited list: its lines trimmed, blank ones dropped (a blank entry of an
// address list would match every address).
QString CleanList(const QString& text) {
    // For example, " a \n\n b" becomes "a\nb"; trimmed() also drops a stray '\r' at a line end.
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    return lines.join('\n');
}

// An empty ValueError means the text is acceptable; kinds with no constraint always pass.
ValueError CheckByKind(OptionKind kind, const QString& text) {
    switch (kind) {
    case K::Port: return CheckPort(text);
    case K::Number: return CheckCount(text);
    case K::Address: return CheckAddress(text);
    case K::Folder: return CheckFolder(text);
    case K::HomeTemplate: return CheckFolder(text, true);
    case K::FolderList:
    case K::AddressList:
        // Blank lines are skipped because CleanList drops them on saving. '|' is refused because
        // StoredLines uses it as the line separator. The first failing line ends the check.
        for (const QString& line : text.split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            if (line.contains('|')) return "\"" + line + "\": a line may not hold '|'.";
            if (ValueError error = kind == K::FolderList ? CheckFolder(line) : CheckAddressFilter(line)) return error;
        }
        return std::nullopt;
    case K::Check:
    case K::Text:
    case K::Message:
    case K::Password: return std::nullopt;
    }
    // Reached only for a value outside the listed kinds.
    return std::nullopt;
}

bool AnyProfileStartsOnBoot() {
    const IniDocument ini = ReadProfilesFile();
    // Looks at every profile, not just the one being saved; with NumServers missing, only FTP_1 is
    // read.
    const int count = ini.ReadInteger("General", "NumServers", 1);
    for (int profile = 1; profile <= count; ++profile)
        if (ini.ReadBool("FTP_" + std::to_string(profile), "StartOnBoot", false)) return true;
    return false;
}

// Creates a missing folder, one level; a failure is not reported (the text
// is stored all the same).
void MakeFolder(const std::string& text) {
    try {
        const std::string path = LocalPath(Dequote(Trim(text)));
        if (!path.empty() && path.front() == '/' && !FolderExists(path)) QDir().mkdir(QString::fromStdString(path));
    } catch (const std::exception&) {
    }
}

}  // namespace

const std::vector<OptionControl>& OptionControls() {
    // Built once on first use, so the pointers that FindOptionControl returns stay valid.
    static const std::vector<OptionControl> controls = MakeControls();
    return controls;
}

// A linear search; an unknown name gives nullptr, which the setters turn into an exception and
// CheckValue into no error.
const OptionControl* FindOptionControl(const QString& name) {
    for (const OptionControl& control : OptionControls())
        if (name == control.name) return &control;
    return nullptr;
}

const std::vector<OptionCategory>& OptionCategories() {
    // The number after each name is the position of another entry in this list, -1 for none: the
    // IP, restriction and banning entries point at Security (1), and the three message entries
    // point at Messages (7).
    static const std::vector<OptionCategory> categories = {
        {"Preferences", -1},   {"Security", -1},      {"Allowed IPs", 1},    {"Disallowed IPs", 1},
        {"Restrictions", 1},   {"Banning/Kicking", 1}, {"Administration", -1}, {"Messages", -1},
        {"Anonymous", 7},      {"Authorized", 7},     {"Goodbye", 7},        {"System Accounts", -1},
        {"Logs", -1},
    };
    return categories;
}

// "a\r\nb" becomes "a|b"; removing '\r' first leaves no trace of CRLF line ends.
std::string StoredLines(const QString& lines) {
    QString text = lines;
    text.remove('\r');
    text.replace('\n', '|');
    return text.toStdString();
}

// Reverses StoredLines: every stored '|' becomes a line break.
QString ShownLines(const std::string& stored) { return QString::fromStdString(stored).replace('|', '\n'); }

OptionsFormModel::OptionsFormModel(Questions& questions, QObject* parent) : QObject(parent), questions_(questions) {
    // The groups are read at construction, so the group lists are filled before the first profile
    // loads.
    ReloadGroups();
}

OptionsFormModel::~OptionsFormModel() = default;

// The first call builds the groups; later calls take ReadAgain's result and keep the current
// object when it gives none. Any exception leaves no groups.
void OptionsFormModel::ReloadGroups() {
    try {
        if (!groups_)
            groups_ = std::make_unique<TUserGroups>();
        else if (std::unique_ptr<TUserGroups> next = groups_->ReadAgain())
            groups_ = std::move(next);
    } catch (const std::exception&) {
        groups_.reset();  // no group file: the lists stay empty
    }
}

QStringList OptionsFormModel::GroupNames() const {
    QStringList names;
    if (groups_)
        for (int i = 0; i < groups_->Count(); ++i) names << QString::fromStdString(groups_->Items(i).Name);
    return names;
}

bool OptionsFormModel::RightsPanelVisible() const {
    // The panel is hidden only when the chosen group is known and its AuthType is not 0.
    if (!groups_) return true;
    const TGroupItem* group = groups_->FindGroup(Std(Text("cbxGroups")));
    return !group || group->AuthType == 0;
}

QStringList OptionsFormModel::AddressItems() {
    QStringList items{"0.0.0.0"};
    for (const std::string& address : LocalIPList()) items << QString::fromStdString(address);
    return items;
}

QString OptionsFormModel::Text(const QString& name) const {
    const auto found = texts_.find(name);
    // An unknown name reads as empty, just as Checked reads it as false.
    return found == texts_.end() ? QString() : found->second;
}

bool OptionsFormModel::Checked(const QString& name) const {
    const auto found = checks_.find(name);
    return found != checks_.end() && found->second;
}

// Skips the name check and the flags; used for loading and for resets that should not count as
// edits.
void OptionsFormModel::Set(const QString& name, const QString& text) { texts_[name] = text; }

void OptionsFormModel::SetFlag(OptionFlag flag) {
    switch (flag) {
    case F::Reboot: RebootNeeded = true; break;
    case F::Restart: RestartNeeded = true; break;
    case F::Reinit: ReinitNeeded = true; break;
    case F::None: break;
    }
}

// The flag is raised on every call, even when the text is unchanged. Check boxes and unknown names
// throw.
void OptionsFormModel::SetText(const QString& name, const QString& text) {
    const OptionControl* control = FindOptionControl(name);
    if (!control || control->kind == K::Check) throw Exception("No option text is named " + Std(name));
    Set(name, text);
    SetFlag(control->flag);
}

void OptionsFormModel::SetChecked(const QString& name, bool checked) {
    const OptionControl* control = FindOptionControl(name);
    if (!control || control->kind != K::Check) throw Exception("No option box is named " + Std(name));
    SetChecked(name, checked, control->flag);
}

// Raises the given flag instead of the control's own.
void OptionsFormModel::SetChecked(const QString& name, bool checked, OptionFlag flag) {
    const OptionControl* control = FindOptionControl(name);
    if (!control || control->kind != K::Check) throw Exception("No option box is named " + Std(name));
    checks_[name] = checked;
    SetFlag(flag);
}

ValueError OptionsFormModel::CheckValue(const QString& name, const QString& text) {
    const OptionControl* control = FindOptionControl(name);
    if (!control) return std::nullopt;
    if (ValueError error = CheckByKind(control->kind, text)) return error;
    // After the kind check, CheckStorable sees the text as it will be stored, with list and
    // message lines already joined by '|'.
    return CheckStorable(IsListKind(control->kind) || control->kind == K::Message
                             ? QString::fromStdString(StoredLines(text))
                             : text);
}

std::optional<QString> OptionsFormModel::WarningFor(const QString& name, const QString& text) {
    const OptionControl* control = FindOptionControl(name);
    // Only port controls whose text passes CheckPort get a warning.
    if (!control || control->kind != K::Port || CheckPort(text)) return std::nullopt;
    const int port = text.trimmed().toInt();
    if (!IsPrivilegedPort(port)) return std::nullopt;
    return "Port " + QString::number(port) +
           " is below 1024: only a server that runs with root rights (as a system service) can open it.";
}

void OptionsFormModel::LoadProfileOptions(int profile) {
    auto options = std::make_unique<TFtpOptionsObject>();
    // LoadFromProfile runs before any member changes, so a throw leaves the previous profile's
    // state in place.
    options->LoadFromProfile(profile);
    profile_ = profile;
    serviceInstall_ = ReadGeneralRegistryBool("NTService");
    texts_.clear();
    checks_.clear();
    Fill(*options);
    loaded_ = std::move(options);
    // The copies are the baseline that later saves compare against; ClearFlags then makes the load
    // itself count as no change.
    loadedTexts_ = texts_;
    loadedChecks_ = checks_;
    ClearFlags();
}

// Sets a text for every non-check control of OptionControls; the .at() lookups in
// CheckChangedValues, Collect and SaveProfileOptions rely on this.
void OptionsFormModel::Fill(const TFtpOptionsObject& o) {
    const auto number = [this](const char* name, int32_t value) { Set(name, QString::number(value)); };
    const auto text = [this](const char* name, const std::string& value) { Set(name, QString::fromStdString(value)); };
    const auto lines = [this](const char* name, const std::string& value) { Set(name, ShownLines(value)); };
    const auto check = [this](const char* name, bool value) { checks_[name] = value; };

    number("edtFTPPort", o.Port);
    text("edtFTPIP", o.Addr);
    number("edtIdleTimeout", o.IdleTimeout);
    text("edtUsersMainBranch", o.DefaultDirectory);
    text("edtAnonymDir", o.AnonymousDirectory);
    lines("memAnonymWriteDirs", o.AnonymWriteDirs);
    check("cbxAllowAnonymous", o.Anonymous);
    // With a service install the box shows unchecked, and Collect stores false as well.
    check("cbxStartOnBoot", serviceInstall_ ? false : o.StartOnBoot);
    text("cbxAnonGroups", o.AnonymousGroup);
    lines("memAllowedIPs", o.AllowedIps);
    lines("memDisAllowedIPs", o.DisAllowedIps);
    check("cbxMultiConn", o.AllowMultipleLogins);
    number("edtMaxClientConn", o.NumClientLogins);
    number("edtMaxConn", o.MaxConnections);
    number("edtSpeed", o.SpeedLimit);
    check("cbxPassive", o.AllowPASV);
    check("cbxAllowSiteExec", o.AllowSiteExec);
    check("cbxAutoBann", o.BanningOn);
    number("edtBanRetries", o.BanRetries);
    number("edtBanHours", o.BanHours);
    check("cbxAutoKick", o.KickingOn);
    number("edtKickRetries", o.KickRetries);
    check("cbxRemoteAdmin", o.RemoteAdmin);
    number("edtAdminPort", o.AdminPort);
    text("edtAdminIP", o.AdminAddr);
    text("edtAdminLogin", o.AdminLogin);
    // An empty password field means the stored password is kept (see Collect).
    Set("edtAdminPassword", {});  // never shown
    text("edtSOEmail", o.SupervisorEmail);
    text("edtSOName", o.SupervisorName);
    text("edtSmtpServer", o.SmtpServer);
    check("cbxAdminChange", o.AdminCanChange);
    lines("memAnonym", o.MsgAnonym);
    lines("memAuthenticated", o.MsgAuth);
    lines("memGoodbye", o.Goodbye);
    check("cbxNTLogon", o.NTAllowLogon);
    text("edtDomain", o.NTDomain);
    text("edtHome", o.NTUserLocation);
    text("cbxGroups", o.NTUserGroup);
    check("cbxDownload", o.NTCanRead);
    check("cbxUpload", o.NTCanWrite);
    check("cbxCreate", o.NTCanMkd);
    check("cbxDelete", o.NTCanDele);
    check("cbxRmd", o.NTCanRmd);
    check("cbxZip", o.NTCanZip);
    check("cbxUnzip", o.NTCanUnZip);
    check("cbxCopy", o.NTCanCopy);
    check("cbxExec", o.NTCanExec);
    check("cbxChangePass", o.NTCanChangePass);
    number("edtQuota", o.NTQuota);
    for (int i = 0; i < kLogCategories; ++i) check(kLogBoxes[i], o.SystemLogs[size_t(i)]);
    number("edtKeepLogs", o.KeepLogsDays);
    number("edtKeepMonthLogs", o.KeepMonthLogsDays);
}

void OptionsFormModel::CheckChangedValues() const {
    for (const OptionControl& control : OptionControls()) {
        if (control.kind == K::Check) continue;
        const QString name = control.name;
        const QString text = Text(name);
        // Unchanged texts are skipped, so a value already stored invalid does not block saving
        // other edits.
        if (text == loadedTexts_.at(name)) continue;
        // An empty or non-numeric number takes its fallback when stored.
        if ((control.kind == K::Port || control.kind == K::Number) && !NumberOr(text, 0) && NumberOr(text, 1))
            continue;
        if (ValueError error = CheckValue(name, text))
            throw Exception(std::string(control.caption) + ": " + Std(*error));
    }
    // With remote administration on and the field empty, the password stored in the loaded profile
    // must exist.
    if (Checked("cbxRemoteAdmin") && Text("edtAdminPassword").isEmpty()) {
        std::string stored;
        try {
            stored = loaded_->GetAdminPassword();
        } catch (const std::exception&) {
            // An unreadable stored password counts as none.
        }
        if (stored.empty())
            throw Exception("Password: remote administration is on, so it needs a password. Type one, or switch "
                            "remote administration off.");
    }
}

void OptionsFormModel::PrepareFolders() const {
    // Failures to create a folder are ignored here; the texts are saved as typed.
    MakeFolder(Std(Text("edtUsersMainBranch")));
    MakeFolder(Std(Text("edtAnonymDir")));
    for (const QString& line : Text("memAnonymWriteDirs").split('\n')) {
        const std::string folder = Trim(Std(line));
        if (folder.empty()) continue;
        try {
            const std::string path = LocalPath(folder);
            if (!path.empty() && path.front() == '/' && !FolderExists(path)) ForceDirectoryOrWarn(path, true);
        } catch (const std::exception&) {
        }
    }
}

std::unique_ptr<TFtpOptionsObject> OptionsFormModel::Collect() const {
    // Copying the loaded object keeps every value that the page does not show.
    auto options = std::make_unique<TFtpOptionsObject>(*loaded_);  // keeps what the page does not show
    TFtpOptionsObject& o = *options;
    const auto text = [this](const char* name) { return Std(Text(name)); };
    const auto list = [this](const char* name) {
        const QString value = Text(name);
        // An untouched list is stored exactly as loaded; only an edited one is trimmed and loses
        // its blank lines.
        return StoredLines(value == loadedTexts_.at(name) ? value : CleanList(value));
    };
    // Messages keep their blank lines and spacing, unlike lists.
    const auto lines = [this](const char* name) { return StoredLines(Text(name)); };
    const auto number = [this](const char* name, int32_t fallback) { return NumberOr(Text(name), fallback); };

    // The fallbacks apply to text that is not a number: an empty port becomes 21, an empty idle
    // timeout 900.
    o.Port = number("edtFTPPort", 21);
    o.Addr = text("edtFTPIP");
    o.IdleTimeout = number("edtIdleTimeout", 900);
    o.DefaultDirectory = Dequote(text("edtUsersMainBranch"));
    o.AnonymousDirectory = Dequote(text("edtAnonymDir"));
    o.AnonymWriteDirs = list("memAnonymWriteDirs");
    o.Anonymous = Checked("cbxAllowAnonymous");
    o.StartOnBoot = !serviceInstall_ && Checked("cbxStartOnBoot");
    o.AnonymousGroup = text("cbxAnonGroups");
    o.AllowedIps = list("memAllowedIPs");
    o.DisAllowedIps = list("memDisAllowedIPs");
    o.AllowMultipleLogins = Checked("cbxMultiConn");
    o.NumClientLogins = number("edtMaxClientConn", 10);
    o.MaxConnections = number("edtMaxConn", 0);
    o.SpeedLimit = number("edtSpeed", 0);
    o.AllowPASV = Checked("cbxPassive");
    o.AllowSiteExec = Checked("cbxAllowSiteExec");
    o.BanningOn = Checked("cbxAutoBann");
    // Here the fallback is the value loaded from the profile.
    o.BanRetries = number("edtBanRetries", loaded_->BanRetries);
    o.BanHours = number("edtBanHours", loaded_->BanHours);
    o.KickingOn = Checked("cbxAutoKick");
    o.KickRetries = number("edtKickRetries", loaded_->KickRetries);
    o.RemoteAdmin = Checked("cbxRemoteAdmin");
    // The fallback depends on the profile: profile 2 gets 8881.
    o.AdminPort = number("edtAdminPort", profile_ + 8879);
    o.AdminAddr = text("edtAdminIP");
    o.AdminLogin = text("edtAdminLogin");
    // An empty field leaves the password that was copied from loaded_.
    if (!Text("edtAdminPassword").isEmpty()) o.SetAdminPassword(text("edtAdminPassword"));
    o.SupervisorEmail = text("edtSOEmail");
    o.SupervisorName = text("edtSOName");
    o.SmtpServer = text("edtSmtpServer");
    o.AdminCanChange = Checked("cbxAdminChange");
    o.MsgAnonym = lines("memAnonym");
    o.MsgAuth = lines("memAuthenticated");
    o.Goodbye = lines("memGoodbye");
    o.NTAllowLogon = Checked("cbxNTLogon");
    o.NTDomain = text("edtDomain");
    o.NTUserLocation = Dequote(text("edtHome"));
    o.NTUserGroup = text("cbxGroups");
    o.NTCanRead = Checked("cbxDownload");
    o.NTCanWrite = Checked("cbxUpload");
    o.NTCanMkd = Checked("cbxCreate");
    o.NTCanDele = Checked("cbxDelete");
    o.NTCanRmd = Checked("cbxRmd");
    o.NTCanZip = Checked("cbxZip");
    o.NTCanUnZip = Checked("cbxUnzip");
    o.NTCanCopy = Checked("cbxCopy");
    o.NTCanExec = Checked("cbxExec");
    o.NTCanChangePass = Checked("cbxChangePass");
    o.NTQuota = number("edtQuota", 0);
    for (int i = 0; i < kLogCategories; ++i) o.SystemLogs[size_t(i)] = Checked(kLogBoxes[i]);
    o.KeepLogsDays = number("edtKeepLogs", 0);
    o.KeepMonthLogsDays = number("edtKeepMonthLogs", 0);
    return options;
}

void OptionsFormModel::SaveProfileOptions() {
    // Every check below runs before anything is written, so a throw from CheckChangedValues leaves
    // the profile untouched.
    if (!loaded_) throw Exception("The options page holds no profile");
    CheckChangedValues();
    PrepareFolders();
    std::unique_ptr<TFtpOptionsObject> options = Collect();
    // Raised as well when any address or port differs from the loaded text, although those
    // controls' own flag is Reboot.
    if (!RestartNeeded)
        RestartNeeded = std::any_of(std::begin(kAddressFields), std::end(kAddressFields),
                                    [this](const char* name) { return Text(name) != loadedTexts_.at(name); });
    // Only what was changed on the page since it was loaded is written: a
    // key another program stored meanwhile keeps its value.
    TFtpOptionsObject::SaveChangesToProfile(*loaded_, *options, profile_);
    // The saved object becomes the new baseline, so the next save compares against it.
    loaded_ = std::move(options);
    loadedTexts_ = texts_;
    loadedChecks_ = checks_;
    // Cleared in both the current and the baseline texts, so the typed password is neither kept on
    // the page nor seen as a change.
    Set("edtAdminPassword", {});
    loadedTexts_["edtAdminPassword"] = {};
    try {
        // The shortcut depends on all profiles. A failure here comes after the options are
        // written, and the message says so.
        UpdateStartupShortcut(!serviceInstall_ && AnyProfileStartsOnBoot());
    } catch (const std::exception& e) {
        throw Exception(std::string("The options are saved, but the start at login could not be changed: ") +
                        e.what());
    }
}

void OptionsFormModel::FtpAddressLeft(const QString& textAtFocus) {
    const QString address = Text("edtFTPIP");
    if (address == "0.0.0.0" || address == textAtFocus) return;
    const QStringList own = AddressItems();
    if (!own.contains(address) &&
        !questions_.AskYesNo(dialogParent_, kUtilityTitle,
                             "This IP Address is unknown on this computer...\n\nDo you still want to keep this address?")) {
        // Set rather than SetText, so restoring the old address raises no flag.
        Set("edtFTPIP", textAtFocus);
        emit ValueChanged("edtFTPIP");
    }
    if (Text("edtAdminIP") != Text("edtFTPIP") &&
        questions_.AskYesNo(dialogParent_, kUtilityTitle,
                            "You have changed the IP of the FTP Server...\n\n"
                            "Would you like to set the IP of the Remote Administrator to be the same ?")) {
        // SetText raises the admin address's own Reboot flag.
        SetText("edtAdminIP", Text("edtFTPIP"));
        emit ValueChanged("edtAdminIP");
    }
}

}  // namespace parvex
