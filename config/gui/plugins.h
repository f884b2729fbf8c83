// The Plug-in page of the utility's main window (TfrmPlugins): the plug-ins
// of the selected profile and the properties of one. The logic is in
// PluginEditorModel (config/pluginseditor.h).
//
// Controls (objectName = name): tbPlugins with btnNew, btnEdit, btnRemove,
// SpeedButton1 (move up), SpeedButton2 (move down); lblList ("System
// Plugins"); lbPlugins; pnlEdit with lblHeader, pcPlugin (the page
// tsProperties, no tab header) with lblTitle, cbxInactive, edtName,
// cbxPluginType, lblTypeNote, edDLLFile with Button1 (library picker),
// edtProcName; btnOk, btnCancel.
#pragma once

#include "config/gui/listeditor.h"
#include "config/pages.h"
#include "config/pluginseditor.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QToolButton;

namespace parvex {

class Questions;

class TfrmPlugins : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    // DataChanged is called whenever the plug-in list file changed.
    TfrmPlugins(Questions& questions, std::function<void()> dataChanged, QWidget* parent = nullptr);
    ~TfrmPlugins() override;

    PluginEditorModel& Model() { return model_; }

    void OpenPage(int profile) override { OpenPlugins(profile); }
    void ClosePage() override { ClosePlugins(); }
    bool FollowsProfile() const override { return true; }
    void Release() override;

    void OpenPlugins(int profile);
    void ClosePlugins();
    void FillPluginList();

    void btnNewClick();
    void btnEditClick();
    void btnOkClick();
    void btnCancelClick();
    void btnRemoveClick();
    void lbPluginsClick();
    void Button1Click();
    void cbxPluginTypeChange();
    void SpeedButton1Click();
    void SpeedButton2Click();

private:
    void BuildProperties();
    void SetEditing(bool editing);
    void Moved(const std::function<int(int row)>& move);

    Questions& questions_;
    PluginEditorModel model_;
    ListEditorFrame frame_;

    QToolButton* btnNew = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QListWidget* lbPlugins = nullptr;
};

}  // namespace parvex
