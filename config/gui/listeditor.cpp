/*
 * Helpers that build and drive the list-editor frame. BuildListEditor creates the widgets and
 * returns their pointers in a ListEditorFrame, which every other helper takes. AddTool adds a
 * button and resizes the list side to the tool bar, and AddToPanel inserts content above the
 * OK/Cancel row. ShowEditing switches between using the list and editing in the panel.
 * SelectedListRow and SelectListRow read and set the list's row with bounds checks.
 */
#include "config/gui/listeditor.h"

#include "config/gui/pageform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvex {

// With a host layout the row is added to it with stretch 1. Otherwise the row becomes the form's
// own layout.
ListEditorFrame BuildListEditor(QWidget* form, QBoxLayout* host, const char* toolsName, const char* listName) {
    ListEditorFrame frame;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    if (host)
        host->addLayout(row, 1);
    else
        form->setLayout(row);

    // The list keeps its width whether the panel shows or not.
    auto* left = new QWidget(form);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    frame.tools = new QToolBar(left);
    frame.tools->setObjectName(toolsName);
    leftLayout->addWidget(frame.tools);
    frame.list = new QListWidget(left);
    frame.list->setObjectName(listName);
    leftLayout->addWidget(frame.list, 1);
    // The list side gets no stretch; its width is fixed later by AddTool's minimum and maximum.
    // The panel gets stretch 1 and takes the rest.
    row->addWidget(left);

    // The panel is a child of form, not of the left widget, so hiding it leaves the list side
    // untouched.
    frame.editPanel = new QWidget(form);
    frame.editPanel->setObjectName("pnlEdit");
    frame.editLayout = new QVBoxLayout(frame.editPanel);
    frame.editLayout->setContentsMargins(4, 0, 0, 0);
    frame.header = new QLabel(frame.editPanel);
    frame.header->setObjectName("lblHeader");
    QFont bold = frame.header->font();
    bold.setBold(true);
    frame.header->setFont(bold);
    frame.editLayout->addWidget(frame.header);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    frame.ok = new QPushButton("OK", frame.editPanel);
    frame.ok->setObjectName("btnOk");
    frame.cancel = new QPushButton("Cancel", frame.editPanel);
    frame.cancel->setObjectName("btnCancel");
    buttons->addWidget(frame.ok);
    buttons->addWidget(frame.cancel);
    // The panel's contents are inserted before the buttons.
    frame.editLayout->addLayout(buttons);
    row->addWidget(frame.editPanel, 1);
    // When the panel is hidden, this trailing stretch takes the freed room, so the list side stays
    // within its maximum width.
    row->addStretch(0);
    return frame;
}

void AddToPanel(ListEditorFrame& frame, QWidget* widget, int stretch) {
    // Example: a new frame's editLayout holds the header and the buttons, so count() is 2 and the
    // first widget goes in at 1. The second goes in at 2, so widgets appear in the order they are
    // added.
    frame.editLayout->insertWidget(frame.editLayout->count() - 1, widget, stretch);
}

QToolButton* AddTool(ListEditorFrame& frame, const char* name, const QString& text, const QString& hint,
                     QStyle::StandardPixmap icon) {
    // The button's parent is the tool bar's parent, which is the left widget built by
    // BuildListEditor.
    QToolButton* button = MakeToolButton(frame.tools->parentWidget(), name, text, hint, icon);
    frame.tools->addWidget(button);
    // The list side is as wide as its tool bar, and a little more.
    QWidget* left = frame.tools->parentWidget();
    // The width is recomputed on every call, so the last tool added sets it. Example: a tool bar
    // hint of 250 gives a minimum of 258 and a maximum of 318; a hint of 150 gives 220 and 280.
    const int width = std::max(220, frame.tools->sizeHint().width() + 8);
    left->setMinimumWidth(width);
    left->setMaximumWidth(width + 60);
    return button;
}

void ShowEditing(ListEditorFrame& frame, std::initializer_list<QWidget*> listButtons, bool editing) {
    // The frame does not know which tool buttons act on the list, so the caller passes them. All
    // of them follow the list, and OK and Cancel do the opposite.
    frame.list->setEnabled(!editing);
    for (QWidget* button : listButtons) button->setEnabled(!editing);
    frame.ok->setEnabled(editing);
    frame.cancel->setEnabled(editing);
    frame.editPanel->setVisible(editing);
}

int SelectedListRow(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    // A current item can exist without being selected. In that case -1 is returned, as for an
    // empty list.
    return item && item->isSelected() ? list->row(item) : -1;
}

void SelectListRow(QListWidget* list, int row) {
    // Out-of-range rows, -1 included, do nothing, so a result of SelectedListRow can be passed
    // back as it is.
    if (row >= 0 && row < list->count()) list->setCurrentRow(row);
}

}  // namespace parvex
