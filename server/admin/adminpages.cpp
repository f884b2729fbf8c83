/*
 * Builds the remote administration's pages and texts. Each page loads a template through
 * TTemplateObject, fills its named fields and renders the result: SetText takes values as they
 * stand and SetHtml takes markup already built or escaped here. The user page also explains what
 * the account's groups add at login, by merging each group on its own and comparing the result
 * with the full merge. Beside the pages are a check that a home folder stays inside the base
 * folder (following symbolic links) before creating it, and a reader that takes the last two hours
 * of the day log from the file's end, keeping only the log's own markup.
 */
#include "server/admin/adminpages.h"

#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/users.h"
#include "datamodel/validation.h"
#include "server/admin/adminformat.h"
#include "server/admin/templateobject.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <utility>

namespace parvex {

namespace {

// The attribute text that ticks a box: "checked" when set, empty otherwise.
const char* Checked(bool value) { return value ? "checked" : ""; }

// Stored texts separate their lines with '|' and the page's text areas take '\r', so "Hi|Bye"
// becomes "Hi\rBye".
std::string BarsToLines(std::string_view text) { return ReplaceChar(text, '|', '\r'); }

// The account's ticks of the user form.
void SetAccountChecks(TTemplateObject& page, const TUserProfile& account) {
    // The template's "checked" field is the Blocked tick.
    page.SetHtml("checked", Checked(account.Blocked));
    page.SetHtml("multiple", Checked(account.MultipleLogins));
    page.SetHtml("hidden", Checked(account.Hidden));
    page.SetHtml("system", Checked(account.System));
    page.SetHtml("canzip", Checked(account.CanZip));
    page.SetHtml("canunzip", Checked(account.CanUnzip));
    page.SetHtml("cancopy", Checked(account.CanCopy));
    page.SetHtml("canexec", Checked(account.CanExec));
    page.SetHtml("canchangepass", Checked(account.CanChangePass));
    page.SetHtml("canread", Checked(account.CanRead));
    page.SetHtml("canwrite", Checked(account.CanWrite));
    page.SetHtml("canmkd", Checked(account.CanMkd));
    page.SetHtml("canrmd", Checked(account.CanRmd));
    page.SetHtml("candele", Checked(account.CanDele));
}

// "its group "A"", "its groups "A" and "B"".
std::string GroupsPhrase(const std::vector<std::string>& groups) {
    // Joins the quoted names with ", " and puts " and " before the last, so {"A","B","C"} gives
    // "its groups "A", "B" and "C"" and a single name takes "its group".
    std::string names;
    for (std::size_t i = 0; i < groups.size(); ++i)
        names += (i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ") + ("\"" + groups[i] + "\"");
    return (groups.size() == 1 ? "its group " : "its groups ") + names;
}

// The account with one of its groups merged as a login merges it.
TUserProfile WithGroup(const TUserProfile& account, const std::string& group, const TUserGroups& groups) {
    // Copies the account and lets it name only Group, so the merge shows what that one group
    // contributes next to the copy's own values.
    TUserProfile merged = account;
    merged.Groups = group;
    MergeGroupRights(merged, groups);
    return merged;
}

// Items that name their groups: one sentence for each set of groups, in
// the order the items come.
class ItemsByGroups {
public:
    // Item lists are keyed by the exact group vector, order included: {"A","B"} and {"B","A"} make
    // two sentences. A new key is appended at the end, so sentences keep the order in which their
    // first item came.
    void Add(const std::vector<std::string>& groups, std::string item) {
        auto found = std::find_if(sets_.begin(), sets_.end(), [&](const auto& set) { return set.first == groups; });
        if (found == sets_.end()) found = sets_.insert(sets_.end(), {groups, {}});
        found->second.push_back(std::move(item));
    }
    // "At login its group "A" <one>: x, y." for each set; Separator joins items.
    std::vector<std::string> Sentences(const char* one, const char* several, const char* separator) const {
        std::vector<std::string> sentences;
        for (const auto& [groups, items] : sets_) {
            std::string list;
            for (std::size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : separator) + items[i];
            sentences.push_back("At login " + GroupsPhrase(groups) + " " + (groups.size() == 1 ? one : several) +
                                list + ".");
        }
        return sentences;
    }

private:
    // A vector of pairs rather than a map, so that sentences come out in first-seen order and not
    // in sorted order.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> sets_;
};

// What the account's group-controlled groups give it at login whatever its
// own ticks say (the login adds them to its own), as the page names the
// ticks, each with the groups that give it; none when they give none.
std::vector<std::string> GroupRightsNotes(const TUserProfile& account, const TUserGroups& groups) {
    using Right = bool TUserProfile::*;
    // The page's names for the account's ticks. The table's order is the order in which items
    // appear inside each sentence.
    static const std::pair<Right, const char*> rights[] = {
        {&TUserProfile::CanRead, "Download"},        {&TUserProfile::CanWrite, "Upload"},
        {&TUserProfile::CanMkd, "Make folders"},     {&TUserProfile::CanRmd, "Remove folders"},
        {&TUserProfile::CanDele, "Delete files"},    {&TUserProfile::CanZip, "Zip"},
        {&TUserProfile::CanUnzip, "Unzip"},          {&TUserProfile::CanCopy, "Copy"},
        {&TUserProfile::CanExec, "Execute"},         {&TUserProfile::CanChangePass, "Change password"},
        {&TUserProfile::MultipleLogins, "Multiple logins"}, {&TUserProfile::Hidden, "Hidden"},
        {&TUserProfile::System, "System account"}};
    // What each group gives an account that has nothing of its own.
    std::vector<std::pair<std::string, TUserProfile>> lent;
    // Merges each group into a default-constructed account, so a right that shows up comes from
    // the group alone and not from the account's own ticks.
    for (const std::string& name : GroupControlledGroups(account.Groups, groups))
        lent.push_back({name, WithGroup(TUserProfile(), name, groups)});
    ItemsByGroups given;
    // For each right, gathers the groups that give it, and rights given by the same groups share
    // one sentence. If A gives Download and Upload and both A and B give Zip, the result is two
    // sentences: one for "A" listing Download and Upload, and one for "A" and "B" listing Zip.
    for (const auto& [right, name] : rights) {
        std::vector<std::string> givers;
        for (const auto& [group, bare] : lent)
            if (bare.*right) givers.push_back(group);
        if (!givers.empty()) given.Add(givers, name);
    }
    return given.Sentences("also gives, whatever is ticked here: ", "also give, whatever is ticked here: ", ", ");
}

std::string LimitText(int32_t value, const char* unit) {
    return value <= 0 ? std::string("no limit") : std::to_string(value) + unit;
}

// A stored text with its line breaks ('|') shown as " / ".
std::string OneLine(std::string_view text) { return ReplaceAll(text, "|", " / "); }

// What applies at login besides the rights: the quota, speed limit, logins
// at a time and texts the account's groups set in place of its own (each
// with the groups that set it), a group the group file does not have, or
// that it has no group at all.
std::vector<std::string> GroupSettingsNotes(const TUserProfile& account, const TUserGroups& groups) {
    std::vector<std::string> notes;
    // Group notes are worked out only for the groups GroupControlledGroups returns; the missing
    // and no-group notes at the end are checked even when none is returned.
    const std::vector<std::string> lending = GroupControlledGroups(account.Groups, groups);
    if (!lending.empty()) {
        // What applies at login: the account merged with all its groups.
        TUserProfile atLogin = account;
        MergeGroupRights(atLogin, groups);
        std::vector<std::pair<std::string, TUserProfile>> alone;
        // Unlike the rights, each group is merged here with the account's own values, so a group
        // counts as setting a limit or text only when, on top of this account, it yields the value
        // that applies.
        for (const std::string& name : lending) alone.push_back({name, WithGroup(account, name, groups)});
        ItemsByGroups set;
        // A limit is set by each group that, alone with the account, gives
        // the value that applies.
        const auto limit = [&](int32_t TUserProfile::*field, const char* what, const char* unit) {
            // No note when the merge leaves the account's own value in force.
            const int32_t own = account.*field, applies = atLogin.*field;
            if (own == applies) return;
            std::vector<std::string> setters;
            // Setters are the groups whose lone merge yields the applied value. With own quota
            // 100, an applied 500, A alone giving 500 and B alone giving 100, only A is named:
            // "quota 500 MB (this account's own: no limit)" would be shown for own 0.
            for (const auto& [group, merged] : alone)
                if (merged.*field == applies) setters.push_back(group);
            set.Add(setters, std::string(what) + " " + LimitText(applies, unit) + " (this account's own: " +
                                 LimitText(own, unit) + ")");
        };
        limit(&TUserProfile::Quota, "quota", " MB");
        limit(&TUserProfile::SpeedLimit, "speed limit", " bytes per second");
        limit(&TUserProfile::MaxClientConnections, "logins at a time", "");
        // A text is sent by one group: the first whose text applies.
        const auto text = [&](std::string TUserProfile::*field, const char* what) {
            const std::string& own = account.*field;
            const std::string& applies = atLogin.*field;
            if (own == applies) return;
            for (const auto& [group, merged] : alone) {
                if (merged.*field != applies) continue;
                set.Add({group}, std::string("the ") + what + " message \"" + OneLine(applies) + "\" in place of " +
                                     (Trim(own).empty() ? std::string("the profile's (this account has none of its own)")
                                                        : std::string("this account's own")));
                return;
            }
        };
        text(&TUserProfile::Greeting, "welcome");
        text(&TUserProfile::Goodbye, "goodbye");
        // All limit and text items of the same groups form one sentence, with its items joined by
        // "; ".
        for (std::string& sentence : set.Sentences("sets: ", "set: ", "; ")) notes.push_back(std::move(sentence));
    }
    // One note for each group the account names that the group file lacks. The no-group note is
    // added only when no name is missing.
    const std::vector<std::string> missing = MissingGroupNames(account.Groups, groups);
    for (const std::string& name : missing)
        notes.push_back("No group named \"" + name + "\" exists: it gives the account nothing.");
    if (missing.empty() && NamesNoGroup(account.Groups, groups))
        notes.push_back("This account has no group: its own settings are all that apply at login.");
    return notes;
}

// Each note is escaped and becomes its own paragraph of class "note".
std::string NotesHtml(const std::vector<std::string>& notes) {
    std::string html;
    for (const std::string& note : notes) html += "<p class=\"note\">" + HtmlEscape(note) + "</p>";
    return html;
}

// Without a group file (Groups null), both note fields stay empty and the rest of the page is
// still filled.
void FillExistingAccount(TTemplateObject& page, const TUserProfile& account,
                         const std::vector<std::string>& groupNames, const TUserGroups* groups) {
    page.SetHtml("grouprights", groups ? NotesHtml(GroupRightsNotes(account, *groups)) : std::string());
    page.SetHtml("groupsettings", groups ? NotesHtml(GroupSettingsNotes(account, *groups)) : std::string());
    // An account whose groups are blank after Trim shows kNoGroupName as selected in the group
    // list.
    page.SetHtml("usergroup", BuildGroupSelect(groupNames, Trim(account.Groups).empty() ? kNoGroupName
                                                                                         : std::string_view(account.Groups)));
    page.SetText("login", account.UserName);
    // The password fields are always sent blank, so the stored password never reaches the page.
    page.SetHtml("password", "");
    page.SetHtml("passvis", "");
    page.SetText("email", account.Email);
    page.SetText("fullname", account.FullName);
    page.SetText("phone", account.Phone);
    page.SetText("fax", account.Fax);
    page.SetText("address", account.Address);
    page.SetText("acceptips", account.ServerList);
    SetAccountChecks(page, account);
    // A blank home folder is shown as the default template, so the form always posts a template
    // back.
    page.SetText("home", ShownHomeTemplate(account));
    page.SetText("speedlimit", std::to_string(account.SpeedLimit));
    page.SetText("quota", std::to_string(account.Quota));
    page.SetText("usermessage", BarsToLines(account.Greeting));
    page.SetText("goodbye", BarsToLines(account.Goodbye));
}

// Fills the page for an account not yet stored: empty identity fields, the default home template
// and the new-user welcome.
void FillNewAccount(TTemplateObject& page, const std::vector<std::string>& groupNames) {
    page.SetHtml("usergroup", BuildGroupSelect(groupNames, kNoGroupName));
    for (const char* name : {"login", "password", "email", "passvis", "fullname", "phone", "fax", "address"})
        page.SetHtml(name, "");
    page.SetText("home", kDefaultHomeTemplate);
    TUserProfile fresh;
    // The five file rights start ticked and the other ticks start as a default-constructed account
    // has them.
    fresh.CanRead = fresh.CanWrite = fresh.CanMkd = fresh.CanRmd = fresh.CanDele = true;
    SetAccountChecks(page, fresh);
    // A new account is neither blocked nor limited to some profiles yet.
    page.SetHtml("checked", "");
    page.SetHtml("acceptips", "");
    page.SetHtml("speedlimit", "0");
    page.SetHtml("quota", "0");
    page.SetText("usermessage", BarsToLines(kNewUserWelcome));
    page.SetText("goodbye", "Thank you for your visit.");
}

// realpath with a null buffer allocates its result, and the unique_ptr frees it with std::free.
// The result is empty when the path cannot be resolved, for instance when it does not exist.
std::string RealPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The real path of the deepest folder of Path that exists.
std::string RealPathOfDeepestExisting(std::string path) {
    for (;;) {
        const std::string real = RealPathOf(path);
        if (!real.empty() || path.empty() || path == "/") return real;
        const std::size_t cut = path.find_last_of('/');
        if (cut == std::string::npos) return {};
        path = cut == 0 ? std::string("/") : path.substr(0, cut);
    }
}

// The running transfer's file when it goes in the history's direction.
std::string RunningFile(const SessionSnapshot& session, bool downloads) {
    // A running transfer is listed only when its data connection is open and its direction matches
    // the history being built; otherwise the name is empty.
    return session.DataConnected && session.Downloading == downloads ? session.CurrFile : std::string();
}

// Shared by the HTML and text connection pages: Html chooses the line break, and whether values
// are escaped.
std::string ConnInfo(const std::string& docDir, std::string_view templateName, const SessionSnapshot& session,
                     const QDateTime& now, bool html) {
    TTemplateObject page;
    page.LoadTemplate(docDir, templateName);
    // Runs before every other field is set, so fields left unset below, such as the rates of a
    // direction with no bytes or the contact details of an unknown account, keep "N/A".
    page.SetAllHtml("N/A");
    // The text page separates lines with '\r', the same separator the session text uses between
    // lines.
    const std::string lineBreak = html ? "<br>" : "\r";
    // The text page takes every value as it stands; the HTML page escapes it.
    const auto set = [&](std::string_view name, std::string_view value) {
        if (html)
            page.SetText(name, value);
        else
            page.SetHtml(name, value);
    };
    // For values joined by hand and then passed to SetHtml, which does no escaping of its own.
    const auto shown = [html](std::string_view text) { return html ? HtmlEscape(text) : std::string(text); };

    set("login", session.UserName);
    set("username", session.UserName);
    set("onlinesince", DateTimeText(session.LoginTime));
    set("currenttime", DateTimeText(now));
    set("ipaddress", session.PeerAddr);
    set("refresh", "ConnInfo&" + LinkValue(session.Id));
    // A direction with no bytes moved keeps "N/A" rather than a rate computed from zero.
    if (session.Download.Bytes > 0) {
        const TransferRateTexts texts = FormatTransferRate(session.Download.Bytes, session.Download.Millis);
        set("downloadrate", texts.RateText);
        set("downloadbytes", texts.SizeText);
    }
    if (session.Upload.Bytes > 0) {
        const TransferRateTexts texts = FormatTransferRate(session.Upload.Bytes, session.Upload.Millis);
        set("uploadrate", texts.RateText);
        set("uploadbytes", texts.SizeText);
    }
    page.SetHtml("downloadfiles", FormatFileHistory(session.Download.Files, "[ Downloading  ] ",
                                                    RunningFile(session, true), lineBreak, html));
    page.SetHtml("uploadfiles", FormatFileHistory(session.Upload.Files, "[ Uploading  ] ",
                                                  RunningFile(session, false), lineBreak, html));
    std::string log;
    for (const std::string& line : session.Log) log += shown(line) + lineBreak;
    page.SetHtml("log", log);

    // Contact details only for a session logged in to a known account; anonymous sessions keep
    // "N/A".
    if (session.KnownAccount()) {
        if (!Trim(session.FullName).empty()) set("name", session.FullName);
        // An address without '@' is not shown. In HTML, a valid one becomes a mailto link built
        // from the escaped address.
        if (session.Email.find('@') != std::string::npos) {
            const std::string email = shown(session.Email);
            page.SetHtml("email", html ? "<a href=\"mailto:" + email + "\">" + email + "</a>" : email);
        }
        if (!Trim(session.Phone).empty()) set("phone", session.Phone);
        if (!Trim(session.Fax).empty()) set("fax", session.Fax);
        std::string address;
        // The stored address separates its lines with '\r'. Each of fields 1 to the count is
        // escaped in HTML and followed by a line break, the last line included.
        const int lines = CountFields(session.Address, '\r');
        for (int i = 1; i <= lines; ++i) address += shown(GetField(session.Address, i, '\r')) + lineBreak;
        page.SetHtml("address", address);
    }
    return page.RenderText();
}

// Empty when nothing moved; otherwise, for example, " --- <b>Download</b> rate: <rate> -
// <b>Total</b> <size>".
std::string TransferCell(const TransferSnapshot& stats, const char* label) {
    if (stats.Bytes == 0) return {};
    const TransferRateTexts texts = FormatTransferRate(stats.Bytes, stats.Millis);
    return std::string(" --- <b>") + label + "</b> rate: " + texts.RateText + " - <b>Total</b> " + texts.SizeText;
}

std::string SessionRows(const SessionSnapshot& session) {
    std::string loginCell;
    std::string nameCell;
    if (session.KnownAccount()) {
        const std::string login = HtmlEscape(session.UserName);
        // Known accounts link to their edit page through the escaped link value. The text shown on
        // the page is HTML-escaped separately.
        loginCell = "<a href=\"EditUser&" + LinkValue(session.UserName) + "\"><b>" + login + " </b></a> ";
        nameCell = HtmlEscape(session.FullName);
    } else {
        loginCell = "anonymous";
        nameCell = "Anonymous User at " + HtmlEscape(session.PeerAddr);
    }
    std::string down = TransferCell(session.Download, "Download");
    std::string up = TransferCell(session.Upload, "Upload");
    // A single break follows the upload cell when there is one, or else the download cell.
    if (!up.empty())
        up += "<br>";
    else if (!down.empty())
        down += "<br>";
    // The same session id drives both the Info link and the Close link.
    const std::string id = LinkValue(session.Id);
    // Three rows per session: login, name, Info and Close; then the download figures; then the
    // upload figures.
    return "<tr><td width=\"12%\">" + loginCell + "</td><td width=\"68%\">" + nameCell +
           "</td><td width=\"10%\"><a href=\"ConnInfo&" + id + "\"><b>Info</b></a></td>"
           "<td width=\"10%\"><a href=\"CloseUser&" + id + "\"><b>Close</b></a></td></tr>"
           "<tr><td width=\"12%\"></td><td width=\"68%\">" + down + "</td></tr>"
           "<tr><td width=\"12%\"></td><td width=\"68%\">" + up + "</td></tr>";
}

// A known tag of the activity log's markup at the start of Text, or 0.
std::size_t DayLogTagLength(std::string_view text) {
    // The four fixed tags, compared with SameText.
    for (const char* tag : {"<b>", "</b>", "<br>", "</font>"}) {
        const std::string_view known(tag);
        if (text.size() >= known.size() && SameText(text.substr(0, known.size()), known)) return known.size();
    }
    const std::string_view font = "<font color=\"#";
    // Only a colour of the form <font color="#RRGGBB"> passes: six hex digits and then "\">",
    // eight characters after the prefix. Any other font tag is escaped.
    if (text.size() >= font.size() + 8 && SameText(text.substr(0, font.size()), font)) {
        const std::string_view rest = text.substr(font.size(), 8);
        const bool hex = std::all_of(rest.begin(), rest.begin() + 6, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (hex && rest.substr(6) == "\">") return font.size() + 8;
    }
    return 0;
}

// A character reference ("&amp;", "&#39;") at the start of Text, or 0.
std::size_t CharacterReferenceLength(std::string_view text) {
    // Text[0] is the '&'. A named reference takes letters, a numeric one takes digits after '#',
    // and scanning stops at index 12.
    std::size_t i = 1;
    const bool numeric = text.size() > 1 && text[1] == '#';
    if (numeric) ++i;
    const std::size_t start = i;
    while (i < text.size() && i < 12 &&
           (numeric ? std::isdigit(static_cast<unsigned char>(text[i])) : std::isalpha(static_cast<unsigned char>(text[i]))))
        ++i;
    // With no letter or digit, or no ';' after them, nothing is kept. So "&amp;" gives 5 and
    // "&#39;" gives 5, while "&;", "& x" and "&#x41;" give 0 and their '&' is escaped.
    if (i == start || i >= text.size() || text[i] != ';') return 0;
    return i + 1;
}

}  // namespace

// Fills the frame every administration answer shares: status, last method, result and the page's
// own body. The uptime field is always left empty.
std::string RenderResultPage(const std::string& docDir, std::string_view templateName, const PageStatus& status,
                             std::string_view lastMethodHtml, std::string_view resultHtml, std::string_view pageHtml) {
    TTemplateObject page;
    page.LoadTemplate(docDir, templateName);
    page.SetText("header", status.Header);
    page.SetHtml("lastmethod", lastMethodHtml);
    page.SetHtml("active", status.FtpActive ? "Server is currently active" : "Server is NOT active");
    // CountedText words the count, for example "3 open session..." followed by a full stop.
    page.SetHtml("numsessions", CountedText(status.SessionCount, "open session") + ".");
    page.SetHtml("uptime", "");
    page.SetHtml("result", resultHtml);
    page.SetHtml("page", pageHtml);
    page.SetText("ipport", status.FtpAddr + ":" + status.FtpPort);
    return page.RenderText();
}

// Fills the statistics form with the field values StatisticsFormValues gives for Today.
std::string RenderStatisticsForm(const std::string& docDir, std::string_view templateName, const QDate& today) {
    TTemplateObject page;
    page.LoadTemplate(docDir, templateName);
    for (const auto& [name, value] : StatisticsFormValues(today)) page.SetText(name, value);
    return page.RenderText();
}

std::string ShownHomeTemplate(const TUserProfile& account) {
    // A home folder that is blank after Trim is shown and treated as kDefaultHomeTemplate.
    return Trim(account.HomeDir).empty() ? std::string(kDefaultHomeTemplate) : account.HomeDir;
}

// First checks the template text against the base folder and refuses when it leads outside. A home
// that already exists is accepted as it stands; a missing one is created only after the real-path
// check below.
bool EnsureHomeFolderInsideBase(const TUserProfile& account, const std::string& baseFolder) {
    const std::string homeTemplate = ShownHomeTemplate(account);
    if (!HomeInsideBase(homeTemplate, baseFolder, account.UserName)) return false;
    const std::string home = ExpandedHomeFolder(homeTemplate, baseFolder, account.UserName);
    if (FolderExists(home)) return true;
    // The text may stay inside while a symbolic link on the way leads out.
    const std::string realBase = RealPathOf(GetFullPath(LocalPath(baseFolder)));
    // Compares the real path of the nearest existing ancestor with the base folder's real path, so
    // a link on the way that points outside is refused. If the base folder itself cannot be
    // resolved, the answer is false.
    if (realBase.empty() || !PathInsideFolder(RealPathOfDeepestExisting(home), realBase)) return false;
    // The result comes from checking the folder again after the attempt, not from the attempt
    // itself.
    ForceDirectoryOrWarn(home, true);
    return FolderExists(home);
}

// A null Account renders the new-account template with fresh values.
std::string RenderUserPage(const std::string& docDir, const TUserProfile* account,
                           const std::vector<std::string>& groupNames, const TUserGroups* groups) {
    TTemplateObject page;
    if (account) {
        page.LoadTemplate(docDir, "UserProperties.html");
        FillExistingAccount(page, *account, groupNames, groups);
    } else {
        page.LoadTemplate(docDir, "NewUserProperties.html");
        FillNewAccount(page, groupNames);
    }
    return page.RenderText();
}

std::string RenderProfilePage(const std::string& docDir, const TFtpOptionsObject& options) {
    TTemplateObject page;
    page.LoadTemplate(docDir, "ProfileProperties.html");
    page.SetText("port", std::to_string(options.Port));
    page.SetText("ips", options.Addr);
    page.SetText("banner", options.Banner);
    page.SetText("timeout", std::to_string(options.IdleTimeout));
    page.SetHtml("anoncheck", Checked(options.Anonymous));
    page.SetText("speedlimit", std::to_string(options.SpeedLimit));
    page.SetText("banretries", std::to_string(options.BanRetries));
    page.SetText("banhours", std::to_string(options.BanHours));
    page.SetText("kickretries", std::to_string(options.KickRetries));
    page.SetHtml("banactive", Checked(options.BanningOn));
    page.SetHtml("kickactive", Checked(options.KickingOn));
    page.SetHtml("multiuser", Checked(options.AllowMultipleLogins));
    page.SetHtml("remoteadmin", Checked(options.RemoteAdmin));
    page.SetText("adminlogin", options.AdminLogin);
    // The administrator password is always sent blank; the preferences form keeps the stored one
    // when it comes back empty.
    page.SetHtml("adminpass", "");
    page.SetText("adminport", std::to_string(options.AdminPort));
    page.SetText("maxusers", std::to_string(options.MaxConnections));
    page.SetText("servername", options.ServerName);
    page.SetText("anonmessage", BarsToLines(options.MsgAnonym));
    page.SetText("usermessage", BarsToLines(options.MsgAuth));
    page.SetText("goodbye", BarsToLines(options.Goodbye));
    page.SetText("allowedips", BarsToLines(options.AllowedIps));
    page.SetText("disallowedips", BarsToLines(options.DisAllowedIps));
    return page.RenderText();
}

// Answers a saved preferences post with a table of the values now stored. PasswordChanged decides
// whether the password row says "changed".
std::string PreferencesSummaryHtml(const TFtpOptionsObject& options, bool passwordChanged) {
    const auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    // Message texts and address lists keep their lines.
    const auto lines = [](std::string_view barred) { return ReplaceAll(HtmlEscape(barred), "|", "<br>"); };
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"Server name", HtmlEscape(options.ServerName)},
        {"FTP port", std::to_string(options.Port)},
        {"FTP address", HtmlEscape(options.Addr)},
        {"Banner", HtmlEscape(options.Banner)},
        {"Idle time-out (seconds)", std::to_string(options.IdleTimeout)},
        {"Maximum users (0: no limit)", std::to_string(options.MaxConnections)},
        {"Anonymous speed limit (bytes per second, 0: none)", std::to_string(options.SpeedLimit)},
        {"Anonymous welcome", lines(options.MsgAnonym)},
        {"User welcome", lines(options.MsgAuth)},
        {"Goodbye message", lines(options.Goodbye)},
        {"Allowed addresses", lines(options.AllowedIps)},
        {"Refused addresses", lines(options.DisAllowedIps)},
        {"Ban after failed logins", std::to_string(options.BanRetries)},
        {"Ban for (hours)", std::to_string(options.BanHours)},
        {"Kick after failed commands", std::to_string(options.KickRetries)},
        {"Administrator login", HtmlEscape(options.AdminLogin)},
        {"Administrator password", passwordChanged ? "changed" : "unchanged"},
        {"Administration port", std::to_string(options.AdminPort)},
        {"Anonymous access", yesNo(options.Anonymous)},
        {"Multiple logins", yesNo(options.AllowMultipleLogins)},
        {"Remote administration", yesNo(options.RemoteAdmin)},
        {"Ban clients", yesNo(options.BanningOn)},
        {"Kick clients", yesNo(options.KickingOn)},
    };
    std::string html = "<table class=\"saved\">";
    for (const auto& [label, value] : rows) html += "<tr><td>" + std::string(label) + "</td><td>" + value + "</td></tr>";
    html += "</table>";
    return html;
}

