// The Events page of the utility's main window (TfrmEvents): the events of
// the selected profile and the edit pages of one event. The logic is in
// EventEditorModel (config/eventeditor.h).
//
// Controls (objectName = name): tbEvents with btnNew, btnEdit, btnRemove,
// SpeedButton1 (move up), SpeedButton2 (move down); lbEvents; pnlEdit with
// lblHeader, pcEvent (pages tsProperties, tsEmail, tsTransfer, tsCopy,
// tsExecute, tsSound; no tab headers), btnOk, btnCancel. tsProperties:
// cbxInactive, edtName, cbxEventType, cbxAction, lblItem, edtFilename,
// edtLocation, edtUser, btnNext. tsEmail: memRecipients, memCCRecipient,
// edtSubject, memMessage, Button5 (pnlVariables), Button1 ("<< Back").
// tsTransfer: edtHost, edtPort, edtUsername, edtPassword, edtProxy,
// edtProxyPort, cbxProxyType, cbxPassive, cbxDelete, Button2. tsCopy:
// edtDestDir, Button3. tsExecute: edtExecFile, btnBrowseExec,
// lblExecuteNote, Button4. tsSound: edtSoundFile, btnBrowseSound, Button6.
#pragma once

#include "config/eventeditor.h"
#include "config/gui/profilelistpage.h"

#include <functional>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace parvex {

class TfrmEvents : public ProfileListPage {
    Q_OBJECT
public:
    // DataChanged is called whenever the event files changed.
    TfrmEvents(Questions& questions, std::function<void()> dataChanged, QWidget* parent = nullptr);

    EventEditorModel& Model() { return static_cast<EventEditorModel&>(*model_); }

    // The file picker of the "..." buttons (the desktop's file dialog unless
    // replaced): the chosen file, or nothing.
    std::function<QString(const QString& title, const QString& start, const QString& filters)> ChooseFile;

    void OpenEvents(int profile) { OpenPage(profile); }
    void CloseEvents() { ClosePage(); }
    void FillEventList() { FillList(); }
    void lbEventsClick() { ListClick(); }

    void btnNextClick();
    void Button1Click();
    void Button5Click();
    void cbxEventTypeChange();
    void cbxActionChange();

protected:
    void NewRecord() override { Model().NewEvent(); }
    void EditRecord(int row) override { Model().EditEvent(row); }
    void ShowValues() override;
    void EditingChanged(bool editing) override;

private:
    void BuildPages();
    // A file field with its picker button; for a command line the chosen
    // program is quoted when its path holds a blank.
    QWidget* FileRow(QWidget* parent, QLineEdit* field, const char* buttonName, const QString& title,
                     const QString& filters, bool commandLine = false);

    QStackedWidget* pcEvent = nullptr;
    QPushButton* btnNext = nullptr;
};

}  // namespace parvex
