// The control board offscreen, over a throw-away installation with a channel
// stand-in and a stand-in of the remote administration: the graph drawn when
// the board is shown (its picture saved, not compared), the buttons that
// follow the server, closing every session, and embedding the remote
// administration (with a stand-in browser: the engine does not run under
// the sanitizers; the real one is checked by e2e_utility_pages).
#include "config/browser/embeddedbrowser.h"
#include "config/controlboard.h"
#include "config/gui/servercontrol.h"
#include "config/gui/servermain.h"
#include "config/gui/toolicons.h"
#include "config/mainmodel.h"
#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "datamodel/helpers.h"
#include "support/boardinstallation.h"
#include "support/screenshot.h"
#include "support/patience.h"

#include <gmock/gmock.h>

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::ArtifactFolder;

// A browser that records what the board asks of it.
struct FakeBrowser : EmbeddedBrowser {
    explicit FakeBrowser(int& alive) : alive_(alive) {
        ++alive_;
        panel = new QLabel("browser");
        panel->setObjectName("pnlFakeBrowser");
    }
    ~FakeBrowser() override {
        delete panel.data();
        --alive_;
    }
    QWidget* Panel() override { return panel; }
    void LoadUrl(const QString& url) override {
        loaded << url;
        if (onLoad) onLoad();
    }
    void GoBack() override { ++backs; }
    void GoForward() override { ++forwards; }
    void SetSessionCookies(const QUrl& origin, const QList<QNetworkCookie>& given) override {
        cookies.clear();
        for (const QNetworkCookie& cookie : given)
            cookies << origin.toString() + " " + QString::fromLatin1(cookie.name()) + "=" +
                           QString::fromLatin1(cookie.value());
    }

    int& alive_;
    QStringList cookies;
    QPointer<QLabel> panel;
    QStringList loaded;
    std::function<void()> onLoad;
    std::vector<std::string> commandsAtLoad;
    int backs = 0;
    int forwards = 0;
};

class BoardForm : public test::BoardInstallation {
protected:
    void SetUp() override {
        BoardInstallation::SetUp();
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        control = std::make_unique<ServerControl>(*link, questions);
        form = std::make_unique<TfrmServerControl>(*control, *link, questions, [this] { return profile; });
        form->resize(900, 560);
        form->SetBrowserFactory([this] {
            if (browserFails) throw Exception("no engine here");
            auto browser = std::make_unique<FakeBrowser>(browsersAlive);
            lastBrowser = browser.get();
            return browser;
        });
    }
    void TearDown() override {
        form.reset();
        control.reset();
        link.reset();
        BoardInstallation::TearDown();
    }

