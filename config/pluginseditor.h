// The Plug-in page without its widgets: the plug-in list of one profile, the
// values of the edit page by control name, saving, removing and moving
// plug-ins.
//
// Controls and the plug-in fields they edit: cbxInactive, edtName,
// cbxPluginType (the 17 types), edDLLFile (the shared library), edtProcName.
//
// Every save, removal and move rewrites the profile's list file at once and
// tells the main window that the server must re-read the profile.
#pragma once

#include "config/formvalues.h"
#include "datamodel/plugins.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace parvex {

class Questions;

// The items of the type list: the type names, those the server never calls
// marked so.
QStringList PluginTypeItems();
// Said of a chosen type that the server never calls; "" for the others.
QString PluginTypeNote(int type);

// The folder the library picker opens: "Plugin" beside the utility, created
// when it is missing.
QString PluginsFolder();

class PluginEditorModel {
public:
    explicit PluginEditorModel(Questions& questions);
    ~PluginEditorModel();

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }
    // Called whenever the list file changed, so the server re-reads it.
    std::function<void()> DataChanged;

    void OpenPlugins(int profile);
    void ClosePlugins();
    int Profile() const { return profile_; }
    QStringList PluginNames() const;
    const TPlugins& Plugins() const { return *plugins_; }

    bool Editing() const { return editing_; }
    // "  New Plugin...", "  Edit Plugin..." while editing; "" otherwise.
    QString Header() const;
    int EditRow() const { return editRow_; }

    void NewPlugin();
    void EditPlugin(int row);
    // Stores the plug-in and leaves the editing state; its row. Throws
    // FieldRefusal (nothing written, still editing).
    int SavePlugin();
    void CancelEdit() { editing_ = false; }
    std::optional<int> RemovePlugin(int row);
    int MoveUp(int row);
    int MoveDown(int row);

    FormValues& Values() { return values_; }
    const FormValues& Values() const { return values_; }

private:
    void Fill(const TPluginItem& item);
    int Swap(int row, int other);
    void SaveFile();

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    int profile_ = 0;
    std::unique_ptr<TPlugins> plugins_;
    FormValues values_;
    int editRow_ = -1;
    bool editing_ = false;
};

}  // namespace parvex
