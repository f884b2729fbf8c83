#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "installation.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parvex;

namespace {

using InstallScript = test::Installation;

void RunInstall(const std::string& folder) {
    QProcess install;
    install.start(QStringLiteral(PARVEX_SOURCE_DIR "/scripts/install"), {QString::fromStdString(folder)});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
}

}  // namespace

TEST_F(InstallScript, LaysOutTheFolderAndRegistersIt) {
    WriteText(ProfilesFile(), "; kept\r\n[GeneralRegistry]\r\nserverlocation=/old/DvFtpSrv\r\nNTService=1\r\n\r\n"
                              "[FTP_1]\r\nPort=2121\r\n");
    const std::string folder = Path("opt/parvex");
    RunInstall(folder);

    for (const char* sub : {"Admin", "Data", "Log", "Temp"}) EXPECT_TRUE(FolderExists(folder + "/" + sub)) << sub;
    EXPECT_TRUE(ReadDataFile(folder + "/Help/index.html").has_value());  // the help the programs open
    EXPECT_EQ(ReadText(ProfilesFile()), "; kept\r\n[GeneralRegistry]\r\nserverlocation=" + folder +
                                            "/DvFtpSrv\r\nNTService=1\r\nConfigLocation=" + folder +
                                            "/DvFTPCfg\r\n\r\n[FTP_1]\r\nPort=2121\r\n");
    EXPECT_EQ(ReadGeneralRegistry("ConfigLocation"), folder + "/DvFTPCfg");
    LoadStartupValues();
    EXPECT_EQ(ServerFolder(), folder + "/");

    struct stat info {};
    ASSERT_EQ(::stat(KeySettingsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string initial = InitialAdminPassword();
    EXPECT_GE(initial.size(), 12u);

    // The programs use that password for a profile that has none yet.
    TFtpOptionsObject options;
    options.LoadFromProfile(1);
    EXPECT_EQ(options.GetAdminPassword(), initial);

    RunInstall(folder);  // again: nothing else changes, the password stays
    EXPECT_EQ(InitialAdminPassword(), initial);
    EXPECT_NE(ReadText(ProfilesFile()).find("Port=2121\r\nAdminPassword="), std::string::npos);
}
