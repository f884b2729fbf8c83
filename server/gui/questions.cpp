#include "server/gui/questions.h"

#include <QMessageBox>

namespace parvex {

namespace {

class MessageBoxQuestions : public Questions {
public:
    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    void ShowError(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
};

}  // namespace

Questions& MessageBoxes() {
    static MessageBoxQuestions boxes;
    return boxes;
}

}  // namespace parvex
