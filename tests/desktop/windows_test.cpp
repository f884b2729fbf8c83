// The programs' windows on a desktop with a window manager and a notification
// area (support/virtualdesktop.h): the server's window starts in the
// notification area and stays where it is through a dozen toggles and where
// the user moved it (through the window manager) through further ones, a stored
// place whose title bar would be off the screen is brought back, the utility's
// first start leaves its place to the window manager, and embedding the
// remote administration keeps the utility's window. Screenshots are saved
// (not compared) into $PARVEX_ARTIFACTS, else this build folder.
#include "config/browser/embeddedbrowser.h"
#include "config/gui/servercontrol.h"
#include "config/gui/servermain.h"
#include "config/mainmodel.h"
#include "config/utilityfiles.h"
#include "datamodel/ini.h"
#include "server/gui/servermainwindow.h"
#include "server/servercore.h"
#include "support/fakequestions.h"
#include "support/screenshot.h"
#include "support/serverwindowinstallation.h"
#include "support/utilityinstallation.h"
#include "support/virtualdesktop.h"
#include "widgets/questions.h"
#include "widgets/splashscreen.h"
#include "widgets/traycontrol.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace parvex {
namespace {

using test::FakeQuestions;

constexpr int kDeadlineMs = 20000;

xcb_connection_t* Display() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

xcb_window_t RootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(Display())).data->root; }

xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        Display(), xcb_intern_atom(Display(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Moves the window as the user does, through the window manager (as a pager
// or a drag asks it to): its frame's top left corner to Place. Qt learns of
// the new place only from the window manager.
void MoveByTheUser(const QWidget& window, const QPoint& place) {
    constexpr uint32_t kPlaceGiven = (1 << 8) | (1 << 9);
    constexpr uint32_t kAskedByTheUser = 2 << 12;
    xcb_client_message_event_t move{};
    move.response_type = XCB_CLIENT_MESSAGE;
    move.format = 32;
    move.window = xcb_window_t(window.winId());
    move.type = Atom("_NET_MOVERESIZE_WINDOW");
    move.data.data32[0] = XCB_GRAVITY_NORTH_WEST | kPlaceGiven | kAskedByTheUser;
    move.data.data32[1] = uint32_t(place.x());
    move.data.data32[2] = uint32_t(place.y());
    xcb_send_event(Display(), 0, RootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&move));
    xcb_flush(Display());
}

// The window's place on the display, relative to the root window; an
// invalid rectangle when the display does not know the window.
QRect OnTheDisplay(xcb_window_t window) {
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(Display(), xcb_get_geometry(Display(), window), nullptr);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        Display(), xcb_translate_coordinates(Display(), window, RootWindow(), 0, 0), nullptr);
    QRect rect;
    if (size && place) rect = QRect(place->dst_x, place->dst_y, size->width, size->height);
    std::free(size);
    std::free(place);
    return rect;
}

// The window the window manager framed Window in (the top-level window
// holding it), as the display has it; Window itself while it has no frame.
xcb_window_t TopLevelOnTheDisplay(xcb_window_t window) {
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Display(), xcb_query_tree(Display(), window), nullptr);
        if (!tree) return window;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == RootWindow() || parent == XCB_WINDOW_NONE) return window;
        window = parent;
    }
}

// The display has put the window where Qt says it is, in a frame. Qt takes a
// place it asked for as the window's place at once, before the window
// manager carried the request out, and learns of a frame only when told.
bool Settled(const QWidget& window) {
    const auto client = xcb_window_t(window.winId());
    return OnTheDisplay(client).topLeft() == window.geometry().topLeft() && TopLevelOnTheDisplay(client) != client;
}

// The window's frame as the display shows it.
QRect FrameOnTheDisplay(const QWidget& window) {
    return OnTheDisplay(TopLevelOnTheDisplay(xcb_window_t(window.winId())));
}

