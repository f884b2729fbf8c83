// Accounts, virtual folders and the user file.
#include "datamodel/users.h"

#include "datamodel/cipher.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/recordfile.h"
#include "datamodel/validation.h"

#include <QLoggingCategory>

#include <mutex>
#include <optional>
#include <set>

namespace parvex {

namespace {

// Log category for warnings from this file; MigrateUserServerLists uses it when an account's
// filled profile list cannot be stored.
Q_LOGGING_CATEGORY(lcUsers, "parvex.users")

constexpr int kRecordFields = 24;

// A stored path as this system compares it: '/' separators, no trailing '/'.
std::string ComparablePath(std::string_view path) {
    // Backslashes become '/' first, so "C:\data\" and "C:/data" both end up as "C:/data".
    const std::string local = BackslashesToSlashes(path);
    // The size check keeps a lone "/" as it is, so the root is never reduced to an empty string.
    return local.size() > 1 && local.back() == '/' ? local.substr(0, local.size() - 1) : local;
}

// Stored lines are hex text, so a line made only of hex digits is taken as already enciphered;
// MigrateUsersFile uses this to skip lines it enciphered on an earlier run.
bool IsHexLine(std::string_view line) {
    return !line.empty() && line.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// Names an unreadable line of the user file in the main log, once for each
// state of the file: the file is read at every login.
void ReportUnreadableUserLine(int lineNumber, const std::string& why) {
    // These statics are shared by every caller and guarded by the mutex: the stamp of the file
    // when lines were last reported, and the line numbers already reported for that stamp.
    static std::mutex mutex;
    static FileStamp stamp;
    static std::set<int> told;
    const std::string file = UsersFile();
    const FileStamp now = StampOfFile(file);
    {
        std::lock_guard lock(mutex);
        // When the file's stamp differs from the remembered one, the file has changed, so every
        // line may be reported again.
        if (now != stamp) {
            stamp = now;
            told.clear();
        }
        // insert reports false when the number is already in the set, which means this line was
        // reported for this state of the file and is not logged again.
        if (!told.insert(lineNumber).second) return;
    }
    // The report is made after the lock is released, so only the bookkeeping is serialised.
    ReportUnreadableLine(file, lineNumber, why);
}

// The lines of the user file that hold text, trimmed, with their numbers.
std::vector<NumberedLine> NumberedUserLines() {
    std::vector<NumberedLine> lines = RecordLinesOf(ReadDataFileOrNothing(UsersFile()));
    // Trimming here makes the text equal to the stored line that FindUserRecord returns and that
    // RewriteUserLines compares against.
    for (NumberedLine& line : lines) line.Text = Trim(line.Text);
    return lines;
}

// The plain record of a stored line, or nothing (the line named in the main
// log) when the line cannot be deciphered.
std::optional<std::string> DecipherLine(std::string_view line, const std::string& key, int lineNumber) {
    try {
        // Deciphers the whole line; a bad line throws Exception, which is turned into a logged
        // report and an empty result.
        return DecryptFromHex(line, key);
    } catch (const Exception& e) {
        ReportUnreadableUserLine(lineNumber, e.what());
        return std::nullopt;
    }
}

// The login of a stored line (only the name is deciphered), or nothing (the
// line named in the main log) when it cannot be read.
std::optional<std::string> LoginOfLine(std::string_view line, const std::string& key, int lineNumber) {
    try {
        // Only the text up to the first field separator is deciphered, which is the login; the
        // rest of the line is left alone.
        return Trim(DecryptFromHexUntil(line, key, kFieldSep));
    } catch (const Exception& e) {
        ReportUnreadableUserLine(lineNumber, e.what());
        return std::nullopt;
    }
}

std::string BackupName(std::string_view extension) {
    const std::string file = UsersFile();
    // The ".dat" ending of the user file is swapped for the extension, so ".../Users.dat" with
    // ".4800.bak" gives ".../Users.4800.bak".
    return file.substr(0, file.size() - std::string_view(".dat").size()) + std::string(extension);
}

// Keeps the first copy of the user file a conversion makes: running the
// conversion again must not replace the original with converted lines.
void WriteBackupOnce(const std::string& path, const std::string& content) {
    // The copy is written only when nothing can be read at the path.
    if (!ReadDataFile(path)) WriteDataFile(path, content);
}

// Rewrites the user file line by line. Change returns the new line for a
// readable account (an empty one removes the account) or nothing to keep it;
// unreadable lines are kept as they are. Nothing is written when no line
// changes; otherwise the old file is first copied to Backup (when named and
// not there yet).
using UserLineChange = std::function<std::optional<std::string>(TUserProfile& account)>;

// RewriteUserLines is the common path for every change to existing accounts; callers keep their
// own flags (found, replaced, outcome) across the callback to act only on the first matching line.
void RewriteUserLines(const UserLineChange& change, const std::string& backup = {}) {
    // The key is fetched once for the whole pass rather than for each line.
    const std::string key = DataKey();
    RewriteDataFile(UsersFile(), [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        // Without a user file nothing is written.
        if (!current) return std::nullopt;
        std::vector<std::string> lines;
        bool changed = false;
        for (const NumberedLine& line : RecordLinesOf(*current)) {
            const std::string stored = Trim(line.Text);
            std::optional<std::string> next;
            // The callback sees only lines that decipher; for any other line next stays empty, so
            // it is kept unchanged.
            if (const auto record = DecipherLine(stored, key, line.Number)) {
                TUserProfile account;
                account.ParsePlainRecord(*record);
                next = change(account);
            }
            // A returned line equal to the stored one counts as no change, so an edit that changes
            // nothing does not rewrite the file.
            if (next && *next == stored) next.reset();
            // An empty string returned by the callback still counts as a change, so a removed
            // account marks the file for rewriting.
            changed = changed || next;
            if (!next)
                lines.push_back(stored);
            else if (!next->empty())
                lines.push_back(*next);
        }
        // Returning nothing tells RewriteDataFile to leave the file untouched.
        if (!changed) return std::nullopt;
        // The backup holds the content from before this pass; WriteBackupOnce keeps an earlier
        // backup if one exists.
        if (!backup.empty()) WriteBackupOnce(backup, *current);
        return JoinLines(lines);
    });
}

// For list "1,3,4" with profile 3 removed this gives "1,3": 3 is dropped and 4 becomes 3. For list
// "3" every piece is dropped, so the result is kNoProfile.
std::string RenumberedServerList(const TUserProfile& account, int removed) {
    const std::string list = Trim(account.ServerList);
    const std::string removedText = std::to_string(removed);
    std::string result;
    for (int i = 1; i <= CountFields(list, ','); ++i) {
        const std::string piece = GetField(list, i, ',');
        // Empty pieces, as in "1,,2", are skipped, and so is the removed number.
        if (piece.empty() || piece == removedText) continue;
        // A piece that is not a number reads as -1 and raises an Exception, which ends the
        // caller's rewrite.
        const int32_t number = FieldToInt32(piece, -1);
        if (number < 0)
            throw Exception("The profile list \"" + list + "\" of user \"" + account.UserName +
                            "\" is not a list of numbers");
        if (!result.empty()) result += ',';
        result += std::to_string(number > removed ? number - 1 : number);
    }
    // An empty result would mean every profile, so kNoProfile is returned instead to keep the
    // account limited.
    return result.empty() ? std::string(kNoProfile) : result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Virtual folders and rights
// ---------------------------------------------------------------------------

std::string TAliasObject::RightsString() const {
    // One character for each right in the fixed order read, write, delete; for example read and
    // delete without write gives "r-d".
    return std::string(CanRead ? "r" : "-") + (CanWrite ? "w" : "-") + (CanDelete ? "d" : "-");
}

std::string TAliasObject::RecordText() const {
    // Both texts are checked before they are joined, because a separator inside them would shift
    // the fields of the nested alias list.
    CheckFieldValue("A virtual folder's path", LinkedTo, FieldKind::SubField);
    CheckFieldValue("A virtual folder's name", AliasName, FieldKind::SubField);
    // The field order here (path, name, IsFile, rights) is the order that ParseAliases reads with
    // GetField 1 to 4.
    return LinkedTo + kSubFieldSep + AliasName + kSubFieldSep + BoolToText(IsFile) + kSubFieldSep + RightsString();
}

std::string TPermissions::PermissionString() const {
    std::string text;
    // The order of this list must match the array in SetPermissionString, since each right is
    // identified only by its position.
    for (bool right : {CanZip, CanUnzip, CanCopy, CanExec, CanChangePass, CanRead, CanWrite, CanMkd, CanDele, CanRmd})
        text += right ? '1' : '0';
    return text;
}

void TPermissions::SetPermissionString(std::string_view stored) {
    std::string text = Trim(stored);
    // An empty field gives kDefaultPermissions, where only download, upload and make folder are
    // on.
    if (text.empty()) text = kDefaultPermissions;
    // Ten '0' characters are appended so that indexes 0 to 9 always exist; for example "11"
    // becomes "110000000000", which turns on only zip and unzip.
    text += "0000000000";
    bool* rights[] = {&CanZip, &CanUnzip, &CanCopy, &CanExec, &CanChangePass,
                      &CanRead, &CanWrite, &CanMkd, &CanDele, &CanRmd};
    // Only the character '1' turns a right on; any other character leaves it false.
    for (size_t i = 0; i < std::size(rights); ++i) *rights[i] = text[i] == '1';
}

void TPermissions::AddPermissions(const TPermissions& other) {
    CanZip = CanZip || other.CanZip;
    CanUnzip = CanUnzip || other.CanUnzip;
    CanCopy = CanCopy || other.CanCopy;
    CanExec = CanExec || other.CanExec;
    CanChangePass = CanChangePass || other.CanChangePass;
    CanRead = CanRead || other.CanRead;
    CanWrite = CanWrite || other.CanWrite;
    CanMkd = CanMkd || other.CanMkd;
    CanDele = CanDele || other.CanDele;
    CanRmd = CanRmd || other.CanRmd;
}

void TAliasList::AddAlias(std::string_view linkedTo, std::string_view aliasName, std::string_view rights,
                          bool isFile) {
    TAliasObject alias;
    alias.LinkedTo = linkedTo;
    alias.AliasName = aliasName;
    // Each right is checked by position, so "rw" gives read and write but not delete, and "-wd"
    // gives write and delete.
    alias.CanRead = rights.size() > 0 && rights[0] == 'r';
    alias.CanWrite = rights.size() > 1 && rights[1] == 'w';
    alias.CanDelete = rights.size() > 2 && rights[2] == 'd';
    alias.IsFile = isFile;
    Aliases.push_back(std::move(alias));
}

const TAliasObject* TAliasList::FindAlias(std::string_view linkedTo) const {
    // Both sides are compared in their ComparablePath form, so trailing slashes and backslashes do
    // not matter; letter case does.
    const std::string wanted = ComparablePath(linkedTo);
    for (const auto& alias : Aliases)
        if (ComparablePath(alias.LinkedTo) == wanted) return &alias;
    return nullptr;
}

void TAliasList::DeleteAlias(int index) {
    // An index outside the list is ignored.
    if (index >= 0 && index < AliasCount()) Aliases.erase(Aliases.begin() + index);
}

std::string TAliasList::AliasesString() const {
    std::string text;
    for (const auto& alias : Aliases) {
        // The separator goes only between entries, so one alias gives its record text with no
        // separator around it.
        if (!text.empty()) text += kSubRecordSep;
        text += alias.RecordText();
    }
    return text;
}

void TAliasList::ParseAliases(std::string_view field) {
    ClearAliases();
    for (int i = 1; i <= CountFields(field, kSubRecordSep); ++i) {
        const std::string entry = GetField(field, i, kSubRecordSep);
        // Empty entries, such as those left by doubled separators, produce no alias.
        if (entry.empty()) continue;
        // The rights are the fourth sub-field and IsFile the third; the arguments follow
        // AddAlias's parameter order, not the stored order.
        AddAlias(GetField(entry, 1, kSubFieldSep), GetField(entry, 2, kSubFieldSep), GetField(entry, 4, kSubFieldSep),
                 GetField(entry, 3, kSubFieldSep) == "1");
    }
}

// ---------------------------------------------------------------------------
// Accounts
// ---------------------------------------------------------------------------

void TUserProfile::SetPassword(std::string_view plain) { Password = EncryptToHex(plain, DataKey()); }

// Password holds the enciphered hex form, so each call deciphers it again with DataKey().
std::string TUserProfile::GetPassword() const { return DecryptFromHex(Password, DataKey()); }

// The line is trimmed before it is deciphered, so surrounding whitespace from the file does not
// reach the hex decoder.
void TUserProfile::ParseRecord(std::string_view storedLine) { ParsePlainRecord(DecryptFromHex(Trim(storedLine), DataKey())); }

void TUserProfile::ParsePlainRecord(std::string_view r) {
    auto field = [&](int n) { return GetField(r, n, kFieldSep); };
    UserName = field(1);
    // The plain password from the record is enciphered again, so Password always holds the stored
    // form.
    SetPassword(field(2));
    Date1 = FieldToDateTime(field(3));
    Date2 = FieldToDateTime(field(4));
    HomeDir = field(5);
    Field6 = field(6);
    FullName = field(7);
    Phone = field(8);
    Fax = field(9);
    // Field 10 is decoded with CR as its line break, matching EncodeFieldText in BuildRecord.
    Address = DecodeFieldText(field(10), '\r');
    ServerList = field(11);
    Blocked = TextToBool(field(12));
    SetPermissionString(field(13));
    // A quota field that cannot be read gives 100; an unreadable speed limit gives 0 and an
    // unreadable connection limit gives 10.
    Quota = FieldToInt32(field(14), 100);
    Greeting = DecodeFieldText(field(15), '|');
    Goodbye = DecodeFieldText(field(16), '|');
    SpeedLimit = FieldToInt32(field(17), 0);
    Email = field(18);
    Groups = field(19);
    // An account whose record names no group is given kNoGroupName.
    if (Groups.empty()) Groups = kNoGroupName;
    MultipleLogins = TextToBool(field(20));
    Hidden = TextToBool(field(21));
    System = TextToBool(field(22));
    ParseAliases(field(23));
    MaxClientConnections = FieldToInt32(field(24), 10);
    // The operating-system logon fields are never stored, so parsing a record always resets them.
    IsNtUser = false;
    NtToken = 0;
}

std::string TUserProfile::BuildRecord() const {
    // The plain password is needed because the record stores it in plain form; the whole record is
    // enciphered later by StoredLine.
    const std::string password = GetPassword();
    const std::pair<const char*, const std::string*> plainFields[] = {
        {"The user name", &UserName}, {"The password", &password},      {"The home folder", &HomeDir},
        {"Field 6", &Field6},         {"The full name", &FullName},     {"The phone number", &Phone},
        {"The fax number", &Fax},     {"The profile list", &ServerList}, {"The e-mail address", &Email},
        {"The group list", &Groups}};
    // Every text field is checked before anything is joined, so a value holding a separator throws
    // rather than producing a record with shifted fields.
    for (const auto& [name, value] : plainFields) CheckFieldValue(name, *value, FieldKind::Plain);
    CheckFieldValue("The address", Address, FieldKind::MultiLine);
    CheckFieldValue("The welcome text", Greeting, FieldKind::Text);
    CheckFieldValue("The goodbye text", Goodbye, FieldKind::Text);

    // Position i holds field i+1 as ParsePlainRecord numbers them; adding or moving a field here
    // means changing that numbering and kRecordFields together.
    const std::string fields[kRecordFields] = {
        UserName,
        password,
        DateTimeToField(Date1),
        DateTimeToField(Date2),
        HomeDir,
        Field6,
        FullName,
        Phone,
        Fax,
        EncodeFieldText(Address, '\r'),
        ServerList,
        BoolToText(Blocked),
        PermissionString(),
        std::to_string(Quota),
        EncodeFieldText(Greeting, '|'),
        EncodeFieldText(Goodbye, '|'),
        std::to_string(SpeedLimit),
        Email,
        Groups,
        BoolToText(MultipleLogins),
        BoolToText(Hidden),
        BoolToText(System),
        AliasesString(),
        std::to_string(MaxClientConnections),
    };
    return JoinFields(fields, kFieldSep);
}

// Throws whatever BuildRecord or GetPassword throws, so callers compute the line before they touch
// the file.
std::string TUserProfile::StoredLine() const { return EncryptToHex(BuildRecord(), DataKey()); }

int TUserProfile::FindAliasForPath(std::string_view home, std::string_view current, std::string_view path) const {
    const std::string homeFolder = ComparablePath(home);
    std::string full = BackslashesToSlashes(path);
    // A relative path is joined to the current folder; for example current "/srv/ann" and path
    // "docs/a.txt" give "/srv/ann/docs/a.txt".
    if (!full.starts_with("/")) full = SetTrailingSlash(BackslashesToSlashes(current), true) + full;
    // The trailing slash lets the folder itself match: "/srv/ann/docs" becomes "/srv/ann/docs/",
    // which starts with home + "/docs/".
    full = SetTrailingSlash(full, true);

    int best = -1;
    size_t bestLength = 0;
    for (int i = 0; i < AliasCount(); ++i) {
        const std::string& name = Aliases[size_t(i)].AliasName;
        // The longer name wins, so under home "/srv/ann" the path "/srv/ann/docs/web/x" matches an
        // alias named "docs/web" rather than one named "docs".
        if (name.size() > bestLength && full.starts_with(homeFolder + "/" + name + "/")) {
            best = i;
            bestLength = name.size();
        }
    }
    // Names under the home folder take precedence: targets are tried only when no alias name
    // matched, and bestLength is then still 0.
    if (best >= 0) return best;
    for (int i = 0; i < AliasCount(); ++i) {
        const std::string target = ComparablePath(Aliases[size_t(i)].LinkedTo);
        // The target also gets a trailing slash, so target "/data/pub" does not match the path
        // "/data/public/".
        if (target.size() > bestLength && full.starts_with(SetTrailingSlash(target, true))) {
            best = i;
            bestLength = target.size();
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// The user file
// ---------------------------------------------------------------------------

void CheckLoginLengths(const TUserProfile& account) {
    // Lengths are counted in bytes, as std::string size reports them.
    if (account.UserName.size() > kMaxLoginNameLength)
        throw Exception("The user name \"" + account.UserName + "\" is longer than the " +
                        std::to_string(kMaxLoginNameLength) +
                        " characters (bytes) that a login can send; such an account could never log in");
    // The password is deciphered to measure its plain length; a stored form that is not hex throws
    // from GetPassword.
    if (account.GetPassword().size() > kMaxPasswordLength)
        throw Exception("The password of user \"" + account.UserName + "\" is longer than the " +
                        std::to_string(kMaxPasswordLength) +
                        " characters (bytes) that a login can send; such an account could never log in");
}

std::string UsersFile() { return DataFolder() + "Users.dat"; }

std::vector<std::string> ReadUserLines() {
    std::vector<std::string> lines = ReadRecordLines(UsersFile());
    // Lines are trimmed so that callers see the same text that the line search returns.
    for (auto& line : lines) line = Trim(line);
    return lines;
}

std::string FindUserRecord(std::string_view userName) {
    // An empty name matches no account and returns at once, without reading the file.
    if (userName.empty()) return {};
    const std::string key = DataKey();
    for (const NumberedLine& line : NumberedUserLines()) {
        // Only the name is deciphered; the whole line when it matches.
        const auto login = LoginOfLine(line.Text, key, line.Number);
        // A login that matches but whose full line does not decipher is reported and skipped; the
        // stored (enciphered) line is returned, not the plain record.
        if (login && *login == userName && DecipherLine(line.Text, key, line.Number)) return line.Text;
    }
    return {};
}

std::string FindUserRecordAnyCase(std::string_view userName) {
    // The exact search runs first, so an exact match wins over an earlier line that differs only
    // in letter case.
    if (std::string exact = FindUserRecord(userName); !exact.empty() || userName.empty()) return exact;
    const std::string key = DataKey();
    for (const NumberedLine& line : NumberedUserLines()) {
        const auto login = LoginOfLine(line.Text, key, line.Number);
        if (login && SameText(*login, userName) && DecipherLine(line.Text, key, line.Number)) return line.Text;
    }
    return {};
}

void AppendUserRecord(const TUserProfile& account) {
    if (account.IsNtUser) return;
    CheckLoginLengths(account);
    // The line is built before the file is opened, so an invalid field throws before anything is
    // written.
    const std::string line = account.StoredLine();
    RewriteDataFile(UsersFile(), [&](const std::optional<std::string>& current) {
        std::vector<std::string> lines = current ? SplitDataLines(*current) : std::vector<std::string>();
        while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
        lines.push_back(line);
        return std::optional<std::string>(JoinLines(lines));
    });
}

void UpdateUserRecord(std::string_view oldName, const TUserProfile& account) {
    if (account.IsNtUser) return;
    CheckLoginLengths(account);
    const std::string line = account.StoredLine();
    bool replaced = false;
    RewriteUserLines([&](TUserProfile& stored) -> std::optional<std::string> {
        // Only the first line with the old name is replaced; later duplicates are left as they
        // are.
        if (replaced || stored.UserName != oldName) return std::nullopt;
        replaced = true;
        return line;
    });
    // The flag is set inside the callback, so it reflects the file as read under the rewrite.
    if (!replaced) throw Exception("User \"" + std::string(oldName) + "\" was not found");
}

void AddUserRecord(const TUserProfile& account) {
    if (account.IsNtUser) return;
    CheckLoginLengths(account);
    const std::string line = account.StoredLine();
    const std::string key = DataKey();
    RewriteDataFile(UsersFile(), [&](const std::optional<std::string>& current) {
        std::vector<std::string> lines = current ? SplitDataLines(*current) : std::vector<std::string>();
        std::vector<std::string> names;
        // The names are collected from the same content that is rewritten, so the existence check
        // and the append see one state of the file.
        for (const NumberedLine& stored : RecordLinesOf(current.value_or(std::string())))
            if (const auto login = LoginOfLine(Trim(stored.Text), key, stored.Number)) names.push_back(*login);
        if (LoginNameTaken(account.UserName, names))
            throw Exception("User \"" + account.UserName + "\" already exists.");
        while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
        lines.push_back(line);
        return std::optional<std::string>(JoinLines(lines));
    });
}

void EditUserRecord(std::string_view userName, const std::function<void(TUserProfile& account)>& edit) {
    bool found = false;
    RewriteUserLines([&](TUserProfile& stored) -> std::optional<std::string> {
        // Edit works on a copy parsed from the stored line, not on an account held by the caller.
        if (found || stored.UserName != userName) return std::nullopt;
        found = true;
        edit(stored);
        // Lengths are checked after Edit, because Edit may have changed the name or password.
        CheckLoginLengths(stored);
        return stored.StoredLine();
    });
    if (!found) throw Exception("User \"" + std::string(userName) + "\" was not found");
}

PasswordChange ChangeUserPassword(std::string_view userName, std::string_view oldPassword,
                                  std::string_view newPassword) {
    PasswordChange outcome = PasswordChange::NoAccount;
    RewriteUserLines([&](TUserProfile& stored) -> std::optional<std::string> {
        // Once the first line with the name has been handled, whether as Changed or WrongPassword,
        // every later line is skipped.
        if (outcome != PasswordChange::NoAccount || stored.UserName != userName) return std::nullopt;
        // The stored password is deciphered and compared with SamePassword, whose running time
        // does not depend on how much of the guess matches.
        if (!SamePassword(stored.GetPassword(), oldPassword)) {
            outcome = PasswordChange::WrongPassword;
            return std::nullopt;
        }
        outcome = PasswordChange::Changed;
        stored.SetPassword(newPassword);
        // A password no login can send would lock the account out.
        CheckLoginLengths(stored);
        return stored.StoredLine();
    });
    return outcome;
}

bool SamePassword(std::string_view stored, std::string_view given) {
    // A length mismatch starts difference at 1, so a given password that is a prefix of the stored
    // one never compares equal.
    unsigned char difference = stored.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ (i < stored.size() ? stored[i] : 0));
    return difference == 0;
}

bool DeleteUserRecord(std::string_view userName) {
    bool removed = false;
    RewriteUserLines([&](TUserProfile& stored) -> std::optional<std::string> {
        if (removed || stored.UserName != userName) return std::nullopt;
        removed = true;
        // An empty string tells RewriteUserLines to drop the line.
        return std::string();
    });
    return removed;
}

void RemoveServerFromUsers(int profile) {
    RewriteUserLines([&](TUserProfile& account) -> std::optional<std::string> {
        // An empty list means every profile, so there is nothing to renumber.
        if (Trim(account.ServerList).empty()) return std::nullopt;
        const std::string list = RenumberedServerList(account, profile);
        // An unchanged list keeps the line, so accounts that never named the profile cause no
        // rewrite.
        if (list == account.ServerList) return std::nullopt;
        account.ServerList = list;
        return account.StoredLine();
    });
}

int CountGroupMembers(std::string_view group) {
    // A blank group name counts no accounts, without reading the file.
    if (Trim(group).empty()) return 0;
    int members = 0;
    const std::string key = DataKey();
    for (const NumberedLine& line : NumberedUserLines()) {
        const auto record = DecipherLine(line.Text, key, line.Number);
        // Field 19 is the group list; only that field is read from the deciphered record, and no
        // account object is built.
        if (record && ListContains(GetField(*record, 19, kFieldSep), group, ';')) ++members;
    }
    return members;
}

int ReplaceGroupInUsers(std::string_view oldName, std::string_view newName) {
    if (Trim(oldName).empty()) return 0;
    // The new name is checked before the rewrite, so an unusable name throws before any line is
    // touched.
    CheckFieldValue("The group name", newName, FieldKind::Plain);
    int changed = 0;
    RewriteUserLines([&](TUserProfile& account) -> std::optional<std::string> {
        if (!ListContains(account.Groups, oldName, ';')) return std::nullopt;
        std::string groups;
        for (int i = 1; i <= CountFields(account.Groups, ';'); ++i) {
            std::string piece = GetField(account.Groups, i, ';');
            if (SameText(piece, oldName)) piece = newName;
            // Empty pieces are dropped, which is how an empty NewName removes the group, and
            // pieces already in the result are not added again; for example "staff;web" with
            // "staff" removed gives "web".
            if (piece.empty() || ListContains(groups, piece, ';')) continue;
            if (!groups.empty()) groups += ';';
            groups += piece;
        }
        // A list left empty, such as "staff" with "staff" removed, becomes "_Anonymous".
        account.Groups = groups.empty() ? "_Anonymous" : groups;
        ++changed;
        return account.StoredLine();
    });
    return changed;
}

void MigrateUsersFile() {
    LoadStartupValues();
    const std::string dataFolder = DataFolder();
    // The Data folder must exist before the user file can be created in it.
    if (!FolderExists(dataFolder)) ForceDirectoryOrWarn(dataFolder, true);
    RewriteDataFile(UsersFile(), [](const std::optional<std::string>& current) {
        // Writes an empty file only when none exists; an existing file is left as it is.
        return current ? std::nullopt : std::optional<std::string>(std::string());
    });

    // The marker is set only after enciphering succeeds, so a run that stops early repeats the
    // step on the next start.
    if (ReadProfilesFile().ReadBool("Global", kMarkerUsersEnciphered, false)) return;
    // Lines that are hex already were enciphered by an earlier run that ended
    // before it could set the marker: they are left alone.
    const std::string key = DataKey();
    RewriteDataFile(UsersFile(), [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        std::vector<std::string> lines = current ? SplitDataLines(*current) : std::vector<std::string>();
        bool changed = false;
        for (auto& line : lines) {
            // Blank lines and lines already in hex are skipped.
            if (Trim(line).empty() || IsHexLine(Trim(line))) continue;
            line = EncryptToHex(line, key);
            changed = true;
        }
        if (!changed) return std::nullopt;
        // The plain original is kept once, before the enciphered content replaces it.
        WriteBackupOnce(BackupName(".4800.bak"), *current);
        return JoinLines(lines);
    });
    UpdateProfilesFile([](IniDocument& ini) { ini.WriteBool("Global", kMarkerUsersEnciphered, true); });
}

void MigrateUserServerLists(std::string_view version) {
    const IniDocument profiles = ReadProfilesFile();
    if (version != "4800" || profiles.ReadBool("Global", kMarkerServerListsFilled, false)) return;
    // Without a NumServers value one profile is assumed; with 3 profiles the list built below is
    // "1,2,3".
    const int32_t servers = profiles.ReadInteger("General", "NumServers", 1);
    std::string every;
    for (int32_t n = 1; n <= servers; ++n) every += (n > 1 ? "," : "") + std::to_string(n);

    RewriteUserLines([&](TUserProfile& account) -> std::optional<std::string> {
        if (!Trim(account.ServerList).empty()) return std::nullopt;
        account.ServerList = every;
        // An account whose line cannot be rebuilt is logged and kept with its empty list, so one
        // account does not stop the others from being filled.
        try {
            return account.StoredLine();
        } catch (const Exception& e) {
            qCWarning(lcUsers, "User \"%s\" keeps an empty profile list: %s", account.UserName.c_str(), e.what());
            return std::nullopt;
        }
    }, BackupName(".4800-Prof.bak"));
    // The marker is written after the rewrite, so this migration is not repeated on later starts.
    UpdateProfilesFile([](IniDocument& ini) { ini.WriteBool("Global", kMarkerServerListsFilled, true); });
}

}  // namespace parvex
