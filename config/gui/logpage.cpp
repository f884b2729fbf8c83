#include "config/gui/logpage.h"

#include "config/gui/pageform.h"
#include "widgets/logreaderwindow.h"

#include <QVBoxLayout>

namespace parvex {

LogUtilityPage::LogUtilityPage(QWidget* parent) : QWidget(parent) {
    setObjectName("frmLogUtility");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    reader_ = new TfrmLogReaderMain(this);
    // A window of its own elsewhere, a part of the page here.
    reader_->setWindowFlags(Qt::Widget);
    layout->addWidget(reader_);
}

void LogUtilityPage::Release() { ReleasePageWidget(this); }

}  // namespace parvex
