/*
 * Runs the board's graph refresh loop and its administration commands over the ServerLink, the
 * admin HTTP clients and the Questions dialogs. A refresh sends "statistics" for the selected
 * profile. On the answer, FinishRefresh reads the files through LoadGraph, reports a changed
 * problem text and restarts the timer. The refreshing_ and refreshAgain_ flags keep one refresh at
 * a time while still honouring a request made during it. Each asynchronous callback holds a
 * QPointer to the board and returns at once if the board is gone.
 */
#include "config/controlboard.h"

#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "datamodel/logfiles.h"
#include "datamodel/options.h"
#include "link/questions.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace parvex {

namespace {

constexpr const char* kStatisticsCommand = "statistics";

// An empty Done is allowed. If the board is gone when an answer arrives, the callbacks return
// before reaching this, and Done does not run.
void Finish(const ControlBoard::Done& done) {
    if (done) done();
}

}  // namespace

ControlBoard::ControlBoard(ServerLink& link, Questions& questions, std::function<int()> selectedProfile,
                           QObject* parent)
    : QObject(parent), link_(link), questions_(questions), selectedProfile_(std::move(selectedProfile)) {
    timGraphUpdate.setObjectName("timGraphUpdate");
    // The interval starts at 60 seconds; SetUpdateSeconds changes it later.
    timGraphUpdate.setInterval(updateSeconds_ * 1000);
    connect(&timGraphUpdate, &QTimer::timeout, this, &ControlBoard::RefreshGraph);
    timGraphUpdate.start();
}

QString ControlBoard::StatisticsFolder() {
    const std::string folder = parvex::StatisticsFolder();
    if (!folder.empty()) return QString::fromStdString(folder);
    return QCoreApplication::applicationDirPath() + "/";
}

void ControlBoard::Error(const QString& text) { questions_.ShowError(dialogParent_, kUtilityTitle, text); }

void ControlBoard::SetKind(GraphKind kind) {
    kind_ = kind;
    RefreshGraph();
}

void ControlBoard::SetUpdateSeconds(int seconds) {
    // Values out of range are clamped, not refused: 5 becomes 10 and 900 becomes 600.
    updateSeconds_ = std::clamp(seconds, kMinUpdateSeconds, kMaxUpdateSeconds);
    timGraphUpdate.stop();
    timGraphUpdate.setInterval(updateSeconds_ * 1000);
    // A refresh under way starts the timer itself when it ends.
    if (!refreshing_) timGraphUpdate.start();
}

void ControlBoard::RefreshGraph() {
    const int profile = selectedProfile_();
    // With no profile selected (below 1) there is nothing to refresh, and the timer is left
    // running.
    if (profile < 1) return;
    if (refreshing_) {
        // The answer of the running refresh may be for another graph or
        // profile: read once more when it is in.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    // The timer stays stopped for the whole round trip and FinishRefresh restarts it, so a slow
    // server never gets a second command while one is pending.
    timGraphUpdate.stop();
    emit RefreshStarted(profile);
    QPointer<ControlBoard> self(this);
    link_.SendServerCommand(profile, kStatisticsCommand, [self](bool delivered, const QString& error) {
        if (!self) return;
        // A failed delivery still reads the files, and the channel's error is given a note that
        // the graph shows the files as they are.
        self->FinishRefresh(delivered ? QString() : error + "\nThe graph shows the statistics files as they are.");
    });
}

void ControlBoard::FinishRefresh(const QString& problem) {
    refreshing_ = false;
    // A request made meanwhile sends a fresh command instead of loading, so the files read match
    // the current kind and profile.
    if (refreshAgain_) {
        refreshAgain_ = false;
        RefreshGraph();
        return;
    }
    const QString loaded = LoadGraph();
    // When only one of the two texts is set, it is used as it stands. When both are set, they are
    // joined with a line break, the command's problem first.
    ReportRefresh(problem.isEmpty() ? loaded : loaded.isEmpty() ? problem : problem + "\n" + loaded);
    timGraphUpdate.start();
}

void ControlBoard::ReportRefresh(const QString& problem) {
    // The same problem twice is told once. An empty text after a problem clears the status line.
    if (problem == refreshReported_) return;
    refreshReported_ = problem;
    emit StatusText(problem);
}

QString ControlBoard::LoadGraph() {
    const int profile = selectedProfile_();
    if (profile < 1) return {};
    QString address;
    try {
        TFtpOptionsObject options;
        // Of the profile's options, only Addr is passed on to the graph loader.
        options.LoadFromProfile(profile);
        address = QString::fromStdString(options.Addr);
    } catch (const std::exception& e) {
        return "The options of profile " + QString::number(profile) + " cannot be read: " + e.what();
    }
    graph_ = LoadGraphData(kind_, StatisticsFolder(), address);
    emit GraphChanged(graph_);
    return graph_.Problem;
}

void ControlBoard::CloseAllSessions(Done done) {
    const int profile = selectedProfile_();
    QPointer<ControlBoard> self(this);
    // Checks that the server runs, then asks for confirmation, then logs in and sends closeall. A
    // stage that fails shows its error and ends with Done.
    link_.IsServerRunning([self, profile, done](bool running) {
        if (!self) return;
        if (!running) {
            self->Error("FTP Server is not running.");
            return Finish(done);
        }
        if (!self->questions_.AskYesCancel(self->dialogParent_, kUtilityTitle, kDisconnectWarning))
            return Finish(done);
        AdminTarget target;
        try {
            target = LoadAdminTarget(profile);
        } catch (const std::exception& e) {
            self->Error(QString::fromStdString(e.what()));
            return Finish(done);
        }
        self->http_.LoginAndList(target, [self, target, done](const AdminReply& login) {
            if (!self) return;
            if (!login.Ok) {
                self->Error(login.Error);
                return Finish(done);
            }
            self->http_.CloseAll(target, [self, done](const AdminReply& closed) {
                if (!self) return;
                if (closed.Ok)
                    self->questions_.ShowInformation(self->dialogParent_, kUtilityTitle, "All connections were reset!");
                else
                    self->Error(closed.Error);
                Finish(done);
            });
        });
    });
}

void ControlBoard::PrepareAdministration(AdministrationReady then) {
    AdminTarget target;
    try {
        target = LoadAdminTarget(selectedProfile_());
    } catch (const std::exception& e) {
        // An empty home address tells the caller that no usable service is named.
        if (then) then({}, QString::fromStdString(e.what()), {});
        return;
    }
    QPointer<ControlBoard> self(this);
    // When then is empty or the board is gone, nothing is called. A failed login still passes the
    // home address, with an empty cookie list.
    browserLogin_.LoginAndList(target, [self, target, then](const AdminReply& login) {
        if (!self || !then) return;
        then(target.BaseUrl(), login.Ok ? QString() : login.Error,
             login.Ok ? self->browserLogin_.SessionCookies(target) : QList<QNetworkCookie>());
    });
}

void ControlBoard::OpenRemoteAdmin(Done done) {
    AdminTarget target;
    try {
        target = LoadAdminTarget(selectedProfile_());
    } catch (const std::exception& e) {
        Error(QString::fromStdString(e.what()));
        return Finish(done);
    }
    // A missing OpenUrl counts as a failure to open the browser.
    if (!(OpenUrl && OpenUrl(QUrl(target.BaseUrl())))) Error("Unable to open Web-Browser...");
    Finish(done);
}

}  // namespace parvex
