// Shows an editor's values (config/formvalues.h) in the form's controls of
// the same names and reads them back: line edits and memos hold texts, check
// boxes Booleans, drop-down lists their position.
#pragma once

#include "config/formvalues.h"

#include <exception>
#include <functional>

class QListWidget;
class QWidget;

namespace parvex {

class Questions;

// Every value with a control of its name below Form.
void ShowFormValues(QWidget* form, const FormValues& values);
// Every value with a control of its name below Form takes what the control
// shows.
void ReadFormValues(QWidget* form, FormValues& values);

// Shows the tab or page that holds a control and puts the focus in it
// (after a refusal that names it).
void FocusControl(QWidget* form, const QString& name);

// Shows an editor's error as the utility's error box and, for a refused
// value, brings its control to the front.
void ShowRefusal(QWidget* form, Questions& questions, const std::exception& error);

// Runs one step of an editor; when it throws, the error is shown as above
// and the answer is false.
bool Attempt(QWidget* form, Questions& questions, const std::function<void()>& step);

// Shows a list's rows and selects the row of that text, when there is one.
void ShowRows(QListWidget* list, const QStringList& rows, const QString& selected = {});

}  // namespace parvex
