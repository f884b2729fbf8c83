/*
 * Drives the utility's window state without widgets: the selected profile, the open page form, and
 * the server commands that a page's changes call for. Page changes go through SwitchPage, which
 * closes the open page with CloseOpenPage (saving it, then reinitialising, restarting or rebooting
 * the server as needed) before OpenPage creates the next form from the PageFactory. selected_ is
 * 1-based and is 0 only when there are no profiles; open_, openIndex_ and openProfile_ describe
 * the page that is open and the profile it was opened for. Server answers arrive later on the
 * event loop, so callbacks hold a QPointer and check it first.
 */
#include "config/mainmodel.h"

#include "config/profilelist.h"
#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "link/messagechannel.h"
#include "link/questions.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace parvex {

namespace {

// The server picks up the changes of these pages only through a reinitialisation of the profile,
// and only when dataChanged_ was set.
bool ReinitialisesWhenChanged(PageIndex index) {
    return index == PageIndex::Users || index == PageIndex::Events || index == PageIndex::Plugins;
}

}  // namespace

void RegisterUtilityLocation() {
    const std::string location = ProgramPath();
    // A failure to write throws, and StartUp reports it.
    UpdateProfilesFile([&](IniDocument& ini) { ini.WriteString("GeneralRegistry", "ConfigLocation", location); });
}

ServerMainModel::ServerMainModel(ServerControl& control, ServerLink& link, Questions& questions, PageFactory& pages,
                                 QObject* parent)
    : QObject(parent), control_(control), link_(link), questions_(questions), pages_(pages) {}

ServerMainModel::~ServerMainModel() = default;

// Dialogs are parented to dialogParent_, which stays null until SetDialogParent is called.
void ServerMainModel::Error(const QString& text) { questions_.ShowError(dialogParent_, kUtilityTitle, text); }

// ---------------------------------------------------------------------------
// Profile selector
// ---------------------------------------------------------------------------

void ServerMainModel::LoadProfileList() { ReloadProfileList(1); }

void ServerMainModel::ReloadProfileList(int profile) {
    try {
        items_ = LoadProfileItems();
    } catch (const std::exception& e) {
        items_.clear();
        Error(QString::fromStdString(e.what()));
    }
    const int count = int(items_.size());
    // wanted is 1-based: with 3 profiles, a request for 5 falls back to 1. With no profiles,
    // wanted is 0 and the selector gets index -1.
    const int wanted = count == 0 ? 0 : (profile >= 1 && profile <= count ? profile : 1);
    emit ProfileItemsChanged(items_, wanted - 1);
    // Goes through ChangeProfile so that the control board's state is refreshed for the new
    // profile.
    if (wanted > 0) ChangeProfile(wanted);
    else selected_ = 0;
}

void ServerMainModel::SelectProfileDirectly(int profile) {
    // Unlike ChangeProfile, this neither closes the open page nor refreshes the control board.
    if (profile < 1 || profile > items_.size()) return;
    selected_ = profile;
    emit SelectedProfileChanged(profile);
}

void ServerMainModel::RefreshProfileItems() {
    try {
        items_ = LoadProfileItems();
    } catch (const std::exception& e) {
        return Error(QString::fromStdString(e.what()));
    }
    // Keeps the selection while it is still in range; otherwise it falls back, for example from 4
    // with 2 profiles to 1.
    if (selected_ > items_.size()) selected_ = items_.isEmpty() ? 0 : 1;
    emit ProfileItemsChanged(items_, selected_ - 1);
}

void ServerMainModel::ProfileAddressChanged(int profile) {
    // Setting only RebootNeeded makes RunServerActions ask the reboot question for this profile.
    ServerActions actions;
    actions.RebootNeeded = true;
    RunServerActions(actions, profile, {});
}

