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
// Every save, removal and move rewrites the profile's files at once and
// tells the main window that the server must re-read the profile
// (config/profilelisteditor.h).
#pragma once

#include "config/profilelisteditor.h"
#include "datamodel/events.h"

#include <QString>
#include <QStringList>

namespace parvex {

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

class EventEditorModel : public RecordListEditor<TEvents> {
public:
    explicit EventEditorModel(Questions& questions);

    // Loads the events of the profile.
    void OpenEvents(int profile) { Open(profile); }
    // Stores the two event files.
    void CloseEvents();
    void CloseEditorFiles() override { CloseEvents(); }
    QStringList EventNames() const { return Names(); }
    const TEvents& Events() const { return Records(); }

    void NewEvent();
    void EditEvent(int row);
    // Stores the event; throws FieldRefusal for a refused value, also when
    // no type or no action is chosen.
    int SaveEvent();
    int SaveRow() override { return SaveEvent(); }

    // "Next >>": the page of the chosen action. Throws FieldRefusal without
    // an action.
    int NextPage() const;

protected:
    QString RemoveQuestion(int row) const override;
    void WriteFiles() override;

private:
    void Fill(const TEventItem& item);
    void Collect(TEventItem& item) const;
    void CheckValues() const;
};

}  // namespace parvex