    template <class T>
    T* Find(const char* name) const {
        T* found = form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Shows the board and waits for its first graph.
    void ShowAndDraw() {
        QSignalSpy drawn(&form->Board(), &ControlBoard::GraphChanged);
        form->show();
        ASSERT_TRUE(drawn.wait(test::kPatienceMs));
    }
    bool Visible(const char* name) const { return Find<QWidget>(name)->isVisible(); }
    QCategoryAxis* ValueAxis() const {
        const auto axes = form->Chart()->axes(Qt::Vertical);
        return axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes.first());
    }
    QList<qreal> Bars() const {
        const auto series = form->Chart()->series();
        if (series.isEmpty()) return {};
        auto* bars = qobject_cast<QBarSeries*>(series.first());
        QList<qreal> values;
        if (bars && !bars->barSets().isEmpty())
            for (int i = 0; i < bars->barSets().first()->count(); ++i) values << bars->barSets().first()->at(i);
        return values;
    }
    void SaveScreenshot(const QString& name) {
        QDir().mkpath(ArtifactFolder());
        const QString file = ArtifactFolder() + "/" + name;
        EXPECT_TRUE(form->grab().save(file)) << file.toStdString();
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ServerControl> control;
    std::unique_ptr<TfrmServerControl> form;
    int profile = 1;
    int browsersAlive = 0;
    FakeBrowser* lastBrowser = nullptr;
    bool browserFails = false;
};

TEST_F(BoardForm, DrawsTheGraphAsSoonAsItIsShown) {
    std::vector<std::string> bytes;
    for (int hour = 0; hour < 24; ++hour) bytes.push_back(std::to_string((hour % 7) * 480000 + hour * 25000));
    bytes[14] = "3400000";
    WriteStatistics("Downloads_127.0.0.1.sta", bytes);
    WriteStatistics("Connections_127.0.0.1.sta", {"0", "2", "5", "1", "0", "0", "0", "3", "9", "12", "14", "8"});

    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_TRUE(channel->Commands().empty());  // not before it is shown
    QSignalSpy drawn(&form->Board(), &ControlBoard::GraphChanged);
    form->show();
    ASSERT_TRUE(drawn.wait(test::kPatienceMs));  // not a timer's interval later
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|statistics"});
    EXPECT_EQ(form->Chart()->title(), "Downloads last 24 hours");
    const QList<qreal> bars = Bars();
    ASSERT_EQ(bars.size(), 24);
    EXPECT_EQ(bars[14], 3400000);
    QCategoryAxis* axis = ValueAxis();
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->min(), 0);
    EXPECT_EQ(axis->max(), 4000000);
    EXPECT_EQ(axis->titleText(), "Data Transfer");
    EXPECT_TRUE(axis->categoriesLabels().contains("2000.00 KB"));
    EXPECT_EQ(form->Chart()->axes(Qt::Horizontal).first()->titleText(), "Hours of the day");
    QTest::qWait(300);
    SaveScreenshot("control-board.png");

    // Sessions: plain whole numbers.
    QSignalSpy again(&form->Board(), &ControlBoard::GraphChanged);
    Find<QRadioButton>("rbConnections")->click();
    ASSERT_TRUE(again.wait(test::kPatienceMs));
    EXPECT_EQ(form->Chart()->title(), "Connections last 24 hours");
    EXPECT_EQ(ValueAxis()->max(), 14);
    EXPECT_TRUE(ValueAxis()->categoriesLabels().contains("14"));
    QTest::qWait(300);
    SaveScreenshot("control-board-sessions.png");

    // A profile without files: an empty graph from 0 to 10.
    QSignalSpy empty(&form->Board(), &ControlBoard::GraphChanged);
    profile = 2;
    form->ProfileChanged(2);
    ASSERT_TRUE(empty.wait(test::kPatienceMs));
    EXPECT_TRUE(Bars().isEmpty());
    EXPECT_EQ(ValueAxis()->max(), 10);

    // The interval control drives the timer.
    auto* interval = Find<QSpinBox>("udUpdate");
    EXPECT_EQ(interval->value(), 60);
    EXPECT_EQ(interval->singleStep(), 5);
    interval->stepUp();
    EXPECT_EQ(form->Board().GraphTimer().interval(), 65000);
    interval->setValue(interval->maximum());
    EXPECT_EQ(form->Board().GraphTimer().interval(), 600000);
}

