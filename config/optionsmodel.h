// The options editor without its widgets: the values of every control of the
// options page for one profile, loaded from and saved to section FTP_<n> of
// the profiles file, with the fallbacks of numbers that are not numbers, the
// checks of typed values, and the flags that say what the server must do
// once the page is left.
//
// Controls are named by their component names (edtFTPPort, cbxRemoteAdmin,
// memAllowedIPs...). Texts of several lines use '\n' between lines here and
// '|' in the file. Check boxes hold a Boolean, every other control a text.
//
// The administration password is never shown: edtAdminPassword starts empty,
// which keeps the stored password; a typed text replaces it.
#pragma once

#include "config/pages.h"
#include "config/validation.h"
#include "datamodel/options.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace parvex {

class Questions;
class TUserGroups;

// What an edit of a control asks of the server.
enum class OptionFlag { None, Reinit, Restart, Reboot };

enum class OptionKind {
    Check,        // a check box
    Text,         // a one-line text as typed
    Number,       // a whole number of 0 or more
    Port,         // 1..65535
    Address,      // a dotted address
    Folder,       // an absolute folder
    HomeTemplate, // an absolute folder or one beginning with %%BaseDir%%
    FolderList,   // one absolute folder a line
    AddressList,  // one address filter entry a line
    Message,      // lines of a message
    Password,     // the administration password: empty keeps the stored one
};

struct OptionControl {
    const char* name;
    int page;  // the page of the category tree
    OptionKind kind;
    OptionFlag flag;
    const char* caption;  // how errors name the control
};

// Every control of the options page that edits an option, in page order.
const std::vector<OptionControl>& OptionControls();
const OptionControl* FindOptionControl(const QString& name);

// The 13 nodes of the category tree (index = page) and their parents (-1:
// top level).
struct OptionCategory {
    const char* caption;
    int parent;
};
const std::vector<OptionCategory>& OptionCategories();

class OptionsFormModel : public QObject {
    Q_OBJECT
public:
    explicit OptionsFormModel(Questions& questions, QObject* parent = nullptr);
    ~OptionsFormModel() override;

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // Fills every control from profile N and clears the flags.
    void LoadProfileOptions(int profile);
    // Checks the values that were changed since loading, stores every value
    // under the loaded profile and updates the start at login. Throws
    // Exception with a message naming the control when a value is refused
    // (nothing is stored then).
    void SaveProfileOptions();
    int Profile() const { return profile_; }
    bool Loaded() const { return loaded_ != nullptr; }

    QString Text(const QString& name) const;
    bool Checked(const QString& name) const;
    // An edit by the administrator: the value changes and the control's flag
    // is set.
    void SetText(const QString& name, const QString& text);
    void SetChecked(const QString& name, bool checked);
    // The same edit asking Flag of the server instead of the control's own
    // (the label beside cbxAdminChange only has the options re-read).
    void SetChecked(const QString& name, bool checked, OptionFlag flag);

    // The check of a value where it is typed: an error, or nothing.
    static ValueError CheckValue(const QString& name, const QString& text);
    // A value that is good but worth a second thought (a port below 1024).
    static std::optional<QString> WarningFor(const QString& name, const QString& text);

    bool RebootNeeded = false;
    bool RestartNeeded = false;
    bool ReinitNeeded = false;
    ServerActions Actions() const { return {RebootNeeded, RestartNeeded, ReinitNeeded}; }
    void ClearFlags() { RebootNeeded = RestartNeeded = ReinitNeeded = false; }

    // The FTP address field was left; TextAtFocus is what it held when it got
    // the focus. Asks about an address the machine does not have (No puts
    // the old one back) and offers to use it for the administration too.
    void FtpAddressLeft(const QString& textAtFocus);

    // "0.0.0.0" and the machine's own addresses: the items of both address lists.
    static QStringList AddressItems();
    // The installation runs the server as a service (GeneralRegistry/NTService):
    // no start at login, and the operating-system logon can be used.
    bool ServiceInstall() const { return serviceInstall_; }
    // The names of the group file, in file order.
    QStringList GroupNames() const;
    // Reads the group file again (after the group editor).
    void ReloadGroups();
    // The rights of page 11 are shown unless the chosen group sets its
    // members' rights itself.
    bool RightsPanelVisible() const;

signals:
    // The model changed a control's value itself (the address questions).
    void ValueChanged(const QString& name);

private:
    void Set(const QString& name, const QString& text);
    void SetFlag(OptionFlag flag);
    void Fill(const TFtpOptionsObject& options);
    void CheckChangedValues() const;
    std::unique_ptr<TFtpOptionsObject> Collect() const;
    void PrepareFolders() const;

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    int profile_ = 0;
    bool serviceInstall_ = false;
    std::unique_ptr<TFtpOptionsObject> loaded_;
    std::unique_ptr<TUserGroups> groups_;
    std::map<QString, QString> texts_;
    std::map<QString, bool> checks_;
    std::map<QString, QString> loadedTexts_;
    std::map<QString, bool> loadedChecks_;
};

// The lines of a control ("\n" between them) as stored ('|' between them,
// CRs dropped), and back.
std::string StoredLines(const QString& lines);
QString ShownLines(const std::string& stored);

}  // namespace parvex
