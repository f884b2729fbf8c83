// Helpers for the page forms of the utility's main window.
#pragma once

#include "config/pages.h"

#include <QStyle>
#include <QWidget>

class QToolButton;

namespace parvex {

// Takes a page form out of its host at once and deletes it from the event
// loop, so that a page may be closed from inside one of its own handlers.
void ReleasePageWidget(QWidget* widget);

// Puts a widget into a host panel, filling it.
void PlaceInHost(QWidget* host, QWidget* form);

// A tool button of the pages' tool bars: its name, caption under a standard
// icon, and its hint.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            QStyle::StandardPixmap icon);

}  // namespace parvex
