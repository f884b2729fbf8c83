#include "server/admin/adminforms.h"

#include "datamodel/background.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/users.h"
#include "datamodel/validation.h"
#include "server/host/activity.h"
#include "server/admin/adminformat.h"
#include "server/admin/adminpages.h"
#include "server/admin/adminserver.h"
#include "server/admin/clientpaths.h"
#include "server/http/httpanswer.h"
#include "server/http/httpform.h"
#include "server/logs/activitylog.h"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace parvex {

namespace {

constexpr const char* kResultTemplate = "pgresult.htm";
constexpr const char* kMainTemplate = "pgadmin.htm";
constexpr const char* kStatisticsTemplate = "pgResult.htm";

// A count of the forms (a speed, a quota, a time-out, a number of tries): a
// decimal number the option can hold, else the fallback.
int32_t CountField(const FormFields& form, std::string_view name, int32_t fallback) {
    const int64_t value = form.Number(name, -1);
    return value >= 0 && value <= std::numeric_limits<int32_t>::max() ? int32_t(value) : fallback;
}

// A port number of the forms (0: the system chooses), else the fallback.
int32_t PortField(const FormFields& form, std::string_view name, int32_t fallback) {
    const int64_t value = form.Number(name, -1);
    return value >= 0 && value <= 65535 ? int32_t(value) : fallback;
}

// A text box's line breaks (CR LF, or a bare LF or CR) as the single CR an
// account's address keeps between its lines.
std::string CrLines(std::string_view text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i] == '\n' ? '\r' : text[i];
    }
    return lines;
}

std::string SingleLine(const FormFields& form, std::string_view name, std::string_view label) {
    std::string value = form.Text(name);
    CheckSingleLine(label, value);
    return value;
}

std::string MessageLines(const FormFields& form, std::string_view name, std::string_view label) {
    std::string value = form.Lines(name);
    CheckMultiLine(label, value, true);
    return value;
}

// The home folder the user form stores. Without the right to change the
// server, the administrator may only give homes inside the base folder of
// the users' homes; a home the account has already (set by whoever may) is
// kept by an edit that posts it back unchanged.
std::string PostedHome(const FormFields& form, UserFormMode mode, const UserFormRules& rules,
                       const TUserProfile& account, const std::string& login) {
    std::string home = SingleLine(form, "edtHome", "Home folder");
    if (Trim(home).empty()) home = kDefaultHomeTemplate;
    if (rules.AdminCanChange) return home;
    if (mode == UserFormMode::Edit && home == ShownHomeTemplate(account)) return account.HomeDir;
    return HomeInsideBase(home, rules.DefaultDirectory, login) ? home : std::string(kDefaultHomeTemplate);
}

// A date of the statistics form from its three fields: each a decimal
// number, not defaulted.
QDate FormDate(const FormFields& form, const std::string& prefix, std::string_view label) {
    int parts[3] = {};
    const char* names[3] = {"Year", "Month", "Day"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = prefix + names[i];
        const std::string text = Trim(form.Text(name));
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parts[i]);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw Exception("\"" + name + "\" is not a number.");
    }
    // Transfer logs are named by a four-digit year.
    const QDate date = parts[0] >= 1 && parts[0] <= 9999 ? QDate(parts[0], parts[1], parts[2]) : QDate();
    if (!date.isValid())
        throw Exception("The " + std::string(label) + " date " + std::to_string(parts[0]) + "-" +
                        std::to_string(parts[1]) + "-" + std::to_string(parts[2]) + " does not exist.");
    return date;
}

std::string RefusalHtml(const std::string& reason) {
    return "<b>Unable to fulfill command: <i>" + HtmlEscape(reason) + "</i></b>";
}

std::string NowText() { return DateTimeText(QDateTime::currentDateTime()); }

// The handlers of one service; the service's handler functions share it.
class AdminForms : public std::enable_shared_from_this<AdminForms> {
public:
    AdminForms(AdminServer& admin, TActivity& host) : admin_(admin), host_(host) {}

