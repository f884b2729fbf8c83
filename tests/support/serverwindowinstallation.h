// A throw-away installation for the tests of the server's main window: its
// own system folder (PARVEX_ETC), installation folder and FTP root, free
// ports on 127.0.0.1 for the channel and for two profiles (FTP and
// administration each), and no start delay; all below one temporary folder
// that is removed afterwards.
#pragma once

#include "datamodel/options.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace parvex::test {

// Free ports that differ from each other: each stays taken until all are
// chosen.
inline std::vector<int> FreePorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        probes.back()->listen(QHostAddress::LocalHost, 0);
        ports.push_back(probes.back()->serverPort());
    }
    return ports;
}

class ServerWindowInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("srvwin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "etc");
        std::filesystem::create_directories(root / "inst" / "Data");
        ::setenv("PARVEX_ETC", (root / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (root / "ftp").c_str(), 1);
        ::setenv("PARVEX_START_DELAY_MS", "0", 1);
        const std::vector<int> ports = FreePorts(5);
        ::setenv("PARVEX_CHANNEL_PORT", std::to_string(ports[0]).c_str(), 1);
        std::ofstream(root / "etc" / "ParvexProfiles.dat")
            << "[GeneralRegistry]\r\nServerLocation=" << (root / "inst" / "DvFtpSrv").string()
            << "\r\nEventToFile=1\r\n[General]\r\nNumServers=2\r\n[FTP_1]\r\nAddr=127.0.0.1\r\nPort=" << ports[1]
            << "\r\nAdminPort=" << ports[2] << "\r\nServername=First\r\n[FTP_2]\r\nAddr=127.0.0.1\r\nPort="
            << ports[3] << "\r\nAdminPort=" << ports[4] << "\r\n";
        LoadStartupValues();
        CreateInstallationFolders();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        for (const char* name : {"PARVEX_ETC", "PARVEX_FTP_ROOT", "PARVEX_START_DELAY_MS", "PARVEX_CHANNEL_PORT"})
            ::unsetenv(name);
    }

    std::filesystem::path root;
};

}  // namespace parvex::test
