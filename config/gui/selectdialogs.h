// The small dialogs of the Users page: which profiles an account may use
// (TfrmSelProfiles), which groups it belongs to (TfrmSelUserGroups), and the
// administrator-password prompt in front of a stored password
// (TfrmInputPassword). Their texts come from config/usereditor.h.
//
// Controls: TfrmSelProfiles lblHeader, clbProfiles, btnOk, btnCancel;
// TfrmSelUserGroups pcGroups with tsGroups, clbGroups, btnOk, btnCancel;
// TfrmInputPassword lblPassword, edtPassword, btnOk, btnCancel.
#pragma once

#include "config/usereditor.h"

#include <QDialog>

#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;

namespace parvex {

// A dialog with a checked list of rows and OK and Cancel.
class CheckedListDialog : public QDialog {
    Q_OBJECT
public:
    void SetRows(const std::vector<SelectionRow>& rows);
    // The rows with their check marks as they stand.
    std::vector<SelectionRow> Rows() const;

protected:
    CheckedListDialog(QWidget* parent, const char* listName);
    QListWidget* list_ = nullptr;

private:
    std::vector<SelectionRow> rows_;
};

class TfrmSelProfiles : public CheckedListDialog {
    Q_OBJECT
public:
    explicit TfrmSelProfiles(QWidget* parent = nullptr);
};

class TfrmSelUserGroups : public CheckedListDialog {
    Q_OBJECT
public:
    explicit TfrmSelUserGroups(QWidget* parent = nullptr);
};

class TfrmInputPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInputPassword(QWidget* parent = nullptr);
    QString Password() const;

private:
    QLineEdit* edtPassword = nullptr;
};

// The profiles text the dialog leaves (a ',' list), or nothing on Cancel.
std::optional<QString> SelectProfiles(QWidget* parent, const QString& current);
// The groups text the dialog leaves (a ';' list), or nothing on Cancel.
std::optional<QString> SelectUserGroups(QWidget* parent, const QStringList& groupNames, const QStringList& current);
// What was typed, or nothing on Cancel.
std::optional<QString> InputAdminPassword(QWidget* parent);

}  // namespace parvex
