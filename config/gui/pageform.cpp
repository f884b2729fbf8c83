/*
 * Builds and removes the widgets the page forms share: tool buttons, a field row with buttons, a
 * "..." picker button and an OK/Cancel box. ReleasePageWidget takes a page out of its host panel
 * and PlaceInHost puts one in.
 */
#include "config/gui/pageform.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvex {

void ReleasePageWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    // The widget leaves its host's layout first, so the layout holds no item for a widget that is
    // about to go.
    if (QWidget* host = widget->parentWidget())
        if (QLayout* layout = host->layout()) layout->removeWidget(widget);
    // Out of the window's tree at once, so that nothing finds it there.
    widget->setParent(nullptr);
    // The delete waits until control is back in the event loop, so a handler of the page that
    // called this still runs on a live object.
    widget->deleteLater();
}

void PlaceInHost(QWidget* host, QWidget* form) {
    // Only the first form placed in a host makes its margin-free vertical layout. Later forms
    // reuse it, and a form added while another is still there goes below it.
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    form->setParent(host);
    host->layout()->addWidget(form);
    form->show();
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            QStyle::StandardPixmap icon) {
    return MakeToolButton(parent, name, text, hint, parent->style()->standardIcon(icon));
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(hint);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return button;
}

QWidget* FieldRow(QWidget* parent, QWidget* field, std::initializer_list<QWidget*> buttons) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    // Only the field gets stretch 1, so the buttons keep their size hint and the field takes all
    // the spare width.
    layout->addWidget(field, 1);
    for (QWidget* button : buttons) {
        button->setParent(row);
        layout->addWidget(button);
    }
    return row;
}

QPushButton* PickerButton(QWidget* parent, const char* name, const QString& hint) {
    auto* button = Named(new QPushButton("...", parent), name);
    button->setToolTip(hint);
    button->setFixedWidth(32);
    return button;
}

QPushButton* AddOkCancel(QDialog* dialog, QLayout* layout, bool okAccepts) {
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    // With okAccepts false, OK closes nothing by itself. TfrmProfileProperties connects its own
    // check and calls accept only after that check passes.
    if (okAccepts) QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

}  // namespace parvex
