#include "config/servercontrol.h"

#include "link/questions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace parvex {

namespace {

void Finish(const ServerControl::Done& done) {
    if (done) done();
}

}  // namespace

ServerControl::ServerControl(ServerLink& link, Questions& questions, QObject* parent)
    : QObject(parent), link_(link), questions_(questions) {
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

void ServerControl::RefreshState(int profile) {
    const quint64 question = ++stateQuestion_;
    QPointer<ServerControl> self(this);
    link_.IsProfileActive(profile, [self, profile, question](bool active) {
        // Only the latest question counts: an older answer may belong to
        // another profile or to a state that has changed since.
        if (self && question == self->stateQuestion_) emit self->StateChanged(profile, active);
    });
}

void ServerControl::Send(int profile, const std::string& command, std::function<void(bool delivered)> after) {
    QPointer<ServerControl> self(this);
    link_.SendServerCommand(profile, command, [self, command, after](bool delivered, const QString& error) {
        if (!self) return;
        if (!delivered) {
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
        if (self) self->RefreshState(profile);
        Finish(done);
    });
}

void ServerControl::Start(int profile, Done done) {
    QPointer<ServerControl> self(this);
    link_.IsProfileActive(profile, [self, profile, done](bool active) {
        if (!self) return;
        if (active) {
            emit self->StateChanged(profile, true);
            self->Error("FTP Server is already active.");
            return Finish(done);
        }
        self->link_.IsServerRunning([self, profile, done](bool running) {
            if (!self) return;
            if (!running) {
                self->Error("FTP Server is not running.");
                return Finish(done);
            }
            self->SendAndRefresh(profile, "startit", done);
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
            if (running) {
                emit self->StateChanged(profile, false);
                self->Error("FTP Server is already idle.");
            } else {
                self->Error("FTP Server is not running.");
            }
            Finish(done);
        });
    });
}

void ServerControl::Restart(int profile, Done done) {
    QPointer<ServerControl> self(this);
    link_.IsServerRunning([self, profile, done](bool running) {
        if (!self) return;
        if (running) {
            if (self->questions_.AskYesCancel(self->dialogParent_, kUtilityTitle, kDisconnectWarning))
                return self->Send(profile, "restart", [self, profile, done](bool delivered) {
                    if (self && delivered) self->ExpectServing(profile);
                    else if (self) self->RefreshState(profile);
                    Finish(done);
                });
            return Finish(done);
        }
        if (self->questions_.AskYesNo(self->dialogParent_, kUtilityTitle,
                                      "The FTP Server is not running.\n\nDo you want to start the server now ?") &&
            self->StartServerProgram())
            self->ExpectServing(profile);
        Finish(done);
    });
}

void ServerControl::ExpectServing(int profile) {
    // The program ends and comes back (or is only starting): it is not asked
    // while it is away, but once it has had the time to come back, so that
    // the buttons do not keep a state that did not come true.
    emit StateChanged(profile, true);
    QPointer<ServerControl> self(this);
    QTimer::singleShot(RestartSettle, this, [self, profile] {
        if (self) self->RefreshState(profile);
    });
}

void ServerControl::Reinitialize(int profile, Done done) {
    Send(profile, "reinitialize", [done](bool) { Finish(done); });
}

void ServerControl::StopThenStart(int profile, Done done) {
    QPointer<ServerControl> self(this);
    Stop(profile, [self, profile, done] {
        if (!self) return;
        QTimer::singleShot(self->RestartPause, self, [self, profile, done] {
            if (self) self->Start(profile, done);
        });
    });
}

}  // namespace parvex
