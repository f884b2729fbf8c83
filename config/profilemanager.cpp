/*
 * Adds, edits and removes server profiles, each a numbered FTP_<n> section of the profiles file
 * plus four data files of the same number. Adding copies profile 1's options into a new section in
 * one update of the profiles file. Removing works in four steps: stage the later profiles' files
 * under their new numbers, change the accounts, rewrite the profiles file in one update, then
 * switch the files over. A failure up to and including the profiles-file write undoes the earlier
 * steps.
 */
#include "config/profilemanager.h"

#include "config/profilelist.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/users.h"

#include <filesystem>
#include <optional>

namespace parvex {

namespace {

namespace fs = std::filesystem;

std::string Section(int profile) { return "FTP_" + std::to_string(profile); }

// Events_2.dat is staged as Events_2.dat.renumber, beside the live file it will later replace.
std::string StagedName(const std::string& target) { return target + ".renumber"; }

void Apply(TFtpOptionsObject& options, const ProfileProperties& properties) {
    const std::string address = properties.address.trimmed().toStdString();
    options.ServerName = properties.name.toStdString();
    options.Addr = address;
    options.AdminAddr = address == "0.0.0.0" ? LocalIP() : address;
    bool number = false;
    // An empty port gives 21; a non-empty port has already been through CheckPort in Check.
    const int port = properties.port.trimmed().toInt(&number);
    options.Port = number ? port : 21;
}

void Check(const ProfileProperties& properties) {
    if (ValueError error = ProfileManager::CheckProperties(properties)) throw Exception(error->toStdString());
}

// Links (or copies) the file under the staging name of its new number.
void Stage(const std::string& source, const std::string& target, std::vector<std::string>& staged) {
    const std::string name = StagedName(target);
    std::error_code error;
    // A staged file left by an earlier attempt is removed first, because create_hard_link fails
    // when the name exists.
    fs::remove(name, error);
    // A hard link needs no copy; where the file system refuses it, the file is copied in full
    // instead.
    fs::create_hard_link(source, name, error);
    if (error) {
        error.clear();
        fs::copy_file(source, name, fs::copy_options::overwrite_existing, error);
    }
    // The name is recorded only once the file exists, so RemoveStaged deletes only what this
    // attempt made.
    if (error) throw Exception("Cannot prepare " + target + ": " + error.message());
    staged.push_back(name);
}

void RemoveStaged(const std::vector<std::string>& staged) {
    std::error_code ignored;
    for (const std::string& name : staged) fs::remove(name, ignored);
}

}  // namespace

std::vector<std::string> ProfileFileNames(int profile) {
    const std::string data = DataFolder();
    const std::string n = std::to_string(profile);
    return {data + "Events_" + n + ".dat", data + "Events_lst_" + n + ".dat", data + "Plugins_" + n + ".dat",
            data + "Plugins_lst_" + n + ".dat"};
}

int ProfileManager::Count() { return ReadProfileCount(); }

std::vector<ProfileRow> ProfileManager::Rows() {
    std::vector<ProfileRow> rows;
    const int count = Count();
    for (int profile = 1; profile <= count; ++profile) {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        rows.push_back({profile, QString::fromStdString(options.ServerName), options.Port});
    }
    return rows;
}

ProfileProperties ProfileManager::NewProfileProperties() { return {"<New Profile>", "0.0.0.0", "21"}; }

ProfileProperties ProfileManager::PropertiesOf(int profile) {
    TFtpOptionsObject options;
    options.LoadFromProfile(profile);
    return {QString::fromStdString(options.ServerName), QString::fromStdString(options.Addr),
            QString::number(options.Port)};
}

ValueError ProfileManager::CheckProperties(const ProfileProperties& properties) {
    if (ValueError error = CheckAddress(properties.address)) return "IP number: " + *error;
    if (!properties.port.trimmed().isEmpty())
        if (ValueError error = CheckPort(properties.port)) return "Port: " + *error;
    if (ValueError error = CheckStorable(properties.name)) return "Name of profile: " + *error;
    return std::nullopt;
}

int ProfileManager::AddProfile(const ProfileProperties& properties) {
    Check(properties);
    int added = 0;
    TFtpOptionsObject options;
    options.LoadFromProfile(1);  // the template of every setting
    Apply(options, properties);
    UpdateProfilesFile([&](IniDocument& ini) {
        // The count is read inside the update, so the new number follows what the file holds at
        // the write. With NumServers 3, the new profile is 4 and its administration port is 8883.
        const int count = std::max(0, ini.ReadInteger("General", "NumServers", 1));
        added = count + 1;
        options.AdminPort = added + 8879;
        // A section left behind beyond the count must not lend its keys.
        while (ini.EraseSection(Section(added))) {
        }
        options.WriteTo(ini, added);
        ini.WriteInteger("General", "NumServers", added);
    });
    return added;
}

void ProfileManager::EditProfile(int profile, const ProfileProperties& properties) {
    Check(properties);
    TFtpOptionsObject before;
    before.LoadFromProfile(profile);
    TFtpOptionsObject after = before;
    Apply(after, properties);
    // The name, address and port only: the profile's other keys keep what
    // other programs stored.
    TFtpOptionsObject::SaveChangesToProfile(before, after, profile);
}

void ProfileManager::RemoveProfile(int profile) {
    const int count = Count();
    if (count <= 1) throw Exception("The last server profile cannot be removed.");
    if (profile < 1 || profile > count)
        throw Exception("There is no server profile " + std::to_string(profile) + ".");

    // 1. The later profiles' files under their new numbers, beside the old
    //    ones: nothing is lost while this can still fail.
    std::vector<std::string> staged;
    try {
        // Removing profile 2 of 4: the files of 3 are staged as number 2 and those of 4 as number
        // 3. A file that does not exist is skipped and leaves no staged name.
        for (int k = profile + 1; k <= count; ++k) {
            const auto from = ProfileFileNames(k), to = ProfileFileNames(k - 1);
            for (size_t i = 0; i < from.size(); ++i)
                if (fs::exists(from[i])) Stage(from[i], to[i], staged);
        }
    } catch (const std::exception& e) {
        RemoveStaged(staged);
        throw Exception(std::string("The profile was not removed: ") + e.what());
    }

    // 2. The accounts' profile lists, kept to be put back should the
    //    profiles file fail.
    std::optional<std::string> users;
    try {
        // The users file is kept as text before RemoveServerFromUsers changes it, so step 3 can
        // write it back.
        users = ReadDataFile(UsersFile());
        RemoveServerFromUsers(profile);
    } catch (const std::exception& e) {
        RemoveStaged(staged);
        throw Exception(std::string("The profile was not removed: the accounts cannot be changed: ") + e.what());
    }

    // 3. The profiles file in one write: the section goes, every later one
    //    moves down with its password marker, the count drops by one.
    try {
        UpdateProfilesFile([&](IniDocument& ini) {
            // Erasing repeats until EraseSection reports no section of that name left.
            while (ini.EraseSection(Section(profile))) {
            }
            for (int k = profile + 1; k <= count; ++k) {
                // Going upward keeps each target free: FTP_3 becomes FTP_2 only after FTP_2 has
                // been erased, and FTP_4 becomes FTP_3 only after FTP_3 has moved.
                ini.RenameSection(Section(k), Section(k - 1));
                const auto marker = ini.Value("Global", AdminPasswordMarker(k));
                // A later profile without a marker clears the marker of its new number, so that
                // number does not keep the marker it had before.
                if (marker) ini.WriteString("Global", AdminPasswordMarker(k - 1), *marker);
                else ini.DeleteKey("Global", AdminPasswordMarker(k - 1));
            }
            // The old last number no longer exists, so its marker goes.
            ini.DeleteKey("Global", AdminPasswordMarker(count));
            ini.WriteInteger("General", "NumServers", count - 1);
        });
    } catch (const std::exception& e) {
        std::string undo;
        // The accounts are put back before the staged files are removed. A failed restore is added
        // to the message, so the original error is still reported.
        try {
            if (users) WriteDataFile(UsersFile(), *users);
        } catch (const std::exception& restore) {
            undo = std::string(" The accounts' profile lists could not be put back: ") + restore.what();
        }
        RemoveStaged(staged);
        throw Exception(std::string("The profile was not removed: the profiles file cannot be written: ") + e.what() +
                        undo);
    }

    // 4. The files switch over: each number takes its staged file, or has
    //    none; the old last number has none.
    std::vector<std::string> failures;
    const auto remove = [&failures](const std::string& name) {
        std::error_code error;
        fs::remove(name, error);
        if (error) failures.push_back(name + ": " + error.message());
    };
    // Nothing is rolled back from here, because the profiles file already holds the new numbering.
    // Each failure is collected and the loop goes on.
    for (int k = profile; k < count; ++k) {
        for (const std::string& target : ProfileFileNames(k)) {
            const std::string stagedName = StagedName(target);
            std::error_code error;
            // A staged file means the later profile had this file, and the rename replaces the
            // current one. No staged file means it had none, so any file under this number is
            // deleted.
            if (fs::exists(stagedName, error)) {
                fs::rename(stagedName, target, error);
                if (error) failures.push_back(target + ": " + error.message());
            } else {
                remove(target);
            }
        }
    }
    // With 4 profiles, the files of number 4 are deleted; their contents were staged under number
    // 3.
    for (const std::string& name : ProfileFileNames(count)) remove(name);
    if (!failures.empty()) {
        std::string report = "The profile was removed, but these event and plug-in files could not be renumbered:";
        for (const std::string& failure : failures) report += "\n" + failure;
        throw Exception(report);
    }
}

}  // namespace parvex
