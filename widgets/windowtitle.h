// Windows wide enough for their titles. The window manager shows a window's
// title followed by the program's display name (Qt hands both on, separated
// by a dash), in a bold face beside the frame's icon and buttons; a window
// narrower than that has its title cut short.
#pragma once

#include <QString>

class QWidget;

namespace parvex {

// The title the window manager is given for a window of the title Title.
QString ShownWindowTitle(const QString& title);
// The width a window needs for its whole shown title.
int TitleBarWidth(const QString& shownTitle);
// Makes Window at least as wide as its shown title needs.
void FitToTitle(QWidget& window);

}  // namespace parvex