std::string RenderConnInfoPage(const std::string& docDir, const SessionSnapshot& session, const QDateTime& now) {
    return ConnInfo(docDir, "pgConnInfo.html", session, now, true);
}

std::string RenderConnInfoText(const std::string& docDir, const SessionSnapshot& session, const QDateTime& now) {
    return ConnInfo(docDir, "pgConnInfo.txt", session, now, false);
}

// Builds the rows with SessionRows, one session at a time.
std::string BuildSessionTable(const std::vector<SessionSnapshot>& sessions) {
    std::string html = "<table border=\"0\" width=\"100%\">";
    for (const SessionSnapshot& session : sessions) {
        try {
            html += SessionRows(session);
        } catch (const std::exception&) {
            // One session that cannot be shown does not hide the others.
        }
    }
    html += "</table>";
    return html;
}

// One line per session with '\r' between lines and none after the last. The values go into the
// line unescaped, and anonymity is decided by HasAccount.
std::string BuildSessionText(const std::vector<SessionSnapshot>& sessions) {
    std::string text;
    for (const SessionSnapshot& session : sessions) {
        if (!text.empty()) text += '\r';
        const std::string login = session.HasAccount ? session.UserName : std::string("anonymous");
        const std::string name = session.HasAccount ? session.FullName : "Anonymous User at " + session.PeerAddr;
        text += SessionTextLine(login, name, DateTimeText(session.ConnectTime), session.Id);
    }
    return text;
}

