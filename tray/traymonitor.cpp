/*
 * Carries out the tray monitor's logic. A repeating watcher timer starts a check that asks the
 * profiles one after another through the question queue and turns their answers into the icon's
 * state. Opening the menu reads the profiles again and asks the server about each one. The menu's
 * commands go to the channel, the desktop or the questions. The check and the menu share known_,
 * the last answer of each profile. checking_ and recheck_ allow one check at a time, and
 * menuGeneration_ drops answers that belong to an earlier opening of the menu.
 */
#include "tray/traymonitor.h"

#include "config/profilelist.h"
#include "config/serverlink.h"
#include "datamodel/options.h"
#include "link/commandanswer.h"
#include "link/localcontrol.h"
#include "link/messagechannel.h"
#include "link/questions.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace parvex {

namespace {

// Asked of each profile in turn, by the check and by the menu.
constexpr const char* kActiveQuestion = "AreYouActive?";
// Asked only of profile 1 when the menu opens, to learn whether the server program answers at all.
constexpr const char* kThereQuestion = "AreYouThere?";

}  // namespace

TrayMonitor::TrayMonitor(ChannelLine& channel, TrayClock& clock, TrayDesktop& desktop, Questions& questions,
                         QObject* parent)
    : QObject(parent), channel_(channel), clock_(clock), desktop_(desktop), questions_(questions),
      queue_(channel, clock) {}

// The watcher's callback captures this, so it is cancelled here; Cancel does nothing when watcher_
// is 0.
TrayMonitor::~TrayMonitor() { clock_.Cancel(watcher_); }

// For example, with the monitor in /opt/p/bin, "DvFtpSrv" gives "/opt/p/bin/DvFtpSrv".
QString TrayMonitor::SiblingProgram(const QString& name) { return QCoreApplication::applicationDirPath() + "/" + name; }

// ---------------------------------------------------------------------------
// The watcher
// ---------------------------------------------------------------------------

void TrayMonitor::Start() {
    // The timer is armed before the first check, so the 10-second interval counts from Start
    // however long the check takes.
    ArmWatcher();
    CheckNow();
}

void TrayMonitor::ArmWatcher() {
    // Cancelling first keeps a single watcher timer even when Start is called twice.
    clock_.Cancel(watcher_);
    watcher_ = clock_.After(kWatchIntervalMs, [this] { timWatcherTimer(); });
}

void TrayMonitor::timWatcherTimer() {
    // The timer that called this has already run, so it is zeroed and the Cancel in ArmWatcher
    // gets 0 and does nothing; skipping CheckNow below also avoids setting recheck_.
    watcher_ = 0;
    ArmWatcher();
    // A check that has not ended yet is not doubled: the tick is skipped.
    if (!checking_) CheckNow();
}

void TrayMonitor::CheckNow() {
    // A request during a check is only remembered; FinishCheck runs it once the check ends, and
    // several requests give one recheck.
    if (checking_) {
        recheck_ = true;
        return;
    }
    int count = 0;
    try {
        count = ReadProfileCount();
    } catch (const std::exception&) {
        // An unreadable profiles file: nothing is known to serve.
        count = 0;
    }
    // A count of 0 or less (NumServers 0, or an unreadable file) turns the icon red without asking
    // anything; checking_ stays false.
    if (count <= 0) {
        SetIconState(TrayIconState::SomeDown);
        return;
    }
    // Set before the first question, so calls that arrive while answers come back are deferred.
    checking_ = true;
    AskForCheck(1, count);
}

void TrayMonitor::AskForCheck(int profile, int count) {
    // Profiles 1 to count are asked in order, and every answer is stored in known_. For example,
    // with a count of 3: 1 says yes, 2 says no, so FinishCheck(false) runs, 3 is not asked and
    // keeps its older known_ value. A yes from profile 3 gives FinishCheck(true).
    queue_.Ask(StateQuestionLine(profile, kActiveQuestion), [this, profile, count](bool yes) {
        known_[profile] = yes;
        if (yes && profile < count) return AskForCheck(profile + 1, count);
        FinishCheck(yes);
    });
}

void TrayMonitor::FinishCheck(bool allActive) {
    // Cleared before the recheck, or CheckNow would only defer it again.
    checking_ = false;
    SetIconState(allActive ? TrayIconState::AllActive : TrayIconState::SomeDown);
    if (recheck_) {
        recheck_ = false;
        CheckNow();
    }
}

void TrayMonitor::SetIconState(TrayIconState state) {
    // Only a change emits, so repeated checks with the same outcome send no signal.
    if (state == iconState_) return;
    iconState_ = state;
    emit IconStateChanged(state);
}