    void PostUser(UserFormMode mode, const FormFields& form, const HttpResponder& answer);
    void PostPreferences(const FormFields& form, const HttpResponder& answer);
    void PostStatistics(const HttpRequest& request, const FormFields& form, const HttpResponder& answer);

private:
    UserFormRules CurrentUserFormRules() const;
    void StoreUser(UserFormMode mode, const FormFields& form) const;
    void StorePreferences(const FormFields& form) const;
    // Renders a result page, keeps it as "result.html" and sends it as the
    // forms' hand-built answer.
    void Answer(const HttpResponder& answer, std::string_view templateName, std::string_view lastMethodHtml,
                std::string_view resultHtml);
    void AnswerStatistics(const HttpResponder& answer, const std::string& path,
                          const std::vector<std::string>& lines, const std::string& failure);
    void LogRefusal(const std::string& what, const std::string& reason) const;

    AdminServer& admin_;
    TActivity& host_;
};

UserFormRules AdminForms::CurrentUserFormRules() const {
    if (!host_.Options) throw Exception("The options of the profile are not loaded.");
    UserFormRules rules;
    rules.NumServers = ReadProfilesFile().ReadInteger("General", "NumServers", 1);
    rules.AdminCanChange = host_.Options->AdminCanChange;
    rules.DefaultDirectory = host_.Options->DefaultDirectory;
    return rules;
}

void AdminForms::StoreUser(UserFormMode mode, const FormFields& form) const {
    const UserFormRules rules = CurrentUserFormRules();
    if (mode == UserFormMode::Add) {
        TUserProfile account;
        ApplyUserForm(form, mode, rules, account);
        AddUserRecord(account);
        return;
    }
    EditUserRecord(form.Text("edtLogin"), [&](TUserProfile& stored) { ApplyUserForm(form, mode, rules, stored); });
}

void AdminForms::PostUser(UserFormMode mode, const FormFields& form, const HttpResponder& answer) {
    host_.AddLog(kLogAdministration, nullptr,
                 "Posted data for : " + form.Text("edtFullname") + " [" + form.Text("edtLogin") + "]", kCatAdminTasks);
    std::string failure;
    try {
        StoreUser(mode, form);
    } catch (const std::exception& e) {
        failure = e.what();
        LogRefusal("the user form", failure);
    }
    const std::string users = BuildUserList(ReadUserLines(), host_.ProfileNo, DataKey());
    if (failure.empty())
        Answer(answer, kResultTemplate, "Last method: Userbase changed", "<b>Userbase changed:</b><br><br>" + users);
    else
        Answer(answer, kResultTemplate, "Last method: Userbase not changed", RefusalHtml(failure) + "<br><br>" + users);
}

void AdminForms::StorePreferences(const FormFields& form) const {
    // The form shows the options the server holds: only the keys whose
    // values the form changes are written, into the profiles file as it is
    // now, so that what the configuration utility or another program stored
    // meanwhile under any other key stays.
    TFtpOptionsObject shown;
    if (host_.Options)
        shown = *host_.Options;
    else
        shown.LoadFromProfile(host_.ProfileNo);
    TFtpOptionsObject posted = shown;
    ApplyPreferencesForm(form, posted);
    TFtpOptionsObject::SaveChangesToProfile(shown, posted, host_.ProfileNo);
}

void AdminForms::PostPreferences(const FormFields& form, const HttpResponder& answer) {
    try {
        StorePreferences(form);
    } catch (const std::exception& e) {
        LogRefusal("the preferences", e.what());
        Answer(answer, kMainTemplate, "Last method: Preferences not changed", RefusalHtml(e.what()));
        return;
    }
    // The options, events, plug-ins and monitors; the groups and the running
    // listeners stay as they are.
    host_.ReloadSettings();
    host_.AddLog(kLogAdministration, nullptr, "Admin Posted Options Changes at: " + NowText(), kCatAdminTasks);
    // The answer shows what the profile holds now, as the user form's
    // answer shows the user list.
    std::string saved;
    if (host_.Options)
        saved = PreferencesSummaryHtml(*host_.Options, !form.Text("edtAdminPass").empty()) +
                "<p>A new FTP port or address takes effect when the FTP service is started again.</p>";
    Answer(answer, kMainTemplate, "Last method: Preferences changed", "<b>Preferences changed:</b><br><br>" + saved);
}

