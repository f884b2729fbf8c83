// A throw-away installation for the configuration utility's tests: its own
// system folder (PARVEX_ETC), installation folder with Data/, FTP root,
// desktop settings folder (XDG_CONFIG_HOME, where the start at login goes)
// and a channel stand-in on a free port (PARVEX_CHANNEL_PORT), all below one
// temporary folder that is removed afterwards.
#pragma once

#include "datamodel/datafile.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "support/channelrecorder.h"
#include "support/fakequestions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace parvex::test {

class UtilityInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("parvex-cfg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "etc");
        std::filesystem::create_directories(root / "inst" / "Data");
        std::filesystem::create_directories(root / "xdg");
        ::setenv("PARVEX_ETC", (root / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (root / "ftp").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        channel = std::make_unique<ChannelRecorder>();
        ::setenv("PARVEX_CHANNEL_PORT", std::to_string(channel->Port()).c_str(), 1);
        WriteProfiles("");
    }
    void TearDown() override {
        channel.reset();
        std::filesystem::remove_all(root);
        for (const char* name : {"PARVEX_ETC", "PARVEX_FTP_ROOT", "XDG_CONFIG_HOME", "PARVEX_CHANNEL_PORT"})
            ::unsetenv(name);
    }

    // The profiles file: the installation's registry section and Sections.
    void WriteProfiles(const std::string& sections) {
        WriteText(ProfilesFile(), "[GeneralRegistry]\r\nServerLocation=" + (root / "inst" / "DvFtpSrv").string() +
                                      "\r\n" + sections);
        LoadStartupValues();
    }

    static void WriteText(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string ReadText(const std::string& path) { return ReadDataFile(path).value_or("<missing>"); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::string Path(const std::string& relative) const { return (root / relative).string(); }
    std::string DataPath(const std::string& name) const { return (root / "inst" / "Data" / name).string(); }
    std::string Ini(const std::string& section, const std::string& key) const {
        return IniFile(ProfilesFile()).ReadString(section, key, "<missing>");
    }

    std::filesystem::path root;
    std::unique_ptr<ChannelRecorder> channel;
    FakeQuestions questions;
};

}  // namespace parvex::test
