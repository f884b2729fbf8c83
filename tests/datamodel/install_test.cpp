/*
 * Runs the installation script from the source tree on a folder inside the throw-away installation
 * and checks the result. It checks the folder layout and that the profiles file points at the new
 * folder. It checks a private key settings file holding an initial administrator password, and the
 * administration pages copied with a list of their SHA-256 hashes. A second run must keep the
 * password and the administrator's own page changes.
 */
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "installation.h"

#include <QCryptographicHash>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace parvex;

namespace {

using InstallScript = test::Installation;

// The script gets the folder as its only argument and has 30 seconds to finish. A timeout or a
// non-zero exit fails the test, and the script's error output is shown.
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
    // Only serverlocation is rewritten and ConfigLocation is added in the same section. The
    // comment, NTService and the FTP_1 section must stay byte for byte.
    EXPECT_EQ(ReadText(ProfilesFile()), "; kept\r\n[GeneralRegistry]\r\nserverlocation=" + folder +
                                            "/DvFtpSrv\r\nNTService=1\r\nConfigLocation=" + folder +
                                            "/DvFTPCfg\r\n\r\n[FTP_1]\r\nPort=2121\r\n");
    EXPECT_EQ(ReadGeneralRegistry("ConfigLocation"), folder + "/DvFTPCfg");
    // Reloading the startup values makes ServerFolder follow the rewritten serverlocation, with a
    // trailing slash.
    LoadStartupValues();
    EXPECT_EQ(ServerFolder(), folder + "/");

    struct stat info {};
    // The key settings file must be readable and writable by its owner only.
    ASSERT_EQ(::stat(KeySettingsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string initial = InitialAdminPassword();
    EXPECT_GE(initial.size(), 12u);

    // The programs use that password for a profile that has none yet.
    TFtpOptionsObject options;
    // Profile 1 stores no administrator password, so the options fall back to the initial one.
    options.LoadFromProfile(1);
    EXPECT_EQ(options.GetAdminPassword(), initial);

    RunInstall(folder);  // again: nothing else changes, the password stays
    EXPECT_EQ(InitialAdminPassword(), initial);
    // The server's start stores it enciphered in the profile.
    EncipherStoredAdminPasswords();
    // The enciphered password is expected right after Port, the last key of FTP_1.
    EXPECT_NE(ReadText(ProfilesFile()).find("Port=2121\r\nAdminPassword=" + EncryptToHex(initial, AdminKey())),
              std::string::npos);
}

namespace {

// Lower-case hex SHA-256 of the text, the form the script writes into .shipped-files.
std::string Sha256(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

TEST_F(InstallScript, ShipsTheAdministrationFilesAndKeepsTheAdministratorsChanges) {
    const std::string folder = Path("opt/parvex");
    const std::string admin = folder + "/Admin/";
    const std::string source = PARVEX_SOURCE_DIR "/admin/";
    RunInstall(folder);
    for (const char* name : {"login.tpl", "pgadmin.htm", "pgresult.htm", "UserProperties.html", "pgConnInfo.txt",
                             "Empty.txt", "folder.gif"}) {
        EXPECT_EQ(ReadText(admin + name), ReadText(source + name)) << name;
    }
    const std::string shipped = ReadText(admin + ".shipped-files");
    // Each entry of the list is the hash, two spaces, then the file name.
    EXPECT_NE(shipped.find(Sha256(ReadText(source + "login.tpl")) + "  login.tpl\n"), std::string::npos) << shipped;

    // The administrator changes one page, deletes another; the server has
    // written a page of its own. An older shipped version of a third page
    // was never touched.
    WriteText(admin + "pgresult.htm", "my own result page [tg result]");
    std::filesystem::remove(admin + "login.tpl");
    WriteText(admin + "result.html", "generated");
    WriteText(admin + "pgadmin.htm", "old shipped version");
    std::string list = ReadText(admin + ".shipped-files");
    const std::string current = Sha256(ReadText(source + "pgadmin.htm")) + "  pgadmin.htm";
    ASSERT_NE(list.find(current), std::string::npos);
    list.replace(list.find(current), current.size(), Sha256("old shipped version") + "  pgadmin.htm");
    // The list now records the old text as the shipped pgadmin.htm, so the file on disk counts as
    // untouched by the administrator.
    WriteText(admin + ".shipped-files", list);

    // The second run must keep the changed page and put the shipped one beside it as .new. It must
    // restore the deleted page, replace the untouched older page without a .new, leave the
    // server's own file alone, and end with the same list as after the first run.
    RunInstall(folder);
    EXPECT_EQ(ReadText(admin + "pgresult.htm"), "my own result page [tg result]");
    EXPECT_EQ(ReadText(admin + "pgresult.htm.new"), ReadText(source + "pgresult.htm"));
    EXPECT_EQ(ReadText(admin + "login.tpl"), ReadText(source + "login.tpl"));
    EXPECT_EQ(ReadText(admin + "pgadmin.htm"), ReadText(source + "pgadmin.htm"));
    EXPECT_FALSE(std::filesystem::exists(admin + "pgadmin.htm.new"));
    EXPECT_EQ(ReadText(admin + "result.html"), "generated");
    EXPECT_EQ(ReadText(admin + ".shipped-files"), shipped);
}
