#include "support/patience.h"
#include "widgets/questions.h"
#include "widgets/splashscreen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace parvex {
namespace {

TEST(SplashScreen, ShowsNameAndVersionCentredUntilHidden) {
    ASSERT_EQ(SplashScreen(), nullptr);
    ShowSplashScreen();
    QPointer<TfrmSplashScreen> splash = SplashScreen();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash->findChild<QLabel*>("lblVersion")->text(), "Parvex");
    EXPECT_EQ(splash->findChild<QLabel*>("lblVersionNumber")->text(), PARVEX_VERSION);
    EXPECT_EQ(splash->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

    ShowSplashScreen();  // a second call keeps the first splash
    EXPECT_EQ(SplashScreen(), splash.data());
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto splashes = std::count_if(windows.begin(), windows.end(),
                                        [](QWidget* w) { return w->objectName() == "frmSplashScreen"; });
    EXPECT_EQ(splashes, 1);

    HideSplashScreen();
    EXPECT_EQ(SplashScreen(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, test::kPatienceMs));  // freed by the loop
    HideSplashScreen();  // nothing to hide: no effect
}

TEST(SplashScreen, ShowsTheProgramsOwnVersionWhenItSetOne) {
    QCoreApplication::setApplicationVersion("5.1.2");
    EXPECT_EQ(ProgramVersion(), "5.1.2");
    ShowSplashScreen();
    ASSERT_NE(SplashScreen(), nullptr);
    EXPECT_EQ(SplashScreen()->lblVersionNumber->text(), "5.1.2");
    HideSplashScreen();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(ProgramVersion(), PARVEX_VERSION);
}

// Acts on the next message box once it is open (from the box's own loop).
void WhenABoxIsOpen(const std::function<void(QMessageBox* box)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

// Every question and message of the desktop's boxes opens with the splash
// out of the way (it stays above other windows and would cover the box), and
// the splash comes back afterwards while it is still wanted; a click on it
// closes it.
TEST(SplashScreen, StepsAsideForEveryBoxAndGoesAtAClick) {
    ShowSplashScreen();
    QPointer<TfrmSplashScreen> splash = SplashScreen();
    ASSERT_TRUE(splash && splash->isVisible());
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a question", [] { MessageBoxes().AskYesNo(nullptr, "Parvex", "Start it?"); }},
        {"an error", [] { MessageBoxes().ShowError(nullptr, "Parvex", "It failed."); }},
        {"a confirmation", [] { MessageBoxes().AskConfirmation(nullptr, "Parvex", "Sure?"); }},
    };
    for (const auto& [what, open] : cases) {
        std::optional<bool> splashVisibleWhileOpen;
        WhenABoxIsOpen([&](QMessageBox* box) {
            splashVisibleWhileOpen = splash && splash->isVisible();
            box->defaultButton()->click();
        });
        open();
        ASSERT_TRUE(splashVisibleWhileOpen.has_value()) << what;
        EXPECT_FALSE(*splashVisibleWhileOpen) << what;
        EXPECT_TRUE(splash && splash->isVisible()) << what << ": back afterwards";
    }

    // Closed while a box was open (the start-up ended): it stays away.
    WhenABoxIsOpen([](QMessageBox* box) {
        HideSplashScreen();
        box->defaultButton()->click();
    });
    MessageBoxes().ShowInformation(nullptr, "Parvex", "Done.");
    EXPECT_EQ(SplashScreen(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, test::kPatienceMs));

    ShowSplashScreen();
    splash = SplashScreen();
    ASSERT_TRUE(splash);
    QTest::mouseClick(splash, Qt::LeftButton);
    EXPECT_EQ(SplashScreen(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, test::kPatienceMs));
}

}  // namespace
}  // namespace parvex
