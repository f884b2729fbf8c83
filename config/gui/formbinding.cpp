/*
 * Moves values between a FormValues set and the controls under a form by object name, shows editor
 * errors, and fills lists. Only the names the values already hold are visited. A control with no
 * value is left alone, and a value with no matching control is skipped. Attempt and ShowRefusal
 * turn a thrown exception into an error box and, for a FieldRefusal, bring the control it names to
 * the front.
 */
#include "config/gui/formbinding.h"

#include "config/servercontrol.h"
#include "link/questions.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>

namespace parvex {

void ShowFormValues(QWidget* form, const FormValues& values) {
    // A text name is tried as a line edit, then as a memo, then as a combo's text; the first match
    // wins.
    for (const auto& [name, text] : values.Texts()) {
        if (auto* edit = form->findChild<QLineEdit*>(name))
            edit->setText(text);
        else if (auto* memo = form->findChild<QPlainTextEdit*>(name))
            memo->setPlainText(text);
        else if (auto* combo = form->findChild<QComboBox*>(name))
            combo->setCurrentText(text);
    }
    // Any button type takes a checked value, so check boxes and checkable push buttons both work.
    for (const auto& [name, checked] : values.Checks())
        if (auto* box = form->findChild<QAbstractButton*>(name)) box->setChecked(checked);
    for (const auto& [name, index] : values.Indexes())
        if (auto* combo = form->findChild<QComboBox*>(name)) combo->setCurrentIndex(index);
}

void ReadFormValues(QWidget* form, FormValues& values) {
    for (const auto& [name, text] : values.Texts()) {
        if (auto* edit = form->findChild<QLineEdit*>(name))
            values.SetText(name, edit->text());
        else if (auto* memo = form->findChild<QPlainTextEdit*>(name))
            values.SetText(name, memo->toPlainText());
        else if (auto* combo = form->findChild<QComboBox*>(name))
            values.SetText(name, combo->currentText());
    }
    for (const auto& [name, checked] : values.Checks())
        if (auto* box = form->findChild<QAbstractButton*>(name)) values.SetChecked(name, box->isChecked());
    for (const auto& [name, index] : values.Indexes())
        if (auto* combo = form->findChild<QComboBox*>(name)) values.SetIndex(name, combo->currentIndex());
}

void FocusControl(QWidget* form, const QString& name) {
    QWidget* control = name.isEmpty() ? nullptr : form->findChild<QWidget*>(name);
    if (!control) return;
    // Every page between the form and the control comes to the front.
    for (QWidget* child = control; child && child != form; child = child->parentWidget()) {
        QWidget* parent = child->parentWidget();
        if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
            stack->setCurrentWidget(child);
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) tabs->setCurrentWidget(child);
        }
    }
    control->setFocus();
}

void ShowRefusal(QWidget* form, Questions& questions, const std::exception& error) {
    questions.ShowError(form, kUtilityTitle, QString::fromStdString(error.what()));
    if (const auto* refusal = dynamic_cast<const FieldRefusal*>(&error)) FocusControl(form, refusal->Control);
}

bool Attempt(QWidget* form, Questions& questions, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        ShowRefusal(form, questions, e);
        return false;
    }
}

void ShowRows(QListWidget* list, const QStringList& rows, const QString& selected) {
    list->clear();
    list->addItems(rows);
    // A row is selected only for non-empty text with an exact match; otherwise no row is chosen
    // here.
    const QList<QListWidgetItem*> found = list->findItems(selected, Qt::MatchExactly);
    if (!selected.isEmpty() && !found.isEmpty()) list->setCurrentItem(found.first());
}

}  // namespace parvex
