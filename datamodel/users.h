// User accounts, their virtual folders and the user file Data/Users.dat.
//
// Each line of the user file holds one account: the 24-field account record,
// enciphered with DataKey() and written in hex (cipher.h). Lines keep the
// order in which accounts were added; a login name is found only by
// deciphering each line. A line that cannot be deciphered is skipped with a
// logged warning and kept as it is when the file is rewritten, so that it
// never takes the other accounts with it.
#pragma once

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// One virtual folder (or file) of an account or group. Its record text is
// LinkedTo*AliasName*IsFile*rights, the rights being "r" or "-", "w" or "-",
// "d" or "-".
struct TAliasObject {
    std::string LinkedTo;   // the real folder or file
    std::string AliasName;  // the name listed in the home folder
    bool CanRead = false;
    bool CanWrite = false;
    bool CanDelete = false;
    bool IsFile = false;

    std::string RightsString() const;
    std::string RecordText() const;
};

// The ten rights of an account or a group. The permission string holds them
// as ten characters "0" or "1" in this order: zip, unzip, copy, execute,
// change password, download, upload, make folder, delete file, remove folder.
inline constexpr const char* kDefaultPermissions = "0000011100";

struct TPermissions {
    bool CanZip = false;
    bool CanUnzip = false;
    bool CanCopy = false;
    bool CanExec = false;
    bool CanChangePass = false;
    bool CanRead = false;
    bool CanWrite = false;
    bool CanMkd = false;
    bool CanDele = false;
    bool CanRmd = false;

    std::string PermissionString() const;
    // From a stored permission field: trimmed; empty gives the default; a
    // shorter text is filled up with "0".
    void SetPermissionString(std::string_view stored);
    // Each right becomes true when it is true in Other.
    void AddPermissions(const TPermissions& other);
};

// The ordered virtual folders of an account or a group.
struct TAliasList {
    std::vector<TAliasObject> Aliases;

    // Rights from the rights text: exactly "r", "w", "d" at the first, second
    // and third character; anything else gives false.
    void AddAlias(std::string_view linkedTo, std::string_view aliasName, std::string_view rights, bool isFile);
    int AliasCount() const { return int(Aliases.size()); }
    TAliasObject& GetAlias(int index) { return Aliases.at(size_t(index)); }
    const TAliasObject& GetAlias(int index) const { return Aliases.at(size_t(index)); }
    // The first alias whose LinkedTo equals the path ignoring case.
    const TAliasObject* FindAlias(std::string_view linkedTo) const;
    void DeleteAlias(int index);
    void ClearAliases() { Aliases.clear(); }
    // The record texts joined by '?'. Throws Exception for a path or name
    // that the nested list cannot hold ('|', '?', '*', line breaks, 0xFA).
    std::string AliasesString() const;
    // Replaces the aliases by those of a stored alias field.
    void ParseAliases(std::string_view field);
};

// The profile list that matches no profile: what an account limited to one
// profile keeps when that profile is removed (an empty list means every
// profile).
inline constexpr const char* kNoProfile = "0";

// One account.
struct TUserProfile : TPermissions, TAliasList {
    std::string UserName;  // compared exactly
    std::string Password;  // stored form: EncryptToHex with DataKey()
    std::string Groups;    // group names joined by ';'
    QDateTime Date1;
    QDateTime Date2;
    std::string HomeDir;  // may hold "%%basedir%%" and "%%User%%"
    std::string Field6;   // carried unchanged
    std::string FullName;
    std::string Phone;
    std::string Fax;
    std::string Address;     // lines separated by CR
    std::string Email;
    std::string Greeting;    // lines separated by '|'; empty: the profile's text
    std::string Goodbye;     // likewise
    std::string ServerList;  // profile numbers joined by ','; empty: every profile
    bool MultipleLogins = false;
    int32_t MaxClientConnections = 0;  // 0: no limit
    bool Blocked = false;
    bool Hidden = false;
    bool System = false;
    int32_t Quota = 0;       // MB; 0: no limit
    int32_t SpeedLimit = 0;  // bytes per second; 0: no limit
    bool IsNtUser = false;   // made by an operating-system logon; never stored
    uint32_t NtToken = 0;

    void SetPassword(std::string_view plain);
    // Throws Exception when the stored form is not valid hex.
    std::string GetPassword() const;

    // Fills every stored field from a stored (enciphered) line. Throws
    // Exception when the line is not valid hex.
    void ParseRecord(std::string_view storedLine);
    // Fills every stored field from a plain record.
    void ParsePlainRecord(std::string_view record);
    // The plain 24-field record. Throws Exception for a value the record
    // cannot hold without shifting its fields.
    std::string BuildRecord() const;
    // The line the user file holds for the account.
    std::string StoredLine() const;