void AdminForms::PostStatistics(const HttpRequest& request, const FormFields& form, const HttpResponder& answer) {
    TransferStatisticsRequest query;
    try {
        query = ReadStatisticsForm(form);
    } catch (const std::exception& e) {
        AnswerStatistics(answer, request.Path, {}, e.what());
        return;
    }
    // The report shows the paths as the sessions saw them, which the
    // accounts and groups tell.
    if (host_.Options) {
        const auto paths = std::make_shared<ClientPathView>(
            ClientPathSettings{host_.Options->DefaultDirectory, host_.Options->AnonymousDirectory,
                               host_.Options->AnonymousGroup},
            host_.CurrentUserGroups());
        query.ShownPath = [paths](const std::string& user, const std::string& path) { return paths->Shown(user, path); };
    }
    // A range of many months means many files: they are read on a worker,
    // and the answer follows when the report is done.
    const std::string serverFolder = ServerFolder();
    const int profile = host_.ProfileNo;
    const QPointer<QObject> receiver(&admin_);
    RunInBackground([forms = shared_from_this(), receiver, answer, path = request.Path, serverFolder, profile, query] {
        std::vector<std::string> lines;
        std::string failure;
        try {
            lines = TransferStatisticsLines(serverFolder, profile, query);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        PostToReceiver(receiver, [forms, answer, path, lines = std::move(lines), failure] {
            forms->AnswerStatistics(answer, path, lines, failure);
        });
    });
}

void AdminForms::AnswerStatistics(const HttpResponder& answer, const std::string& path,
                                  const std::vector<std::string>& lines, const std::string& failure) {
    if (!answer.IsOpen()) return;
    try {
        if (failure.empty()) {
            std::string report;
            for (const std::string& line : lines) report += line + "\r\n";
            const std::string page = admin_.RenderResult(kStatisticsTemplate, "", report);
            admin_.WritePageFile("result.html", page);
            host_.AddLog(kLogAdministration, nullptr, "Administrator Retrieved Statistics at: " + NowText(),
                         kCatAdminTasks);
            answer.SendBytes(HandBuiltAnswer(answer.Version(), page));
            return;
        }
        // No report: the not-found answer, with a page that says why.
        LogRefusal("the statistics form", failure);
        HttpAnswer refused;
        refused.Status = 404;
        refused.Body = admin_.RenderResult(kStatisticsTemplate, "", RefusalHtml(failure));
        admin_.WritePageFile("result.html", refused.Body);
        answer.Send(refused);
    } catch (const std::exception&) {
        answer.Send(NotFoundAnswer(path));  // not even the result page could be made
    }
}

void AdminForms::Answer(const HttpResponder& answer, std::string_view templateName, std::string_view lastMethodHtml,
                        std::string_view resultHtml) {
    const std::string page = admin_.RenderResult(templateName, lastMethodHtml, resultHtml);
    admin_.WritePageFile("result.html", page);
    answer.SendBytes(HandBuiltAnswer(answer.Version(), page));
}

void AdminForms::LogRefusal(const std::string& what, const std::string& reason) const {
    host_.AddLog(kLogAdministration, nullptr, "Remote Admin: refused " + what + ": " + reason, kCatAdminTasks);
}

}  // namespace

std::string AllProfilesList(int numServers) {
    std::string list;
    for (int n = 1; n <= std::max(numServers, 1); ++n) list += (n > 1 ? "," : "") + std::to_string(n);
    return list;
}

void ApplyUserForm(const FormFields& form, UserFormMode mode, const UserFormRules& rules, TUserProfile& account) {
    if (mode == UserFormMode::Add) {
        const std::string login = form.Text("edtLogin");
        CheckNewLoginName(login);
        account.UserName = login;
    }
    const std::string password = form.Text("edtPassword");
    CheckPassword(password);
    if (mode == UserFormMode::Add || !password.empty()) account.SetPassword(password);

    account.FullName = SingleLine(form, "edtFullname", "Full name");
    account.Phone = SingleLine(form, "edtPhone", "Phone");
    account.Fax = SingleLine(form, "edtFax", "Fax");
    account.Email = SingleLine(form, "edtEmail", "E-mail");
    const std::string address = CrLines(form.Text("edtAddress"));
    CheckMultiLine("Address", address, false);
    account.Address = address;
    account.HomeDir = PostedHome(form, mode, rules, account, account.UserName);

    std::string servers = Trim(form.Text("edtAcceptIPs"));
    if (servers.empty()) servers = AllProfilesList(rules.NumServers);
    CheckProfileList(servers);
    account.ServerList = servers;

    // The page offers the stored group list (several groups) as one choice;
    // an edit that posts no group keeps what is stored.
    const std::string group = SingleLine(form, "UserGroup", "Group");
    if (mode == UserFormMode::Add || !Trim(group).empty()) account.Groups = Trim(group);

    account.SpeedLimit = CountField(form, "edtSpeedLimit", 0);
    account.Quota = CountField(form, "edtQuota", 0);
    account.Greeting = MessageLines(form, "edtUserMessage", "Welcome message");
    account.Goodbye = MessageLines(form, "edtGoodbye", "Goodbye message");

    account.Blocked = form.Check("edtBlocked");
    account.MultipleLogins = form.Check("edtMultiple");
    account.Hidden = form.Check("edtHidden");
    account.System = form.Check("edtSystem");
    account.CanZip = form.Check("edtCanZip");
    account.CanUnzip = form.Check("edtCanUnZip");
    account.CanCopy = form.Check("edtCanCopy");
    account.CanExec = form.Check("edtCanExec");
    account.CanChangePass = form.Check("edtCanChangePass");
    account.CanRead = form.Check("edtCanRead");
    account.CanWrite = form.Check("edtCanWrite");
    account.CanMkd = form.Check("edtCanMkd");
    account.CanRmd = form.Check("edtCanRmd");
    account.CanDele = form.Check("edtCanDele");
}

