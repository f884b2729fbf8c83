/*
 * Builds the profile selector's entries: the count is read from the profiles file, then each
 * profile from 1 to that count loads its own options. Every call reads the file again, and no
 * state is kept between calls.
 */
#include "config/profilelist.h"

#include "datamodel/ini.h"

#include <algorithm>

namespace parvex {

// A negative stored count becomes 0, and LoadProfileItems then returns an empty list; a missing
// key counts as 1.
int ReadProfileCount() { return std::max(0, ReadProfilesFile().ReadInteger("General", "NumServers", 1)); }

void WriteProfileCount(int count) {
    UpdateProfilesFile([count](IniDocument& ini) { ini.WriteInteger("General", "NumServers", count); });
}

QString ProfileItemText(int profile, const TFtpOptionsObject& options) {
    return "<" + QString::number(profile) + "> " + QString::fromStdString(options.ServerName) + " on " +
           QString::fromStdString(options.Addr) + ":" + QString::number(options.Port);
}

QStringList LoadProfileItems() {
    QStringList items;
    const int count = ReadProfileCount();
    for (int profile = 1; profile <= count; ++profile) {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        items << ProfileItemText(profile, options);
    }
    return items;
}

}  // namespace parvex
