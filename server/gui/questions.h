// The questions and messages of the windows go through one interface, so
// that tests answer them and the program shows them as boxes.
#pragma once

#include <QString>

class QWidget;

namespace parvex {

class Questions {
public:
    virtual ~Questions() = default;
    // A warning with Yes and No; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The boxes of the desktop.
Questions& MessageBoxes();

}  // namespace parvex
