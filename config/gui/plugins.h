// The Plug-in page of the utility's main window (TfrmPlugins): the plug-ins
// of the selected profile and the properties of one. The logic is in
// PluginEditorModel (config/pluginseditor.h).
//
// Controls (objectName = name): tbPlugins with btnNew, btnEdit, btnRemove,
// SpeedButton1 (move up), SpeedButton2 (move down); lblList ("System
// Plugins"); lbPlugins; lblUncalled (the plug-ins that never run);
// pnlEdit with lblHeader, pcPlugin (the page
// tsProperties, no tab header) with lblTitle, cbxInactive, edtName,
// cbxPluginType, lblTypeNote, edDLLFile with Button1 (library picker),
// edtProcName; btnOk, btnCancel.
#pragma once

#include "config/gui/profilelistpage.h"
#include "config/pluginseditor.h"

#include <functional>

namespace parvex {

class TfrmPlugins : public ProfileListPage {
    Q_OBJECT
public:
    // DataChanged is called whenever the plug-in list file changed.
    TfrmPlugins(Questions& questions, std::function<void()> dataChanged, QWidget* parent = nullptr);

    PluginEditorModel& Model() { return static_cast<PluginEditorModel&>(*model_); }

    void OpenPlugins(int profile) { OpenPage(profile); }
    void ClosePlugins() { ClosePage(); }
    void FillPluginList() { FillList(); }
    void lbPluginsClick() { ListClick(); }

    void Button1Click();
    void cbxPluginTypeChange();

protected:
    void NewRecord() override { Model().NewPlugin(); }
    void EditRecord(int row) override { Model().EditPlugin(row); }
    void ShowValues() override;
    void ListFilled() override;

private:
    void BuildProperties();
};

}  // namespace parvex
