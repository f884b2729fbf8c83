/*
 * Backs the account editor. PrepareUsers resets it; NewUser, EditUser and CopyUser put an account
 * into user_ and show it in values_ through Fill; SaveUser checks values_, copies them over user_
 * with Collect, then appends or rewrites the stored record. While editing_ is set, an empty
 * editName_ marks an account that has no record yet, and Header, SaveUser and LoginLeft read it
 * that way. The group list in groups_ is read lazily and read again before each edit.
 * SharedByGroups and GroupNote compare the account's own settings with its group merge to explain
 * what each group adds.
 */
#include "config/usereditor.h"

#include "config/accountediting.h"
#include "config/profilelist.h"
#include "config/servercontrol.h"
#include "config/validation.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/validation.h"
#include "link/questions.h"

#include <algorithm>

namespace parvex {

namespace {

// The one-line fields of the Login tab with the names errors give them.
const std::pair<const char*, const char*> kLineFields[] = {
    {"edtFullname", "Full name"}, {"edtPhone", "Phone"}, {"edtFax", "Fax"}, {"edtEmail", "E-mail"}};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The texts a group lends in place of the account's own, and the limits the
// groups may change.
const char* const kLendableTexts[] = {"memGreetings", "memGoodbye"};
const char* const kLimits[] = {"edtQuota", "edtSpeed", "edtMaxClientConn"};

// An account's settings by the names of the controls that show them.
FormValues SettingsOf(const TUserProfile& account) {
    FormValues values;
    ShowSharedSettings(values, account);
    return values;
}

// What the group gives an account that has nothing of its own, by the
// login's merge.
FormValues LentBy(const TUserGroups& groups, const QString& group) {
    // The bare account has no settings of its own, so everything it shows after the merge comes
    // from that one group.
    TUserProfile bare;
    bare.Groups = group.toStdString();
    MergeGroupRights(bare, groups);
    return SettingsOf(bare);
}

// Zero always means no limit; otherwise the control picks the unit, and any control other than
// quota or speed reads as logins: ("edtQuota", 500) gives "500 MB".
QString LimitText(const QString& control, int32_t value) {
    if (value == 0) return "no limit";
    if (control == "edtQuota") return QString::number(value) + " MB";
    if (control == "edtSpeed") return QString::number(value) + " bytes per second";
    return QString::number(value) + " logins at a time";
}

// "A", "A" and "B", "A", "B" and "C".
QString Quoted(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted << "\"" + name + "\"";
    const QString last = quoted.takeLast();
    return quoted.isEmpty() ? last : quoted.join(", ") + " and " + last;
}

// Singular or plural by count, then the quoted names.
QString GroupsNamed(const QStringList& names) {
    return (names.size() == 1 ? "its group " : "its groups ") + Quoted(names);
}

// "the group "A"", "the groups "A" and "B"".
QString GroupsWord(const QStringList& names) {
    return (names.size() == 1 ? "the group " : "the groups ") + Quoted(names);
}

}  // namespace

UserEditorModel::UserEditorModel(Questions& questions) : questions_(questions) {}

UserEditorModel::~UserEditorModel() = default;

// Ends any edit without saving. ReloadGroups may throw here, unlike in ReadGroupsIfPossible.
void UserEditorModel::PrepareUsers() {
    editing_ = false;
    editName_.clear();
    ReloadGroups();
    baseFolder_ = AccountsBaseFolder();
}

// The first call creates the list; later calls keep the current list whenever ReadAgain returns
// nothing.
void UserEditorModel::ReloadGroups() {
    // A file caught while another program saves it leaves the list read
    // before (TUserGroups::ReadAgain).
    if (!groups_)
        groups_ = std::make_unique<TUserGroups>();
    else if (std::unique_ptr<TUserGroups> next = groups_->ReadAgain())
        groups_ = std::move(next);
}

// Empty until the groups have been read once.
QString UserEditorModel::GroupFile() const { return groups_ ? Q(groups_->FileName()) : QString(); }

// Any std::exception is swallowed so that an edit can start with the list read before.
void UserEditorModel::ReadGroupsIfPossible() {
    try {
        ReloadGroups();
    } catch (const std::exception&) {
        // An unreadable group file: the list read last stays.
    }
}

// Each stored line is deciphered only up to its first field separator, which is the login. Names
// come in file order, trimmed, with duplicates kept.
std::vector<std::string> StoredLoginNames() {
    std::vector<std::string> names;
    const std::string key = DataKey();
    for (const std::string& line : ReadUserLines()) {
        try {
            names.push_back(Trim(DecryptFromHexUntil(line, key, kFieldSep)));
        } catch (const Exception&) {
            // A line that cannot be deciphered names no account here.
        }
    }
    return names;
}

QStringList UserEditorModel::LoadUserList() const {
    QStringList names;
    for (const std::string& name : StoredLoginNames()) names << Q(name);
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Empty when nothing is edited.
QString UserEditorModel::Header() const {
    if (!editing_) return {};
    return editName_.isEmpty() ? "  New User..." : "  Editing User...";
}

// A new account starts in group "_Anonymous" with the five file rights, multiple logins, 10
// connections and the default home template. editName_ is cleared so that SaveUser appends a
// record.
void UserEditorModel::NewUser() {
    ReadGroupsIfPossible();
    user_ = TUserProfile();
    user_.Date1 = ZeroDateTime();
    user_.Date2 = ZeroDateTime();
    user_.Groups = "_Anonymous";
    user_.CanRead = user_.CanWrite = user_.CanMkd = user_.CanRmd = user_.CanDele = true;
    user_.MultipleLogins = true;
    user_.MaxClientConnections = 10;
    user_.HomeDir = kDefaultHomeTemplate;
    Fill(user_);
    editName_.clear();
    editing_ = true;
}

// The record is looked up and parsed before any state changes, so an unknown login throws and
// leaves the current edit as it was.
void UserEditorModel::EditUser(const QString& login) {
    const std::string line = FindUserRecord(login.toStdString());
    if (line.empty()) throw Exception("User unknown");
    TUserProfile account;
    account.ParseRecord(line);
    ReadGroupsIfPossible();
    user_ = account;
    Fill(user_);
    editName_ = login;
    editing_ = true;
}

// user_ stays the source account, so the copy keeps the settings no control shows; the login and
// password are replaced, and editName_ is cleared so that saving appends a new record.
void UserEditorModel::CopyUser(const QString& login) {
    EditUser(login);
    values_.SetText("edtLogin", "<New User>");
    values_.SetText("edtPassword", "");
    editName_.clear();
}

// Clearing first makes sure no value of the previous account remains. The address is split at its
// stored '\r' breaks, and the aliases go to aliasWork_, not values_.
void UserEditorModel::Fill(const TUserProfile& a) {
    values_.Clear();
    values_.SetText("edtLogin", Q(a.UserName));
    values_.SetText("edtPassword", Q(a.GetPassword()));
    values_.SetText("edtFullname", Q(a.FullName));
    values_.SetText("edtPhone", Q(a.Phone));
    values_.SetText("edtFax", Q(a.Fax));
    values_.SetText("edtEmail", Q(a.Email));
    values_.SetText("edtAddress", SplitLines(a.Address, '\r'));
    values_.SetText("edtHome", Q(a.HomeDir));
    values_.SetText("edtProfiles", Q(a.ServerList));
    values_.SetText("cbxGroups", Q(a.Groups));
    values_.SetChecked("cbxBlocked", a.Blocked);
    ShowSharedSettings(values_, a);
    aliasWork_.Aliases = a.Aliases;
}

// Name checks run only for a new account or a rename; an unchanged login skips them.
void UserEditorModel::CheckValues(const QString& login) const {
    const std::string name = login.toStdString();
    const bool newName = editName_.isEmpty() || login != editName_;
    if (newName) {
        CheckField("edtLogin", [&] { CheckNewLoginName(name); });
        if (!FindUserRecord(name).empty()) throw FieldRefusal("This user already exists.", "edtLogin");
        std::vector<std::string> others;
        // The account's current name is left out, so a rename is never weighed against the
        // account's own record.
        for (const std::string& existing : StoredLoginNames())
            if (existing != editName_.toStdString()) others.push_back(existing);
        if (LoginNameTaken(name, others)) {
            const auto same = std::find_if(others.begin(), others.end(),
                                           [&](const std::string& other) { return SameText(other, name); });
            throw FieldRefusal("The login \"" + name + "\" differs from the existing login \"" + *same +
                                   "\" only in letter case; clients could not tell the two accounts apart.",
                               "edtLogin");
        }
    }
    CheckField("edtPassword", [&] { CheckPassword(values_.Std("edtPassword")); });
    // The pairs are not unpacked: clang before 16 cannot capture structured bindings in a lambda.
    for (const auto& field : kLineFields)
        CheckField(field.first, [&] { CheckSingleLine(field.second, values_.Std(field.first)); });
    // CheckFolder gets the untrimmed text; its message is prefixed and tied to the home control.
    if (const ValueError error = CheckFolder(values_.Text("edtHome"), true))
        throw FieldRefusal("Home directory: " + error->toStdString(), "edtHome");
    CheckField("edtHome", [&] { CheckSingleLine("Home directory", values_.Trimmed("edtHome")); });
    CheckField("edtAddress", [&] { CheckTextLines("Address", values_.Std("edtAddress"), false); });
    CheckSharedSettings(values_, aliasWork_);
}

// The reverse of Fill: texts are trimmed except the password, and address lines are joined with
// '\r'. Only fields shown in the editor are overwritten, so whatever the target account already
// holds in the rest stays.
void UserEditorModel::Collect(TUserProfile& a) const {
    a.UserName = values_.Trimmed("edtLogin");
    a.SetPassword(values_.Std("edtPassword"));
    a.FullName = values_.Trimmed("edtFullname");
    a.Phone = values_.Trimmed("edtPhone");
    a.Fax = values_.Trimmed("edtFax");
    a.Email = values_.Trimmed("edtEmail");
    a.Address = JoinedLines(values_.Text("edtAddress"), '\r');
    a.HomeDir = values_.Trimmed("edtHome");
    a.ServerList = values_.Trimmed("edtProfiles");
    a.Groups = values_.Trimmed("cbxGroups");
    a.Blocked = values_.Checked("cbxBlocked");
    ReadSharedSettings(values_, a);
    a.Aliases = aliasWork_.Aliases;
}

// Order: at least one profile, then the field checks, then the write. State changes only after the
// write has returned, so a refused or failed save keeps the edit open. The trimmed login is
// returned.
QString UserEditorModel::SaveUser() {
    if (!editing_) throw Exception("No account is being edited.");
    if (values_.Text("edtProfiles").trimmed().isEmpty())
        throw FieldRefusal("The user is not assigned to any Server Profile...", "edtProfiles");
    const QString login = values_.Text("edtLogin").trimmed();
    CheckValues(login);
    TUserProfile account = user_;  // keeps what no control shows
    Collect(account);
    // No control is named, since a failed write belongs to no single field.
    CheckField("", [&] {
        if (editName_.isEmpty())
            AppendUserRecord(account);
        else
            UpdateUserRecord(editName_.toStdString(), account);
    });
    user_ = account;
    editing_ = false;
    editName_.clear();
    return login;
}

// An empty login or a "no" answer returns false and deletes nothing.
bool UserEditorModel::RemoveUser(const QString& login) {
    if (login.isEmpty()) return false;
    if (!questions_.AskYesNo(dialogParent_, kUtilityTitle,
                             "Are you sure you want to remove this user: \"" + login + "\" ?"))
        return false;
    DeleteUserRecord(login.toStdString());
    return true;
}

QStringList UserEditorModel::LendingGroups() const {
    QStringList lending;
    // Without a group list nothing is lending; the same holds for MissingGroups and HasNoGroup.
    if (!groups_) return lending;
    // The names as the login reads them, so that the editor marks what the
    // login merges.
    for (const std::string& name : GroupControlledGroups(values_.Trimmed("cbxGroups"), *groups_)) lending << Q(name);
    return lending;
}

QStringList UserEditorModel::MissingGroups() const {
    QStringList missing;
    if (!groups_) return missing;
    for (const std::string& name : MissingGroupNames(values_.Trimmed("cbxGroups"), *groups_)) missing << Q(name);
    return missing;
}

bool UserEditorModel::HasNoGroup() const { return groups_ && NamesNoGroup(values_.Trimmed("cbxGroups"), *groups_); }

// The unsaved values laid over the stored account, without any group.
TUserProfile UserEditorModel::OwnAccount() const {
    TUserProfile account = user_;
    Collect(account);
    return account;
}

// Groups are merged only when the list has been read.
TUserProfile UserEditorModel::EffectiveAccount() const {
    TUserProfile account = OwnAccount();
    if (groups_) MergeGroupRights(account, *groups_);
    return account;
}

// Every control's entry is touched first, so the result holds one for each even when no group
// lends.
GroupShare UserEditorModel::SharedByGroups() const {
    GroupShare share;
    for (const char* box : kRightsBoxes) share[box];
    for (const char* box : kAdvancedBoxes) share[box];
    for (const char* text : kLendableTexts) share[text];
    for (const char* limit : kLimits) share[limit];
    share["lvAliases"];
    const QStringList lending = LendingGroups();
    if (lending.isEmpty()) return share;

    // Everything is read from the login's own merge: what applies with all
    // the groups, and what each group alone gives or sets.
    const TUserProfile own = OwnAccount();
    const TUserProfile effective = EffectiveAccount();
    const FormValues ownValues = SettingsOf(own);
    const FormValues applies = SettingsOf(effective);
    std::map<QString, QStringList> setters;  // by limit
    for (const QString& group : lending) {
        const FormValues lent = LentBy(*groups_, group);
        // A box counts as given by every group that checks it, whether or not the account checks
        // it too.
        for (const char* box : kRightsBoxes)
            if (lent.Checked(box)) share[box].givenBy << group;
        for (const char* box : kAdvancedBoxes)
            if (lent.Checked(box)) share[box].givenBy << group;
        // A text is sent by one group only: the first whose text applies.
        for (const char* text : kLendableTexts) {
            const QString sent = applies.Text(text);
            // Only the first group whose text is the one that applies, and differs from the
            // account's own, is marked. If the own greeting is empty and groups A and B both lend
            // "Hi", only A is marked.
            if (share[text].givenBy.isEmpty() && !lent.Text(text).isEmpty() && lent.Text(text) == sent &&
                sent != ownValues.Text(text))
                share[text].givenBy << group;
        }

        // A limit is set by each group that, alone with the account, gives
        // the value that applies.
        TUserProfile withThisGroup = own;
        withThisGroup.Groups = group.toStdString();
        MergeGroupRights(withThisGroup, *groups_);
        const FormValues withGroup = SettingsOf(withThisGroup);
        for (const char* limit : kLimits) {
            const QString value = applies.Text(limit);
            if (value != ownValues.Text(limit) && withGroup.Text(limit) == value) setters[limit] << group;
        }
    }

    for (const auto& [limit, groups] : setters)
        share[limit].note =
            "At login: " + LimitText(limit, applies.Number(limit, 0)) + ", from " + GroupsWord(groups) + ".";
    for (const char* text : kLendableTexts) {
        GroupMark& mark = share[text];
        if (mark.givenBy.isEmpty()) continue;
        const bool welcome = QLatin1String(text) == QLatin1String("memGreetings");
        // Without a text of its own, the account would get the profile's.
        const QString replaced = ownValues.Text(text).isEmpty()
                                     ? QString(" in place of the profile's (this account has none of its own)")
                                     : QString(" in place of this one");
        // The text has exactly one giver, the first entry.
        mark.note = "At login the group \"" + mark.givenBy.first() + "\" sends its " + (welcome ? "welcome" : "goodbye") +
                    " message" + replaced + ":\n" + applies.Text(text);
    }

    // Each virtual folder the groups add, under the group that adds it.
    std::vector<std::pair<QString, QStringList>> added;
    // Aliases past the account's own count in the merge are the ones the groups added. Each goes
    // to the first lending group holding an alias linked to the same path, or to an empty name
    // when none does.
    for (size_t i = own.Aliases.size(); i < effective.Aliases.size(); ++i) {
        const TAliasObject& alias = effective.Aliases[i];
        QString from;
        for (const QString& group : lending) {
            const TGroupItem* item = groups_->FindGroup(group.toStdString());
            if (item && item->FindAlias(alias.LinkedTo)) {
                from = group;
                break;
            }
        }
        // Neighbouring aliases from one group share a sentence; a group that appears again later
        // gets a second one.
        if (added.empty() || added.back().first != from) added.push_back({from, {}});
        added.back().second << Q(alias.AliasName) + " (" + Q(alias.RightsString()) + ")";
    }
    QStringList sentences;
    for (const auto& [group, aliases] : added)
        sentences << GroupsNamed({group}) + " also gives: " + aliases.join(", ") + ".";
    if (!sentences.isEmpty()) share["lvAliases"].note = "At login " + sentences.join(" At login ");
    return share;
}

// Empty for no groups; A and B give "also given by the groups "A" and "B" at login".
QString GivenByText(const QStringList& groups) {
    if (groups.isEmpty()) return {};
    return "also given by " + GroupsWord(groups) + " at login";
}

// The lending paragraph comes first, then either the missing-group sentence or the no-group
// sentence, never both; lines are joined with '\n', and the note is empty when none applies.
QString UserEditorModel::GroupNote() const {
    QStringList parts;
    const QStringList lending = LendingGroups();
    if (!lending.isEmpty())
        parts << "At login this account has its own settings and what " + GroupsNamed(lending) + " " +
                     (lending.size() == 1 ? "adds, as that group controls its" : "add, as those groups control their") +
                     " members' settings. The other tabs show and change the account's own settings, and beside "
                     "each what a group adds; \"Groups\" edits the groups.";
    const QStringList missing = MissingGroups();
    if (!missing.isEmpty())
        parts << "No group named " + Quoted(missing) + " exists: " + (missing.size() == 1 ? "it gives" : "they give") +
                     " the account nothing.";
    else if (HasNoGroup())
        parts << "This account has no group: its own settings are all that apply at login.";
    return parts.join("\n");
}

void UserEditorModel::LoginLeft() {
    // Only for an unsaved new account.
    if (!editing_ || !editName_.isEmpty()) return;
    TFtpOptionsObject options;
    options.LoadFromProfile(1);
    const QString base = Q(options.DefaultDirectory);
    // Filled only while the home still equals profile 1's non-empty default exactly, so a typed
    // folder is never replaced.
    if (values_.Text("edtHome") != base || base.isEmpty()) return;
    // Base "/srv/ftp" and login " ann " give "/srv/ftp/ann"; afterwards the home no longer equals
    // the base, so leaving the login again changes nothing.
    values_.SetText("edtHome", (base.endsWith('/') ? base : base + "/") + values_.Text("edtLogin").trimmed());
}

void UserEditorModel::CheckAllAdvanced(bool checked) { CheckAll(values_, kAdvancedBoxes, checked); }

void UserEditorModel::CheckAllRights(bool checked) { CheckAll(values_, kRightsBoxes, checked); }

// File order; empty without a group list.
QStringList UserEditorModel::GroupNames() const {
    QStringList names;
    if (groups_)
        for (int i = 0; i < groups_->Count(); ++i) names << Q(groups_->Items(i).Name);
    return names;
}

QStringList UserEditorModel::AccountGroups() const {
    QStringList groups;
    // "A; ;B" gives A and B: pieces are trimmed and empty ones dropped.
    for (const QString& piece : values_.Text("cbxGroups").split(';'))
        if (!piece.trimmed().isEmpty()) groups << piece.trimmed();
    return groups;
}

// The stored password comes from profile 1, and one that cannot be read counts as unset. With none
// set, the prompt is never shown. A cancelled prompt returns false without a message; a wrong
// password shows an error.
bool UserEditorModel::CheckAdminPassword(const PasswordPrompt& prompt) {
    TFtpOptionsObject options;
    options.LoadFromProfile(1);
    std::string stored;
    try {
        stored = options.GetAdminPassword();
    } catch (const std::exception&) {
        stored.clear();  // an unreadable password opens nothing
    }
    if (stored.empty()) {
        questions_.ShowError(dialogParent_, kUtilityTitle,
                             "No administrator password is set, so stored passwords stay hidden.\n\n"
                             "Set one first: Options, Administration, Password.");
        return false;
    }
    const std::optional<QString> typed = prompt();
    if (!typed) return false;
    if (!SamePassword(stored, typed->toStdString())) {
        questions_.ShowError(dialogParent_, kUtilityTitle, "That is not the administrator's password.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Selection dialogs
// ---------------------------------------------------------------------------

std::vector<SelectionRow> ProfileSelectionRows(const QString& current) {
    // One row per profile from 1 to the stored count, each loading that profile's options. A
    // profile is checked when ListContains finds its number in the comma list current, so "1,3"
    // checks profiles 1 and 3.
    std::vector<SelectionRow> rows;
    const int count = ReadProfileCount();
    for (int profile = 1; profile <= count; ++profile) {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        rows.push_back({Q(options.ServerName) + " (" + Q(options.Addr) + ")",
                        ListContains(current.toStdString(), std::to_string(profile), ','), profile});
    }
    return rows;
}

QString ProfileSelectionResult(const std::vector<SelectionRow>& rows) {
    QStringList numbers;
    for (const SelectionRow& row : rows)
        if (row.checked) numbers << QString::number(row.profile);
    // Numbers of checked rows in row order, joined by commas; "" when none is checked.
    return numbers.join(',');
}

std::vector<SelectionRow> GroupSelectionRows(const QStringList& groupNames, const QStringList& current) {
    QStringList names = groupNames;
    names.sort(Qt::CaseInsensitive);
    std::vector<SelectionRow> rows;
    // Rows are sorted ignoring case and checked when current holds the name in any case; the
    // profile field is 0 for groups.
    for (const QString& name : names) rows.push_back({name, current.contains(name, Qt::CaseInsensitive), 0});
    return rows;
}

QString GroupSelectionResult(const std::vector<SelectionRow>& rows) {
    QStringList names;
    for (const SelectionRow& row : rows)
        if (row.checked && !row.text.trimmed().isEmpty()) names << row.text.trimmed();
    // No checked name gives "_Anonymous", the same group NewUser starts with.
    return names.isEmpty() ? QString("_Anonymous") : names.join(';');
}

}  // namespace parvex
