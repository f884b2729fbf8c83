/*
 * Builds the configuration utility's main window and wires it to its logic. The constructor
 * creates the server link from the utility's settings file, the server control on top of it, and
 * the main model on top of both. It then registers a maker for each page form and builds the menus
 * and the page area. The page area holds one host widget per page; the control board is made at
 * once, and the other forms are made by their makers when the model asks through CreatePage. From
 * then on, the model's signals drive the profile selector and the active page, and closing the
 * window goes through the model's close run.
 */
#include "config/gui/servermain.h"

#include "widgets/helpdocument.h"
#include "widgets/splashscreen.h"

#include "config/gui/about.h"
#include "config/gui/activesessions.h"
#include "config/gui/events.h"
#include "config/gui/groups.h"
#include "config/gui/importparvex.h"
#include "config/gui/logpage.h"
#include "config/gui/options.h"
#include "config/gui/pageform.h"
#include "config/gui/plugins.h"
#include "config/gui/profiles.h"
#include "config/gui/servercontrol.h"
#include "config/gui/toolicons.h"
#include "config/gui/users.h"
#include "config/mainmodel.h"
#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "config/utilityfiles.h"
#include "datamodel/options.h"
#include "link/questions.h"
#include "widgets/programicon.h"
#include "widgets/windowplacement.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace parvex {

namespace {

// Section of the settings file (PlacementIni) under which SavePlacement and RestorePlacement keep
// the window's position and size.
constexpr const char* kPlacementSection = "ConfigMainForm";

// Picks the page bar icon for a page; a value outside the named cases gets the Control icon.
ToolIcon BarIcon(PageIndex index) {
    switch (index) {
    case PageIndex::Control: return ToolIcon::Control;
    case PageIndex::Users: return ToolIcon::Users;
    case PageIndex::Options: return ToolIcon::Options;
    case PageIndex::OpenSessions: return ToolIcon::OpenSessions;
    case PageIndex::Profiles: return ToolIcon::Profiles;
    case PageIndex::LogUtility: return ToolIcon::LogUtility;
    case PageIndex::Events: return ToolIcon::Events;
    case PageIndex::Plugins: return ToolIcon::Plugins;
    }
    return ToolIcon::Control;
}

}  // namespace

