// A server program for the message channel's tests: profiles with a listening
// flag and sessions, and a journal of every call the dispatcher makes.
#pragma once

#include "server/channeldispatcher.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace parvex {

// Stands in for the host the dispatcher drives: the const overrides answer its questions about
// profiles, and the other overrides record each action in calls as "<what> <profile>" or as a
// fixed text. A test compares the whole sequence through Calls(). The public flags, set before the
// dispatch, make the matching action fail quietly or throw.
class FakeChannelHost : public MessageChannelHost {
public:
    // One listening flag per profile, all starting true, so the default host has profiles 1 and 2,
    // both listening.
    explicit FakeChannelHost(int profiles = 2) : listening(size_t(profiles), true) {}

    int ProfileCount() const override { return int(listening.size()); }
    int ProfilesToLoad() const override {
        // The unreadable file is checked first, so it throws whatever profilesInFile holds.
        if (profilesFileUnreadable) throw std::runtime_error("ParvexProfiles.dat: Permission denied");
        return profilesInFile ? profilesInFile : ProfileCount();
    }
    // Profiles are numbered from 1, and at() throws std::out_of_range for 0 or for a number past
    // ProfileCount().
    bool FtpServiceListening(int profile) const override { return listening.at(size_t(profile - 1)); }
    std::string SessionInfo(int profile, const std::string& sessionId) const override {
        // Sessions are looked up under the key "<profile>/<id>", so the same id under another
        // profile is not found and gives an empty string.
        const auto found = sessions.find(std::to_string(profile) + "/" + sessionId);
        return found == sessions.end() ? "" : found->second;
    }

    void ShowProfile(int profile) override { Note("show", profile); }
    void StopFtpService(int profile) override {
        // The stop is recorded even when stopFails keeps the profile listening, so a test sees the
        // attempt and the unchanged state.
        Note("stop", profile);
        if (!stopFails) listening.at(size_t(profile - 1)) = false;
    }
    void StartFtpService(int profile) override {
        Note("start", profile);
        // startThrows is checked before startFails, so a throwing start leaves the flag as it was;
        // FtpStartFailure returns startFailure for every profile.
        if (startThrows) throw std::runtime_error("port 2121 is in use");
        if (!startFails) listening.at(size_t(profile - 1)) = true;
    }
    std::string FtpStartFailure(int) const override { return startFailure; }
    void WriteStatistics(int profile) override {
        Note("statistics", profile);
        if (statisticsThrows) throw std::runtime_error("Log folder not writable");
    }
    void Reinitialize(int profile) override {
        Note("reinitialize", profile);
        // Lets a test change the host in the middle of a dispatch, for example by setting
        // profilesInFile or a failure flag.
        if (onReinitialize) onReinitialize();
    }
    void PrepareRestart() override {
        calls.push_back("prepare restart");
        // Recorded before the throw, so a failed restart still shows in calls.
        if (restartThrows) throw std::runtime_error("The restart helper is missing: /x/Relaunch");
    }
    void EndProgram(int exitCode) override {
        calls.push_back("end " + std::to_string(exitCode));
        // The close timer also runs onEnd, so a test can take either path as the end of the
        // program.
        if (onEnd) onEnd();
    }
    void StartCloseTimer() override {
        calls.push_back("close timer");
        if (onEnd) onEnd();
    }
    void AddLog(int profile, int kind, const std::string& text, int category) override {
        // For example, AddLog(1, 4, "x", 2) stores "1 4 2 x": category comes before the text.
        activityLog.push_back(std::to_string(profile) + " " + std::to_string(kind) + " " + std::to_string(category) +
                              " " + text);
    }
    void LogMessage(const std::string& text, bool warning, bool error) override {
        // error wins over warning, so passing both as true gives "E ".
        mainLog.push_back(std::string(error ? "E " : warning ? "W " : "I ") + text);
    }

    std::string Calls() const {
        std::string all;
        // Joins with ", ", giving for example "stop 1, start 1", and no separator before the first
        // entry.
        for (const std::string& call : calls) all += (all.empty() ? "" : ", ") + call;
        return all;
    }

    std::vector<bool> listening;
    // The profiles of the profiles file now (0: the loaded ones).
    int profilesInFile = 0;
    bool profilesFileUnreadable = false;
    std::map<std::string, std::string> sessions;  // "<profile>/<id>" -> information text
    bool stopFails = false;
    bool startFails = false;
    bool startThrows = false;
    std::string startFailure;
    bool statisticsThrows = false;
    bool restartThrows = false;
    std::function<void()> onReinitialize;
    std::function<void()> onEnd;

    std::vector<std::string> calls;
    std::vector<std::string> activityLog;
    std::vector<std::string> mainLog;

private:
    void Note(const char* what, int profile) { calls.push_back(std::string(what) + " " + std::to_string(profile)); }
};

}  // namespace parvex
