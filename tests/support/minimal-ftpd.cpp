// A minimal owner of the FTP engine: serves one folder to one account.
//
//   minimal-ftpd --root DIR --user NAME --password PW [--addr A] [--port N] [--max-clients N]
//
// Port 0 (the default) picks a free port; the first line written to standard
// output is "port N". SIGTERM ends the program cleanly. Clients are kept
// inside DIR: the engine joins every client path inside the session's home
// folder, and the folder and validation events below check what they receive.
#include "ftpengine/ftpserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvex;

namespace {

struct Options {
    std::string root;
    std::string user;
    std::string password;
    std::string addr = "127.0.0.1";
    std::string port = "0";
    int maxClients = 0;
};

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "minimal-ftpd: " << problem << "\n"
              << "usage: minimal-ftpd --root DIR --user NAME --password PW [--addr A] [--port N] "
                 "[--max-clients N]\n";
    std::exit(2);
}

Options ParseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString key = args[i];
        if (i + 1 >= args.size())
            Usage("missing value for " + key.toStdString());
        const std::string value = args[++i].toStdString();
        if (key == "--root")
            o.root = value;
        else if (key == "--user")
            o.user = value;
        else if (key == "--password")
            o.password = value;
        else if (key == "--addr")
            o.addr = value;
        else if (key == "--port")
            o.port = value;
        else if (key == "--max-clients")
            o.maxClients = static_cast<int>(TextToInt(value, -1));
        else
            Usage("unknown option " + key.toStdString());
    }
    if (o.root.empty() || o.user.empty())
        Usage("--root and --user are required");
    if (o.maxClients < 0)
        Usage("--max-clients takes a number");
    return o;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// SIGTERM reaches the event loop through a pipe, so the program ends from
// the loop and not inside a signal handler.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void WireOwnerEvents(TFtpServer& server, const Options& o, const std::string& home) {
    server.OnAuthenticate = [o, home](TFtpServer&, TFtpCtrlSocket& client, const std::string& user,
                                      const std::string& password, bool& authenticated) {
        authenticated = user == o.user && password == o.password;
        if (authenticated)
            client.HomeDir = home;
    };
    server.OnChangeDirectory = [](TFtpServer&, TFtpCtrlSocket& client, const std::string& directory,
                                  bool& allowed) {
        allowed = client.FtpState == TFtpCtrlState::ftpcReady;
        if (allowed && !IsFolder(directory))
            throw Exception("No such folder.");
    };
    server.OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket& client, const std::string&, bool& allowed) {
        allowed = client.FtpState == TFtpCtrlState::ftpcReady;
    };
    // Transfers name the client's own text: map it into the served folder.
    const auto mapClientName = [](TFtpServer&, TFtpCtrlSocket& client, std::string& path, bool& allowed,
                                  std::string& answer) {
        try {
            path = BuildFilePath(client.HomeDir, client.Directory, path);
        } catch (const std::exception& e) {
            allowed = false;
            answer = std::string("553 ") + e.what();
        }
    };
    server.OnValidatePut = mapClientName;
    server.OnValidateGet = mapClientName;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options o = ParseOptions(app.arguments());

    char realRoot[PATH_MAX];
    if (!::realpath(o.root.c_str(), realRoot) || !IsFolder(realRoot))
        Usage("--root must name an existing folder");
    const std::string home = SetTrailingSlash(realRoot, true);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    TFtpServer server;
    server.Addr = o.addr;
    server.Port = o.port;
    server.MaxClients = o.maxClients;
    server.Banner = "220 minimal-ftpd ready.";
    WireOwnerEvents(server, o, home);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "minimal-ftpd: " << e.what() << "\n";
        return 1;
    }
    std::printf("port %d\n", server.ListeningPort());
    std::fflush(stdout);
    const int rc = app.exec();
    server.Stop();
    return rc;
}