TfrmServerMain::TfrmServerMain(Questions& questions, QWidget* parent) : QMainWindow(parent), questions_(questions) {
    setObjectName("frmServerMain");
    setWindowTitle("FTP Service Configuration Utility");
    setWindowIcon(ProgramIcon('C', QColor("#2d6b1d")));
    resize(DefaultSize());

    // The link reads the same settings file that later keeps the window placement; the control
    // needs the link and the model needs both, so this order of creation is required.
    link_ = std::make_unique<ServerLink>(UtilitySettingsFile().toStdString());
    control_ = std::make_unique<ServerControl>(*link_, questions_);
    control_->SetDialogParent(this);
    model_ = std::make_unique<ServerMainModel>(*control_, *link_, questions_, *this);
    model_->SetDialogParent(this);

    // The makers must be in makers_ before BuildPages runs, because BuildPages puts a "not part of
    // this build" label in each page (other than Control) that has no maker yet.
    makers_[size_t(PageIndex::Users)] = [](QWidget* host, TfrmServerMain& window) {
        auto* form = new TfrmUsers(window.Asks(), window.UserGroupEditor());
        // The Users form reloads its groups each time the group editor closes, since the group
        // file may then hold other groups.
        QObject::connect(&window, &TfrmServerMain::GroupEditorClosed, form, &TfrmUsers::GroupsChanged);
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::Events)] = [](QWidget* host, TfrmServerMain& window) {
        // Events and Plugins report edits through this callback, which marks the model's data as
        // changed.
        auto* form = new TfrmEvents(window.Asks(), [&window] { window.Model().SetDataChanged(); });
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::Plugins)] = [](QWidget* host, TfrmServerMain& window) {
        auto* form = new TfrmPlugins(window.Asks(), [&window] { window.Model().SetDataChanged(); });
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::Options)] = [](QWidget* host, TfrmServerMain& window) {
        auto* form = new TfrmOptions(window.Asks(), window.UserGroupEditor());
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::OpenSessions)] = [](QWidget* host, TfrmServerMain& window) {
        // The lambda keeps a pointer to the window so that the sessions page asks the model for
        // the selected profile at each call, not once at creation.
        TfrmServerMain* owner = &window;
        auto* form = new TfrmActiveSessions(window.Link(), window.Asks(),
                                            [owner] { return owner->Model().SelectedProfile(); });
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::Profiles)] = [](QWidget* host, TfrmServerMain& window) {
        auto* form = new TfrmProfiles(window.Model(), window.Asks());
        PlaceInHost(host, form);
        return PagePtr(form);
    };
    makers_[size_t(PageIndex::LogUtility)] = [](QWidget* host, TfrmServerMain&) {
        auto* form = new LogUtilityPage;
        PlaceInHost(host, form);
        return PagePtr(form);
    };

    // BuildMenus must come before SetGroupEditor, which enables mnuUserGroups. BuildPages makes
    // cbxProfiles and board_, which the connections below use.
    BuildMenus();
    BuildPages();
    // The server holds the groups of every profile in memory: a change of
    // the group file has each profile read them again.
    SetGroupEditor([this](QWidget* parent) {
        // Every profile is re-read only when RunGroupEditor returns true; the wrapper made by
        // SetGroupEditor emits GroupEditorClosed after either result.
        if (RunGroupEditor(parent, questions_)) model_->ReinitializeEveryProfile();
    });

    connect(model_.get(), &ServerMainModel::ProfileItemsChanged, this, &TfrmServerMain::ShowProfiles);
    connect(model_.get(), &ServerMainModel::SelectedProfileChanged, this, [this](int profile) {
        const QSignalBlocker block(cbxProfiles);
        // Profiles are numbered from 1 and combo rows from 0, so profile 3 selects row 2. The
        // blocker stops this programmatic change from emitting the combo's signals.
        cbxProfiles->setCurrentIndex(profile - 1);
    });
    connect(model_.get(), &ServerMainModel::ActivePageChanged, this, &TfrmServerMain::ShowActivePage);
    connect(model_.get(), &ServerMainModel::StartUpFinished, this, [] { HideSplashScreen(); });
    connect(control_.get(), &ServerControl::CommandFailed, this,
            [this](const QString& message) { statusBar()->showMessage(QString(message).replace('\n', ' '), 15000); });

    bool simple = false;
    try {
        // SimpleView can throw, for example when the profiles file cannot be read yet; simple then
        // stays false.
        simple = model_->SimpleView();
    } catch (const std::exception&) {
        // No readable profiles file yet: the full view.
    }
    mnuSimpleView->setChecked(simple);
    ApplyView(simple);
    // Placement is restored last, so a saved size replaces DefaultSize from the top of the
    // constructor.
    RestorePlacement();
}

TfrmServerMain::~TfrmServerMain() {
    // The page forms go before the model that owns them.
    model_.reset();
}

void TfrmServerMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("mnuMain");
    // Adds an action with an object name. An empty key sequence, the default, leaves the action
    // without a shortcut.
    const auto item = [](QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut = {}) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        return action;
    };

    QMenu* file = bar->addMenu("&File");
    file->setObjectName("mnuFile");
    QMenu* import = file->addMenu("Import");
    import->setObjectName("mnuImport");
    connect(item(import, "mnuImportUsers", "Users from Parvex 3.x"), &QAction::triggered, this,
            &TfrmServerMain::ImportUsersClick);
    file->addSeparator();
    connect(item(file, "mnuExit", "E&xit", QKeySequence("Ctrl+X")), &QAction::triggered, this,
            &TfrmServerMain::ExitClick);

    QMenu* view = bar->addMenu("&View");
    view->setObjectName("mnuView");
    mnuSimpleView = item(view, "mnuSimpleView", "Simple view");
    mnuSimpleView->setCheckable(true);
    connect(mnuSimpleView, &QAction::triggered, this, &TfrmServerMain::SimpleViewClick);
    view->addSeparator();
    mnuUserGroups = item(view, "mnuUserGroups", "User groups");
    mnuUserGroups->setEnabled(false);
    connect(mnuUserGroups, &QAction::triggered, this, &TfrmServerMain::UserGroupsClick);
    view->addSeparator();
    // One View entry per page. The page index is captured by value, so each entry switches to its
    // own page, through the same path as a click on the page bar.
    for (const PageInfo& page : Pages()) {
        QAction* action = item(view, ("mnuView" + std::string(page.name)).c_str(), page.menuCaption,
                               QKeySequence(QString(page.shortcut)));
        const PageIndex index = page.index;
        connect(action, &QAction::triggered, this, [this, index] { fcOutlookBar1Change(index); });
    }

    QMenu* server = bar->addMenu("&Server");
    server->setObjectName("mnuServer");
    connect(item(server, "mnuStop", "&Stop FTP Service"), &QAction::triggered, this,
            [this] { board_->btnStopClick(); });
    connect(item(server, "mnuStart", "S&tart FTP Service"), &QAction::triggered, this,
            [this] { board_->btnStartClick(); });
    server->addSeparator();
    connect(item(server, "mnuRestart", "&Restart FTP Service"), &QAction::triggered, this,
            [this] { board_->btnRestartClick(); });

    // The links are read once, and each lambda below captures its own copy.
    const UtilityLinks links = ReadUtilityLinks();
    QMenu* maker = bar->addMenu("&Drumvale");
    maker->setObjectName("mnuDrumvale");
    connect(item(maker, "mnuHomepage", "&Homepage"), &QAction::triggered, this,
            [this, links] { OpenLink(links.MakerHomepage); });
    QMenu* products = maker->addMenu("Other FTP products...");
    products->setObjectName("mnuOtherProducts");
    connect(item(products, "mnuProduct1", links.Product1Caption), &QAction::triggered, this,
            [this, links] { OpenLink(links.Product1Url); });
    connect(item(products, "mnuProduct2", links.Product2Caption), &QAction::triggered, this,
            [this, links] { OpenLink(links.Product2Url); });

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("mnuHelp");
    connect(item(help, "mnuAbout", "&About"), &QAction::triggered, this, &TfrmServerMain::AboutClick);
    connect(item(help, "mnuHelpFile", "Help", QKeySequence(Qt::Key_F1)), &QAction::triggered, this,
            &TfrmServerMain::HelpClick);
    help->addSeparator();
    connect(item(help, "mnuProductHomepage", "&Homepage"), &QAction::triggered, this,
            [this, links] { OpenLink(links.Homepage); });
    QMenu* support = help->addMenu("&Support");
    support->setObjectName("mnuSupport");
    support->menuAction()->setObjectName("mnuSupportItem");
    // Hiding the submenu's action hides the Support entry and its two items from the Help menu.
    support->menuAction()->setVisible(false);
    connect(item(support, "mnuForum", "Online Discussion forum"), &QAction::triggered, this,
            [this, links] { OpenLink(links.ForumUrl); });
    connect(item(support, "mnuSupportPage", "Online Support Page"), &QAction::triggered, this,
            [this, links] { OpenLink(links.SupportUrl); });
}

