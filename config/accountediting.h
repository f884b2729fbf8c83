// What the user and the group editor share: the controls of the Rights,
// Advanced, Greetings and Restrictions tabs (the same names on both), and the
// virtual folders (aliases) with the rows of their list, the alias dialog's
// rules for names and the checks of its OK.
#pragma once

#include "config/formvalues.h"
#include "datamodel/users.h"

#include <QString>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace parvex {

class Questions;

// The check boxes of the Advanced tab and those of the Rights tab, as
// "Check all." and "Uncheck all." set them.
inline constexpr const char* kAdvancedBoxes[] = {"cbxCanZip", "cbxCanUnzip", "cbxCanCopy", "cbxCanExec",
                                                 "cbxCanChangePAss"};
inline constexpr const char* kRightsBoxes[] = {"cbxCanRead", "cbxCanWrite", "cbxCanMkd",  "cbxCanRmd",
                                               "cbxCanDele", "cbxMultiple", "cbxHidden", "cbxSystem"};
template <size_t N>
void CheckAll(FormValues& values, const char* const (&boxes)[N], bool checked) {
    for (const char* box : boxes) values.SetChecked(box, checked);
}

// The settings an account and a group both have (rights, quota, texts,
// limits), shown in and read from the controls of the tabs they share. The
// texts keep '|' between lines in the record and '\n' in the memos; a
// number that is not one reads as 0 (10 for the logins at a time).
template <class Settings>
void ShowSharedSettings(FormValues& values, const Settings& s) {
    const std::pair<const char*, bool> boxes[] = {
        {"cbxCanRead", s.CanRead},   {"cbxCanWrite", s.CanWrite},       {"cbxCanMkd", s.CanMkd},
        {"cbxCanRmd", s.CanRmd},     {"cbxCanDele", s.CanDele},         {"cbxMultiple", s.MultipleLogins},
        {"cbxHidden", s.Hidden},     {"cbxSystem", s.System},           {"cbxCanZip", s.CanZip},
        {"cbxCanUnzip", s.CanUnzip}, {"cbxCanCopy", s.CanCopy},         {"cbxCanExec", s.CanExec},
        {"cbxCanChangePAss", s.CanChangePass}};
    for (const auto& [name, checked] : boxes) values.SetChecked(name, checked);
    values.SetText("edtQuota", QString::number(s.Quota));
    values.SetText("memGreetings", SplitLines(s.Greeting, '|'));
    values.SetText("memGoodbye", SplitLines(s.Goodbye, '|'));
    values.SetText("edtSpeed", QString::number(s.SpeedLimit));
    values.SetText("edtMaxClientConn", QString::number(s.MaxClientConnections));
}

template <class Settings>
void ReadSharedSettings(const FormValues& values, Settings& s) {
    s.CanRead = values.Checked("cbxCanRead");
    s.CanWrite = values.Checked("cbxCanWrite");
    s.CanMkd = values.Checked("cbxCanMkd");
    s.CanRmd = values.Checked("cbxCanRmd");
    s.CanDele = values.Checked("cbxCanDele");
    s.MultipleLogins = values.Checked("cbxMultiple");
    s.Hidden = values.Checked("cbxHidden");
    s.System = values.Checked("cbxSystem");
    s.CanZip = values.Checked("cbxCanZip");
    s.CanUnzip = values.Checked("cbxCanUnzip");
    s.CanCopy = values.Checked("cbxCanCopy");
    s.CanExec = values.Checked("cbxCanExec");
    s.CanChangePass = values.Checked("cbxCanChangePAss");
    s.Quota = values.Number("edtQuota", 0);
    s.Greeting = JoinedLines(values.Text("memGreetings"), '|');
    s.Goodbye = JoinedLines(values.Text("memGoodbye"), '|');
    s.SpeedLimit = values.Number("edtSpeed", 0);
    s.MaxClientConnections = values.Number("edtMaxClientConn", 10);
}

// Checks the shared texts and the virtual folders with the validation
// point; throws FieldRefusal naming the control.
void CheckSharedSettings(const FormValues& values, const TAliasList& aliases);

// One alias in the dialog: the real folder or file, the name in the home
// folder, the rights text ('r', 'w', 'd' or '-' at positions 1 to 3) and
// whether the target is a folder.
struct AliasValues {
    QString linkedTo;
    QString aliasName;
    QString rights = "rwd";
    bool isFolder = true;
};

// One row of the editors' alias list: "Alias", "Linked to", "Type" ("<File>"
// or "<Dir>"), "Rights".
struct AliasRow {
    QString alias;
    QString linkedTo;
    QString type;
    QString rights;
};
std::vector<AliasRow> AliasRows(const TAliasList& aliases);

AliasValues ValuesOf(const TAliasObject& alias);
// Appends the alias, or puts it in place of the one at Index.
void AddAlias(TAliasList& aliases, const AliasValues& values);
void ReplaceAlias(TAliasList& aliases, int index, const AliasValues& values);

// What typing leaves of an alias name: printable ASCII without blanks and
// without " ' * + / : < = > ? \ ` |.
QString CleanAliasName(const QString& typed);
// The name part of a target (after its last '/' or '\'), cleaned as above:
// the alias a chosen target suggests.
QString AliasNameFromLink(const QString& linkedTo);

// OK of the alias dialog. The target must exist; a refused value is shown as
// an error; a target outside the base folder of the accounts, or one of the
// system's own folders, needs the administrator's Yes. True, with IsFolder
// and the rights text filled in, when the alias may be kept.
bool AcceptAlias(AliasValues& values, bool canRead, bool canWrite, bool canDelete, const std::string& baseFolder,
                 Questions& questions, QWidget* parent);

// The base folder of the accounts: profile 1's DefaultDirectory.
std::string AccountsBaseFolder();

}  // namespace parvex