    // The index of the alias that covers a path of the session, or -1. Home
    // is the real home folder, Current the real current folder, Path the
    // path asked for (absolute, or relative to Current). A path under
    // Home/<alias name> matches that alias (the longest name wins); else a
    // path under an alias's target (the longest target wins).
    int FindAliasForPath(std::string_view home, std::string_view current, std::string_view path) const;
};

// The home folder of an account that names none, and the one a new account
// is proposed: its login's folder in the base folder of the users' homes.
inline constexpr const char* kDefaultHomeTemplate = "%%BaseDir%%/%%User%%";

// The group of an account whose record names none, spelled as the account
// reads and stores it; every page that proposes it uses this spelling.
inline constexpr const char* kNoGroupName = "_manual";

// The longest login name and password a login can send (USER and PASS cut
// what is longer); the user file holds no account that could never log in.
inline constexpr std::size_t kMaxLoginNameLength = 30;
inline constexpr std::size_t kMaxPasswordLength = 50;

// Throws Exception when the account's name or password is longer than a
// login can send.
void CheckLoginLengths(const TUserProfile& account);

// DataFolder() + "Users.dat".
std::string UsersFile();

// The lines of the user file that hold text (none when it is missing).
std::vector<std::string> ReadUserLines();

// The stored line of the account named exactly so, or "" when there is none.
std::string FindUserRecord(std::string_view userName);

// The stored line of the account named exactly so, else of the first one
// whose name differs only in letter case; "" when there is none.
std::string FindUserRecordAnyCase(std::string_view userName);

// Appends the account's line, creating the file when it is missing. Accounts
// made by an operating-system logon are never stored. Throws Exception,
// writing nothing, for a value the record cannot hold or a name or password
// longer than a login can send.
void AppendUserRecord(const TUserProfile& account);

// Replaces the line of the account that was named OldName. Throws Exception
// when there is none, and for the values AppendUserRecord refuses (nothing is
// written). Accounts made by an
// operating-system logon are never stored.
void UpdateUserRecord(std::string_view oldName, const TUserProfile& account);

// Appends a new account unless the user file already holds one whose login
// equals its name, exactly or but for letter case (clients could not tell the
// two apart): the check and the write are one step under the file's lock.
// Throws Exception, writing nothing, for such a name (the message names the
// login: User "<name>" already exists.) and for the values AppendUserRecord
// refuses.
void AddUserRecord(const TUserProfile& account);

// Changes the stored account named exactly UserName: Edit gets the account as
// stored (read under the file's lock) and changes what it must; the account's
// line is then replaced in the same step. Every field Edit leaves alone keeps
// its stored value. Throws Exception, writing nothing, when there is no such
// account, when Edit throws, and for the values AppendUserRecord refuses. A
// change that leaves the line as it was writes nothing.
void EditUserRecord(std::string_view userName, const std::function<void(TUserProfile& account)>& edit);

// Removes the account's line; false when there is none (nothing is written).
bool DeleteUserRecord(std::string_view userName);

// What ChangeUserPassword did.
enum class PasswordChange { Changed, WrongPassword, NoAccount };

// The account's own password change: the stored line of the account named
// exactly so is read again under the file's lock, and when OldPassword is its
// stored password only the password field is replaced; every other field
// stays as stored (rights and virtual folders that a login merges in from
// groups are never written). Throws Exception, writing nothing, when the new
// password cannot be stored (a text that breaks the record, or one longer
// than a login can send).
PasswordChange ChangeUserPassword(std::string_view userName, std::string_view oldPassword,
                                  std::string_view newPassword);

// Compares a stored password with a given one in a time that does not tell
// how much of a guess was right.
bool SamePassword(std::string_view stored, std::string_view given);

// Takes profile N out of every account's profile list and renumbers the
// higher profiles. A list that held only N becomes kNoProfile. Throws
// Exception, writing nothing, when a list holds something other than numbers.
void RemoveServerFromUsers(int profile);

// The number of accounts whose group list names the group (ignoring case).
int CountGroupMembers(std::string_view group);

// Renames the group in every account's group list (ignoring case), or takes
// it out when NewName is empty; an account left without a group then belongs
// to "_Anonymous", as the user editor makes an empty choice. Returns the
// number of accounts changed. Throws Exception, writing nothing, for a name
// that a record cannot hold.
int ReplaceGroupInUsers(std::string_view oldName, std::string_view newName);

// Start-up step of every program: reads the start-up values, makes sure the
// Data folder and the user file exist, and enciphers a user file that is
// still plain (once; the original is kept as Users.4800.bak).
void MigrateUsersFile();

// One-time filling of empty profile lists with every profile ("4800" is the
// only version that does anything; the original is kept as
// Users.4800-Prof.bak).
void MigrateUserServerLists(std::string_view version);

}  // namespace parvex