TEST_F(BoardForm, TheButtonsFollowTheServersState) {
    ShowAndDraw();
    channel->active[1] = false;
    control->RefreshState(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QToolButton>("btnStart")->isEnabled(); }, test::kPatienceMs));
    EXPECT_FALSE(Find<QToolButton>("btnStop")->isEnabled());

    // The server takes "startit" but its service does not come up: asked
    // again, the board still offers Start.
    channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
        if (line == "9998|1|startit") return "-OK";
        return channel->DefaultAnswer(line);
    };
    channel->lines.clear();
    Find<QToolButton>("btnStart")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->lines.size() >= 4; }, test::kPatienceMs));
    EXPECT_EQ(channel->lines[2], "9998|1|startit");
    EXPECT_EQ(channel->lines[3], "8001|1|AreYouActive?");
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));  // the answer is in
    EXPECT_TRUE(Find<QToolButton>("btnStart")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("btnStop")->isEnabled());
    EXPECT_EQ(Find<QLabel>("lblState")->text(), "Profile 1 is not serving.");

    // A command that does not arrive is shown, and not taken as done.
    channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
        if (line == "9998|1|startit") return test::ChannelRecorder::kHangUp;
        return channel->DefaultAnswer(line);
    };
    Find<QToolButton>("btnStart")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.Errors().isEmpty(); }, test::kPatienceMs));
    EXPECT_THAT(questions.Errors().first().toStdString(), HasSubstr("Profile 1 was not started.\nThe server did not answer: "));
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_TRUE(Find<QToolButton>("btnStart")->isEnabled());

    // Closing every session: the question, the login, the command, the message.
    admin->Sessions = {"alice|Alice|x|45413.1"};
    questions.asked.clear();
    questions.answers = {true};
    Find<QToolButton>("btnClose")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return questions.asked.size() == 2; }, test::kPatienceMs));
    EXPECT_EQ(questions.Texts("info"), QStringList{"All connections were reset!"});
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "sendraw", "closeall"));
}

// Every refresh of the graph shows the profile as the server tells it now: a
// server that has ended is shown not running (Start on, Stop off), never
// still serving; Stop then says so and leaves that state. While a restarted
// program is awaited, neither button applies.
TEST_F(BoardForm, ARefreshShowsTheServerAsItIsNow) {
    ShowAndDraw();
    struct Case {
        bool running, active;
        const char* state;
        bool start, stop;
    };
    const Case cases[] = {
        {true, true, "Profile 1 is serving.", false, true},
        {true, false, "Profile 1 is not serving.", true, false},
        {false, false, "The FTP Server is not running.", true, false},
        {true, true, "Profile 1 is serving.", false, true},
        {false, true, "The FTP Server is not running.", true, false},
    };
    auto* state = Find<QLabel>("lblState");
    for (const Case& c : cases) {
        channel->running = c.running;
        channel->active[1] = c.active;
        state->clear();
        Find<QToolButton>("btnRefresh")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state->text().isEmpty(); }, test::kPatienceMs)) << c.state;
        ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
        EXPECT_EQ(state->text(), c.state);
        EXPECT_EQ(Find<QToolButton>("btnStart")->isEnabled(), c.start) << c.state;
        EXPECT_EQ(Find<QToolButton>("btnStop")->isEnabled(), c.stop) << c.state;
    }
    SaveScreenshot("board-server-ended.png");

    // Stop of a server that has ended: said, and the board stays as it is.
    channel->running = true;
    channel->active[1] = true;
    control->RefreshState(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QToolButton>("btnStop")->isEnabled(); }, test::kPatienceMs));
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));  // and the graph it redraws now that the server is back
    channel->running = false;
    channel->lines.clear();
    Find<QToolButton>("btnStop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.Errors().isEmpty(); }, test::kPatienceMs));
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_EQ(questions.Errors(), QStringList{"FTP Server is not running."});
    EXPECT_EQ(state->text(), "The FTP Server is not running.");
    EXPECT_TRUE(Find<QToolButton>("btnStart")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("btnStop")->isEnabled());
    EXPECT_TRUE(channel->Commands().empty());

    // A restart: the board waits for the program to come back.
    channel->running = true;
    channel->lines.clear();
    control->RestartSettle = std::chrono::hours(1);
    questions.answers = {true};
    Find<QToolButton>("btnRestart")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == "The FTP Server is restarting..."; },
                                test::kPatienceMs));
    EXPECT_FALSE(Find<QToolButton>("btnStart")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("btnStop")->isEnabled());
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|restart"});
}

