#include "config/gui/pageform.h"

#include <QLayout>
#include <QVBoxLayout>

namespace parvex {

void ReleasePageWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    if (QWidget* host = widget->parentWidget())
        if (QLayout* layout = host->layout()) layout->removeWidget(widget);
    widget->deleteLater();
}

void PlaceInHost(QWidget* host, QWidget* form) {
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    form->setParent(host);
    host->layout()->addWidget(form);
    form->show();
}

}  // namespace parvex
