// The control board: the first page of the utility's main window, made once
// and kept. It starts and stops the selected profile's FTP service, restarts
// the server program and (hidden) makes it re-read its settings; the main
// window clicks these buttons after changes and from its Server menu.
//
// Controls (objectName = name): pnlHeader (the header text), tbControl with btnStart, btnStop,
// btnRestart, btnReInit (hidden); lblState; pnlGraph, the area below them.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace parvex {

class ServerControl;

class TfrmServerControl : public QWidget {
    Q_OBJECT
public:
    // SelectedProfile gives the main window's selection at each click.
    TfrmServerControl(ServerControl& control, std::function<int()> selectedProfile, QWidget* parent = nullptr);

    void btnStartClick();
    void btnStopClick();
    void btnRestartClick();
    void btnReinitializeClick();

    QWidget* GraphArea() const { return pnlGraph; }

private:
    void ShowState(int profile, bool active);

    ServerControl& control_;
    std::function<int()> selectedProfile_;

    QLabel* lblHeader = nullptr;
    QToolButton* btnStart = nullptr;
    QToolButton* btnStop = nullptr;
    QToolButton* btnRestart = nullptr;
    QToolButton* btnReInit = nullptr;
    QLabel* lblState = nullptr;
    QWidget* pnlGraph = nullptr;
};

}  // namespace parvex
