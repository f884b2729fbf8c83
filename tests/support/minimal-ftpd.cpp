// A minimal owner of the FTP engine: serves one folder to one account, or
// the accounts of an installation.
//
//   minimal-ftpd --root DIR --user NAME --password PW [--addr A] [--port N] [--max-clients N]
//                [--delivery-look-ms N]
//   minimal-ftpd --install DIR [--addr A] [--port N] [--max-clients N] [--delivery-look-ms N]
//
// Port 0 (the default) picks a free port; the first line written to standard
// output is "port N". SIGTERM ends the program cleanly. --delivery-look-ms
// sets the longest pause between two looks at whether a client has the end
// of a download (DeliveryWatch).
//
// With --root, clients are kept inside DIR: the engine joins every client
// path inside the session's home folder, and the folder and validation
// events below check what they receive.
//
// With --install, DIR is an installation folder, found through the profiles
// file of $PARVEX_ETC: logins are decided for profile 1 against
// Data/Users.dat and Data/UserGrps.dat on a worker thread, and each session
// is a TMyFtpConnection confined to the account's home folder and virtual
// folders, with the account's rights (or a virtual folder's) checked.
#include "datamodel/groups.h"
#include "datamodel/options.h"
#include "ftpengine/deliverywatch.h"
#include "ftpengine/eventloop.h"
#include "ftpengine/ftpserver.h"
#include "ftpengine/myftpconnection.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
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
    std::string install;
    std::string root;
    std::string user;
    std::string password;
    std::string addr = "127.0.0.1";
    std::string port = "0";
    int maxClients = 0;
    int deliveryLookMs = 0;  // 0: the engine's own
};

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "minimal-ftpd: " << problem << "\n"
              << "usage: minimal-ftpd --root DIR --user NAME --password PW [--addr A] [--port N] "
                 "[--max-clients N] [--delivery-look-ms N]\n"
                 "       minimal-ftpd --install DIR [--addr A] [--port N] [--max-clients N] "
                 "[--delivery-look-ms N]\n";
    std::exit(2);
}

Options ParseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString key = args[i];
        if (i + 1 >= args.size())
            Usage("missing value for " + key.toStdString());
        const std::string value = args[++i].toStdString();
        if (key == "--install")
            o.install = value;
        else if (key == "--root")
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
        else if (key == "--delivery-look-ms")
            o.deliveryLookMs = static_cast<int>(TextToInt(value, -1));
        else
            Usage("unknown option " + key.toStdString());
    }
    if (!o.install.empty() && !(o.root.empty() && o.user.empty()))
        Usage("--install takes the place of --root and --user");
    if (o.install.empty() && (o.root.empty() || o.user.empty() || o.password.empty()))
        Usage("--root, --user and --password are required");
    if (o.maxClients < 0)
        Usage("--max-clients takes a number");
    if (o.deliveryLookMs < 0)
        Usage("--delivery-look-ms takes a number");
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
            path = BuildFilePath(client.Tree(), client.HomeDir, client.Directory, path);
        } catch (const std::exception& e) {
            allowed = false;
            answer = std::string("553 ") + e.what();
        }
    };
    server.OnValidatePut = mapClientName;
    server.OnValidateGet = mapClientName;
}

// ---------------------------------------------------------------------------
// Installation mode
// ---------------------------------------------------------------------------

TMyFtpConnection& Session(TFtpCtrlSocket& client) { return static_cast<TMyFtpConnection&>(client); }

enum class Right { Read, Write, Delete, MakeFolder, RemoveFolder };

bool AccountHas(const TUserProfile& account, Right right) {
    switch (right) {
    case Right::Read: return account.CanRead;
    case Right::Write: return account.CanWrite;
    case Right::Delete: return account.CanDele;
    case Right::MakeFolder: return account.CanMkd;
    case Right::RemoveFolder: return account.CanRmd;
    }
    return false;
}

bool AliasHas(const TAliasObject& alias, Right right) {
    switch (right) {
    case Right::Read: return alias.CanRead;
    case Right::Write:
    case Right::MakeFolder: return alias.CanWrite;
    case Right::Delete:
    case Right::RemoveFolder: return alias.CanDelete;
    }
    return false;
}

// A path the session's walk reached takes the rights of the roots that hold
// it: a virtual folder's own, the home folder the account's; each of them
// must give the right.
bool Permitted(TMyFtpConnection& session, const std::string& realPath, Right right) {
    const TUserProfile* account = session.UserObject.get();
    if (!account)
        return false;
    const std::vector<int> roots = session.Tree().RootsHolding(realPath);
    return !roots.empty() && std::all_of(roots.begin(), roots.end(), [&](int root) {
        return root == SessionTree::kHome ? AccountHas(*account, right) : AliasHas(account->GetAlias(root), right);
    });
}

