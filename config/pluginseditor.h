// The Plug-in page without its widgets: the plug-in list of one profile, the
// values of the edit page by control name, saving, removing and moving
// plug-ins.
//
// Controls and the plug-in fields they edit: cbxInactive, edtName,
// cbxPluginType (the 17 types), edDLLFile (the shared library), edtProcName.
//
// Every save, removal and move rewrites the profile's list file at once and
// tells the main window that the server must re-read the profile
// (config/profilelisteditor.h).
#pragma once

#include "config/profilelisteditor.h"
#include "datamodel/plugins.h"

#include <QString>
#include <QStringList>

namespace parvex {

// The items of the type list: the type names, those the server never calls
// marked so.
QStringList PluginTypeItems();
// Said of a chosen type that the server never calls; "" for the others.
QString PluginTypeNote(int type);

// The folder the library picker opens: "Plugin" beside the utility, created
// when it is missing.
QString PluginsFolder();

class PluginEditorModel : public RecordListEditor<TPlugins> {
public:
    explicit PluginEditorModel(Questions& questions);

    void OpenPlugins(int profile) { Open(profile); }
    void ClosePlugins();
    void CloseEditorFiles() override { ClosePlugins(); }
    QStringList PluginNames() const { return Names(); }
    // Said of the list when active plug-ins are hooked to points the server
    // never calls: which ones, and that they do not run; "" when none is.
    QString UncalledPluginsNote() const;
    const TPlugins& Plugins() const { return Records(); }

    void NewPlugin();
    void EditPlugin(int row);
    // Stores the plug-in; throws FieldRefusal for a refused value, also when
    // no type is chosen or the library is not safe to load.
    int SavePlugin();
    int SaveRow() override { return SavePlugin(); }

protected:
    QString RemoveQuestion(int row) const override;
    void WriteFiles() override { list_->SavePlugins(); }

private:
    void Fill(const TPluginItem& item);
};

}  // namespace parvex
