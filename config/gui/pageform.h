// Helpers for the page forms of the utility's main window.
#pragma once

#include "config/pages.h"

#include <QStyle>
#include <QWidget>

#include <initializer_list>

class QDialog;
class QLayout;
class QPushButton;
class QToolButton;

namespace parvex {

// A widget with its component name.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Takes a page form out of its host at once and deletes it from the event
// loop, so that a page may be closed from inside one of its own handlers.
void ReleasePageWidget(QWidget* widget);

// Puts a widget into a host panel, filling it.
void PlaceInHost(QWidget* host, QWidget* form);

// A tool button of the pages' tool bars: its name, caption under a standard
// icon, and its hint.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            QStyle::StandardPixmap icon);
// The same with an icon of its own.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            const QIcon& icon);

// A field with buttons beside it, as one row of a form.
QWidget* FieldRow(QWidget* parent, QWidget* field, std::initializer_list<QWidget*> buttons);
// The small "..." button beside a field that opens a picker.
QPushButton* PickerButton(QWidget* parent, const char* name, const QString& hint);

// OK and Cancel (btnOk, btnCancel) added to a dialog's layout: Cancel
// rejects the dialog; OK accepts it when OkAccepts is set, else it does only
// what the caller connects.
QPushButton* AddOkCancel(QDialog* dialog, QLayout* layout, bool okAccepts = true);

}  // namespace parvex
