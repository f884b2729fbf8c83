// The choice of a profile ("Select Profile"): one row per profile, OK and
// Cancel.
#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace parvex {

class TfrmSelectProfile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectProfile(const QStringList& rows, QWidget* parent = nullptr);

    // The index of the chosen row when the dialog was closed with OK and a
    // row is selected; -1 otherwise.
    int SelectedIndex() const;

    QTabWidget* pcSelect = nullptr;
    QTreeWidget* lvList = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

}  // namespace parvex
