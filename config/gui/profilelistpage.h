// What the Events and the Plug-in page share: the list of the selected
// profile's records with New, Edit, Remove, move up (SpeedButton1) and move
// down (SpeedButton2), and the edit panel with OK and Cancel. The page that
// derives builds its controls into the panel and makes and shows a record;
// the logic is in its ProfileListEditor (config/profilelisteditor.h).
#pragma once

#include "config/gui/listeditor.h"
#include "config/pages.h"
#include "config/profilelisteditor.h"

#include <QWidget>

#include <functional>
#include <memory>

class QListWidget;
class QToolButton;

namespace parvex {

class Questions;

class ProfileListPage : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    ~ProfileListPage() override;

    void OpenPage(int profile) override;
    void ClosePage() override { model_->CloseEditorFiles(); }
    bool FollowsProfile() const override { return true; }
    void Release() override;

    void FillList();
    // Edit, Remove and the moves are usable exactly when a row is selected.
    void ListClick();
    void btnNewClick();
    void btnEditClick();
    void btnOkClick();
    void btnCancelClick();
    void btnRemoveClick();
    void SpeedButton1Click();
    void SpeedButton2Click();

protected:
    // Names: the form, its tool bar and list; Noun: what the tool-tips call a
    // record ("event").
    ProfileListPage(Questions& questions, std::unique_ptr<ProfileListEditor> model, const char* formName,
                    const char* toolsName, const char* listName, const QString& noun);

    // The model's New and Edit for the page's kind of record.
    virtual void NewRecord() = 0;
    virtual void EditRecord(int row) = 0;
    // Shows the model's values (every control of the panel by default).
    virtual void ShowValues();
    // After the page went into or out of the editing state.
    virtual void EditingChanged(bool) {}
    // After the list was filled again.
    virtual void ListFilled() {}

    void SetEditing(bool editing);

    Questions& questions_;
    std::unique_ptr<ProfileListEditor> model_;
    ListEditorFrame frame_;
    QListWidget* list_ = nullptr;

private:
    void Moved(const std::function<int(int row)>& move);
    void Refill(int selected);

    QToolButton* btnNew = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
};

}  // namespace parvex
