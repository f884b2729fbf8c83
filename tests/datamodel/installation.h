// A throw-away installation for data-model tests: its own system folder
// (PARVEX_ETC), installation folder with Data/, and FTP root, all below one
// temporary folder that is removed afterwards.
#pragma once

#include "datamodel/datafile.h"
#include "datamodel/options.h"
#include "datamodel/users.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace parvex::test {

// The folder name joins the process id and the test name, so concurrent runs and separate tests
// never share files.
class Installation : public ::testing::Test {
protected:
    // Clears any leftover folder and points PARVEX_ETC and PARVEX_FTP_ROOT below it. It then
    // writes a profiles file whose ServerLocation lies in inst/ and loads the startup values, so
    // ServerFolder resolves to inst/ and its Data/ folder.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("parvex-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "etc");
        std::filesystem::create_directories(root / "inst" / "Data");
        ::setenv("PARVEX_ETC", (root / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (root / "ftp").c_str(), 1);
        WriteText(ProfilesFile(), "[GeneralRegistry]\r\nServerLocation=" + (root / "inst" / "DvFtpSrv").string() + "\r\n");
        LoadStartupValues();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        ::unsetenv("PARVEX_ETC");
        ::unsetenv("PARVEX_FTP_ROOT");
    }

    // Writes the bytes as given, in binary mode and replacing earlier content, so no line ending
    // is translated.
    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // A file that cannot be read gives '<missing>', so a comparison fails visibly instead of
    // matching an empty text.
    static std::string ReadText(const std::string& path) { return ReadDataFile(path).value_or("<missing>"); }

    std::string Path(const std::string& relative) const { return (root / relative).string(); }

    std::filesystem::path root;
};

// A new account with the default rights.
inline TUserProfile Account(const std::string& name, const std::string& password = "pw") {
    TUserProfile account;
    account.UserName = name;
    account.SetPassword(password);
    account.SetPermissionString(kDefaultPermissions);
    account.Groups = "_manual";
    return account;
}

}  // namespace parvex::test
