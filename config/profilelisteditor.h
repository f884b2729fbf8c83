// What the Events and the Plug-in page share without their widgets: one
// profile's ordered list of records (a list file of the data model), the
// values of the record being edited by control name, removing and moving
// records. Every save, removal and move rewrites the files at once and calls
// DataChanged, so that the server re-reads the profile.
#pragma once

#include "config/formvalues.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace parvex {

class Questions;

class ProfileListEditor {
public:
    // Noun names a record in the header ("Event", "Plugin").
    ProfileListEditor(Questions& questions, QString noun);
    virtual ~ProfileListEditor();

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }
    // Called whenever the files changed.
    std::function<void()> DataChanged;

    int Profile() const { return profile_; }
    // The page opens: the list of the profile is loaded; the page closes:
    // the files are stored.
    void OpenEditorFiles(int profile) { Open(profile); }
    virtual void CloseEditorFiles() = 0;
    // The records' names in list order.
    virtual QStringList Names() const = 0;

    bool Editing() const { return editing_; }
    // The row being edited; -1 while a new record is made.
    int EditRow() const { return editRow_; }
    // "  New <noun>...", "  Edit <noun>..." while editing; "" otherwise.
    QString Header() const;
    void CancelEdit() { editing_ = false; }

    // Stores the record being edited and leaves the editing state; its row.
    // Throws FieldRefusal (nothing written, still editing).
    virtual int SaveRow() = 0;
    // Asks, then removes the record; the row to select afterwards (-1: none),
    // or nothing when the record stays.
    std::optional<int> RemoveRow(int row);
    // The record and its neighbour change places; the row of the moved
    // record (the same row when it cannot move).
    int MoveUp(int row);
    int MoveDown(int row);

    FormValues& Values() { return values_; }
    const FormValues& Values() const { return values_; }

protected:
    virtual int Count() const = 0;
    virtual QString RemoveQuestion(int row) const = 0;
    virtual void DeleteRecord(int row) = 0;
    virtual bool ExchangeRecords(int first, int second) = 0;
    virtual void WriteFiles() = 0;
    // Loads the profile's list from its files.
    virtual void Reload() = 0;

    // Loads the list of the profile and ends any editing.
    void Open(int profile);
    // Writes the files and calls DataChanged; after a failure the list is
    // what the files hold and the error goes on.
    void SaveFiles();
    void StartEditing(int row);
    // After a save: the row stored, the editing state left.
    int Stored(int row);

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    FormValues values_;

private:
    int Swap(int row, int other);

    QString noun_;
    int profile_ = 0;
    int editRow_ = -1;
    bool editing_ = false;
};

// The list operations for a list class of the data model (TEvents,
// TPlugins: owned records with a Name, constructed for a profile).
template <class List>
class RecordListEditor : public ProfileListEditor {
public:
    using ProfileListEditor::ProfileListEditor;

    QStringList Names() const override {
        QStringList names;
        for (int i = 0; i < list_->Count(); ++i) names << QString::fromStdString(list_->Items(i).Name);
        return names;
    }
    const List& Records() const { return *list_; }

protected:
    int Count() const override { return list_->Count(); }
    QString Name(int row) const { return QString::fromStdString(list_->Items(row).Name); }
    void DeleteRecord(int row) override { list_->Delete(row); }
    bool ExchangeRecords(int first, int second) override { return list_->Exchange(first, second); }
    void Reload() override { list_ = std::make_unique<List>(Profile()); }

    // Puts the candidate in place of the record being edited, or appends it,
    // and writes the files; its row.
    template <class Item>
    int Store(const Item& candidate) {
        const int row = EditRow() >= 0 ? EditRow() : list_->Count();
        if (EditRow() >= 0)
            list_->Items(row).Assign(candidate);
        else
            list_->Add().Assign(candidate);
        SaveFiles();
        return Stored(row);
    }

    std::unique_ptr<List> list_;
};

}  // namespace parvex
