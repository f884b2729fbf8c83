// The frame every editor of the utility shares: a tool bar over a list on
// the left, an edit panel on the right with a bold header line on top and OK
// and Cancel at the bottom; the panel shows only while an item is edited.
#pragma once

#include <QStyle>

#include <initializer_list>

class QBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;

namespace parvex {

struct ListEditorFrame {
    QToolBar* tools = nullptr;
    QListWidget* list = nullptr;
    QWidget* editPanel = nullptr;  // pnlEdit
    QLabel* header = nullptr;      // lblHeader
    QBoxLayout* editLayout = nullptr;  // the panel's contents go between header and buttons
    QPushButton* ok = nullptr;     // btnOk
    QPushButton* cancel = nullptr; // btnCancel
};

// Builds the frame filling Form (into Host's layout when given, else Form's
// own new layout).
ListEditorFrame BuildListEditor(QWidget* form, QBoxLayout* host, const char* toolsName, const char* listName);

// Adds a widget to the edit panel, above OK and Cancel.
void AddToPanel(ListEditorFrame& frame, QWidget* widget, int stretch = 0);

// A tool button of the frame's tool bar.
QToolButton* AddTool(ListEditorFrame& frame, const char* name, const QString& text, const QString& hint,
                     QStyle::StandardPixmap icon);

// Idle (list and tool buttons usable, panel hidden) or editing (the reverse).
void ShowEditing(ListEditorFrame& frame, std::initializer_list<QWidget*> listButtons, bool editing);

// The selected row of the list, or -1.
int SelectedListRow(const QListWidget* list);
// Selects the row when there is one.
void SelectListRow(QListWidget* list, int row);

}  // namespace parvex
