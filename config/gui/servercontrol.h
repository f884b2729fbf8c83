// The control board: the first page of the utility's main window, made once
// and kept. It starts and stops the selected profile's FTP service, restarts
// the server program, closes every session of the profile, (hidden) makes
// the server re-read its settings, opens the remote administration in the
// desktop's browser or embeds it in the page, and draws the profile's last 24
// hours of downloads, uploads or sessions. The logic is in ServerControl and
// ControlBoard (config/); this class holds the controls.
//
// Controls (objectName = name): pnlHeader (the header text); tbControl with
// btnStart, btnStop, btnRestart, btnClose, btnRemoteAdmin, btnEmbed and
// btnReInit (hidden); tbBrowser with btnBack, btnForward, btnHome (shown
// while the browser is embedded); lblState (the profile's state) and
// lblMessage (what went wrong last); pnlEmbed (holds the embedded browser);
// pnlGraph with grGraph (the chart view), btnRefresh, rbDownloads, rbUploads,
// rbConnections, lblUpdateOn, udUpdate (its text field edtUpdate) and
// lblInterval.
//
// Every button keeps the state the server reports: after each command and
// each refresh of the graph the server is asked again
// (ServerControl::StateChanged). lblState says whether the profile serves,
// the server program does not run, or the board waits for it to restart.
#pragma once

#include "config/serverlink.h"
#include "config/statgraph.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QChart;
class QChartView;
class QLabel;
class QRadioButton;
class QSpinBox;
class QToolBar;
class QToolButton;

namespace parvex {

class ControlBoard;
class EmbeddedBrowser;
class Questions;
class ServerControl;
class ServerLink;

class TfrmServerControl : public QWidget {
    Q_OBJECT
public:
    // Makes the browser that the board embeds; the default makes a
    // TfrmBrowserHolder. It may throw when the browser cannot be made.
    using BrowserFactory = std::function<std::unique_ptr<EmbeddedBrowser>()>;

    // SelectedProfile gives the main window's selection at each click.
    TfrmServerControl(ServerControl& control, ServerLink& link, Questions& questions,
                      std::function<int()> selectedProfile, QWidget* parent = nullptr);
    ~TfrmServerControl() override;

    ControlBoard& Board() { return *board_; }
    void SetBrowserFactory(BrowserFactory factory) { browserFactory_ = std::move(factory); }

    void btnStartClick();
    void btnStopClick();
    void btnRestartClick();
    void btnReinitializeClick();
    void BitBtn1Click();  // btnClose: every session of the profile
    void BitBtn2Click();  // btnRemoteAdmin: the desktop's browser
    // Switches between the graph and the embedded remote administration.
    void btnEmbedClick();
    void btnHomeClick();
    void btnBackClick();
    void btnForwardClick();
    // The graph: now (btnRefresh and the timer), another kind (the radio
    // buttons), another interval (udUpdate).
    void timGraphUpdateTimer();
    void rbDownloadsClick();
    void edtUpdateChange();

    // The main window's selection changed: the graph follows, and an
    // embedded browser is opened again for the new profile.
    void ProfileChanged(int profile);
    // Frees the embedded browser, if any (the main window when it closes).
    void FreeEmbeddedBrowser();

    bool Embedded() const;
    EmbeddedBrowser* Browser() const { return browser_.get(); }
    QChart* Chart() const;
    QWidget* GraphArea() const { return pnlGraph; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowState(int profile, ProfileState state);
    void ShowGraph(const GraphData& graph);
    void ShowMessage(const QString& text);
    // Why the profile a Start or Restart left idle does not serve, under its
    // state until the state changes.
    void ShowReason(int profile, const QString& reason);
    void ShowEmbedded(bool embedded);
    // What follows a start or stop: the embedded page shows the new state.
    std::function<void()> ShowEmbeddedStateAfterwards();
    // Every hour's label readable at the graph's width.
    void FitHourLabels();

    ServerControl& control_;
    Questions& questions_;
    std::function<int()> selectedProfile_;
    std::unique_ptr<ControlBoard> board_;
    BrowserFactory browserFactory_;
    std::unique_ptr<EmbeddedBrowser> browser_;
    uint64_t browserRound_ = 0;  // which browser a login under way belongs to
    int shownProfile_ = 0;
    bool shownOnce_ = false;
    std::optional<ProfileState> shownState_;

    QLabel* lblHeader = nullptr;
    QToolBar* tbControl = nullptr;
    QToolButton* btnStart = nullptr;
    QToolButton* btnStop = nullptr;
    QToolButton* btnRestart = nullptr;
    QToolButton* btnClose = nullptr;
    QToolButton* btnRemoteAdmin = nullptr;
    QToolButton* btnEmbed = nullptr;
    QToolButton* btnReInit = nullptr;
    QToolBar* tbBrowser = nullptr;
    QToolButton* btnBack = nullptr;
    QToolButton* btnForward = nullptr;
    QToolButton* btnHome = nullptr;
    QLabel* lblState = nullptr;
    QLabel* lblReason = nullptr;
    QLabel* lblMessage = nullptr;
    QWidget* pnlEmbed = nullptr;
    QWidget* pnlGraph = nullptr;
    QChartView* grGraph = nullptr;
    QToolButton* btnRefresh = nullptr;
    QRadioButton* rbDownloads = nullptr;
    QRadioButton* rbUploads = nullptr;
    QRadioButton* rbConnections = nullptr;
    QLabel* lblUpdateOn = nullptr;
    QSpinBox* udUpdate = nullptr;
    QLabel* lblInterval = nullptr;
};

}  // namespace parvex
