// Companion packages for tests: zip files built with libzip, and an FTP
// server that holds a download in the middle of its transfer.
#pragma once

#include <QByteArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class QTcpSocket;

namespace parvex::test {

struct ZipItem {
    enum Kind { File, Executable, Folder, Link, Fifo };
    std::string name;
    std::string content;  // a link's target
    Kind kind = File;
    bool stored = false;  // not compressed
};

// Writes the archive; a failure is a test failure.
void MakeZip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

// A package of plain files and folders, one of them named as on Windows.
const std::vector<ZipItem>& GoodPackage();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);

// A fresh folder per test: Root/etc is the system folder ($PARVEX_ETC, mode
// 0700), Root/ftp the folder an FTP server publishes (with pub/parvex/),
// Root/install where packages go. Background jobs have ended before it is
// removed.
class PackageFolders : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root;
};

// An FTP server on the test's loop (127.0.0.1, a free port) that takes any
// login, speaks active mode only, does not report sizes, and answers RETR
// with FirstPart and then nothing more.
class StallingFtpServer {
public:
    explicit StallingFtpServer(QByteArray firstPart);
    quint16 Port() const { return server_.serverPort(); }

private:
    void Accept();
    void Reply(const QByteArray& line);
    void Answer();
    void Connect(const QByteArray& argument);
    void Send();

    QTcpServer server_;
    QTcpSocket* control_ = nullptr;
    QTcpSocket* data_ = nullptr;
    QByteArray firstPart_;
};

}  // namespace parvex::test
