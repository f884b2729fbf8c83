/*
 * Implements Questions with modal QMessageBox dialogs, each call waiting for the user's button,
 * and hands out one shared instance.
 */
#include "server/gui/questions.h"

#include <QMessageBox>

namespace parvex {

namespace {

class MessageBoxQuestions : public Questions {
public:
    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override {
        // Default button is No, so Enter declines; any answer but Yes gives false.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    void ShowError(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    bool AskConfirmation(QWidget* parent, const QString& title, const QString& text) override {
        // Here Yes is the default, the reverse of AskYesNo.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
               QMessageBox::Yes;
    }
    bool AskYesCancel(QWidget* parent, const QString& title, const QString& text) override {
        // Cancel is the default and counts as a refusal.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                    QMessageBox::Cancel) == QMessageBox::Yes;
    }
    void ShowInformation(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
};

}  // namespace

Questions& MessageBoxes() {
    // A function-local static, built at the first call and returned to every caller.
    static MessageBoxQuestions boxes;
    return boxes;
}

}  // namespace parvex
