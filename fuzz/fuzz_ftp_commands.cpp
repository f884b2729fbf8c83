// Feeds arbitrary bytes to the command-line path of a logged-in session, as
// if a client had sent them on its control connection.
#include "ftpengine/ftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

using namespace parvex;

namespace {

struct Fixture {
    Fixture() {
        static int argc = 1;
        static char name[] = "fuzz_ftp_commands";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        QDir(home.path()).mkpath("pub/docs");
        server.OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& c, const std::string& user,
                                       const std::string&, bool& ok) {
            ok = user == "ann";
            c.HomeDir = home.path().toStdString() + "/";
        };
        server.OnChangeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const std::string& dir, bool& allowed) {
            allowed = QDir(QString::fromStdString(dir)).exists();
        };
    }

    ~Fixture() {
        // Names made by the inputs need not be UTF-8, which QDir cannot remove.
        std::error_code ignored;
        std::filesystem::remove_all(home.path().toStdString(), ignored);
    }

    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir home;
    TFtpServer server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    TFtpCtrlSocket& client = f.server.AddClient(nullptr);
    f.server.ReceiveCommandBytes(client, "USER ann\r\nPASS x\r\n");
    f.server.ReceiveCommandBytes(client, std::string_view(reinterpret_cast<const char*>(data), size));
    // Deferred work (closing requests, the further turns of the lines) runs,
    // then the session is freed.
    do
        QCoreApplication::processEvents();
    while (client.CommandsWaiting());
    delete &client;
    return 0;
}