void TfrmServerMain::BuildPages() {
    auto* central = new QWidget(this);
    central->setObjectName("pnlMain");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    lblProfiles = new QLabel("Active server profile:", central);
    lblProfiles->setObjectName("lblProfiles");
    cbxProfiles = new QComboBox(central);
    cbxProfiles->setObjectName("cbxProfiles");
    cbxProfiles->setMinimumContentsLength(40);
    top->addWidget(lblProfiles);
    top->addWidget(cbxProfiles, 1);
    layout->addLayout(top);
    // QComboBox::activated fires only on a user choice, so the model's own selection changes,
    // applied under a signal blocker, do not loop back into ChangeProfile.
    connect(cbxProfiles, &QComboBox::activated, this, [this](int index) { model_->ChangeProfile(index + 1); });

    spltBar = new QSplitter(central);
    spltBar->setObjectName("spltBar");
    fcOutlookBar1 = new QWidget(spltBar);
    fcOutlookBar1->setObjectName("fcOutlookBar1");
    auto* barLayout = new QVBoxLayout(fcOutlookBar1);
    barLayout->setContentsMargins(2, 2, 2, 2);
    // The group is exclusive, so exactly one bar button is checked. Button ids are PageIndex
    // values, which lets ShowActivePage find the button for a page.
    barButtons_ = new QButtonGroup(this);
    barButtons_->setExclusive(true);
    // The bar uses BarOrder, while the tabs below use Pages() order. ShowActivePage and
    // pcPagesChange treat a tab's position as its PageIndex value.
    for (PageIndex index : BarOrder()) {
        const PageInfo& page = Page(index);
        auto* button = new QToolButton(fcOutlookBar1);
        button->setObjectName(QString("btnBar") + page.name);
        button->setText(page.barCaption);
        button->setProperty("Tag", int(index));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(MakeToolIcon(BarIcon(index)));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        barLayout->addWidget(button);
        barButtons_->addButton(button, int(index));
    }
    barLayout->addStretch();
    connect(barButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { fcOutlookBar1Change(static_cast<PageIndex>(id)); });

    pcPages = new QTabWidget(spltBar);
    pcPages->setObjectName("pcPages");
    for (const PageInfo& page : Pages()) {
        auto* tab = new QWidget(pcPages);
        tab->setObjectName(QString("ts") + page.name);
        auto* tabLayout = new QVBoxLayout(tab);
        tabLayout->setContentsMargins(0, 0, 0, 0);
        auto* host = new QWidget(tab);
        host->setObjectName(QString("pnl") + page.name + "Host");
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        tabLayout->addWidget(host);
        hosts_[size_t(page.index)] = host;
        // The Control page gets no pending label; its host receives the board further down.
        if (page.index != PageIndex::Control && !makers_[size_t(page.index)]) {
            auto* pending = new QLabel("The " + QString(page.tabCaption) + " page is not part of this build yet.", host);
            pending->setObjectName(QString("lblPending") + page.name);
            pending->setAlignment(Qt::AlignCenter);
            hostLayout->addWidget(pending);
            pending_[size_t(page.index)] = pending;
        }
        pcPages->addTab(tab, page.tabCaption);
    }
    connect(pcPages, &QTabWidget::currentChanged, this, &TfrmServerMain::pcPagesChange);
    // Extra width goes to the pages; the bar starts at 110 pixels.
    spltBar->setStretchFactor(1, 1);
    spltBar->setSizes({110, 700});
    layout->addWidget(spltBar, 1);
    setCentralWidget(central);

    board_ = new TfrmServerControl(*control_, *link_, questions_, [this] { return model_->SelectedProfile(); });
    PlaceInHost(hosts_[size_t(PageIndex::Control)], board_);
    // The board follows the model's selection and also reads the selection at each click through
    // the lambda passed above.
    connect(model_.get(), &ServerMainModel::SelectedProfileChanged, board_, &TfrmServerControl::ProfileChanged);

    statusBar()->setObjectName("sbStatus");
}

void TfrmServerMain::SetPageMaker(PageIndex index, PageMaker maker) {
    makers_[size_t(index)] = std::move(maker);
    // An empty maker shows the pending label again. Pages that had a maker when BuildPages ran
    // have no label, so nothing changes for them.
    if (QLabel* pending = pending_[size_t(index)]) pending->setVisible(!makers_[size_t(index)]);
}

QWidget* TfrmServerMain::PageHost(PageIndex index) const { return hosts_[size_t(index)]; }

void TfrmServerMain::SetGroupEditor(GroupEditor editor) {
    // The given editor is wrapped so that GroupEditorClosed is emitted after every run. An empty
    // editor stays empty and disables View > User groups.
    groupEditor_ = editor ? GroupEditor([this, editor = std::move(editor)](QWidget* parent) {
        editor(parent);
        emit GroupEditorClosed();
    })
                          : GroupEditor();
    mnuUserGroups->setEnabled(bool(groupEditor_));
}

PagePtr TfrmServerMain::CreatePage(PageIndex index) {
    const PageMaker& maker = makers_[size_t(index)];
    // A page with no maker has no form; the caller gets null.
    if (!maker) return nullptr;
    return maker(hosts_[size_t(index)], *this);
}

void TfrmServerMain::StartUp(const UtilityCommandLine& commandLine) {
    model_->StartUp(commandLine);
    // Tab changes are forwarded to the model only after StartUp, so tab switches made while the
    // window is built or starting are not taken for user requests.
    tabsFollow_ = true;
}

void TfrmServerMain::ShowProfiles(const QStringList& items, int selectedIndex) {
    const QSignalBlocker block(cbxProfiles);
    cbxProfiles->clear();
    cbxProfiles->addItems(items);
    cbxProfiles->setCurrentIndex(selectedIndex);
}

void TfrmServerMain::ShowActivePage(PageIndex index) {
    {
        // Without the blocker, this change would emit currentChanged, and pcPagesChange would ask
        // the model to switch again.
        const QSignalBlocker block(pcPages);
        pcPages->setCurrentIndex(int(index));
    }
    if (QAbstractButton* button = barButtons_->button(int(index))) button->setChecked(true);
}

void TfrmServerMain::fcOutlookBar1Change(PageIndex index) {
    // A tooltip from the bar button could otherwise stay over the new page.
    QToolTip::hideText();
    model_->SwitchPage(index);
    // A switch that did not happen leaves the bar where the page is.
    ShowActivePage(model_->ActivePage());
}

