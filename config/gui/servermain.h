// The configuration utility's main window: the profile selector, the page
// bar with its eight pages, the menus, and the close run. The logic is in
// ServerMainModel (config/mainmodel.h); this class holds the controls and
// makes the page forms.
//
// Controls (objectName = name): lblProfiles and cbxProfiles; spltBar with the
// page bar fcOutlookBar1 (buttons btnBar<Page>, their "Tag" property the page
// index) and pcPages (pages ts<Page>, each with its host pnl<Page>Host);
// frmServerControl on the Control page; the menus mnuFile (mnuImport >
// mnuImportUsers, mnuExit), mnuView (mnuSimpleView, mnuUserGroups,
// mnuView<Page>), mnuServer (mnuStop, mnuStart, mnuRestart), mnuDrumvale
// (mnuHomepage, mnuOtherProducts > mnuProduct1, mnuProduct2), mnuHelp
// (mnuAbout, mnuHelpFile, mnuProductHomepage, mnuSupport > mnuForum,
// mnuSupportPage; mnuSupport hidden); the status bar sbStatus.
//
// Pages of later parts plug in with SetPageMaker: the maker builds the form
// inside the page's host when the page opens; until one is set, the page
// shows that it is not available.
#pragma once

#include "config/commandline.h"
#include "config/pages.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QSplitter;
class QTabWidget;
class QToolButton;

namespace parvex {

class Questions;
class ServerControl;
class ServerLink;
class ServerMainModel;
class TfrmServerControl;

class TfrmServerMain : public QMainWindow, public PageFactory {
    Q_OBJECT
public:
    using PageMaker = std::function<PagePtr(QWidget* host, TfrmServerMain& window)>;
    using GroupEditor = std::function<void(QWidget* parent)>;

    explicit TfrmServerMain(Questions& questions, QWidget* parent = nullptr);
    ~TfrmServerMain() override;

    // The window's size before the administrator sized it: every page fits.
    static QSize DefaultSize() { return {880, 640}; }

    ServerMainModel& Model() { return *model_; }
    ServerControl& Control() { return *control_; }
    ServerLink& Link() { return *link_; }
    Questions& Asks() { return questions_; }
    TfrmServerControl* Board() const { return board_; }

    // The form of a page (issues of later pages register theirs here).
    void SetPageMaker(PageIndex index, PageMaker maker);
    QWidget* PageHost(PageIndex index) const;
    // The group editor, opened from View > User groups, the options page
    // and the Users page; GroupEditorClosed follows every run.
    void SetGroupEditor(GroupEditor editor);
    const GroupEditor& UserGroupEditor() const { return groupEditor_; }

    // What the window does once it is shown: registers the utility, fills the
    // selector, opens the control page, asks for the server.
    void StartUp(const UtilityCommandLine& commandLine);

    // The window messages of the profiles page.
    void ShowOptions();
    void ShowControl();

    // Menu commands.
    void ImportUsersClick();
    void ExitClick();
    void SimpleViewClick();
    void UserGroupsClick();
    void HelpClick();
    void AboutClick();
    void OpenLink(const QString& url);

    // The page bar (fcOutlookBar1Change) and the page tabs (pcPagesChange).
    void fcOutlookBar1Change(PageIndex index);
    void pcPagesChange(int index);

    // The settings file that keeps the window's placement (section
    // ConfigMainForm).
    QString PlacementIni() const;

signals:
    // The close run is over: the program may end.
    void CloseFinished();
    // The group editor has closed: the group file may hold other groups.
    void GroupEditorClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    // The page form of a page, made by its maker inside the page's host.
    PagePtr CreatePage(PageIndex index) override;

private:
    void BuildMenus();
    void BuildPages();
    void ApplyView(bool simple);
    void ShowActivePage(PageIndex index);
    void ShowProfiles(const QStringList& items, int selectedIndex);
    void SavePlacement();
    void RestorePlacement();

    Questions& questions_;
    std::unique_ptr<ServerLink> link_;
    std::unique_ptr<ServerControl> control_;
    std::unique_ptr<ServerMainModel> model_;
    std::array<PageMaker, kPageCount> makers_;
    GroupEditor groupEditor_;
    bool tabsFollow_ = false;
    bool closing_ = false;
    bool closeRunning_ = false;
    bool insideCloseEvent_ = false;

    QLabel* lblProfiles = nullptr;
    QComboBox* cbxProfiles = nullptr;
    QSplitter* spltBar = nullptr;
    QWidget* fcOutlookBar1 = nullptr;
    QButtonGroup* barButtons_ = nullptr;
    QTabWidget* pcPages = nullptr;
    std::array<QWidget*, kPageCount> hosts_{};
    std::array<QLabel*, kPageCount> pending_{};
    TfrmServerControl* board_ = nullptr;
    QAction* mnuSimpleView = nullptr;
    QAction* mnuUserGroups = nullptr;
};

}  // namespace parvex