TEST_F(BoardForm, EmbedsTheRemoteAdministrationAndComesBack) {
    ShowAndDraw();
    EXPECT_TRUE(Visible("pnlGraph"));
    EXPECT_FALSE(Visible("pnlEmbed"));
    EXPECT_FALSE(Visible("tbBrowser"));
    EXPECT_EQ(Find<QToolButton>("btnEmbed")->toolTip(), "Open the Remote Administrator inside this form.");

    Find<QToolButton>("btnEmbed")->click();
    EXPECT_TRUE(form->Embedded());
    EXPECT_EQ(browsersAlive, 1);
    EXPECT_TRUE(Visible("pnlEmbed"));
    EXPECT_TRUE(Visible("tbBrowser"));
    EXPECT_FALSE(Visible("pnlGraph"));
    EXPECT_FALSE(Visible("pnlHeader"));
    EXPECT_TRUE(Visible("pnlFakeBrowser"));
    EXPECT_EQ(Find<QToolButton>("btnEmbed")->toolTip(), "View statistic graph");
    // The home page after the login, with the login's session cookie, so
    // that it is the administrator's.
    const QString home = "http://127.0.0.1:" + QString::number(admin->Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lastBrowser->loaded.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(lastBrowser->loaded, QStringList{home});
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "sendraw"));
    EXPECT_EQ(lastBrowser->cookies, QStringList{home + " ParvexAdmin" + QString::number(admin->Port()) + "=" +
                                                QString::fromStdString(admin->token)});
    Find<QToolButton>("btnBack")->click();
    Find<QToolButton>("btnForward")->click();
    Find<QToolButton>("btnForward")->click();
    EXPECT_EQ(lastBrowser->backs, 1);
    EXPECT_EQ(lastBrowser->forwards, 2);

    // Stopped and started from the board: each time the page is asked for
    // again once the server has done it, so that it shows the new state.
    control->RefreshState(1);
    for (const char* button : {"btnStop", "btnStart"}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QToolButton>(button)->isEnabled(); }, test::kPatienceMs));
        const qsizetype loads = lastBrowser->loaded.size();
        const size_t commands = channel->Commands().size();
        lastBrowser->onLoad = [&] { lastBrowser->commandsAtLoad = channel->Commands(); };
        Find<QToolButton>(button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return lastBrowser->loaded.size() == loads + 1; }, test::kPatienceMs))
            << button;
        ASSERT_EQ(lastBrowser->commandsAtLoad.size(), commands + 1) << button;
        EXPECT_EQ(lastBrowser->commandsAtLoad.back(),
                  std::string("9998|1|") + (button == std::string("btnStop") ? "stopit" : "startit"));
        EXPECT_EQ(lastBrowser->loaded.back(), "http://127.0.0.1:" + QString::number(admin->Port()));
    }

    // Another profile: the browser is made again for it. This one has no
    // remote administration, which the board says.
    FakeBrowser* first = lastBrowser;
    profile = 2;
    form->ProfileChanged(2);
    EXPECT_EQ(browsersAlive, 1);
    EXPECT_NE(lastBrowser, first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>("lblMessage")->text().contains("switched off"); },
                                test::kPatienceMs));
    EXPECT_TRUE(lastBrowser->loaded.isEmpty());

    // Back to the graph: the browser is freed.
    Find<QToolButton>("btnEmbed")->click();
    EXPECT_EQ(browsersAlive, 0);
    EXPECT_FALSE(form->Embedded());
    EXPECT_TRUE(Visible("pnlGraph"));
    EXPECT_FALSE(Visible("tbBrowser"));
    EXPECT_EQ(Find<QToolButton>("btnEmbed")->toolTip(), "Embed Remote Administrator");

    // A browser that cannot be made: said so, and the graph stays.
    browserFails = true;
    Find<QToolButton>("btnEmbed")->click();
    EXPECT_EQ(questions.Errors(), QStringList{"Unable to embed Browser!"});
    EXPECT_FALSE(form->Embedded());
    EXPECT_TRUE(Visible("pnlGraph"));
    EXPECT_EQ(Find<QLabel>("lblMessage")->text(), "no engine here");
}

