#include "widgets/questions.h"

#include "widgets/splashscreen.h"
#include "widgets/windowtitle.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QSpacerItem>

namespace parvex {

namespace {

class MessageBoxQuestions : public Questions {
public:
    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override {
        return Run(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    void ShowError(QWidget* parent, const QString& title, const QString& text) override {
        Run(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    bool AskConfirmation(QWidget* parent, const QString& title, const QString& text) override {
        return Run(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
               QMessageBox::Yes;
    }
    bool AskYesCancel(QWidget* parent, const QString& title, const QString& text) override {
        return Run(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                   QMessageBox::Cancel) == QMessageBox::Yes;
    }
    void ShowInformation(QWidget* parent, const QString& title, const QString& text) override {
        Run(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }

private:
    static int Run(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
        // The start-up splash stays above every window: it steps aside, or
        // it would cover the box and its buttons.
        const SplashPause pause;
        return MakeMessageBox(parent, icon, title, text, buttons, defaultButton)->exec();
    }
};

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    // The window manager is given the program's name after the title: a title
    // that is that name already is left to it, so that it is not shown twice.
    const QString own = title == QGuiApplication::applicationDisplayName() ? QString() : title;
    auto box = std::make_unique<QMessageBox>(icon, own, text, buttons, parent);
    box->setDefaultButton(defaultButton);
    // The box sizes itself by its text; a short text would cut the title.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(ShownWindowTitle(own)), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

Questions& MessageBoxes() {
    static MessageBoxQuestions boxes;
    return boxes;
}

}  // namespace parvex
