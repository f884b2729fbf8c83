// A window's state and bounds kept in a section of an ini file
// (SaveFormPlacement and RestoreFormPlacement of datamodel/options.h).
//
// The bounds are those of the window's client area (QWidget::geometry()),
// saved and restored as that one kind, so that hiding and showing a window
// leaves it where it was. A restored window always has its title bar on a
// screen, and a window without stored bounds is left to the window manager
// to place.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

#include <string>
#include <string_view>

class QWidget;

namespace parvex {

// Writes the window's state, and its client area while it is a normal window,
// and remembers the window's frame for its next restore. Throws Exception
// when the file cannot be written.
void SaveWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section);
// Puts the window where the file says (client area first, moved onto a screen
// when its title bar would not be on one, then a maximized state); a section
// without bounds leaves the window as it is. Throws Exception when the file
// cannot be read.
void RestoreWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section);

// The client area Client, moved (and made smaller where it does not fit) so
// that the whole window with its frame of the given margins lies inside one
// of the screens' available areas: the one it overlaps most, else the first.
// Without any screen area the client area stays as it is.
QRect FitOnScreen(const QRect& client, const QMargins& frame, const QList<QRect>& screenAreas);

// The frame the window manager puts around Window: its real one while it is
// framed, else the one it had when its place was last saved (window managers
// take the frame away from a hidden window), else a title bar and borders of
// the usual size.
QMargins FrameMargins(const QWidget& window);

}  // namespace parvex