// The texts the chart shows (titles and axis labels), as drawn.
QStringList ShownChartTexts(QChart* chart) {
    QStringList texts;
    for (QGraphicsItem* item : chart->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    return texts;
}

TEST_F(BoardForm, EveryHourIsLabelledAtTheWindowsDefaultSize) {
    std::vector<std::string> bytes;
    for (int hour = 0; hour < 24; ++hour) bytes.push_back(std::to_string(hour * 150000 + (hour % 5) * 90000));
    WriteStatistics("Downloads_127.0.0.1.sta", bytes);
    TfrmServerMain window(questions);
    window.resize(TfrmServerMain::DefaultSize());
    window.Model().LoadProfileList();
    QSignalSpy drawn(&window.Board()->Board(), &ControlBoard::GraphChanged);
    window.show();
    ASSERT_TRUE(drawn.wait(test::kPatienceMs));
    QTest::qWait(300);
    EXPECT_EQ(window.size(), TfrmServerMain::DefaultSize());
    const QStringList texts = ShownChartTexts(window.Board()->Chart());
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_TRUE(texts.contains(QString::number(hour))) << hour << ": " << texts.join(" | ").toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains("...") || text.contains(QChar(0x2026))) << text.toStdString();
    test::SaveScreenshot(window, "dvftpcfg-board-graph.png");
}

// How much of its box an icon's picture covers, as a share of the side.
double Coverage(const QIcon& icon, int size) {
    const QImage image = icon.pixmap(size, size).toImage();
    if (image.width() != size || image.height() != size) return 0;
    int left = size, right = -1, top = size, bottom = -1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? 0 : double(std::max(right - left, bottom - top) + 1) / size;
}

TEST_F(BoardForm, EveryIconOfABarHasTheBarsSizeAndItsOwnPicture) {
    TfrmServerMain window(questions);
    window.show();
    std::vector<std::pair<QString, QToolButton*>> buttons;
    for (QToolButton* button : window.findChild<QWidget*>("fcOutlookBar1")->findChildren<QToolButton*>())
        buttons.emplace_back("bar", button);
    for (const char* bar : {"tbControl", "tbBrowser"})
        for (QToolButton* button : window.findChild<QToolBar*>(bar)->findChildren<QToolButton*>())
            if (!button->objectName().startsWith("qt_")) buttons.emplace_back(bar, button);
    ASSERT_EQ(buttons.size(), 8u + 7u + 3u);
    QList<QImage> pictures;
    for (const auto& [bar, button] : buttons) {
        const int size = button->iconSize().width();
        EXPECT_EQ(size, bar == "bar" ? 32 : window.findChild<QToolBar*>(bar)->iconSize().width());
        // Drawn at the bar's size, not a smaller picture in a larger box.
        EXPECT_GE(Coverage(button->icon(), size), 0.75) << button->objectName().toStdString();
        const QImage picture = button->icon().pixmap(size, size).toImage();
        EXPECT_FALSE(pictures.contains(picture)) << button->objectName().toStdString() << " looks like another";
        pictures << picture;
    }
    EXPECT_EQ(window.findChild<QToolBar*>("tbControl")->iconSize(),
              window.findChild<QToolBar*>("tbBrowser")->iconSize());
    // Embedded, the button's picture says it brings the graph back.
    auto* embed = window.findChild<QToolButton*>("btnEmbed");
    const QImage embedPicture = embed->icon().pixmap(24, 24).toImage();
    window.Board()->SetBrowserFactory([this] { return std::make_unique<FakeBrowser>(browsersAlive); });
    embed->click();
    EXPECT_NE(embed->icon().pixmap(24, 24).toImage(), embedPicture);
    embed->click();
    EXPECT_EQ(embed->icon().pixmap(24, 24).toImage(), embedPicture);
}

}  // namespace
}  // namespace parvex
