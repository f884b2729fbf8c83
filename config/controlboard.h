// The control board without its widgets (the buttons that start, stop,
// restart and re-initialise are ServerControl's): the 24-hour graph of the
// selected profile, closing every session of the profile, and the login that
// comes before the remote administration is opened, embedded or in the
// desktop's browser.
//
// The graph: the board asks the server to write the profile's statistics
// files now ("statistics"), then reads them (config/statgraph.h). The timer
// timGraphUpdate repeats this, every 60 seconds unless set otherwise; it is
// stopped while a refresh runs, so refreshes never overlap. A server that
// does not take the command leaves the files as they are: they are drawn
// all the same and the failure is reported through StatusText (never as a
// box: the timer would raise one every minute), once: the next refresh that
// fails the same way says nothing, one that succeeds clears it.
//
// Commands report what went wrong: a failure of the channel or of the
// administration service is shown, never a success that did not happen.
#pragma once

#include "config/adminclient.h"
#include "config/statgraph.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

class QWidget;

namespace parvex {

class Questions;
class ServerLink;

class ControlBoard : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinUpdateSeconds = 10;
    static constexpr int kMaxUpdateSeconds = 600;
    static constexpr int kUpdateStep = 5;
    static constexpr int kDefaultUpdateSeconds = 60;

    ControlBoard(ServerLink& link, Questions& questions, std::function<int()> selectedProfile,
                 QObject* parent = nullptr);

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }
    // Opens an address in the desktop's browser (the board's form sets
    // QDesktopServices); false when nothing could open it.
    std::function<bool(const QUrl& url)> OpenUrl;
    // The folder that holds Log/ with the statistics files: the folder of the
    // utility that the server knows (GeneralRegistry/ConfigLocation), else
    // this program's folder. Ends with '/'.
    static QString StatisticsFolder();

    AdminHttpClient& Http() { return http_; }

    // --- the graph ----------------------------------------------------------
    GraphKind Kind() const { return kind_; }
    // Chooses the graph and refreshes it.
    void SetKind(GraphKind kind);
    int UpdateSeconds() const { return updateSeconds_; }
    // Clamped to 10..600; the timer starts again with the new interval.
    void SetUpdateSeconds(int seconds);
    QTimer& GraphTimer() { return timGraphUpdate; }
    const GraphData& Graph() const { return graph_; }
    bool Refreshing() const { return refreshing_; }
    // "statistics" for the selected profile, then the files are read.
    void RefreshGraph();
    // Reads the selected profile's statistics files as they are; what went
    // wrong, or "".
    QString LoadGraph();

    // --- commands -----------------------------------------------------------
    using Done = std::function<void()>;
    // Closes every session of the selected profile after the warning: the
    // administrator login, then "closeall". Done runs at the end whatever
    // happened.
    void CloseAllSessions(Done done = {});
    // Logs in to the selected profile's administration service for a
    // browser that is to show its pages, and finds a refused login. Then
    // gets the service's home address, what went wrong, and the session
    // cookie the login gave, which that browser must send (the service takes
    // only requests that carry it as the administrator's): with an address
    // and a problem, the login failed (the service shows its own login page
    // then); without an address, the profile's settings name no service that
    // can be used. The browser's login keeps a client of its own, so the
    // board's other commands leave its session alone.
    using AdministrationReady =
        std::function<void(const QString& homeUrl, const QString& problem, const QList<QNetworkCookie>& session)>;
    void PrepareAdministration(AdministrationReady then);
    // The remote administration in the desktop's browser, which logs in on
    // the service's login page.
    void OpenRemoteAdmin(Done done = {});

signals:
    // A refresh of the profile's graph has begun (the button, the timer,
    // another graph): the board asks for the profile's state with it.
    void RefreshStarted(int profile);
    void GraphChanged(const GraphData& graph);
    // A failure or note for the board's status line; "" clears the line
    // after a refresh that went well.
    void StatusText(const QString& text);

private:
    void Error(const QString& text);
    void FinishRefresh(const QString& problem);
    // What the graph's refreshes report: told when it is not what was
    // told last.
    void ReportRefresh(const QString& problem);

    ServerLink& link_;
    Questions& questions_;
    std::function<int()> selectedProfile_;
    QWidget* dialogParent_ = nullptr;
    AdminHttpClient http_;
    AdminHttpClient browserLogin_;
    QTimer timGraphUpdate;
    GraphKind kind_ = GraphKind::Downloads;
    int updateSeconds_ = kDefaultUpdateSeconds;
    GraphData graph_;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    QString refreshReported_;
};

}  // namespace parvex