// The window's title bar lies on the screen's available area.
void ExpectTitleBarOnScreen(const QWidget& window) {
    const QRect screen = window.screen()->availableGeometry();
    const QRect frame = FrameOnTheDisplay(window);
    EXPECT_LT(frame.top(), window.geometry().top()) << "no title bar above the window";
    EXPECT_GE(frame.top(), screen.top()) << "frame at " << frame.x() << "," << frame.y();
    EXPECT_GE(frame.left(), screen.left()) << "frame at " << frame.x() << "," << frame.y();
    EXPECT_LE(frame.right(), screen.right()) << "frame at " << frame.x() << "," << frame.y();
}

// The window with its frame as the screen shows it, once it is painted. The
// window is raised and its place read again at every try: on a busy machine
// the window manager may still be at work on it.
void SaveScreenPicture(QWidget& window, const QString& name) {
    QImage picture;
    const auto painted = [&] {
        window.raise();
        window.update();
        const QRect frame = FrameOnTheDisplay(window);
        picture = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        const QRgb corner = picture.pixel(0, 0);
        for (int y = 0; y < picture.height(); y += 7)
            for (int x = 0; x < picture.width(); x += 7)
                if (picture.pixel(x, y) != corner) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(painted, kDeadlineMs)) << name.toStdString() << " shows nothing";
    QDir().mkpath(test::ArtifactFolder());
    const QString file = test::ArtifactFolder() + "/" + name;
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
}

// Hides the shown window and shows it again, as a user does: the second click
// comes once the window has gone from the screen. Shown again before the
// window manager has taken in the hiding, the window may be unmapped after it
// was shown, which is the window manager's race, not the program's.
void ToggleOffAndOn(TfrmServerMainSrv& window, int round) {
    window.ToggleView();
    ASSERT_FALSE(window.isVisible()) << round;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.windowHandle()->isExposed(); }, kDeadlineMs)) << round;
    window.ToggleView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs)) << round;
}

// Counts every time the watched window is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shows;
        return QObject::eventFilter(watched, event);
    }
};

class ServerOnADesktop : public test::ServerWindowInstallation {};

TEST_F(ServerOnADesktop, TheWindowStartsInTheNotificationAreaAndStaysInPlaceThroughADozenToggles) {
    ASSERT_TRUE(TTrayControl::Available());
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    ShowCounter counter;
    window.installEventFilter(&counter);
    window.ShowAtStart();
    QSignalSpy started(&core, &ServerCore::ProfilesStarted);
    core.Create();
    ASSERT_TRUE(started.wait(kDeadlineMs));
    QCoreApplication::processEvents();
    // Never shown: the icon is where the server is.
    EXPECT_EQ(counter.shows, 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.MainFormShown());
    EXPECT_TRUE(window.Tray()->IconVisible());

    // "Toggle View": where the window manager puts it, title bar on the screen.
    window.ToggleView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(window); }, kDeadlineMs));
    ExpectTitleBarOnScreen(window);
    // The client area is compared: Qt may learn late of the frame of a window shown again.
    const QRect client = window.geometry();
    for (int round = 1; round <= 12; ++round) {
        ASSERT_NO_FATAL_FAILURE(ToggleOffAndOn(window, round));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(window) && window.geometry() == client; }, kDeadlineMs))
            << "round " << round << ": the window went from " << client.x() << "," << client.y() << " to "
            << window.geometry().x() << "," << window.geometry().y();
    }
    ExpectTitleBarOnScreen(window);
    SaveScreenPicture(window, "dvftpsrv-after-12-toggles.png");

    // Moved by the user right to the screen's top edge, it stays there.
    const QRect screen = window.screen()->availableGeometry();
    MoveByTheUser(window, screen.topLeft() + QPoint(30, 0));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Settled(window) && FrameOnTheDisplay(window).topLeft() == screen.topLeft() + QPoint(30, 0); },
        kDeadlineMs))
        << "at " << FrameOnTheDisplay(window).x() << "," << FrameOnTheDisplay(window).y();
    const QRect atTheEdge = window.geometry();
    for (int round = 1; round <= 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(ToggleOffAndOn(window, round));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(window) && window.geometry() == atTheEdge; }, kDeadlineMs))
            << "round " << round << ": the window went from " << atTheEdge.x() << "," << atTheEdge.y() << " to "
            << window.geometry().x() << "," << window.geometry().y();
    }
    ExpectTitleBarOnScreen(window);
}