// ---------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------

void TrayMonitor::pupTrayPopup() {
    // Each opening gets a new number; the answer callbacks compare it and stop when the menu has
    // opened again since.
    const uint64_t generation = ++menuGeneration_;
    try {
        profiles_ = ReadTrayProfiles();
    } catch (const std::exception& e) {
        // The menu opens empty; the message is queued so that it shows after the opening.
        profiles_.clear();
        // Told once the menu is up, not in the middle of its opening.
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(e.what())] { Error(text); }, Qt::QueuedConnection);
    }
    // Profiles that never answered read as inactive.
    for (TrayProfile& profile : profiles_) {
        const auto found = known_.find(profile.profile);
        profile.active = found != known_.end() && found->second;
    }
    // Unknown until profile 1 answers; StartServerClick sends startit while it is unknown.
    serverAnswers_.reset();
    emit ProfilesChanged();
    if (profiles_.empty()) return;

    queue_.Ask(StateQuestionLine(1, kThereQuestion), [this, generation](bool yes) {
        if (generation != menuGeneration_) return;
        serverAnswers_ = yes;
        // The profiles are asked in turn, from index 0.
        if (yes) return AskMenuProfile(0, generation);
        // No server: no profile serves, and asking each would only fail again.
        for (TrayProfile& profile : profiles_) {
            // All of them are marked down in known_, so a later opening starts them as inactive;
            // only profiles shown as active emit ProfileChanged.
            known_[profile.profile] = false;
            if (!profile.active) continue;
            profile.active = false;
            emit ProfileChanged(profile.profile);
        }
    });
}

