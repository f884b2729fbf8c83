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
#include "config/gui/listeditor.h"
#include "config/pages.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parvex {

class Questions;

class TfrmEvents : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    // DataChanged is called whenever the event files changed.
    TfrmEvents(Questions& questions, std::function<void()> dataChanged, QWidget* parent = nullptr);
    ~TfrmEvents() override;

    EventEditorModel& Model() { return model_; }

    void OpenPage(int profile) override { OpenEvents(profile); }
    void ClosePage() override { CloseEvents(); }
    bool FollowsProfile() const override { return true; }
    void Release() override;

    void OpenEvents(int profile);
    void CloseEvents();
    void FillEventList();

    void btnNewClick();
    void btnEditClick();
    void btnOkClick();
    void btnCancelClick();
    void btnRemoveClick();
    void lbEventsClick();
    void btnNextClick();
    void Button1Click();
    void Button5Click();
    void cbxEventTypeChange();
    void cbxActionChange();
    void SpeedButton1Click();
    void SpeedButton2Click();

private:
    void BuildPages();
    void ShowValues();
    void ReadValues();
    void SetEditing(bool editing);
    void Moved(const std::function<int(int row)>& move);

    Questions& questions_;
    EventEditorModel model_;
    ListEditorFrame frame_;

    QToolButton* btnNew = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QListWidget* lbEvents = nullptr;
    QStackedWidget* pcEvent = nullptr;
    QPushButton* btnNext = nullptr;
};

}  // namespace parvex
