// Plug-in records, their file, and calling the procedures of shared libraries.
#include "datamodel/plugins.h"

#include "datamodel/background.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/recordfile.h"
#include "parvex/plugin.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace parvex {

namespace {

// Indexed by type number, in the order of the PluginType enum.
const char* const kTypeNames[kPluginTypeCount] = {
    "Before Login Command", "After Login Command", "Before Get Command",  "After Get Command",
    "Before Put Command",   "After Put Command",   "Before Delete Command", "After Delete Command",
    "Before RNFR Command",  "After RNFR Command",  "Before RNTO Command", "After RNTO Command",
    "Before SITE Command",  "After SITE Command",  "On Unknown Command",  "Before ANY Command",
    "After ANY Command",
};

// Plug-ins never run two at once: a library may rely on that.
std::mutex& RunMutex() {
    static std::mutex mutex;
    return mutex;
}

// A text handed to a procedure: its own writable copy of the value.
class TextArg {
public:
    // The zero-filled buffer holds at least PARVEX_TEXT_MIN_CAPACITY bytes and one more than the
    // value, so the copy always ends in a zero; capacity tells the procedure how much it may
    // write.
    explicit TextArg(const std::string& value)
        : buffer_(std::max(value.size() + 1, size_t(PARVEX_TEXT_MIN_CAPACITY)), '\0') {
        std::memcpy(buffer_.data(), value.data(), value.size());
        arg_.data = buffer_.data();
        arg_.capacity = buffer_.size();
    }
    parvex_text* get() { return &arg_; }

    // The value the procedure left: its own buffer, or memory it pointed to.
    std::string Value() const {
        if (!arg_.data) return {};
        // In the own buffer the text ends at the first zero or the buffer end. If the procedure
        // pointed data elsewhere, at most PARVEX_TEXT_MAX_LENGTH bytes are read there; a null
        // pointer yields "".
        if (arg_.data == buffer_.data()) return std::string(buffer_.data(), strnlen(buffer_.data(), buffer_.size()));
        return std::string(arg_.data, strnlen(arg_.data, PARVEX_TEXT_MAX_LENGTH));
    }

private:
    std::vector<char> buffer_;
    parvex_text arg_{};
};

void CallProcedure(void* procedure, int pluginType, PluginValues& values) {
    // Fresh copies are made for each procedure call from the current values, so each procedure
    // sees what the one before it left.
    TextArg user(values.UserName), argument(values.Argument), home(values.HomeDir), groups(values.Groups),
        params(values.Params);
    parvex_bool handled = values.Handled ? 1 : 0, allow = values.Allow ? 1 : 0;

    // The type picks the signature by enum order: 0–1 are login procedures with home and groups,
    // 2–11 file procedures with an argument, and 12 and above command procedures with only the
    // user, the flags and params.
    if (pluginType <= plgAfterLogin) {
        reinterpret_cast<parvex_login_proc>(procedure)(user.get(), &handled, &allow, home.get(), groups.get(),
                                                        params.get());
        values.HomeDir = home.Value();
        values.Groups = groups.Value();
    } else if (pluginType <= plgAfterRnto) {
        reinterpret_cast<parvex_file_proc>(procedure)(user.get(), argument.get(), &handled, &allow, params.get());
        values.Argument = argument.Value();
    } else {
        reinterpret_cast<parvex_command_proc>(procedure)(user.get(), &handled, &allow, params.get());
    }
    // User name and params are written back for every signature.
    values.UserName = user.Value();
    values.Params = params.Value();
    values.Handled = handled != 0;
    values.Allow = allow != 0;
}

}  // namespace

std::string PluginTypeName(int type) { return type >= 0 && type < kPluginTypeCount ? kTypeNames[type] : ""; }

bool PluginTypeIsCalled(int type) {
    // The hooks of the session policy: admission (logins), the command filter
    // (get, delete, rename, any command), the SITE commands and the transfer
    // accounting (after a get).
    switch (type) {
    case plgBeforeLogin:
    case plgAfterLogin:
    case plgBeforeGet:
    case plgAfterGet:
    case plgBeforeDelete:
    case plgBeforeRnfr:
    case plgAfterRnfr:
    case plgBeforeRnto:
    case plgBeforeSite:
    case plgBeforeAny: return true;
    default: return false;
    }
}

std::string PluginEntryText(const TPluginItem& item) {
    return "Plug-in \"" + item.Name + "\" (" + PluginTypeName(item.PluginType) + ")";
}

std::string UncalledPluginWarning(const TPluginItem& item) {
    // Inactive entries and called types give ""; an unknown type number is shown as the number
    // itself.
    if (item.Inactive || PluginTypeIsCalled(item.PluginType)) return {};
    const std::string type = PluginTypeName(item.PluginType);
    return "Plug-in \"" + item.Name + "\" is hooked to \"" + (type.empty() ? std::to_string(item.PluginType) : type) +
           "\", which this server never calls: it does not run.";
}

