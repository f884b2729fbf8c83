// The questions and messages of the programs' windows go through one
// interface, so that tests answer them and the programs show them as boxes
// (widgets/questions.h: MessageBoxes()). The interface needs no widgets:
// controllers without windows ask through it too, passing the window the box
// belongs to (or none).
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

    // A question (not a warning) with Yes and No; true for Yes. Answered like
    // AskYesNo by implementations that know no other kind.
    virtual bool AskConfirmation(QWidget* parent, const QString& title, const QString& text) {
        return AskYesNo(parent, title, text);
    }
    // A warning with Yes and Cancel; true for Yes.
    virtual bool AskYesCancel(QWidget* parent, const QString& title, const QString& text) {
        return AskYesNo(parent, title, text);
    }
    // An information with OK. Shown like an error by implementations that
    // know no other box, so that it is never lost.
    virtual void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
        ShowError(parent, title, text);
    }
};

}  // namespace parvex
