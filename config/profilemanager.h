// Adding, editing and removing server profiles.
//
// A profile is section FTP_<n> of the profiles file with the event and
// plug-in files of number n in the Data folder; the profiles are numbered 1
// to General/NumServers without gaps. Removing a profile renumbers every
// later one: its section, its password marker, its four files and the
// accounts' profile lists all move down by one.
#pragma once

#include "config/validation.h"

#include <QString>

#include <string>
#include <vector>

namespace parvex {

// What the profile properties dialog edits.
struct ProfileProperties {
    QString name;
    QString address;
    QString port;
};

struct ProfileRow {
    int profile = 0;
    QString serverName;
    int port = 0;
};

// The files that follow a profile's number: Events_<n>.dat,
// Events_lst_<n>.dat, Plugins_<n>.dat and Plugins_lst_<n>.dat in the Data
// folder.
std::vector<std::string> ProfileFileNames(int profile);

class ProfileManager {
public:
    static int Count();
    // One row a profile, 1 to the count.
    static std::vector<ProfileRow> Rows();

    // What the dialog shows for a new profile.
    static ProfileProperties NewProfileProperties();
    // Name, address and port of profile N.
    static ProfileProperties PropertiesOf(int profile);
    // The dialog's values: an address, and a port 1..65535 (an empty port
    // counts as 21).
    static ValueError CheckProperties(const ProfileProperties& properties);

    // Adds profile count + 1 with every option of profile 1 except its name,
    // addresses and ports (the administration port is its number + 8879),
    // and raises the count, in one write. Returns the new number.
    static int AddProfile(const ProfileProperties& properties);
    // Sets name, addresses and port of profile N; a custom administration
    // port stays.
    static void EditProfile(int profile, const ProfileProperties& properties);
    // Removes profile N and renumbers the later ones. The new names are made
    // first (the later profiles' files linked under their new numbers), then
    // the accounts, the profiles file and the files are switched over; a step
    // that fails before the switch of the profiles file undoes what was done.
    // Throws Exception saying what happened; the last profile is never
    // removed.
    static void RemoveProfile(int profile);
};

}  // namespace parvex
