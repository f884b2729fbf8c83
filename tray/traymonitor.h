// The tray monitor without its widgets: it watches every profile of the
// server through the message channel, keeps the icon's state, lists the
// profiles for the menu and carries out the menu's commands.
//
// - Every 10 seconds (and once at the start) it asks profiles 1, 2, ... in
//   order whether they serve, and stops at the first that does not: the icon
//   is "all active" only when every profile said "answeryes". A profile that
//   does not answer, answers anything else, or a profiles file without any
//   profile, counts as down.
// - Opening the menu lists the profiles at once with what is known of them
//   and asks the server again; each answer updates its profile's items while
//   the menu is open.
// - Questions go out one at a time with a short time-out (QuestionQueue);
//   nothing waits for the server, so the menu and the icon never block.
//
// The GUI (tray/gui) shows the state and the profiles and forwards its
// menu's items to the *Click methods.
#pragma once

#include "tray/questionqueue.h"
#include "tray/trayprofiles.h"
#include "tray/trayservices.h"

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace parvex {

class Questions;

// The title of the monitor's messages.
inline constexpr const char* kTrayTitle = "Parvex";

enum class TrayIconState {
    Startup,    // no check has ended yet: the program's own icon
    AllActive,  // every profile serves: the white icon
    SomeDown,   // a profile does not, or the server does not answer: the red icon
};

// The question before a restart that serves a profile added since the
// server started.
QString RestartOfferText(int profile);
// What the monitor says when the browser does not show a file or page:
// the message, the file or address, and why (for a file: it is gone or
// cannot be read; else the desktop's Problem).
QString UnableToOpenFileText(const QString& file, const QString& problem);
QString UnableToOpenPageText(const QString& address, const QString& problem);

class TrayMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchIntervalMs = 10000;
    // Seconds a command may take: the server answers once it is carried out.
    static constexpr int kCommandTimeoutSeconds = 30;

    TrayMonitor(ChannelLine& channel, TrayClock& clock, TrayDesktop& desktop, Questions& questions,
                QObject* parent = nullptr);
    ~TrayMonitor() override;

    // The first check now, then one every 10 seconds until the monitor ends.
    void Start();
    TrayIconState IconState() const { return iconState_; }
    // A check is under way.
    bool Checking() const { return checking_; }

    // The menu opens: the profiles are read again (ProfilesChanged) and asked
    // again (ProfileChanged for each answer).
    void pupTrayPopup();
    const std::vector<TrayProfile>& Profiles() const { return profiles_; }
    // Whether the server program answered at the menu's last opening; nothing
    // while that is not known yet.
    std::optional<bool> ServerAnswers() const { return serverAnswers_; }

    // The menu's commands.
    // Stop Server: "9998|n|stopit"; the icon turns red at once.
    void StopServerClick(int profile);
    // Start Server: "9998|n|startit", then a check. When the server program
    // did not answer at the menu's opening, the server program (DvFtpSrv
    // beside the monitor) is started instead: it starts its profiles itself.
    // A profile the running server has not loaded (added since it started)
    // is served once the program has started again: the monitor asks, then
    // sends "9998|n|restart".
    void StartServerClick(int profile);
    // Open Remote Administrator: http://<AdminAddr>:<AdminPort> of the
    // profile in the browser.
    void OpenAdminClick(int profile);
    // View current log file: the day log of a profile (the user chooses when
    // there are several) from the server's Log folder.
    void Viewcurrentlogfile1Click();
    // Toggle visibility: closes the configuration utility when it runs,
    // else brings it up (ShowConfigUtility).
    void Togglevisibility1Click();
    // Raises the running utility, or starts DvFTPCfg beside the monitor.
    void ShowConfigUtility();
    void CloseConfigUtility();
    // Exit.
    void MenuItem2Click();

    // A program of the installation beside the running one.
    static QString SiblingProgram(const QString& name);

signals:
    void IconStateChanged(TrayIconState state);
    // The list of profiles was read again.
    void ProfilesChanged();
    // The state of one profile (by number) changed in Profiles().
    void ProfileChanged(int profile);
    void ExitRequested();

private:
    void ArmWatcher();
    void timWatcherTimer();
    // Runs a check now, or right after the one under way.
    void CheckNow();
    void AskForCheck(int profile, int count);
    void FinishCheck(bool allActive);
    void SetIconState(TrayIconState state);
    void AskMenuProfile(size_t index, uint64_t generation);
    using CommandDone = std::function<void(const TDVMessageClient::Result& result)>;
    void SendServerCommand(int profile, const char* command, CommandDone after);
    // Shows what the command did not do, and why (nothing after "-OK").
    void ShowFailure(const char* command, int profile, const TDVMessageClient::Result& result);
    void OfferRestart(int profile);
    void ViewLog(int profile);
    void StartSibling(const QString& name);
    void Error(const QString& text);
    void Inform(const QString& text);

    ChannelLine& channel_;
    TrayClock& clock_;
    TrayDesktop& desktop_;
    Questions& questions_;
    QuestionQueue queue_;

    TrayIconState iconState_ = TrayIconState::Startup;
    TrayClock::TimerId watcher_ = 0;
    bool checking_ = false;
    bool recheck_ = false;

    std::vector<TrayProfile> profiles_;
    // The last answer of each profile, shown until the next one comes.
    std::map<int, bool> known_;
    std::optional<bool> serverAnswers_;
    uint64_t menuGeneration_ = 0;
};

}  // namespace parvex