void ApplyPreferencesForm(const FormFields& form, TFtpOptionsObject& options) {
    const std::string adminLogin = OptionLine(form.Text("edtAdminLogin"));
    CheckAdminLogin(adminLogin);
    TFtpOptionsObject& o = options;
    o.Port = PortField(form, "edtPort", 21);
    o.Addr = OptionLine(form.Text("edtIPs"));
    o.Banner = OptionLine(form.Text("edtBanner"));
    o.IdleTimeout = CountField(form, "edtTimeout", 900);
    o.Anonymous = form.Check("edtAllowAnonymous");
    o.AllowMultipleLogins = form.Check("edtMultiConnect");
    o.RemoteAdmin = form.Check("edtRemoteAdmin");
    o.AdminLogin = adminLogin;
    if (const std::string password = form.Text("edtAdminPass"); !password.empty()) o.SetAdminPassword(password);
    o.AdminPort = PortField(form, "edtAdminPort", o.AdminPort);
    o.MaxConnections = CountField(form, "edtMaxUsers", 0);
    o.ServerName = OptionLine(form.Text("edtServerName"));
    o.MsgAnonym = form.Lines("edtAnonMessage");
    o.MsgAuth = form.Lines("edtUserMessage");
    o.Goodbye = form.Lines("edtGoodbye");
    o.AllowedIps = form.Lines("edtAllowedIPs");
    o.DisAllowedIps = form.Lines("edtDisAllowedIPs");
    o.SpeedLimit = CountField(form, "edtSpeedLimit", 0);
    o.BanRetries = CountField(form, "edtBanRetries", 10);
    o.BanHours = CountField(form, "edtBanHours", 24);
    o.KickRetries = CountField(form, "edtKickRetries", 10);
    o.BanningOn = form.Check("edtBanActive");
    o.KickingOn = form.Check("edtKickActive");
}

TransferStatisticsRequest ReadStatisticsForm(const FormFields& form) {
    TransferStatisticsRequest request;
    request.From = FormDate(form, "Start", "start");
    request.To = FormDate(form, "End", "end");
    request.TotalsOnly = LowerCase(form.Text("ReportType")) == "totals";
    request.User = form.Text("edtUser");
    request.FileName = form.Text("edtFilename");
    request.Plain = form.Check("cbxPlain");
    request.ByUser = form.Check("cbxUser");
    request.ByFile = form.Check("cbxFile");
    return request;
}

void InstallAdminForms(AdminServer& admin, TActivity& host) {
    const auto forms = std::make_shared<AdminForms>(admin, host);
    admin.PostEditUser = [forms](const HttpRequest&, const FormFields& form, const HttpResponder& answer) {
        forms->PostUser(UserFormMode::Edit, form, answer);
    };
    admin.PostAddUser = [forms](const HttpRequest&, const FormFields& form, const HttpResponder& answer) {
        forms->PostUser(UserFormMode::Add, form, answer);
    };
    admin.PostPreferences = [forms](const HttpRequest&, const FormFields& form, const HttpResponder& answer) {
        forms->PostPreferences(form, answer);
    };
    admin.PostStatistics = [forms](const HttpRequest& request, const FormFields& form, const HttpResponder& answer) {
        forms->PostStatistics(request, form, answer);
    };
}

}  // namespace parvex