// Gives the session the account's home folder; false when the account has
// none that exists here.
bool StartSession(TMyFtpConnection& session, std::unique_ptr<TUserProfile> account, const std::string& baseFolder) {
    try {
        const std::string home = LocalPath(ExpandHomeTemplate(account->HomeDir, baseFolder, account->UserName));
        char real[PATH_MAX];
        if (!::realpath(home.c_str(), real) || !IsFolder(real))
            return false;
        session.HomeDir = SetTrailingSlash(real, true);
    } catch (const std::exception& e) {
        std::cerr << "minimal-ftpd: home folder of " << account->UserName << ": " << e.what() << "\n";
        return false;
    }
    session.Anonymous = SameText(account->UserName, "anonymous");
    session.UserObject = std::move(account);
    session.SetVirtualDir("/");
    session.LoginTime = QDateTime::currentDateTime();
    return true;
}

void WireAccountEvents(TFtpServer& server, std::shared_ptr<const TUserGroups> groups, const std::string& baseFolder) {
    server.ClientClass = [] { return new TMyFtpConnection; };
    server.OnAuthenticate = [&server, groups, baseFolder](TFtpServer&, TFtpCtrlSocket& client, const std::string& user,
                                                          const std::string& password, bool&) {
        client.DeferLogin();
        TMyFtpConnection* session = &Session(client);
        AuthenticateUserAsync(groups, user, password, 1, session,
                              [&server, session, baseFolder](std::unique_ptr<TUserProfile> account,
                                                             const std::string& error) {
                                  if (!error.empty())
                                      std::cerr << "minimal-ftpd: login: " << error << "\n";
                                  // A blocked account is refused like a wrong password.
                                  const bool accepted = account && !account->Blocked &&
                                                        StartSession(*session, std::move(account), baseFolder);
                                  server.CompleteLogin(*session, accepted);
                              });
    };
    server.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                std::string& answer) {
        // The engine asks nobody before removing a folder.
        if ((keyword == "RMD" || keyword == "XRMD") && client.FtpState == TFtpCtrlState::ftpcReady &&
            !Permitted(Session(client), Session(client).MapClientPath(params, PathUse::Existing),
                       Right::RemoveFolder))
            answer = "550 Permission denied.";
    };
    server.OnBuildDirectory = [](TFtpServer&, TFtpCtrlSocket& client, std::string& directory, bool detailed) {
        client.ListingStream = Session(client).OpenListing(directory, detailed);
        client.HasListing = true;
    };
    server.OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
        allowed = Permitted(Session(client), path, Right::MakeFolder);
    };
    // Transfers name the client's own text: the session maps it (and throws
    // when it may not be used); the rights decide the rest.
    server.OnValidateGet = [](TFtpServer&, TFtpCtrlSocket& client, std::string& path, bool& allowed, std::string&) {
        path = Session(client).MapClientPath(path, PathUse::Existing);
        allowed = Permitted(Session(client), path, Right::Read);
    };
    server.OnValidatePut = [](TFtpServer&, TFtpCtrlSocket& client, std::string& path, bool& allowed,
                              std::string& answer) {
        path = Session(client).MapClientPath(path, PathUse::Create);
        allowed = Permitted(Session(client), path, Right::Write);
        if (!allowed)
            answer = "550 Permission denied.";
    };
    const auto permitted = [](Right right) {
        return [right](TFtpServer&, TFtpCtrlSocket& client, std::string& path, bool& allowed, std::string&) {
            allowed = Permitted(Session(client), path, right);
        };
    };
    server.OnValidateDele = permitted(Right::Delete);
    server.OnValidateRnFr = permitted(Right::Write);
    server.OnValidateRnTo = permitted(Right::Write);
}

// The installation the profiles file names must be the one asked for, so
// that a test never serves another installation's accounts.
void CheckInstallation(const std::string& folder) {
    LoadStartupValues();
    char wanted[PATH_MAX];
    char named[PATH_MAX];
    if (!::realpath(folder.c_str(), wanted) || !IsFolder(wanted))
        Usage("--install must name an existing folder");
    if (ServerFolder().empty() || !::realpath(ServerFolder().c_str(), named) || std::string(named) != wanted)
        Usage("the profiles file (" + ProfilesFile() + ") names another installation: \"" + ServerFolder() + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    UseServingEventLoop();
    QCoreApplication app(argc, argv);
    const Options o = ParseOptions(app.arguments());

    TFtpServer server;
    if (!o.install.empty()) {
        CheckInstallation(o.install);
        try {
            auto groups = std::make_shared<TUserGroups>();
            TFtpOptionsObject profile;
            profile.LoadFromProfile(1);
            WireAccountEvents(server, std::move(groups), profile.DefaultDirectory);
        } catch (const std::exception& e) {
            std::cerr << "minimal-ftpd: " << e.what() << "\n";
            return 1;
        }
    } else {
        char realRoot[PATH_MAX];
        if (!::realpath(o.root.c_str(), realRoot) || !IsFolder(realRoot))
            Usage("--root must name an existing folder");
        WireOwnerEvents(server, o, SetTrailingSlash(realRoot, true));
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    server.Addr = o.addr;
    server.Port = o.port;
    server.MaxClients = o.maxClients;
    if (o.deliveryLookMs > 0)
        DeliveryWatch::SetPeriod(o.deliveryLookMs);
    server.Banner = "220 minimal-ftpd ready.";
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
