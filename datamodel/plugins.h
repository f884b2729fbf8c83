// Plug-ins of one server profile: procedures of shared libraries hooked to
// points of the FTP command handling (the C interface for plug-in authors is
// include/parvex/plugin.h).
//
// Each profile N keeps its plug-ins in Data/Plugins_lst_<N>.dat.
#pragma once

#include "datamodel/recordfile.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace parvex {

enum PluginType : int {
    plgBeforeLogin = 0,
    plgAfterLogin = 1,
    plgBeforeGet = 2,
    plgAfterGet = 3,
    plgBeforePut = 4,
    plgAfterPut = 5,
    plgBeforeDelete = 6,
    plgAfterDelete = 7,
    plgBeforeRnfr = 8,
    plgAfterRnfr = 9,
    plgBeforeRnto = 10,
    plgAfterRnto = 11,
    plgBeforeSite = 12,
    plgAfterSite = 13,
    plgUnknownCommand = 14,
    plgBeforeAny = 15,
    plgAfterAny = 16,
};
inline constexpr int kPluginTypeCount = 17;

// The editor's name of a type; "" for a number out of range.
std::string PluginTypeName(int type);

// Whether the server ever runs plug-ins of the type. Plug-ins of the other
// types (after a put, after a delete, after RNTO, after SITE, unknown
// commands, after any command) are stored and edited, but never called.
bool PluginTypeIsCalled(int type);

class TPluginItem {
public:
    bool Inactive = false;
    int Number = 0;
    std::string Name;
    int PluginType = 0;
    std::string DllFile;   // path of the shared library
    std::string ProcName;  // exported procedure

    void Assign(const TPluginItem& source) { *this = source; }
};

// The session's values a run hands to the procedures by reference.
struct PluginValues {
    std::string UserName;
    std::string Argument;
    bool Handled = false;
    bool Allow = false;
    std::string HomeDir;
    std::string Extra;   // handed to no procedure
    std::string Params;
    std::string Groups;  // the account's groups, for the login types

    bool operator==(const PluginValues&) const = default;
};

struct PluginRunResult {
    bool Changed = false;  // any value differs from before the run
    bool Failed = false;   // a procedure was missing or failed: the rest were skipped
    // One text for each entry that could not be called: its library could
    // not be loaded (the entry is skipped) or has no such procedure.
    std::vector<std::string> Problems;
};

// The texts that name an entry in the server's log.
std::string PluginEntryText(const TPluginItem& item);
// Said at start-up of an active entry of a type the server never calls; ""
// for an entry of a type it calls.
std::string UncalledPluginWarning(const TPluginItem& item);

using PluginDoneCallback = std::function<void(const PluginRunResult& result, const PluginValues& values)>;

class TPlugins : public RecordList<TPluginItem> {
public:
    // Loads the list of profile N from the installation's Data folder.
    explicit TPlugins(int serverNo);
    // For tests and tools: the list of profile N under the given Data folder.
    TPlugins(int serverNo, const std::string& dataFolder);

    int ServerNo = 0;
    std::string PropertiesFile;  // a name only: never read or written
    std::string ListFile;

    // A line that cannot be read is left out and named in the main log.
    void LoadPlugins();
    // Writes the plug-ins added, changed, moved or removed since the load
    // (or the last save) into the list file as it is now (recordfile.h).
    void SavePlugins();
    static void ParsePluginLine(const std::string& line, TPluginItem& item);
    static std::string PluginLineText(const TPluginItem& item);


    bool HasActive(int pluginType) const;

    // Calls every active plug-in of the type in list order on the calling
    // thread; each receives what the one before left in Values.
    PluginRunResult RunPlugins(int pluginType, PluginValues& values) const;

    // The same on a worker thread, so the event loop goes on; Done is called
    // on the receiver's thread with the result and the values after the run,
    // unless the receiver has gone. Returns false, and starts nothing, when
    // no active plug-in of the type exists.
    bool FirePlugins(QObject* receiver, int pluginType, const PluginValues& values, PluginDoneCallback done) const;

private:
    std::vector<TPluginItem> ActiveItems(int pluginType) const;
};

// Calls the procedures of the given plug-ins in order on the calling thread.
PluginRunResult RunPluginItems(const std::vector<TPluginItem>& items, int pluginType, PluginValues& values);

}  // namespace parvex
