// The one place where every value that enters a record or the profiles file
// is checked, for the administration forms and the configuration utility's
// editors alike. A refused value throws Exception with a message that names
// the field and says why, so the form can show it and change nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// A one-line field of a record: no '|', no byte 0xFA, no control character
// (CR and LF included).
void CheckSingleLine(std::string_view field, std::string_view value);

// A multi-line field of a record (a postal address, a message text): no
// byte 0xFA and no control character other than CR, LF and tab. A field whose
// stored line break is '|' may hold '|' (it starts a line); any other may not.
void CheckMultiLine(std::string_view field, std::string_view value, bool barIsLineBreak);

// An account's profile list: profile numbers joined by ',' (blanks around
// them allowed); empty means every profile.
void CheckProfileList(std::string_view list);

// A virtual folder's name or path: a single line that also holds no '?' or
// '*' (they separate the stored list).
void CheckAliasField(std::string_view field, std::string_view value);

// A new login name: not empty, at most the 30 characters a login can send,
// a single line, and none of '/', '\', "..", '"', '<', '%', '|'.
void CheckNewLoginName(std::string_view name);

// True when an existing login differs from the name only in letter case (or
// not at all), which would make two accounts that clients cannot tell apart.
bool LoginNameTaken(std::string_view name, const std::vector<std::string>& existingNames);

// A password: at most the 50 characters a login can send, a single line.
void CheckPassword(std::string_view password);

// A text of several lines as an editor's memo gives it (lines separated by
// CR, LF or both): no byte 0xFA (the stored line break) and no control
// character other than the line breaks. '|' is refused unless it is the
// field's own line break (welcome and goodbye texts).
void CheckTextLines(std::string_view field, std::string_view value, bool barBreaksLines);

// A group name: not empty, not beginning or ending with a blank, a single
// line, and no ';' (accounts list their groups joined by ';').
void CheckGroupName(std::string_view name);

// A virtual folder as an editor stores it: a target and a name, neither
// empty, both fit for the stored list (CheckAliasField); the name is one
// entry of the home folder, so it holds no '/' or '\\' and is not "." or "..".
void CheckVirtualFolder(std::string_view target, std::string_view name);

// The shared library of a plug-in, which the server loads into itself: an
// absolute path to an existing regular file (links followed) that only its
// owner can write, owned by root or by the user who checks it.
void CheckPluginLibrary(std::string_view path);

// A one-line option of a profile (banner, server name, address lists, the
// administrator's login): CR and LF are dropped, so one value is one line of
// the profiles file.
std::string OptionLine(std::string_view value);

// The administrator's login of a profile: not empty (a login with empty
// credentials is never accepted) and a single line.
void CheckAdminLogin(std::string_view login);

// True when Path is Folder or lies below it; both absolute and normalised.
bool PathInsideFolder(std::string_view path, std::string_view folder);

// The folder a home template names for a login, expanded with the base folder
// and normalised (absolute, "." and ".." resolved by text); "" when it names
// none (a login that would lead out of its base, a drive letter).
std::string ExpandedHomeFolder(std::string_view homeTemplate, std::string_view baseFolder,
                               std::string_view loginName);

// True when the home template, expanded and normalised, is the base folder
// or lies below it: the only homes an administrator without the right to
// change the server may give an account.
bool HomeInsideBase(std::string_view homeTemplate, std::string_view baseFolder, std::string_view loginName);

// Why a virtual folder's target needs the administrator's confirmation:
// nothing, because it lies outside the base folder of the accounts, or
// because it is (or lies in) a folder of the system itself.
enum class FolderConcern { None, OutsideBase, SystemFolder };
FolderConcern AliasTargetConcern(std::string_view target, std::string_view baseFolder);

}  // namespace parvex
