#include "support/patience.h"
#include "widgets/splashscreen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace parvex
