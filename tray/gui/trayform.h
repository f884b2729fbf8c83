// The tray monitor's main form: never shown; it holds the notification-area
// icon (tcTray) with its menu (pupTray) and follows the monitor: the icon
// shows the monitor's state, the per-profile submenus its profiles, and each
// item calls the monitor's command.
//
// Menu pupTray, in this order: Togglevisibility1 "Toggle visibility" (the
// default item: a double-click on the icon runs it), OpenRemoteAdministrator1
// "Open Remote Administrator" (one item per profile), Viewcurrentlogfile1
// "View current log file", StopServer1 "Stop Server" and StartServer1 "Start
// Server" (one item per profile each), MenuItem2 "Exit"; separators between
// the groups.
#pragma once

#include "tray/traymonitor.h"

#include <QIcon>
#include <QWidget>

class QAction;
class QMenu;

namespace parvex {

class TTrayControl;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(TrayMonitor& monitor, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The icon goes up with its tip; the form stays hidden.
    void WMStartUp();
    // The three per-profile submenus, from the monitor's profiles.
    void BuildServerMenus();
    // The item of a profile in one of the three submenus; none when missing.
    static QAction* ProfileItem(QMenu* submenu, int profile);
    // The icon the tray shows for a state.
    QIcon IconFor(TrayIconState state) const;

    TTrayControl* tcTray = nullptr;
    QMenu* pupTray = nullptr;
    QAction* Togglevisibility1 = nullptr;
    QMenu* OpenRemoteAdministrator1 = nullptr;
    QAction* Viewcurrentlogfile1 = nullptr;
    QMenu* StopServer1 = nullptr;
    QMenu* StartServer1 = nullptr;
    QAction* MenuItem2 = nullptr;
    QIcon imgRed;
    QIcon imgWhite;
    QIcon imgStartup;

private:
    QMenu* AddSubmenu(const char* name, const QString& caption);
    void ShowProfileState(int profile);

    TrayMonitor& monitor_;
};

}  // namespace parvex
