#include "widgets/windowplacement.h"

#include "datamodel/options.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

Q_DECLARE_METATYPE(QMargins)

namespace parvex {

namespace {

// Bounds were stored when all four keys hold something; a fresh section (or
// one that only keeps a maximized state) has none.
constexpr int kUnset = -1000000;

// The window's property holding the frame it had when its place was saved.
constexpr const char* kKnownFrameProperty = "parvexKnownFrame";

int Overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : both.width() * both.height();
}

QList<QRect> ScreenAreas() {
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) areas << screen->availableGeometry();
    return areas;
}

}  // namespace

QRect FitOnScreen(const QRect& client, const QMargins& frame, const QList<QRect>& screenAreas) {
    if (screenAreas.isEmpty()) return client;
    const QRect outer = client.marginsAdded(frame);
    QRect area = screenAreas.first();
    int best = 0;
    for (const QRect& candidate : screenAreas)
        if (const int overlap = Overlap(outer, candidate); overlap > best) {
            best = overlap;
            area = candidate;
        }
    const QRect room = area.marginsRemoved(frame);
    QRect fitted = client;
    fitted.setWidth(std::clamp(client.width(), 1, std::max(room.width(), 1)));
    fitted.setHeight(std::clamp(client.height(), 1, std::max(room.height(), 1)));
    fitted.moveLeft(std::clamp(client.left(), room.left(), std::max(room.left(), room.right() + 1 - fitted.width())));
    fitted.moveTop(std::clamp(client.top(), room.top(), std::max(room.top(), room.bottom() + 1 - fitted.height())));
    return fitted;
}

QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // Known while the window manager frames the window.
    if (frame != client)
        return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                frame.bottom() - client.bottom()};
    // A window manager takes the frame away from a hidden window (and Qt then
    // knows none): the one it had when its place was last saved.
    const QVariant known = window.property(kKnownFrameProperty);
    if (known.canConvert<QMargins>()) return known.value<QMargins>();
    // Not known before it was first framed: a title bar of a bold
    // caption with room around it, and thin borders.
    QFont caption = QApplication::font();
    caption.setBold(true);
    const int title = std::max(QFontMetrics(caption).height() + 12,
                               QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return {4, title, 4, 4};
}

void SaveWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section) {
    window.setProperty(kKnownFrameProperty, QVariant::fromValue(FrameMargins(window)));
    FormPlacement placement;
    placement.State = window.isMaximized()   ? kWindowMaximized
                      : window.isMinimized() ? kWindowMinimized
                                             : kWindowNormal;
    const QRect client = window.geometry();
    placement.Top = client.top();
    placement.Left = client.left();
    placement.Width = client.width();
    placement.Height = client.height();
    SaveFormPlacement(iniFile, section, placement);
}

void RestoreWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section) {
    FormPlacement placement{kWindowNormal, kUnset, kUnset, kUnset, kUnset};
    RestoreFormPlacement(iniFile, section, placement);
    const bool bounds = placement.Top != kUnset && placement.Left != kUnset && placement.Width > 0 &&
                        placement.Height > 0;
    if (bounds) {
        const QRect stored(placement.Left, placement.Top, placement.Width, placement.Height);
        const QRect placed = FitOnScreen(stored, FrameMargins(window), ScreenAreas());
        window.setGeometry(placed);
        if (QWindow* handle = window.windowHandle(); handle && !window.isVisible()) {
            // Qt sends a place to the display only when it differs from the
            // one it knows, and what it knows of a hidden window may be
            // stale: a window manager puts a window it lets go of where it
            // likes and says so later. Told its place twice, the second time
            // the real one, the window is sent there; and a place asked for
            // goes with the window to the window manager when it is shown,
            // where a window whose place was never asked for (it was placed
            // by the window manager, then moved by the user) is placed anew.
            handle->setGeometry(placed.translated(1, 0));
            handle->setGeometry(placed);
        }
    }
    if (placement.State == kWindowMaximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace parvex