void TrayMonitor::AskMenuProfile(size_t index, uint64_t generation) {
    // The index is used only after the generation check, because a new opening replaces profiles_
    // and may shorten it.
    if (index >= profiles_.size()) return;
    const int number = profiles_[index].profile;
    queue_.Ask(StateQuestionLine(number, kActiveQuestion), [this, index, number, generation](bool yes) {
        if (generation != menuGeneration_) return;
        known_[number] = yes;
        if (profiles_[index].active != yes) {
            profiles_[index].active = yes;
            emit ProfileChanged(number);
        }
        // The next profile is asked only after this answer; unlike the check, a "no" does not stop
        // the chain.
        AskMenuProfile(index + 1, generation);
    });
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TrayMonitor::SendServerCommand(int profile, const char* command, CommandDone after) {
    // Commands go straight to the channel, not through queue_, and with the longer
    // kCommandTimeoutSeconds.
    channel_.Exchange(ServerCommandLine(profile, command), kCommandTimeoutSeconds,
                      [self = QPointer<TrayMonitor>(this), after = std::move(after)](
                          const TDVMessageClient::Result& result) {
                          // Nothing runs when the monitor is gone or no follow-up was given.
                          if (self && after) after(result);
                      });
}

void TrayMonitor::ShowFailure(const char* command, int profile, const TDVMessageClient::Result& result) {
    const QString failure = CommandFailureText(command, profile, result);
    // An empty text means there is nothing to report, so no message is shown.
    if (!failure.isEmpty()) Error(failure);
}

void TrayMonitor::StopServerClick(int profile) {
    SendServerCommand(profile, "stopit",
                      [this, profile](const TDVMessageClient::Result& result) { ShowFailure("stopit", profile, result); });
    // The icon turns red without waiting for the answer; the watcher's next check corrects it.
    SetIconState(TrayIconState::SomeDown);
}

void TrayMonitor::StartServerClick(int profile) {
    // Only a known false starts the program: an optional that is still unknown compares unequal to
    // false, so startit is sent then.
    if (serverAnswers_ == false) {
        StartSibling("DvFtpSrv");
        return;
    }
    SendServerCommand(profile, "startit", [this, profile](const TDVMessageClient::Result& result) {
        // A profile added since the server started is served once the
        // program has started again.
        if (result.ok && NotLoadedProfile(result.answer) == profile) return OfferRestart(profile);
        // Any other outcome shows its failure, if any, and then checks at once instead of waiting
        // up to 10 seconds for the watcher.
        ShowFailure("startit", profile, result);
        CheckNow();
    });
}

void TrayMonitor::OfferRestart(int profile) {
    // When the user declines, nothing is sent.
    if (!questions_.AskYesNo(nullptr, kTrayTitle, RestartOfferText(profile))) return;
    SendServerCommand(profile, "restart", [this, profile](const TDVMessageClient::Result& result) {
        ShowFailure("restart", profile, result);
        // Away until the program is back; the watcher's next checks follow it.
        if (result.ok && result.answer == kAnswerDone) SetIconState(TrayIconState::SomeDown);
        else CheckNow();
    });
}

QString UnableToOpenFileText(const QString& file, const QString& problem) {
    QString why = problem;
    const QByteArray path = QFile::encodeName(file);
    // The file's own state replaces the desktop's problem: a missing file fails F_OK, and an
    // unreadable one fails R_OK, with errno read right after that call.
    if (::access(path.constData(), F_OK) != 0)
        why = "It is not there any more.";
    else if (::access(path.constData(), R_OK) != 0)
        why = "It cannot be read: " + QString::fromLocal8Bit(std::strerror(errno)) + ".";
    return "Unable to open file in Browser...\n" + file + "\n" + why;
}

QString UnableToOpenPageText(const QString& address, const QString& problem) {
    return "Unable to open Web-Browser...\n" + address + "\n" + problem;
}

QString RestartOfferText(int profile) {
    return "Profile " + QString::number(profile) +
           " was added after the server started: the server serves it once it has started again.\n\n"
           "Restart the server now? All current sessions of every profile will be disconnected.";
}

void TrayMonitor::OpenAdminClick(int profile) {
    QString url;
    try {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        url = QString("http://%1:%2").arg(QString::fromStdString(options.ResolvedAdminAddr())).arg(options.AdminPort);
    } catch (const std::exception& e) {
        return Error(QString::fromStdString(e.what()));
    }
    if (!desktop_.OpenUrl(QUrl(url))) Error(UnableToOpenPageText(url, desktop_.OpenUrlProblem()));
}

void TrayMonitor::Viewcurrentlogfile1Click() {
    QStringList rows;
    try {
        rows = ProfileChoiceRows();
    } catch (const std::exception& e) {
        return Error(QString::fromStdString(e.what()));
    }
    // No rows, or a single one, shows profile 1 without asking.
    if (rows.size() <= 1) return ViewLog(1);
    desktop_.ChooseProfile(rows, [self = QPointer<TrayMonitor>(this)](int index) {
        // Rows count from 0 and profiles from 1; -1, a cancelled choice, does nothing.
        if (self && index >= 0) self->ViewLog(index + 1);
    });
}

void TrayMonitor::ViewLog(int profile) {
    const std::string folder = ServerFolder();
    if (folder.empty())
        return Error("The profiles file " + QString::fromStdString(ProfilesFile()) +
                     " names no installation (GeneralRegistry/ServerLocation), so there is no Log folder.");
    // The date comes from TrayClock::Today, so the choice follows that clock.
    const DayLogChoice choice = ChooseDayLog(folder + "Log/", profile, clock_.Today());
    if (!choice.Found()) return Inform(MissingDayLogText(choice));
    if (!desktop_.OpenUrl(QUrl::fromLocalFile(choice.file)))
        Error(UnableToOpenFileText(choice.file, desktop_.OpenUrlProblem()));
}

void TrayMonitor::Togglevisibility1Click() {
    desktop_.UtilityCommand(kLocalPing, [self = QPointer<TrayMonitor>(this)](std::optional<QString> answer) {
        if (!self) return;
        // Only the answer kLocalOk means a utility runs; anything else, including no answer,
        // brings it up.
        if (answer == kLocalOk) self->CloseConfigUtility();
        else self->ShowConfigUtility();
    });
}

void TrayMonitor::ShowConfigUtility() {
    desktop_.UtilityCommand(kLocalRaise, [self = QPointer<TrayMonitor>(this)](std::optional<QString> answer) {
        // When the raise fails or nothing answers, the utility is started beside the monitor.
        if (self && answer != kLocalOk) self->StartSibling("DvFTPCfg");
    });
}

// The answer is ignored.
void TrayMonitor::CloseConfigUtility() { desktop_.UtilityCommand(kLocalClose, [](std::optional<QString>) {}); }

void TrayMonitor::MenuItem2Click() { emit ExitRequested(); }

void TrayMonitor::StartSibling(const QString& name) {
    const QString program = SiblingProgram(name);
    // The message names the full path that could not be started.
    if (!desktop_.StartProgram(program, {})) Error("Unable to start " + program);
}

// The monitor has no window of its own: its messages stand alone.
void TrayMonitor::Error(const QString& text) { questions_.ShowError(nullptr, kTrayTitle, text); }

void TrayMonitor::Inform(const QString& text) { questions_.ShowInformation(nullptr, kTrayTitle, text); }

}  // namespace parvex
