// The Log utility page: the log reader window (widgets/logreaderwindow.h)
// inside the page's host.
#pragma once

#include "config/pages.h"

#include <QWidget>

namespace parvex {

class TfrmLogReaderMain;

class LogUtilityPage : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    explicit LogUtilityPage(QWidget* parent = nullptr);

    void OpenPage(int) override {}
    void ClosePage() override {}
    void Release() override;

    TfrmLogReaderMain* Reader() const { return reader_; }

private:
    TfrmLogReaderMain* reader_ = nullptr;
};

}  // namespace parvex
