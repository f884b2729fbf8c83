/*
 * Copies a widget's state and bounds to and from a FormPlacement and hands it to the ini helpers
 * in datamodel/options.h.
 */
#include "server/gui/windowplacement.h"

#include "datamodel/options.h"

#include <QWidget>

namespace parvex {

void SaveWindowPlacement(const QWidget& window, const std::string& iniFile, std::string_view section) {
    FormPlacement placement;
    // Maximized wins over minimized when both flags hold.
    placement.State = window.isMaximized()   ? kWindowMaximized
                      : window.isMinimized() ? kWindowMinimized
                                             : kWindowNormal;
    placement.Top = window.y();
    placement.Left = window.x();
    placement.Width = window.width();
    placement.Height = window.height();
    SaveFormPlacement(iniFile, section, placement);
}

void RestoreWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section) {
    // Starts from the current bounds, so values the section lacks leave the window unchanged; the
    // state is applied after the geometry.
    FormPlacement placement{kWindowNormal, window.y(), window.x(), window.width(), window.height()};
    RestoreFormPlacement(iniFile, section, placement);
    if (placement.Width > 0 && placement.Height > 0)
        window.setGeometry(placement.Left, placement.Top, placement.Width, placement.Height);
    if (placement.State == kWindowMaximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace parvex
