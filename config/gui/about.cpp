/*
 * Draws each frame of the About box animation: a server, a client, a dotted arc between them and a
 * file moving along it. The dialog replaces the label's picture on a 50 ms timer that runs only
 * while the dialog is shown.
 */
#include "config/gui/about.h"

#include "widgets/programicon.h"
#include "widgets/splashscreen.h"
#include "widgets/windowtitle.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace parvex {

namespace {

// The size of every frame; the label is held at least this large.
constexpr int kWidth = 260;
constexpr int kHeight = 84;

// The server: a tower with its drive slots and a light.
void DrawServer(QPainter& painter, const QRectF& box) {
    painter.setPen(QPen(QColor("#0f2540"), 1.5));
    painter.setBrush(QColor("#1d3d6b"));
    painter.drawRoundedRect(box, 4, 4);
    painter.setBrush(QColor("#9db7dc"));
    painter.setPen(Qt::NoPen);
    for (int slot = 0; slot < 3; ++slot)
        painter.drawRect(QRectF(box.left() + 7, box.top() + 9 + slot * 10, box.width() - 14, 4));
    painter.setBrush(QColor("#59d36b"));
    painter.drawEllipse(QPointF(box.center().x(), box.bottom() - 9), 3, 3);
}

// The client: a monitor on its stand.
void DrawClient(QPainter& painter, const QRectF& screen) {
    painter.setPen(QPen(QColor("#333333"), 1.5));
    painter.setBrush(QColor("#dfe9f5"));
    painter.drawRoundedRect(screen, 3, 3);
    painter.setBrush(QColor("#555555"));
    painter.drawRect(QRectF(screen.center().x() - 3, screen.bottom(), 6, 8));
    painter.drawRoundedRect(QRectF(screen.center().x() - 14, screen.bottom() + 8, 28, 4), 2, 2);
}

// A sheet with a folded corner and a few lines of text.
void DrawFile(QPainter& painter, const QPointF& centre) {
    const QRectF sheet(centre.x() - 8, centre.y() - 10, 16, 20);
    QPainterPath outline;
    outline.moveTo(sheet.topLeft());
    // These two points cut the top-right corner 5 px along each edge, which gives the folded look.
    outline.lineTo(sheet.right() - 5, sheet.top());
    outline.lineTo(sheet.right(), sheet.top() + 5);
    outline.lineTo(sheet.bottomRight());
    outline.lineTo(sheet.bottomLeft());
    outline.closeSubpath();
    painter.setPen(QPen(QColor("#6b4a00"), 1.2));
    painter.setBrush(QColor("#ffd866"));
    painter.drawPath(outline);
    painter.setPen(QPen(QColor("#6b4a00"), 1));
    for (int line = 0; line < 3; ++line)
        painter.drawLine(QPointF(sheet.left() + 3, sheet.top() + 8 + line * 4),
                         QPointF(sheet.right() - 3, sheet.top() + 8 + line * 4));
}

}  // namespace

QPixmap AboutAnimationFrame(int frame) {
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF server(12, 12, 40, 62);
    const QRectF client(kWidth - 62, 14, 50, 38);
    DrawServer(painter, server);
    DrawClient(painter, client);

    // The way between them: an arc, dotted.
    const QPointF from(server.right() + 12, 40);
    const QPointF to(client.left() - 12, 34);
    const auto along = [&](double t) {
        // The height above the straight line is 0 at t=0 and t=1 and 22 px at t=0.5, since
        // sin(π/2)=1. It is subtracted because y grows downward.
        const double lift = 22 * std::sin(t * M_PI);
        return QPointF(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t - lift);
    };
    painter.setPen(QPen(QColor("#8a8a8a"), 1.5, Qt::DotLine));
    // Only the line: a brush left from the client would fill the arc.
    painter.setBrush(Qt::NoBrush);
    QPainterPath way(from);
    // 24 straight segments approximate the arc; t=0 is the starting point given to the path.
    for (int step = 1; step <= 24; ++step) way.lineTo(along(step / 24.0));
    painter.drawPath(way);

    // The file on its way, eased at both ends.
    const int position = ((frame % kAboutAnimationFrames) + kAboutAnimationFrames) % kAboutAnimationFrames;
    // Dividing by the count minus one lets the last position reach t=1, the client's end of the
    // arc.
    const double linear = double(position) / (kAboutAnimationFrames - 1);
    // Cosine easing starts and ends slowly: linear 0.25 gives about 0.146, and 0.5 stays 0.5.
    const double eased = 0.5 - 0.5 * std::cos(linear * M_PI);
    DrawFile(painter, along(eased));
    return pixmap;
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle("About");
    setWindowIcon(ProgramIcon('C', QColor("#2d6b1d")));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel("Parvex FTP Server", this);
    product->setObjectName("lblProduct");
    QFont font = product->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    product->setFont(font);
    layout->addWidget(product, 0, Qt::AlignHCenter);
    auto* version = new QLabel(QCoreApplication::applicationName() + " - " + ProgramVersion(), this);
    version->setObjectName("lblVersion");
    layout->addWidget(version, 0, Qt::AlignHCenter);
    lblAnimation = new QLabel(this);
    lblAnimation->setObjectName("lblAnimation");
    lblAnimation->setAlignment(Qt::AlignCenter);
    lblAnimation->setMinimumSize(kWidth, kHeight);
    layout->addWidget(lblAnimation);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    timAnimation = new QTimer(this);
    timAnimation->setObjectName("timAnimation");
    // 50 ms per frame is about 20 frames a second.
    timAnimation->setInterval(50);
    connect(timAnimation, &QTimer::timeout, this, &TfrmAbout::Step);
    // The first frame is set now, so the label has a picture before the timer's first tick.
    lblAnimation->setPixmap(AboutAnimationFrame(frame_));
    FitToTitle(*this);
}

bool TfrmAbout::Animating() const { return timAnimation->isActive(); }

void TfrmAbout::Step() {
    // After the last frame it wraps to 0, so the file starts again at the server.
    frame_ = (frame_ + 1) % kAboutAnimationFrames;
    lblAnimation->setPixmap(AboutAnimationFrame(frame_));
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The timer runs only between show and hide, so a hidden dialog draws no frames.
    timAnimation->start();
}

void TfrmAbout::hideEvent(QHideEvent* event) {
    timAnimation->stop();
    QDialog::hideEvent(event);
}

}  // namespace parvex