TPlugins::TPlugins(int serverNo) : TPlugins(serverNo, DataFolder()) {}

// For server 2 and the folder "/opt/d", the list file is "/opt/d/Plugins_lst_2.dat";
// SetTrailingSlash keeps the slash from doubling.
TPlugins::TPlugins(int serverNo, const std::string& dataFolder)
    : ServerNo(serverNo),
      PropertiesFile(SetTrailingSlash(dataFolder, true) + "Plugins_" + std::to_string(serverNo) + ".dat"),
      ListFile(SetTrailingSlash(dataFolder, true) + "Plugins_lst_" + std::to_string(serverNo) + ".dat") {
    LoadPlugins();
}

void TPlugins::LoadPlugins() { LoadRecords(ListFile, &ParsePluginLine, &PluginLineText); }

void TPlugins::SavePlugins() { SaveRecords(ListFile, &PluginLineText); }

void TPlugins::ParsePluginLine(const std::string& line, TPluginItem& item) {
    // Fields 1 to 6, split at kFieldSep, are read in the order PluginLineText writes them.
    item.Inactive = TextToBool(GetField(line, 1, kFieldSep));
    item.Number = StrictInt(GetField(line, 2, kFieldSep));
    item.Name = GetField(line, 3, kFieldSep);
    item.PluginType = StrictInt(GetField(line, 4, kFieldSep));
    item.DllFile = GetField(line, 5, kFieldSep);
    item.ProcName = GetField(line, 6, kFieldSep);
}

std::string TPlugins::PluginLineText(const TPluginItem& item) {
    return RecordLine()
        .Add("Inactive", BoolToText(item.Inactive))
        .Add("Number", std::to_string(item.Number))
        .Add("Name", item.Name)
        .Add("PluginType", std::to_string(item.PluginType))
        .Add("DllFile", item.DllFile)
        .Add("ProcName", item.ProcName)
        .Text();
}

bool TPlugins::HasActive(int pluginType) const {
    for (const auto& item : items_)
        if (item->PluginType == pluginType && !item->Inactive) return true;
    return false;
}

std::vector<TPluginItem> TPlugins::ActiveItems(int pluginType) const {
    std::vector<TPluginItem> active;
    for (const auto& item : items_)
        if (item->PluginType == pluginType && !item->Inactive) active.push_back(*item);
    return active;
}

PluginRunResult TPlugins::RunPlugins(int pluginType, PluginValues& values) const {
    return RunPluginItems(ActiveItems(pluginType), pluginType, values);
}

PluginRunResult RunPluginItems(const std::vector<TPluginItem>& items, int pluginType, PluginValues& values) {
    PluginRunResult result;
    if (items.empty()) return result;
    // The values before the run are kept only to work out Changed.
    const PluginValues before = values;
    // Held across all procedures of a run, so synchronous runs and FirePlugins workers queue
    // behind one another.
    std::lock_guard lock(RunMutex());
    for (const TPluginItem& item : items) {
        // Libraries stay loaded once opened; a later dlopen only finds them.
        void* library = ::dlopen(BackslashesToSlashes(item.DllFile).c_str(), RTLD_NOW | RTLD_LOCAL);
        // A library that fails to load skips only this entry; a missing procedure or a thrown C++
        // exception sets Failed and stops the rest.
        if (!library) {
            const char* why = ::dlerror();
            result.Problems.push_back(PluginEntryText(item) + ": the library " + item.DllFile + " cannot be loaded (" +
                                      (why ? why : "unknown reason") + "); the plug-in is skipped.");
            continue;
        }
        void* procedure = ::dlsym(library, item.ProcName.c_str());
        if (!procedure) {
            result.Problems.push_back(PluginEntryText(item) + ": the library " + item.DllFile + " has no procedure \"" +
                                      item.ProcName + "\"; the plug-ins after it are not called.");
            result.Failed = true;
            break;
        }
        try {
            CallProcedure(procedure, pluginType, values);
        } catch (...) {
            result.Failed = true;
            break;
        }
    }
    // Every field counts, Extra included, though no procedure receives it.
    result.Changed = !(values == before);
    return result;
}

bool TPlugins::FirePlugins(QObject* receiver, int pluginType, const PluginValues& values,
                           PluginDoneCallback done) const {
    std::vector<TPluginItem> items = ActiveItems(pluginType);
    if (items.empty()) return false;
    // The QPointer turns null if the receiver is destroyed before the run ends.
    QPointer<QObject> guard(receiver);
    // Items and values are captured by value, so the caller's values are never changed; Done
    // receives the worker's copy after the run.
    RunInBackground([items = std::move(items), guard, pluginType, values = values, done = std::move(done)]() mutable {
        const PluginRunResult result = RunPluginItems(items, pluginType, values);
        if (done) PostToReceiver(guard, [done, result, values] { done(result, values); });
    });
    return true;
}

}  // namespace parvex
