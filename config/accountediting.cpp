/*
 * Gives the user and group editors what they share for virtual folders: list rows and dialog
 * values built from a TAliasList and written back, the filtering of typed alias names, and the OK
 * check of the alias dialog. ValuesOf fills the dialog, and CleanAliasName and AliasNameFromLink
 * shape the name. AcceptAlias checks the target and fills in isFolder and the rights, then
 * AddAlias or ReplaceAlias stores the result. AccountsBaseFolder supplies the base folder that
 * AcceptAlias compares targets against, and CheckSharedSettings validates the shared texts and
 * every alias.
 */
#include "config/accountediting.h"

#include "config/servercontrol.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/validation.h"
#include "link/questions.h"

#include <QFileInfo>

namespace parvex {

// Each check runs inside CheckField with its control's name, so a refusal names memGreetings,
// memGoodbye or lvAliases; aliases are checked in list order.
void CheckSharedSettings(const FormValues& values, const TAliasList& aliases) {
    CheckField("memGreetings", [&] { CheckTextLines("Greeting", values.Std("memGreetings"), true); });
    CheckField("memGoodbye", [&] { CheckTextLines("Goodbye", values.Std("memGoodbye"), true); });
    for (const TAliasObject& alias : aliases.Aliases)
        CheckField("lvAliases", [&] { CheckVirtualFolder(alias.LinkedTo, alias.AliasName); });
}

std::vector<AliasRow> AliasRows(const TAliasList& aliases) {
    std::vector<AliasRow> rows;
    for (const TAliasObject& alias : aliases.Aliases)
        rows.push_back({QString::fromStdString(alias.AliasName), QString::fromStdString(alias.LinkedTo),
                        alias.IsFile ? "<File>" : "<Dir>", QString::fromStdString(alias.RightsString())});
    return rows;
}

AliasValues ValuesOf(const TAliasObject& alias) {
    return {QString::fromStdString(alias.LinkedTo), QString::fromStdString(alias.AliasName),
            QString::fromStdString(alias.RightsString()), !alias.IsFile};
}

// The dialog speaks of folders while the list stores IsFile, hence the negation; the QStrings go
// in as std::string.
void AddAlias(TAliasList& aliases, const AliasValues& values) {
    aliases.AddAlias(values.linkedTo.toStdString(), values.aliasName.toStdString(), values.rights.toStdString(),
                     !values.isFolder);
}

// An index outside the list changes nothing. The values go through a one-entry list so AddAlias's
// conversion is reused, then that entry is copied over the old one, which keeps its position.
void ReplaceAlias(TAliasList& aliases, int index, const AliasValues& values) {
    if (index < 0 || index >= aliases.AliasCount()) return;
    TAliasList one;
    AddAlias(one, values);
    aliases.GetAlias(index) = one.GetAlias(0);
}

QString CleanAliasName(const QString& typed) {
    // The range test already drops blanks, control characters and non-ASCII; these are the
    // printable ones refused as well. Example: "my docs?" becomes "mydocs".
    static const QString refused = "\"'*+/:<=>?\\`|";
    QString name;
    for (const QChar c : typed)
        if (c.unicode() >= 0x21 && c.unicode() <= 0x7E && !refused.contains(c)) name += c;
    return name;
}

QString AliasNameFromLink(const QString& linkedTo) {
    QString link = linkedTo.trimmed();
    while (link.size() > 1 && (link.endsWith('/') || link.endsWith('\\'))) link.chop(1);
    const int cut = std::max(link.lastIndexOf('/'), link.lastIndexOf('\\'));
    return CleanAliasName(link.mid(cut + 1));
}

bool AcceptAlias(AliasValues& values, bool canRead, bool canWrite, bool canDelete, const std::string& baseFolder,
                 Questions& questions, QWidget* parent) {
    // Shows the message and yields false, so each failing step can simply return error(...).
    const auto error = [&](const QString& text) {
        questions.ShowError(parent, kUtilityTitle, text);
        return false;
    };
    // Trimmed once, so the check, the local path and the shown name all use the same text.
    values.linkedTo = values.linkedTo.trimmed();
    const std::string target = values.linkedTo.toStdString();
    try {
        CheckVirtualFolder(target, values.aliasName.toStdString());
    } catch (const std::exception& e) {
        return error(QString::fromStdString(e.what()));
    }
    std::string path;
    try {
        path = LocalPath(target);
    } catch (const std::exception&) {
        return error("File or Folder does not exist!");
    }
    if (!QFileInfo::exists(QString::fromStdString(path))) return error("File or Folder does not exist!");
    // The type comes from the disk, not from what the dialog held.
    const bool isFolder = FolderExists(path);

    const QString shown = "\"" + values.linkedTo + "\"";
    // OutsideBase and SystemFolder need the administrator's Yes; a No returns false before
    // isFolder and the rights are written.
    switch (AliasTargetConcern(path, baseFolder)) {
    case FolderConcern::None: break;
    case FolderConcern::OutsideBase:
        if (!questions.AskYesNo(parent, kUtilityTitle,
                                shown + " lies outside the base folder of the accounts (\"" +
                                    QString::fromStdString(baseFolder) +
                                    "\").\nClients reach it through this virtual folder with its rights.\n\n"
                                    "Link to it all the same?"))
            return false;
        break;
    case FolderConcern::SystemFolder:
        if (!questions.AskYesNo(parent, kUtilityTitle,
                                shown + " is a folder of the operating system itself.\nClients reach it through "
                                        "this virtual folder with its rights.\n\nLink to it all the same?"))
            return false;
        break;
    }
    values.isFolder = isFolder;
    // Example: read and delete checked, write not, gives "r-d".
    values.rights = QString(canRead ? "r" : "-") + (canWrite ? "w" : "-") + (canDelete ? "d" : "-");
    return true;
}

std::string AccountsBaseFolder() {
    TFtpOptionsObject options;
    // The base folder is always that of profile 1, whatever profile is being edited.
    options.LoadFromProfile(1);
    try {
        return LocalPath(options.DefaultDirectory);
    } catch (const std::exception&) {
        return {};  // a drive letter names no folder here: every target is outside
    }
}

}  // namespace parvex
