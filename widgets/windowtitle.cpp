#include "widgets/windowtitle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

namespace parvex {

namespace {

// The frame's icon, its three buttons and the room around the caption.
constexpr int kTitleBarFurniture = 150;

}  // namespace

QString ShownWindowTitle(const QString& title) {
    const QString program = QGuiApplication::applicationDisplayName();
    // Qt appends the display name only where one was set by the program.
    if (program.isEmpty() || program == QCoreApplication::applicationName()) return title;
    return title.isEmpty() ? program : title + QString::fromUtf8(" \u2014 ") + program;
}

int TitleBarWidth(const QString& shownTitle) {
    QFont caption = QApplication::font();
    caption.setBold(true);
    return QFontMetrics(caption).horizontalAdvance(shownTitle) + kTitleBarFurniture;
}

void FitToTitle(QWidget& window) {
    window.setMinimumWidth(std::max(window.minimumWidth(), TitleBarWidth(ShownWindowTitle(window.windowTitle()))));
}

}  // namespace parvex