// Copies a day-log line for an HTML page, keeping the known tags and character references and
// escaping every other '<', '>', '&' and '"'. For example "a<b>x</b> & <i>" becomes "a<b>x</b>
// &amp; &lt;i&gt;".
std::string DayLogLineHtml(std::string_view line) {
    std::string html;
    html.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::string_view rest = line.substr(i);
        std::size_t keep = 0;
        if (line[i] == '<')
            keep = DayLogTagLength(rest);
        else if (line[i] == '&')
            keep = CharacterReferenceLength(rest);
        if (keep > 0) {
            html.append(rest.substr(0, keep));
            i += keep;
            continue;
        }
        switch (line[i]) {
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '&': html += "&amp;"; break;
        case '"': html += "&quot;"; break;
        default: html += line[i];
        }
        ++i;
    }
    return html;
}

// Gives the day log's entries from the last two hours, oldest first, as HTML. A file that cannot
// be opened or measured gives an empty result.
std::string ReadRecentActivity(const std::string& dayLogFile, const QDateTime& now) {
    std::ifstream in(dayLogFile, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    std::streamoff position = in.tellg();
    if (position < 0) return {};
    const QDateTime oldest = now.addSecs(-2 * 60 * 60);
    std::vector<std::string> recent;  // newest first

    // Returns false at the first entry older than two hours.
    const auto visit = [&](std::string line) {
        // Lines may end in "\r\n"; the '\r' is dropped before the line is checked and kept.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines, lines that begin with markup, and lines without a stamp that parses before
        // '>' are skipped, and the scan goes on past them.
        if (line.empty() || line.front() == '<') return true;
        const std::size_t stampEnd = line.find('>');
        if (stampEnd == std::string::npos) return true;
        const QDateTime when = ParseDateTimeText(Trim(std::string_view(line).substr(0, stampEnd)));
        if (!when.isValid()) return true;
        // The log is read as if in time order: the first entry older than the cut-off ends the
        // scan, even if older lines still lie before it.
        if (when < oldest) return false;
        recent.push_back(std::move(line));
        return true;
    };

    // The file is read from its end in blocks: a long day log costs only
    // its last two hours.
    constexpr std::streamoff kBlock = 64 * 1024;
    // A line cut across two blocks has no '\n' in Pending yet, so it is visited only once the
    // earlier block is prepended and the line is whole.
    std::string pending;  // the not yet visited part, ending where the visited lines begin
    bool going = true;
    while (going) {
        // Takes the last complete line after the final '\n'. A newline at the very end of the file
        // yields an empty line, which visit skips.
        const std::size_t lineStart = pending.rfind('\n');
        if (lineStart != std::string::npos) {
            std::string line = pending.substr(lineStart + 1);
            pending.resize(lineStart);
            going = visit(std::move(line));
            continue;
        }
        // At the file's start, whatever is left is the first line, which has no '\n' before it.
        if (position == 0) {
            if (!pending.empty()) visit(std::move(pending));
            break;
        }
        const std::streamoff size = std::min(kBlock, position);
        position -= size;
        std::string block(static_cast<std::size_t>(size), '\0');
        in.seekg(position);
        // A failed read ends the scan, and the entries collected so far are still returned.
        if (!in.read(block.data(), size)) break;
        pending.insert(0, block);
    }

    std::string html;
    // Recent holds the entries newest first, so walking it backwards gives them in file order.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) html += DayLogLineHtml(*it);
    return html;
}

}  // namespace parvex
