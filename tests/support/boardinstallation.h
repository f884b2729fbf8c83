// A throw-away installation for the tests of the control board and the
// open-sessions page: the utility's installation (UtilityInstallation) with
// a channel stand-in, a stand-in for profile 1's remote administration
// (FakeAdminService, login "admin" / "secret"), the utility registered in
// a folder of its own (GeneralRegistry/ConfigLocation, where the statistics
// files are read), and profile 2 without remote administration.
#pragma once

#include "datamodel/cipher.h"
#include "support/fakeadminservice.h"
#include "support/utilityinstallation.h"

#include <memory>
#include <string>
#include <vector>

namespace parvex::test {

class BoardInstallation : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        admin = std::make_unique<FakeAdminService>();
        const std::string password = EncryptToHex("secret", AdminKey());
        const std::string folders =
            "DefaultDirectory=" + Path("ftp/users") + "\r\nAnonymousDirectory=" + Path("ftp/anon") + "\r\n";
        // The lines before the first section go into GeneralRegistry.
        WriteProfiles("ConfigLocation=" + Path("cfg/DvFTPCfg") +
                      "\r\n[General]\r\nNumServers=2\r\n[Global]\r\n4.8.0.0_1=1\r\n4.8.0.0_2=1\r\n"
                      "[FTP_1]\r\nServername=Main site\r\nAddr=127.0.0.1\r\nPort=2121\r\nRemoteAdmin=1\r\n"
                      "AdminAddr=127.0.0.1\r\nAdminPort=" +
                      std::to_string(admin->Port()) + "\r\nAdminLogin=admin\r\nAdminPassword=" + password + "\r\n" +
                      folders +
                      "[FTP_2]\r\nServername=Backup\r\nAddr=0.0.0.0\r\nPort=2122\r\nRemoteAdmin=0\r\nAdminPassword=" +
                      password + "\r\n" + folders);
    }
    void TearDown() override {
        admin.reset();
        UtilityInstallation::TearDown();
    }

    // The folder of the registered utility, where Log/ holds the statistics.
    std::string StatisticsFolder() const { return Path("cfg/"); }
    // Writes a statistics file (one line per value, CR LF after each).
    void WriteStatistics(const std::string& name, const std::vector<std::string>& lines) const {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        WriteText(StatisticsFolder() + "Log/" + name, text);
    }

    std::unique_ptr<FakeAdminService> admin;
};

}  // namespace parvex::test
