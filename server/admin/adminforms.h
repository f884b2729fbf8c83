// The forms the remote administration's pages post back: the user form (edit
// and add), the profile's preferences and the statistics query.
//
// The mapping of each form onto an account, the options or a report request
// is pure (Apply...Form, ReadStatisticsForm) and refuses what may not be
// stored through the data model's one validation point; InstallAdminForms
// gives an administration service its handlers, which store through the data
// model (every write atomic and under the file's lock) and answer with a page.
// A refused post changes nothing and its page says why.
#pragma once

#include "datamodel/logreader.h"

#include <string>

namespace parvex {

class AdminServer;
class FormFields;
class TActivity;
struct TFtpOptionsObject;
struct TUserProfile;

enum class UserFormMode { Edit, Add };

// What the user form needs to know of the installation and the profile.
struct UserFormRules {
    int NumServers = 1;  // General/NumServers of the profiles file
    // Off: a posted home folder is kept only when it lies in DefaultDirectory.
    bool AdminCanChange = false;
    std::string DefaultDirectory;
};

// Every profile of the installation as a profile list: "1,2,...,N".
std::string AllProfilesList(int numServers);

// Writes the user form's fields into Account: a new account for Add, the
// stored one for Edit, whose other fields (virtual folders, dates, the sixth
// field, the maximum of simultaneous logins) stay as they are. In Edit an
// empty password field keeps the stored password, an empty group the stored
// groups, and the login is never changed. Throws Exception with the reason
// for a value that may not be stored; Account may then be half changed.
void ApplyUserForm(const FormFields& form, UserFormMode mode, const UserFormRules& rules, TUserProfile& account);

// Writes the preferences form's fields into the options. Numbers that are not
// numbers, or not ones the option can hold, take the form's fallbacks; an
// empty administrator password keeps the stored one. Throws Exception with
// the reason for an empty administrator login.
void ApplyPreferencesForm(const FormFields& form, TFtpOptionsObject& options);

// The statistics form as a report request. Throws Exception for a date field
// that is not a number and for a date that does not exist.
TransferStatisticsRequest ReadStatisticsForm(const FormFields& form);

// Sets the service's handlers of the user, preferences and statistics forms
// for the profile Host serves.
void InstallAdminForms(AdminServer& admin, TActivity& host);

}  // namespace parvex
