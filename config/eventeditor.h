// The Events page without its widgets: the event list of one profile, the
// values of the edit pages by control name, saving, removing and moving
// events, and which page and which item box the chosen type and action use.
//
// Controls and the event fields they edit: cbxInactive, edtName, cbxEventType
// (the 16 types), cbxAction (the 8 actions), and the item box of the type
// (edtFilename, edtLocation or edtUser) on page 0; memRecipients,
// memCCRecipient, edtSubject, memMessage on page 1 (Email); edtHost,
// edtPort, edtUsername, edtPassword, edtProxy, edtProxyPort, cbxProxyType,
// cbxPassive, cbxDelete on page 2 (Transfer); edtDestDir on page 3 (Copy);
// edtExecFile on page 4 (Execute); edtSoundFile on page 5 (Sound).
//
// Every save, removal and move rewrites the profile's list file at once and
// tells the main window that the server must re-read the profile.
#pragma once

#include "config/formvalues.h"
#include "datamodel/events.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace parvex {

class Questions;

// The edit pages, in order.
enum EventPage { epProperties = 0, epEmail, epTransfer, epCopy, epExecute, epSound };

// Which box holds an event's item: a file (types 0 to 2), a folder (3 to 6
// and 13), login names (14 and 15), or none.
enum class EventItemBox { None, File, Location, User };
EventItemBox ItemBoxFor(int eventType);
// The label above the item box; "" for none.
QString ItemLabelFor(int eventType);
// The page "Next >>" opens for an action; -1 for none chosen.
int PageForAction(int action);
// "Next >>" shows for every action that has parameters (all but delete).
bool NextVisibleFor(int action);

// What the Execute page says about the program an event runs.
extern const char* const kExecuteNote;

class EventEditorModel {
public:
    explicit EventEditorModel(Questions& questions);
    ~EventEditorModel();

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }
    // Called whenever the list file changed, so the server re-reads it.
    std::function<void()> DataChanged;

    // Loads the events of the profile.
    void OpenEvents(int profile);
    // Stores the two event files.
    void CloseEvents();
    int Profile() const { return profile_; }
    // The event names in list order.
    QStringList EventNames() const;
    const TEvents& Events() const { return *events_; }

    bool Editing() const { return editing_; }
    // "  New Event...", "  Edit Event..." while editing; "" otherwise.
    QString Header() const;
    // The row being edited; -1 while a new event is made.
    int EditRow() const { return editRow_; }

    void NewEvent();
    void EditEvent(int row);
    // Stores the event and leaves the editing state; its row. Throws
    // FieldRefusal (nothing written, still editing).
    int SaveEvent();
    void CancelEdit() { editing_ = false; }
    // Asks, then removes the event; the row to select afterwards (-1: none),
    // or nothing when the event stays.
    std::optional<int> RemoveEvent(int row);
    // The event and its neighbour change places; the row of the moved
    // event (the same row when it cannot move).
    int MoveUp(int row);
    int MoveDown(int row);

    // "Next >>": the page of the chosen action. Throws FieldRefusal without
    // an action.
    int NextPage() const;

    FormValues& Values() { return values_; }
    const FormValues& Values() const { return values_; }

private:
    void Fill(const TEventItem& item);
    void Collect(TEventItem& item) const;
    void CheckValues() const;
    int Swap(int row, int other);
    void SaveFiles();

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    int profile_ = 0;
    std::unique_ptr<TEvents> events_;
    FormValues values_;
    int editRow_ = -1;
    bool editing_ = false;
};

}  // namespace parvex