void TfrmServerMain::pcPagesChange(int index) {
    // A change to the tab that is already active is ignored; this also covers the echo of
    // ShowActivePage.
    if (!tabsFollow_ || index == int(model_->ActivePage())) return;
    fcOutlookBar1Change(static_cast<PageIndex>(index));
}

void TfrmServerMain::ShowOptions() { model_->PostShowOptions(); }

void TfrmServerMain::ShowControl() { model_->PostShowControl(); }

void TfrmServerMain::ApplyView(bool simple) {
    // Exactly one way of navigating shows at a time: the page bar in the full view, the tab bar in
    // the simple view.
    fcOutlookBar1->setVisible(!simple);
    pcPages->tabBar()->setVisible(simple);
}

void TfrmServerMain::SimpleViewClick() {
    const bool simple = mnuSimpleView->isChecked();
    // The view changes even if the setting cannot be saved; the error is shown and the window
    // carries on.
    try {
        model_->SetSimpleView(simple);
    } catch (const std::exception& e) {
        questions_.ShowError(this, kUtilityTitle, QString::fromStdString(e.what()));
    }
    ApplyView(simple);
    // Re-shows the active page, because the bar or the tabs have just appeared and must mark it.
    fcOutlookBar1Change(model_->ActivePage());
}

void TfrmServerMain::ImportUsersClick() {
    TfrmImportParvex dialog(questions_, this);
    dialog.exec();
}

void TfrmServerMain::UserGroupsClick() {
    if (groupEditor_) groupEditor_(this);
}

void TfrmServerMain::ExitClick() { close(); }

void TfrmServerMain::HelpClick() {
    const QString problem = OpenHelpDocument(HelpFolder(), QDesktopServices::openUrl, this);
    // OpenHelpDocument returns an empty text on success; otherwise the problem stays in the status
    // bar for 10 seconds.
    if (!problem.isEmpty()) statusBar()->showMessage(problem, 10000);
}

void TfrmServerMain::AboutClick() {
    TfrmAbout about(this);
    about.exec();
}

void TfrmServerMain::OpenLink(const QString& url) {
    // A link that the desktop cannot open gives a status bar message for 10 seconds instead of a
    // dialog.
    if (!QDesktopServices::openUrl(QUrl(url))) statusBar()->showMessage(UnableToOpenText(url), 10000);
}

QString TfrmServerMain::PlacementIni() const { return UtilitySettingsFile(); }

void TfrmServerMain::SavePlacement() {
    try {
        SaveWindowPlacement(*this, PlacementIni().toStdString(), kPlacementSection);
    } catch (const std::exception&) {
        // A program folder the user may not write: the placement is not kept.
    }
}

void TfrmServerMain::RestorePlacement() {
    try {
        RestoreWindowPlacement(*this, PlacementIni().toStdString(), kPlacementSection);
    } catch (const std::exception&) {
        // No readable placement: the window stays where it is.
    }
}

void TfrmServerMain::closeEvent(QCloseEvent* event) {
    // closing_ is set by the close run's callback. The close() that the callback makes after a
    // delayed answer comes back here and is accepted.
    if (closing_) {
        event->accept();
        return;
    }
    // The event is ignored until the close run ends; closeRunning_ ignores further close requests
    // while a run is under way.
    event->ignore();
    if (closeRunning_) return;
    closeRunning_ = true;
    // The placement is saved while the window is still visible, before the close run may hide it.
    SavePlacement();
    // This tells the callback whether CloseRun is calling it at once, within this event, or later
    // from an answer.
    insideCloseEvent_ = true;
    const bool closes = model_->CloseRun([this] {
        closing_ = true;
        board_->FreeEmbeddedBrowser();
        // From a later answer the window closes itself; inside this event it
        // is closed by accepting it.
        if (!insideCloseEvent_) close();
        emit CloseFinished();
    });
    insideCloseEvent_ = false;
    // The run finished at once: the callback set closing_, and accepting this event closes the
    // window.
    if (closing_) {
        event->accept();
        return;
    }
    // If CloseRun returns false, the run is over without closing, so a later close request starts
    // a new run. If it returns true, the flag stays set and the window is hidden until the
    // callback closes it.
    closeRunning_ = closes;
    if (closes) hide();  // the server is still being told what to do
}

}  // namespace parvex
