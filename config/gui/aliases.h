// The alias dialog (TfrmAliases, caption "Aliases"), run through EditAlias
// for the user and the group editor: one virtual folder's target, name and
// rights.
//
// Controls: edtLinkedTo, btnBrowseFolder, btnBrowseFile, edtAlias, gbRights
// with cbxCanRead, cbxCanWrite, cbxCanDelete, btnOk, btnCancel.
#pragma once

#include "config/accountediting.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;

namespace parvex {

class Questions;

class TfrmAliases : public QDialog {
    Q_OBJECT
public:
    TfrmAliases(Questions& questions, std::string baseFolder, QWidget* parent = nullptr);

    void SetValues(const AliasValues& values);
    // The values after OK (IsFolder and rights filled in).
    const AliasValues& Values() const { return values_; }

    // OK: the target must exist; a target that needs a second thought asks.
    void btnOkClick();
    void btnBrowseFolderClick();
    void btnBrowseFileClick();
    void edtAliasEnter();
    void edtAliasChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Chosen(const QString& target);

    Questions& questions_;
    std::string baseFolder_;
    AliasValues values_;
    QLineEdit* edtLinkedTo = nullptr;
    QLineEdit* edtAlias = nullptr;
    QCheckBox* cbxCanRead = nullptr;
    QCheckBox* cbxCanWrite = nullptr;
    QCheckBox* cbxCanDelete = nullptr;
};

// Runs the dialog on Values; true, with the values changed, on OK.
bool EditAlias(QWidget* parent, Questions& questions, const std::string& baseFolder, AliasValues& values);

}  // namespace parvex