bool ServerMainModel::ChangeProfile(int profile) {
    if (profile < 1 || profile > items_.size()) return false;
    // Only a page that follows the profile is closed and reopened; any other page stays open as it
    // is.
    if (open_ && open_->FollowsProfile()) {
        const PageIndex page = openIndex_;
        if (!CloseOpenPage(false)) {
            // Re-emitting the old selection moves the selector back.
            emit SelectedProfileChanged(selected_);
            return false;
        }
        selected_ = profile;
        emit SelectedProfileChanged(profile);
        // Reopens the same page, now for the new profile.
        OpenPage(page);
    } else {
        selected_ = profile;
        emit SelectedProfileChanged(profile);
    }
    control_.RefreshState(profile);
    return true;
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

bool ServerMainModel::CloseOpenPage(bool leavingPage, std::function<void()> done) {
    // With nothing open (the control page), done runs at once.
    if (!open_) {
        if (done) done();
        return true;
    }
    const PageIndex index = openIndex_;
    try {
        // ClosePage saves the page; when it throws, the page stays open and done does not run.
        open_->ClosePage();
    } catch (const std::exception& e) {
        Error(QString::fromStdString(e.what()));
        return false;
    }
    // Read before the reset, because open_ is destroyed next.
    const ServerActions actions = open_->PendingActions();
    const int profile = openProfile_;
    open_.reset();
    // The Reinitialize call goes to openProfile_, the profile the page was opened for, and done
    // runs only once the server has answered. The options actions are not run on this path.
    if (ReinitialisesWhenChanged(index) && dataChanged_) {
        // The profile whose page it was re-reads it, also when the page
        // closes for another profile (whose page opens unchanged).
        if (!leavingPage) dataChanged_ = false;
        control_.Reinitialize(profile, std::move(done));
        return true;
    }
    if (index == PageIndex::Options) {
        // The selector shows each profile's address and port as saved.
        RefreshProfileItems();
        // The options page's questions can restart or reboot the server, and done runs after that.
        RunServerActions(actions, profile, std::move(done));
        return true;
    }
    if (done) done();
    return true;
}

bool ServerMainModel::CloseOpenPage(bool leavingPage) { return CloseOpenPage(leavingPage, {}); }

void ServerMainModel::OpenPage(PageIndex index) {
    // The control page has no form: open_ stays empty and only the board's state is refreshed.
    if (index == PageIndex::Control) {
        control_.RefreshState(selected_);
        return;
    }
    try {
        PagePtr page = pages_.CreatePage(index);
        // The factory may give no page, and then nothing is recorded as open.
        if (!page) return;
        // open_ is assigned only after OpenPage succeeds, so a page that throws while opening is
        // never recorded as open.
        page->OpenPage(selected_);
        open_ = std::move(page);
        openIndex_ = index;
        openProfile_ = selected_;
    } catch (const std::exception& e) {
        Error(QString::fromStdString(e.what()));
    }
}

bool ServerMainModel::SwitchPage(PageIndex index) {
    // Question dialogs run nested event loops, so SwitchPage can be re-entered while a close is in
    // progress.
    if (switching_) {
        // A switch asked for from inside another (a question's loop): it
        // follows once this one is done.
        QTimer::singleShot(0, this, [this, index] { SwitchPage(index); });
        return false;
    }
    BusyGuard scope(switching_);
    if (!CloseOpenPage(true)) {
        // Re-emitting the current page makes the page control go back to it.
        emit ActivePageChanged(active_);
        return false;
    }
    // Cleared only after a successful close, so the next page starts with no pending change.
    dataChanged_ = false;
    active_ = index;
    OpenPage(index);
    emit ActivePageChanged(index);
    return true;
}

void ServerMainModel::PostShowOptions() {
    QTimer::singleShot(0, this, [this] { SwitchPage(PageIndex::Options); });
}

void ServerMainModel::PostShowControl() {
    QTimer::singleShot(0, this, [this] { SwitchPage(PageIndex::Control); });
}

bool ServerMainModel::CloseRun(std::function<void()> closed) {
    // switching_ is held during the close, so a page switch asked for during its questions is
    // deferred.
    BusyGuard scope(switching_);
    // The program may end only once the server has every command it was sent.
    const auto then = [this, closed] { AfterCommands(closed); };
    if (CloseOpenPage(true, then)) return true;
    if (!questions_.AskYesNo(dialogParent_, kUtilityTitle,
                             "The changes of this page could not be saved.\n\n"
                             "Close the program all the same? The changes are lost."))
        return false;
    // Drops the unsaved page without calling ClosePage again.
    open_.reset();
    then();
    return true;
}

void ServerMainModel::RunServerActions(const ServerActions& actions, int profile, std::function<void()> done) {
    // Every path below calls finish exactly once, either at once or through a ServerControl
    // callback.
    const auto finish = [done] {
        if (done) done();
    };
    // Reboot comes before restart, and restart before reinit, and only one of them runs: with
    // RebootNeeded and ReinitNeeded both set, answering No runs done without any reinit.
    if (actions.RebootNeeded) {
        if (questions_.AskYesNo(dialogParent_, kUtilityTitle,
                                "The server must be rebooted to activate\nyour changes.\n\n"
                                "Would you like to do this now, automatically ?"))
            return control_.Restart(profile, finish);
        return finish();
    }
    if (actions.RestartNeeded) {
        if (questions_.AskYesNo(dialogParent_, kUtilityTitle,
                                "The server must be stopped and restarted to\nactivate your changes.\n\n"
                                "Would you like me to do this now, automatically ?"))
            return control_.StopThenStart(profile, finish);
        return finish();
    }
    if (actions.ReinitNeeded) return control_.Reinitialize(profile, finish);
    finish();
}

void ServerMainModel::ReinitializeEveryProfile() {
    QPointer<ServerMainModel> self(this);
    // Each profile adds one to the counter; with 3 profiles the third answer brings it to 0 and
    // runs the stored continuation.
    for (int profile = 1; profile <= int(items_.size()); ++profile) {
        ++commandsOnTheirWay_;
        control_.Reinitialize(profile, [self] {
            if (!self || --self->commandsOnTheirWay_ > 0 || !self->afterCommands_) return;
            // std::exchange empties afterCommands_ before the call, so the continuation runs only
            // once.
            std::exchange(self->afterCommands_, {})();
        });
    }
}

void ServerMainModel::AfterCommands(std::function<void()> then) {
    // Only one continuation can wait; a second call made while commands are pending replaces the
    // first.
    if (!then) return;
    if (commandsOnTheirWay_ == 0) return then();
    afterCommands_ = std::move(then);
}

// False when the key is missing.
bool ServerMainModel::SimpleView() const { return ReadProfilesFile().ReadBool("General", "SimpleView", false); }

void ServerMainModel::SetSimpleView(bool simple) {
    UpdateProfilesFile([simple](IniDocument& ini) { ini.WriteBool("General", "SimpleView", simple); });
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

void ServerMainModel::StartUp(const UtilityCommandLine& commandLine) {
    try {
        RegisterUtilityLocation();
    } catch (const std::exception& e) {
        // A failed registration is reported, and start-up goes on.
        Error(QString::fromStdString(e.what()));
    }
    LoadProfileList();
    // ChangeProfile ignores an out-of-range /p value.
    if (commandLine.profile) ChangeProfile(*commandLine.profile);
    SwitchPage(PageIndex::Control);
    // StartDelay applies only with /delay.
    const auto delay = commandLine.delay ? StartDelay : std::chrono::milliseconds(0);
    QTimer::singleShot(delay, this, &ServerMainModel::AskForServer);
}

void ServerMainModel::AskForServer() {
    QPointer<ServerMainModel> self(this);
    link_.IsServerRunning([self](bool running) {
        if (!self) return;
        // The server program is polled only when it was not running, the answer was Yes and the
        // start succeeded.
        if (!running &&
            self->questions_.AskYesNo(self->dialogParent_, kUtilityTitle,
                                      "Parvex FTP Service does not seem to be running...\n\n"
                                      "Would you like to start parvex ?") &&
            self->control_.StartServerProgram())
            self->PollServer(self->PollRounds);
        // Emitted on every path, whether or not the question was asked or the start succeeded.
        emit self->StartUpFinished();
    });
}

void ServerMainModel::PollServer(int roundsLeft) {
    // With the defaults there are 11 checks, spaced at least PollInterval apart, so the last comes
    // at least 10 seconds after the first. When they run out, polling stops without a message.
    if (roundsLeft < 1) return;
    QPointer<ServerMainModel> self(this);
    link_.IsServerRunning([self, roundsLeft](bool running) {
        if (!self) return;
        if (running) {
            // Once the server runs, polling stops, and the board is refreshed after SettleTime.
            QTimer::singleShot(self->SettleTime, self, [self] {
                if (self) self->control_.RefreshState(self->selected_);
            });
        } else {
            QTimer::singleShot(self->PollInterval, self, [self, roundsLeft] {
                if (self) self->PollServer(roundsLeft - 1);
            });
        }
    });
}

}  // namespace parvex
