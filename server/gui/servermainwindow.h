// The server's main window: a profile selector and one activity view per
// profile, the tool buttons to the configuration utility and the help, and
// the notification-area icon with the server's menu. Closing the window only
// hides it to the icon; Exit, the stop file, the channel and signals end the
// program.
#pragma once

#include "widgets/helpdocument.h"

#include <QMainWindow>

#include <string>

class QMenu;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QLabel;
class QLineEdit;

namespace parvex {

class ServerCore;
class Questions;
class TTrayControl;

class TfrmServerMainSrv : public QMainWindow {
    Q_OBJECT
public:
    TfrmServerMainSrv(ServerCore& core, Questions& questions, QWidget* parent = nullptr);
    ~TfrmServerMainSrv() override;

    // The window at the program's start: in the notification area, or shown
    // where the desktop has none.
    void ShowAtStart();
    // Shows the window from the icon or hides it there ("Toggle View").
    void ToggleView();
    bool MainFormShown() const { return mainFormShown_; }

    QMenu* TrayMenu() const { return pupTray; }
    TTrayControl* Tray() const { return tcTray; }

    // The menu's commands.
    void ToolButton1Click();  // the configuration utility
    void ToolButton3Click();  // the help
    void OpenRemoteAdminClick();
    void ExitClick();

    // Opens the desktop's browser (the help and the remote administration);
    // tests replace it.
    UrlOpener OpenUrl;

    // The file that keeps the window's placement.
    std::string PlacementIni() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ProfilesStarted();
    void SavePlacement();
    void RestorePlacement();
    void ReportError(const QString& text);

    ServerCore& core_;
    Questions& questions_;
    bool mainFormShown_ = true;
    bool allowClose_ = false;
    bool shownOnce_ = false;

    QTabWidget* pcPages = nullptr;
    QStackedWidget* fdActivity = nullptr;
    QLabel* Label1 = nullptr;
    QSpinBox* udServer = nullptr;
    QLineEdit* edtProfile = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    TTrayControl* tcTray = nullptr;
    QMenu* pupTray = nullptr;
};

}  // namespace parvex
