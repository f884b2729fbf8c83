/*
 * Drives the server through ServerLink callbacks and reports back through the StateChanged,
 * CommandFailed and NotServing signals. Each callback holds a QPointer, so an answer that arrives
 * after the control is gone skips its members. Two counters keep stale answers out. stateQuestion_
 * numbers every state question and every shown state, so only the newest answer is emitted.
 * restartRound_ marks the single wait for a restarted program, which timer-driven PollRestart
 * rounds keep alive. Start, Stop and Restart first ask whether the profile is active or the
 * program is running, then report, start the program or send a command.
 */
#include "config/servercontrol.h"

#include "link/questions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace parvex {

namespace {

// Every operation ends here, so a caller that passes no Done gets no call.
void Finish(const ServerControl::Done& done) {
    if (done) done();
}

}  // namespace

ServerControl::ServerControl(ServerLink& link, Questions& questions, QObject* parent)
    : QObject(parent), link_(link), questions_(questions) {
    // Replacing this public member changes how the program is started; an empty one makes
    // StartServerProgram report a failure.
    StartProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

QString ServerControl::ServerProgram() { return QCoreApplication::applicationDirPath() + "/DvFtpSrv"; }

void ServerControl::Error(const QString& text) { questions_.ShowError(dialogParent_, kUtilityTitle, text); }

bool ServerControl::StartServerProgram() {
    const QString program = ServerProgram();
    if (StartProgram && StartProgram(program, {})) return true;
    Error("Unable to start " + program);
    return false;
}

void ServerControl::ShowState(int profile, ProfileState state) {
    // Whatever was asked before is older than this.
    ++stateQuestion_;
    emit StateChanged(profile, state);
}

void ServerControl::RefreshState(int profile) {
    if (restartRound_) {
        // The wait for the restarted program answers for its profile; asking
        // for another profile ends it.
        if (profile == restartProfile_) return;
        restartRound_ = 0;
    }
    // Taking a new number makes any answer still pending from an earlier RefreshState or
    // ShowIdleWithReason a stale one.
    const quint64 question = ++stateQuestion_;
    QPointer<ServerControl> self(this);
    link_.AskProfileState(profile, [self, profile, question](ProfileState state) {
        // Only the latest question counts: an older answer may belong to
        // another profile or to a state that has changed since.
        if (self && question == self->stateQuestion_) emit self->StateChanged(profile, state);
    });
}

void ServerControl::Send(int profile, const std::string& command, std::function<void(bool delivered)> after) {
    QPointer<ServerControl> self(this);
    link_.SendServerCommand(profile, command, [self, command, after](bool delivered, const QString& error) {
        if (!self) return;
        if (!delivered) {
            // A failed reinitialize is only emitted for a status line; any other failed command
            // shows an error box. In both cases after still runs.
            if (command == "reinitialize")
                emit self->CommandFailed(error);
            else
                self->Error(error);
        }
        if (after) after(delivered);
    });
}

void ServerControl::SendAndRefresh(int profile, const std::string& command, Done done) {
    QPointer<ServerControl> self(this);
    Send(profile, command, [self, profile, done](bool) {
        // The state is asked again whether or not the command arrived, so the buttons follow the
        // server.
        if (self) self->RefreshState(profile);
        Finish(done);
    });
}

void ServerControl::Start(int profile, Done done) {
    QPointer<ServerControl> self(this);
    link_.IsProfileActive(profile, [self, profile, done](bool active) {
        if (!self) return;
        if (active) {
            // The profile already serves, so the board is set to Serving before the error is
            // shown.
            self->ShowState(profile, ProfileState::Serving);
            self->Error("FTP Server is already active.");
            return Finish(done);
        }
        self->link_.IsServerRunning([self, profile, done](bool running) {
            if (!self) return;
            if (!running) {
                // The program starts every profile itself.
                if (self->StartServerProgram())
                    self->AwaitServing(profile);
                else
                    self->ShowState(profile, ProfileState::NotRunning);
                return Finish(done);
            }
            self->Send(profile, "startit", [self, profile, done](bool delivered) {
                // An undelivered startit shows the current state, and the server's reason when the
                // profile is idle.
                if (self && delivered) self->RefreshState(profile);
                else if (self) self->ShowIdleWithReason(profile);
                Finish(done);
            });
        });
    });
}

void ServerControl::Stop(int profile, Done done) {
    QPointer<ServerControl> self(this);
    link_.IsProfileActive(profile, [self, profile, done](bool active) {
        if (!self) return;
        if (active) return self->SendAndRefresh(profile, "stopit", done);
        self->link_.IsServerRunning([self, profile, done](bool running) {
            if (!self) return;
            // There is nothing to stop: the board is set to what the checks found, and the error
            // says which case it was.
            self->ShowState(profile, running ? ProfileState::Idle : ProfileState::NotRunning);
            self->Error(running ? "FTP Server is already idle." : "FTP Server is not running.");
            Finish(done);
        });
    });
}

void ServerControl::Restart(int profile, Done done) {
    QPointer<ServerControl> self(this);
    link_.IsServerRunning([self, profile, done](bool running) {
        if (!self) return;
        if (running) {
            // Cancelling the warning ends the operation without sending anything or changing the
            // board.
            if (self->questions_.AskYesCancel(self->dialogParent_, kUtilityTitle, kDisconnectWarning))
                return self->Send(profile, "restart", [self, profile, done](bool delivered) {
                    // A delivered restart waits for the program to come back; an undelivered one
                    // only asks for the state again.
                    if (self && delivered) self->AwaitServing(profile);
                    else if (self) self->RefreshState(profile);
                    Finish(done);
                });
            return Finish(done);
        }
        if (self->questions_.AskYesNo(self->dialogParent_, kUtilityTitle,
                                      "The FTP Server is not running.\n\nDo you want to start the server now ?") &&
            self->StartServerProgram())
            self->AwaitServing(profile);
        else
            self->ShowState(profile, ProfileState::NotRunning);
        Finish(done);
    });
}

void ServerControl::AwaitServing(int profile) {
    // The program ends and comes back (or is only starting): while it is
    // away its state is not known, and neither button applies.
    const quint64 round = ++lastRound_;
    // Any older wait's round stops matching here, so its pending timers and answers are ignored.
    restartRound_ = round;
    restartProfile_ = profile;
    ShowState(profile, ProfileState::Restarting);
    QPointer<ServerControl> self(this);
    QTimer::singleShot(RestartSettle, this, [self, profile, round] {
        // A RestartRounds below 1 still gives one poll. With the defaults, the first poll comes
        // after 1 s and up to 30 polls follow 1 s apart.
        if (self) self->PollRestart(profile, round, std::max(1, self->RestartRounds));
    });
}

void ServerControl::PollRestart(int profile, quint64 round, int roundsLeft) {
    // A newer wait, a RefreshState for another profile or an ended wait has changed restartRound_,
    // so this round stops.
    if (round != restartRound_) return;
    QPointer<ServerControl> self(this);
    link_.AskProfileState(profile, [self, profile, round, roundsLeft](ProfileState state) {
        if (!self || round != self->restartRound_) return;
        if (state == ProfileState::Serving) {
            self->restartRound_ = 0;
            return self->ShowState(profile, state);
        }
        if (state == ProfileState::NotRunning) {
            // There is no server yet: polling goes on while rounds remain, then NotRunning is
            // shown.
            if (roundsLeft > 1) return self->NextPoll(profile, round, roundsLeft);
            self->restartRound_ = 0;
            return self->ShowState(profile, state);
        }
        // Idle: the program is back. A start that failed ends the wait with
        // its reason; before its profiles have started, the wait goes on.
        self->link_.AskWhyNotServing(profile, [self, profile, round, roundsLeft](const QString& reason) {
            if (!self || round != self->restartRound_) return;
            if (reason.isEmpty() && roundsLeft > 1) return self->NextPoll(profile, round, roundsLeft);
            self->restartRound_ = 0;
            self->ShowState(profile, ProfileState::Idle);
            if (!reason.isEmpty()) emit self->NotServing(profile, reason);
        });
    });
}

void ServerControl::NextPoll(int profile, quint64 round, int roundsLeft) {
    QPointer<ServerControl> self(this);
    QTimer::singleShot(RestartPollInterval, this, [self, profile, round, roundsLeft] {
        if (self) self->PollRestart(profile, round, roundsLeft - 1);
    });
}

void ServerControl::ShowIdleWithReason(int profile) {
    // During a restart wait this defers to RefreshState, which leaves the wait in charge for its
    // own profile and ends it for another.
    if (restartRound_) return RefreshState(profile);
    const quint64 question = ++stateQuestion_;
    QPointer<ServerControl> self(this);
    link_.AskProfileState(profile, [self, profile, question](ProfileState state) {
        if (!self || question != self->stateQuestion_) return;
        emit self->StateChanged(profile, state);
        if (state != ProfileState::Idle) return;
        // The reason is asked only for an idle profile; this callback checks that the control
        // still exists, but not the question number.
        self->link_.AskWhyNotServing(profile, [self, profile](const QString& reason) {
            if (self && !reason.isEmpty()) emit self->NotServing(profile, reason);
        });
    });
}

void ServerControl::Reinitialize(int profile, Done done) {
    Send(profile, "reinitialize", [done](bool) { Finish(done); });
}

void ServerControl::StopThenStart(int profile, Done done) {
    QPointer<ServerControl> self(this);
    // Stop's done also runs when Stop found nothing to stop, so Start follows the pause in that
    // case too.
    Stop(profile, [self, profile, done] {
        if (!self) return;
        // The timer has the control as its context, so the pending Start is dropped if the control
        // is destroyed first.
        QTimer::singleShot(self->RestartPause, self, [self, profile, done] {
            if (self) self->Start(profile, done);
        });
    });
}

}  // namespace parvex