TEST_F(ServerOnADesktop, AStoredPlaceWithTheTitleBarOffTheScreenIsBroughtBack) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    // As an earlier version stored it: the client area at the screen's top.
    IniFile placement(window.PlacementIni());
    placement.WriteInteger("ServerMainForm", "_WindowState", 1);
    placement.WriteInteger("ServerMainForm", "_WindowTop", -5);
    placement.WriteInteger("ServerMainForm", "_WindowLeft", 40);
    placement.WriteInteger("ServerMainForm", "_WindowWidth", 667);
    placement.WriteInteger("ServerMainForm", "_WindowHeight", 530);
    window.ShowAtStart();
    window.ToggleView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    ExpectTitleBarOnScreen(window);
    EXPECT_EQ(window.geometry().size(), QSize(667, 530));
}

// The number a window's property holds (the first of its 32-bit values).
std::optional<uint32_t> NumberOf(xcb_window_t window, const char* property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        Display(), xcb_get_property(Display(), 0, window, Atom(property), XCB_ATOM_ANY, 0, 1), nullptr);
    std::optional<uint32_t> number;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        number = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return number;
}

QString TitleOf(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        Display(), xcb_get_property(Display(), 0, window, Atom("_NET_WM_NAME"), XCB_ATOM_ANY, 0, 256), nullptr);
    QString title;
    if (reply)
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
    std::free(reply);
    return title;
}

bool Viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(Display(), xcb_get_window_attributes(Display(), window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// Every window of the display below Window (frames and what they hold).
std::vector<xcb_window_t> WindowsBelow(xcb_window_t window) {
    std::vector<xcb_window_t> windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Display(), xcb_query_tree(Display(), window), nullptr);
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        windows.push_back(children[i]);
        for (xcb_window_t below : WindowsBelow(children[i])) windows.push_back(below);
    }
    std::free(tree);
    return windows;
}

// The windows of the process Pid whose title starts with Title (the window
// manager may be given the program's name after it).
std::vector<xcb_window_t> WindowsOf(qint64 pid, const QString& title) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t window : WindowsBelow(RootWindow()))
        if (NumberOf(window, "_NET_WM_PID") == uint32_t(pid) && TitleOf(window).startsWith(title))
            found.push_back(window);
    return found;
}

TEST_F(ServerOnADesktop, TheProgramStartsAsAnIconWithItsWindowHidden) {
    test::VirtualDesktop* desktop = test::VirtualDesktop::Running();
    ASSERT_NE(desktop, nullptr);
    const size_t iconsBefore = desktop->DockedWindows().size();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(PARVEX_SERVER_PROGRAM, {});
    ASSERT_TRUE(server.waitForStarted(kDeadlineMs));
    const QString log = QString::fromStdString(ServerFolder() + "EventLog.log");
    const auto started = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("Parvex started...");
    };
    // Its icon, in the notification area.
    const auto iconOfTheServer = [&] {
        const std::vector<uint32_t> icons = desktop->DockedWindows();
        return std::any_of(icons.begin() + qsizetype(iconsBefore), icons.end(),
                           [&](uint32_t icon) { return NumberOf(icon, "_NET_WM_PID") == uint32_t(server.processId()); });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() && iconOfTheServer(); }, kDeadlineMs))
        << "started: " << started() << ", icon: " << iconOfTheServer();
    // Its window, nowhere on the screen.
    for (xcb_window_t window : WindowsOf(server.processId(), "Parvex FTP Service"))
        EXPECT_FALSE(Viewable(window)) << "the server's window is on the screen";
    EXPECT_EQ(server.state(), QProcess::Running);
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(kDeadlineMs));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}

