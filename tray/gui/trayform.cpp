/*
 * Builds the hidden main form that owns the notification-area icon and its menu, and keeps both in
 * step with the TrayMonitor. The fixed items call monitor slots directly, the icon follows
 * IconStateChanged, and the three per-profile submenus are rebuilt on ProfilesChanged and
 * relabelled on ProfileChanged. Each per-profile item carries its profile number as data, which
 * ProfileItem uses to find it again. WMStartUp puts the icon on screen, and the destructor takes
 * it down.
 */
#include "tray/gui/trayform.h"

#include "widgets/programicon.h"
#include "widgets/traycontrol.h"

#include <QAction>
#include <QMenu>

namespace parvex {

TfrmMain::TfrmMain(TrayMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
    setObjectName("frmMain");
    setWindowTitle("frmMain");

    // There is one icon per TrayIconState; the startup icon stays until the monitor reports
    // another state.
    imgRed = ProgramIcon('P', QColor("#c62828"));
    imgWhite = ProgramIcon('P', QColor("#ffffff"), QColor("#1d3d6b"));
    imgStartup = ProgramIcon('P', QColor("#1d3d6b"));

    pupTray = new QMenu(this);
    pupTray->setObjectName("pupTray");
    Togglevisibility1 = pupTray->addAction("Toggle visibility", &monitor_, &TrayMonitor::Togglevisibility1Click);
    Togglevisibility1->setObjectName("Togglevisibility1");
    pupTray->addSeparator();
    OpenRemoteAdministrator1 = AddSubmenu("OpenRemoteAdministrator1", "Open Remote Administrator");
    Viewcurrentlogfile1 = pupTray->addAction("View current log file", &monitor_, &TrayMonitor::Viewcurrentlogfile1Click);
    Viewcurrentlogfile1->setObjectName("Viewcurrentlogfile1");
    pupTray->addSeparator();
    StopServer1 = AddSubmenu("StopServer1", "Stop Server");
    StartServer1 = AddSubmenu("StartServer1", "Start Server");
    pupTray->addSeparator();
    MenuItem2 = pupTray->addAction("Exit", &monitor_, &TrayMonitor::MenuItem2Click);
    MenuItem2->setObjectName("MenuItem2");
    pupTray->setDefaultAction(Togglevisibility1);
    // The monitor's pupTrayPopup runs each time the menu is about to open.
    connect(pupTray, &QMenu::aboutToShow, &monitor_, &TrayMonitor::pupTrayPopup);

    tcTray = new TTrayControl(this);
    tcTray->setObjectName("tcTray");
    tcTray->SetIcon(imgStartup);
    tcTray->SetPopupMenu(pupTray);
    tcTray->SetDefaultItem(Togglevisibility1);

    connect(&monitor_, &TrayMonitor::IconStateChanged, this,
            [this](TrayIconState state) { tcTray->SetIcon(IconFor(state)); });
    connect(&monitor_, &TrayMonitor::ProfilesChanged, this, &TfrmMain::BuildServerMenus);
    connect(&monitor_, &TrayMonitor::ProfileChanged, this, &TfrmMain::ShowProfileState);
}

TfrmMain::~TfrmMain() {
    // No icon is left behind in the notification area.
    tcTray->SetIconVisible(false);
}

QMenu* TfrmMain::AddSubmenu(const char* name, const QString& caption) {
    QMenu* submenu = pupTray->addMenu(caption);
    submenu->setObjectName(name);
    // The submenu and its action in pupTray both get the name, and the per-profile item names are
    // built from it.
    submenu->menuAction()->setObjectName(name);
    return submenu;
}

void TfrmMain::WMStartUp() {
    tcTray->SetHint("Parvex Desktop Control");
    tcTray->SetIconVisible(true);
    hide();
}

QIcon TfrmMain::IconFor(TrayIconState state) const {
    switch (state) {
    case TrayIconState::AllActive: return imgWhite;
    case TrayIconState::SomeDown: return imgRed;
    case TrayIconState::Startup: break;
    }
    return imgStartup;
}

void TfrmMain::BuildServerMenus() {
    // Clearing first keeps a rebuild from duplicating items; clear() removes the submenus' own
    // actions.
    for (QMenu* submenu : {StopServer1, StartServer1, OpenRemoteAdministrator1}) submenu->clear();
    for (const TrayProfile& profile : monitor_.Profiles()) {
        const int n = profile.profile;
        const auto add = [n](QMenu* submenu, auto handler) {
            QAction* item = submenu->addAction(QString());
            // For example, profile 3 in StopServer1 gives an item named "StopServer1Item3" with 3
            // as its data; the item starts without text until ShowProfileState sets it.
            item->setObjectName(submenu->objectName() + "Item" + QString::number(n));
            item->setData(n);
            // The item itself is the connection's context, so the connection goes away with the
            // item when the next rebuild clears it.
            QObject::connect(item, &QAction::triggered, item, [handler, n] { handler(n); });
        };
        add(StopServer1, [this](int p) { monitor_.StopServerClick(p); });
        add(StartServer1, [this](int p) { monitor_.StartServerClick(p); });
        add(OpenRemoteAdministrator1, [this](int p) { monitor_.OpenAdminClick(p); });
        ShowProfileState(n);
    }
}

// This is a linear search on item data; if several items match, the first one wins.
QAction* TfrmMain::ProfileItem(QMenu* submenu, int profile) {
    for (QAction* item : submenu->actions())
        if (item->data().toInt() == profile) return item;
    return nullptr;
}

void TfrmMain::ShowProfileState(int profile) {
    for (const TrayProfile& entry : monitor_.Profiles()) {
        if (entry.profile != profile) continue;
        for (QMenu* submenu : {StopServer1, StartServer1, OpenRemoteAdministrator1})
            if (QAction* item = ProfileItem(submenu, profile)) item->setText(entry.Caption());
        // Stop is enabled only for an active profile and Start only for an inactive one, so at
        // most one of the two can be used at a time. A profile number missing from the monitor's
        // list changes nothing.
        if (QAction* stop = ProfileItem(StopServer1, profile)) stop->setEnabled(entry.active);
        if (QAction* start = ProfileItem(StartServer1, profile)) start->setEnabled(!entry.active);
        return;
    }
}

}  // namespace parvex
