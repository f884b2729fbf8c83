/*
 * Keeps at most one splash, tracked by a guarded pointer that becomes null when the widget is
 * deleted. ShowSplashScreen creates it with delete-on-close. HideSplashScreen clears the pointer
 * before closing, so SplashScreen() reports null at once. SplashPause hides a visible splash, and
 * its destructor shows it again only while it is still the current one.
 */
#include "widgets/splashscreen.h"

#include "widgets/windowing.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace parvex {

namespace {

QPointer<TfrmSplashScreen>& CurrentSplash() {
    static QPointer<TfrmSplashScreen> splash;
    return splash;
}

}  // namespace

QString ProgramVersion() {
    const QString own = QCoreApplication::applicationVersion();
    // Falls back to the build's PARVEX_VERSION when the application set no version.
    return own.isEmpty() ? QStringLiteral(PARVEX_VERSION) : own;
}

TfrmSplashScreen::TfrmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmSplashScreen");
    // The picture's outline is the window's: everything outside it is clear.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(380, 200);

    lblVersion = new QLabel("Parvex", this);
    lblVersion->setObjectName("lblVersion");
    QFont title = lblVersion->font();
    title.setPointSize(28);
    title.setBold(true);
    lblVersion->setFont(title);
    lblVersionNumber = new QLabel(ProgramVersion(), this);
    lblVersionNumber->setObjectName("lblVersionNumber");
    for (QLabel* label : {lblVersion, lblVersionNumber}) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet("color: white;");
    }
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(lblVersion);
    layout->addWidget(lblVersionNumber);
    layout->addStretch(1);

    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmSplashScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The one-pixel inset and 24-pixel radii give the outline; the translucent background leaves
    // everything outside it clear.
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 24, 24);
    QLinearGradient fill(rect().topLeft(), rect().bottomRight());
    fill.setColorAt(0, QColor(20, 60, 120));
    fill.setColorAt(1, QColor(40, 130, 190));
    painter.fillPath(outline, fill);
}

void TfrmSplashScreen::mousePressEvent(QMouseEvent*) {
    // Only the current splash goes through HideSplashScreen; any other instance just closes.
    if (SplashScreen() == this) HideSplashScreen();
    else close();
}

SplashPause::SplashPause() {
    TfrmSplashScreen* splash = SplashScreen();
    // A nested pause finds the splash already hidden and records nothing, so only the outermost
    // pause shows it again.
    if (!splash || !splash->isVisible()) return;
    hidden_ = splash;
    splash->hide();
}

SplashPause::~SplashPause() {
    // Closed meanwhile (the start-up ended, or a click): it stays away.
    if (hidden_ && SplashScreen() == hidden_.data()) hidden_->show();
}

void ShowSplashScreen() {
    if (!GuiAvailable() || CurrentSplash()) return;
    auto* splash = new TfrmSplashScreen;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    CurrentSplash() = splash;
    splash->show();
    // Painted now, before the start-up keeps the loop busy; the loop is not
    // entered here.
    splash->repaint();
}

void HideSplashScreen() {
    if (TfrmSplashScreen* splash = CurrentSplash()) {
        // Cleared before close, because deletion comes later from the loop and the guarded pointer
        // would still point to the closing splash until then.
        CurrentSplash() = nullptr;
        splash->close();
    }
}

TfrmSplashScreen* SplashScreen() { return CurrentSplash(); }

}  // namespace parvex
