/*
 * Builds zip archives for package tests with libzip and gives each test fresh folders under the
 * temp directory, with $PARVEX_ETC pointing at their etc folder. It also runs a scripted FTP
 * server on Qt sockets that answers each control line as it arrives. A PORT opens a data socket
 * back to the client. A later RETR writes the first part on that socket once it is connected and
 * never closes it, so the download stays in the middle of its transfer.
 */
#include "support/packagefixture.h"

#include "datamodel/background.h"

#include <QCryptographicHash>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace parvex::test {

namespace fs = std::filesystem;

void MakeZip(const fs::path& path, const std::vector<ZipItem>& items) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const ZipItem& item : items) {
        zip_int64_t index = -1;
        if (item.kind == ZipItem::Folder) {
            index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The items outlive zip_close, which reads the data.
            zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        }
        // A failed add discards the archive without writing it, and the test is marked failed but
        // goes on running.
        if (index < 0) {
            ADD_FAILURE() << item.name << ": " << zip_strerror(archive);
            zip_discard(archive);
            return;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (item.stored) zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
        // The Unix mode goes in the top 16 bits of the external attributes, where unzip tools read
        // file type and permissions. An Executable gets S_IFREG|0755, which is 0100755 shifted
        // left by 16.
        const mode_t mode = item.kind == ZipItem::Folder       ? (S_IFDIR | 0755)
                            : item.kind == ZipItem::Link       ? (S_IFLNK | 0777)
                            : item.kind == ZipItem::Fifo       ? (S_IFIFO | 0644)
                            : item.kind == ZipItem::Executable ? (S_IFREG | 0755)
                                                               : (S_IFREG | 0644);
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16);
    }
    // zip_close writes the file and only now reads the buffered contents, which is why the items
    // must still exist here. A nonzero result fails the test.
    ASSERT_EQ(zip_close(archive), 0);
}

const std::vector<ZipItem>& GoodPackage() {
    // Built once and shared by every test that asks for it.
    static const std::vector<ZipItem> items = {
        {"readme.txt", "Parvex companion package\n"},
        {"bin/", "", ZipItem::Folder},
        {"bin/PvxBrws", "#!/bin/sh\necho browser\n", ZipItem::Executable},
        {"doc\\index.html", "<html></html>"},  // made on Windows
    };
    return items;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Missing parent folders are created first, so a path inside a new folder can be written.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

void PackageFolders::SetUp() {
    // The process id and the test name keep folders apart across concurrent test processes and
    // across tests. A leftover folder of the same name is removed first.
    root = fs::temp_directory_path() / ("package-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "etc");
    // owner_all gives the mode 0700 that the header describes.
    fs::permissions(root / "etc", fs::perms::owner_all);
    fs::create_directories(root / "ftp" / "pub" / "parvex");
    fs::create_directories(root / "install");
    ::setenv("PARVEX_ETC", (root / "etc").c_str(), 1);
}

void PackageFolders::TearDown() {
    // Waits up to 20000 ms for background jobs, so none of them is still writing into the folders
    // about to be removed.
    EXPECT_TRUE(WaitForBackgroundJobs(20000));
    ::unsetenv("PARVEX_ETC");
    fs::remove_all(root);
}

StallingFtpServer::StallingFtpServer(QByteArray firstPart) : firstPart_(std::move(firstPart)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
}

void StallingFtpServer::Accept() {
    control_ = server_.nextPendingConnection();
    control_->write("220 Stalling server ready.\r\n");
    QObject::connect(control_, &QTcpSocket::readyRead, [this] { Answer(); });
}

void StallingFtpServer::Reply(const QByteArray& line) { control_->write(line + "\r\n"); }

void StallingFtpServer::Answer() {
    while (control_->canReadLine()) {
        const QByteArray line = control_->readLine().trimmed();
        // The command is the first word, uppercased, and the argument is the rest. For example,
        // "PORT 127,0,0,1,200,10" gives PORT and "127,0,0,1,200,10".
        const QByteArray command = line.split(' ').first().toUpper();
        const QByteArray argument = line.mid(command.size()).trimmed();
        if (command == "USER") Reply("331 Password required.");
        else if (command == "PASS") Reply("230 Logged in.");
        else if (command == "PWD") Reply("257 \"/\" is the current folder.");
        else if (command == "CWD") Reply("250 Folder changed.");
        else if (command == "TYPE") Reply("200 Type set.");
        else if (command == "SIZE") Reply("502 SIZE not implemented.");
        else if (command == "REST") Reply("350 Restarting.");
        else if (command == "PORT") Connect(argument);
        else if (command == "RETR") Send();
        else if (command == "QUIT") Reply("221 Goodbye.");
        else Reply("500 Unknown command.");
    }
}

void StallingFtpServer::Connect(const QByteArray& argument) {
    const QList<QByteArray> numbers = argument.split(',');
    if (numbers.size() != 6) return Reply("501 Bad PORT.");
    const QString address = QString("%1.%2.%3.%4").arg(numbers[0], numbers[1], numbers[2], numbers[3]);
    data_ = new QTcpSocket(&server_);
    // The last two numbers are the high and low byte of the port: 200,10 gives 200*256+10 = 51210.
    data_->connectToHost(address, static_cast<quint16>(numbers[4].toInt() * 256 + numbers[5].toInt()));
    Reply("200 PORT command successful.");
}

void StallingFtpServer::Send() {
    Reply("150 Opening data connection.");
    // The first part is written only once the data socket is connected. Without an earlier PORT,
    // nothing follows the 150 line.
    const auto send = [this] { data_->write(firstPart_); };
    if (data_ && data_->state() == QAbstractSocket::ConnectedState)
        send();
    else if (data_)
        QObject::connect(data_, &QTcpSocket::connected, send);
}

}  // namespace parvex::test