class UtilityOnADesktop : public test::UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        WriteProfiles("[General]\r\nNumServers=1\r\n[Global]\r\n4.8.0.0_1=1\r\n[FTP_1]\r\nServername=Main site\r\n"
                      "Addr=127.0.0.1\r\nPort=2121\r\n");
        // The utility's first start: no place stored.
        IniFile(UtilitySettingsFile().toStdString()).EraseSection("ConfigMainForm");
    }
};

TEST_F(UtilityOnADesktop, TheFirstStartLeavesThePlaceToTheWindowManager) {
    TfrmServerMain window(questions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    ExpectTitleBarOnScreen(window);
    SaveScreenPicture(window, "dvftpcfg-first-start.png");
}

// Whether the display shows the window (mapped, with its parents).
bool ViewableOnTheDisplay(const QWidget& window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        Display(), xcb_get_window_attributes(Display(), xcb_window_t(window.winId())), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

// The start of the utility as the program runs it, with a server that does
// not answer: the splash stays above other windows, so it is off the display
// while the question to start the server is open, whose buttons can then be
// reached; the start-up's end takes it away for good.
TEST_F(UtilityOnADesktop, TheStartQuestionIsNeverUnderTheSplash) {
    channel->running = false;
    ShowSplashScreen();
    QPointer<TfrmSplashScreen> splash = SplashScreen();
    ASSERT_TRUE(splash);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.data(), kDeadlineMs));
    EXPECT_TRUE(ViewableOnTheDisplay(*splash));
    TfrmServerMain window(MessageBoxes());
    window.Model().StartDelay = std::chrono::milliseconds(0);
    window.show();

    std::optional<bool> splashShown, boxShown;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        watcher.stop();
        boxShown = ViewableOnTheDisplay(*box);
        splashShown = splash && (splash->isVisible() || ViewableOnTheDisplay(*splash));
        SaveScreenPicture(*box, "dvftpcfg-start-question.png");
        // And the whole screen: the utility's window, the question, no splash.
        QDir().mkpath(test::ArtifactFolder());
        box->screen()->grabWindow(0).save(test::ArtifactFolder() + "/dvftpcfg-start-question-screen.png");
        box->button(QMessageBox::No)->click();
    });
    watcher.start();
    QSignalSpy finished(&window.Model(), &ServerMainModel::StartUpFinished);
    window.StartUp({});
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    ASSERT_TRUE(boxShown.has_value()) << "no question was asked";
    EXPECT_TRUE(*boxShown);
    EXPECT_FALSE(*splashShown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, kDeadlineMs));
}

// A browser whose page draws through OpenGL, as the web view does.
struct OpenGLBrowser : EmbeddedBrowser {
    OpenGLBrowser() : panel(new QWidget) {
        auto* layout = new QVBoxLayout(panel);
        layout->addWidget(new QOpenGLWidget(panel));
    }
    ~OpenGLBrowser() override { delete panel; }
    QWidget* Panel() override { return panel; }
    void LoadUrl(const QString&) override {}
    void GoBack() override {}
    void GoForward() override {}
    void SetSessionCookies(const QUrl&, const QList<QNetworkCookie>&) override {}
    QWidget* panel;
};

TEST_F(UtilityOnADesktop, EmbeddingTheRemoteAdministrationKeepsTheWindow) {
    QOpenGLContext probe;
    if (!probe.create()) GTEST_SKIP() << "the virtual display offers no OpenGL";
    TfrmServerMain window(questions);
    window.Board()->SetBrowserFactory([] { return std::make_unique<OpenGLBrowser>(); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    const WId before = window.winId();
    auto* embed = window.findChild<QToolButton*>("btnEmbed");
    embed->click();
    ASSERT_TRUE(window.Board()->Embedded());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.winId(), before) << "the window was made anew";
    EXPECT_TRUE(window.isVisible());
    embed->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.Board()->Embedded());
    EXPECT_EQ(window.winId(), before);
}

}  // namespace
}  // namespace parvex
