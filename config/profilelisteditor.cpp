/*
 * Keeps the shared editing state and list operations for one profile's record list. Subclasses
 * supply the records and the file writes through the virtual hooks. Every removal or move goes
 * through SaveFiles, so the files are written and DataChanged is called before the caller gets the
 * row to select.
 */
#include "config/profilelisteditor.h"

#include "config/servercontrol.h"
#include "link/questions.h"

#include <algorithm>

namespace parvex {

ProfileListEditor::ProfileListEditor(Questions& questions, QString noun)
    : questions_(questions), noun_(std::move(noun)) {}

ProfileListEditor::~ProfileListEditor() = default;

QString ProfileListEditor::Header() const {
    if (!editing_) return {};
    // With noun "Event", editing a new record gives "  New Event..." and editing row 2 gives "
    // Edit Event...".
    return (editRow_ < 0 ? "  New " : "  Edit ") + noun_ + "...";
}

void ProfileListEditor::Open(int profile) {
    profile_ = profile;
    Reload();
    editing_ = false;
    editRow_ = -1;
}

void ProfileListEditor::StartEditing(int row) {
    editRow_ = row;
    editing_ = true;
}

int ProfileListEditor::Stored(int row) {
    editing_ = false;
    editRow_ = -1;
    return row;
}

void ProfileListEditor::SaveFiles() {
    try {
        WriteFiles();
    } catch (...) {
        Reload();  // the list shows what the files hold
        throw;
    }
    if (DataChanged) DataChanged();
}

std::optional<int> ProfileListEditor::RemoveRow(int row) {
    if (row < 0 || row >= Count()) return std::nullopt;
    if (!questions_.AskConfirmation(dialogParent_, kUtilityTitle, RemoveQuestion(row))) return std::nullopt;
    DeleteRecord(row);
    SaveFiles();
    Reload();
    // With rows 0 to 4 and row 4 removed, Count() becomes 4 and row 3 is selected; removing the
    // only record gives -1.
    return std::min(row, Count() - 1);
}

int ProfileListEditor::Swap(int row, int other) {
    // When the exchange is refused, nothing is written, DataChanged is not called and the same row
    // stays selected.
    if (!ExchangeRecords(row, other)) return row;
    SaveFiles();
    return other;
}

int ProfileListEditor::MoveUp(int row) { return Swap(row, row - 1); }

int ProfileListEditor::MoveDown(int row) { return Swap(row, row + 1); }

}  // namespace parvex
