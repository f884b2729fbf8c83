// The desktop's message boxes behind the Questions interface
// (link/questions.h).
#pragma once

#include "link/questions.h"

#include <QMessageBox>

#include <memory>

namespace parvex {

// The boxes of the desktop.
Questions& MessageBoxes();

// One of those boxes, not yet shown: wide enough for its title as the window
// manager shows it.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);

}  // namespace parvex
