#include "ftpengine/ftpserver.h"

#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlchannel.h"
#include "ftpengine/dataconnection.h"
#include "ftpengine/hangupwatch.h"
#include "ftpengine/listensocket.h"

#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace parvex {

namespace {

// "ftp", "ftp-data", a number or another service name, as the listener takes it.
int PortNumber(const std::string& port) {
    if (port == "ftp")
        return 21;
    if (port == "ftp-data")
        return 20;
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5) {
        const int value = std::stoi(port);
        if (value <= 65535)
            return value;
    }
    if (const servent* service = ::getservbyname(port.c_str(), "tcp"))
        return ntohs(static_cast<uint16_t>(service->s_port));
    throw FtpServerException("Unknown port '" + port + "'");
}

// What a client hears when the server has no room for its session.
constexpr const char* kTooManyUsers = "421 Too many users connected.";

std::string FailureReply(const char* message) {
    if (NamesAPath(message))
        return "501 Request unsuccessful.";
    return std::string("501 ") + message;
}

}  // namespace

TFtpServer::TFtpServer(QObject* parent) : QObject(parent), listener_(new ListenSocket(this)) {
    listener_->setObjectName("ServerWSocket");
    listener_->OnAccepted = [this](int fd, const std::string& peerAddr) { AcceptConnection(fd, peerAddr); };
    // Out of descriptors, a new client is told so and let go at once rather
    // than left waiting in the queue for one to be freed.
    listener_->RefuseWhenOutOfDescriptors(std::string(kTooManyUsers) + "\r\n");
    listener_->OnAcceptError = [](int error) {
        // The listener refuses the waiting clients, or rests and tries again.
        ReportError("Session available error #" + std::to_string(error) + " (" + std::strerror(error) + ")");
    };
    listener_->OnListenerLost = [this] {
        // Reported outside the socket's own notification, which the owner's
        // Stop would delete.
        QTimer::singleShot(0, this, [this] {
            if (OnListenerLost && listener_->IsListening())
                OnListenerLost(*this);
        });
    };
    RegisterCommands();
}

TFtpServer::~TFtpServer() {
    destroying_ = true;
    listener_->Close();
    const std::vector<TFtpCtrlSocket*> clients = clients_;
    for (TFtpCtrlSocket* client : clients)
        delete client;
}

void TFtpServer::Start() {
    if (listener_->IsListening())
        return;
    // A client that drops a data connection must not end the process: writes
    // to it fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Every session takes descriptors; the soft limit is often far below
    // what the system allows the process.
    RaiseOpenFileLimit();
    // The watch for clients that hang up is made now, not when a session
    // first needs it, when the descriptors may all be taken.
    HangUpWatch::Instance();
    const int port = PortNumber(Port);
    try {
        listener_->Listen(Addr.empty() ? std::string("0.0.0.0") : Addr, static_cast<uint16_t>(port),
                          LargestListenBacklog());
    } catch (const Exception& e) {
        throw FtpServerException("Cannot listen on " + Addr + ":" + Port + ": " + e.what());
    }
    if (OnStart)
        OnStart(*this);
}

void TFtpServer::Stop() {
    if (!listener_->IsListening())
        return;
    listener_->Close();
    if (OnStop && !destroying_)
        OnStop(*this);
}

bool TFtpServer::Active() const { return listener_->IsListening(); }

bool TFtpServer::ListenerAlive() const { return listener_->StillListening(); }

void TFtpServer::SetActive(bool value) {
    if (value)
        Start();
    else
        Stop();
}

int TFtpServer::ListeningPort() const { return listener_->IsListening() ? listener_->Port() : 0; }

std::string TFtpServer::DefaultDataPort() const {
    int port = 21;
    try {
        port = Port == "0" ? ListeningPort() : PortNumber(Port);
    } catch (const std::exception&) {
        port = 21;
    }
    return std::to_string(port > 0 ? port - 1 : 20);
}

void TFtpServer::AddCommand(const std::string& keyword, TFtpCommandHandler handler) {
    if (static_cast<int>(commandTable_.size()) >= kCommandTableSize)
        throw FtpServerException("Too many commands");
    commandTable_.push_back({keyword, std::move(handler)});
}

void TFtpServer::AcceptConnection(int fd, const std::string& peerAddr) {
    auto* socket = new ControlChannel(fd, peerAddr, this);
    try {
        AddClient(socket);
    } catch (const std::exception& e) {
        ReportError(std::string("FTP accept: ") + e.what());
        if (socket->parent() == this)
            delete socket;  // no session took it
    }
}

TFtpCtrlSocket& TFtpServer::AddClient(ControlChannel* socket) {
    ++clientSerial_;
    TFtpCtrlSocket* client = ClientClass ? ClientClass() : new TFtpCtrlSocket;
    client->setParent(this);
    client->setObjectName(QStringLiteral("ClientWSocket%1").arg(clientSerial_));
    clients_.push_back(client);
    client->Banner = Banner;
    client->ActiveDataPort = DefaultDataPort();
    client->Attach(this, socket);

    QPointer<TFtpCtrlSocket> guard(client);
    if (OnClientConnect) {
        try {
            OnClientConnect(*this, *client, 0);
        } catch (const std::exception& e) {
            ReportError(std::string("FTP client connect: ") + e.what());
        }
    }
    const bool stillServed = guard && std::find(clients_.begin(), clients_.end(), client) != clients_.end() &&
                             (!socket || client->IsConnected());
    if (!stillServed)
        return *client;
    if (MaxClients > 0 && GetClientCount() > MaxClients) {
        client->Banner = kTooManyUsers;
        client->StartConnection();
        client->DiscardInput();
        client->CloseWhenAllSent();
        return *client;
    }
    client->StartConnection();
    return *client;
}

void TFtpServer::ReceiveCommandBytes(TFtpCtrlSocket& client, std::string_view bytes) {
    client.lines_.Feed(bytes);
    client.ReadCommands();
}

void TFtpServer::ClientClosed(TFtpCtrlSocket* client) {
    const auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end())
        return;  // already gone
    try {
        if (OnClientDisconnect)
            OnClientDisconnect(*this, *client, 0);
    } catch (...) {
        // The client is freed all the same.
    }
    std::erase(clients_, client);
    // The list's room for a crowd that has gone goes back.
    if (clients_.capacity() > 1024 && clients_.size() < clients_.capacity() / 4)
        clients_.shrink_to_fit();
    client->server_ = nullptr;
    client->deleteLater();
    // Its descriptors are free again (the object goes on the next turn).
    listener_->DescriptorFreed();
}

void TFtpServer::RequestClose(TFtpCtrlSocket& client) {
    client.EndCommands();
    // After the reply that is being built has been queued.
    QTimer::singleShot(0, &client, [c = &client] { c->CloseWhenAllSent(); });
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& client, std::string answer) {
    try {
        answer = SafeReplyText(answer);
        if (OnAnswerToClient)
            OnAnswerToClient(*this, client, answer);
        client.SendAnswer(answer);
    } catch (...) {
        // A reply that cannot be delivered is lost; the session goes on.
    }
}

void TFtpServer::ClientCommand(TFtpCtrlSocket& client, std::string_view line) {
    ParsedCommand cmd = ParseCommandLine(StripTelnet(line));
    // A rename's target is taken only right after its source: any other
    // command between them drops the source.
    if (cmd.keyword != "RNFR" && cmd.keyword != "RNTO")
        client.RenameFrom.clear();
    std::string answer;
    try {
        if (OnClientCommand) {
            OnClientCommand(*this, client, cmd.keyword, cmd.params, answer);
            if (client.commandDeferred_) {
                client.HoldCommands();
                return;
            }
            if (!answer.empty()) {
                SendAnswer(client, std::move(answer));
                return;
            }
        }
    } catch (const std::exception& e) {
        answer = FailureReply(e.what());
    } catch (...) {
        answer = "501 Request unsuccessful.";
    }
    if (answer.empty())
        RunCommand(client, cmd.keyword, cmd.params, answer);
    // A handler whose reply follows later (a held session) leaves none now.
    if (!answer.empty())
        SendAnswer(client, std::move(answer));
}

void TFtpServer::RunCommand(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    try {
        if (keyword.empty()) {
            answer = "500 '" + params + "': command not understood.";
        } else {
            const auto item = std::find_if(commandTable_.begin(), commandTable_.end(),
                                           [&](const TFtpSrvCommandTableItem& i) { return i.Keyword == keyword; });
            if (item == commandTable_.end())
                answer = "500 '" + keyword + "': command not understood.";
            else
                item->Handler(client, keyword, params, answer);
        }
    } catch (const std::exception& e) {
        answer = FailureReply(e.what());
    } catch (...) {
        answer = "501 Request unsuccessful.";
    }
}

void TFtpServer::CompleteCommand(TFtpCtrlSocket& client, std::string keyword, std::string params,
                                 std::string answer) {
    // A session that has closed meanwhile gets nothing.
    if (!client.commandDeferred_ || client.server_ != this)
        return;
    client.commandDeferred_ = false;
    if (answer.empty())
        RunCommand(client, keyword, params, answer);
    if (!answer.empty())
        SendAnswer(client, std::move(answer));
    client.ReleaseCommands();
}

std::string TFtpServer::DisplayPath(TFtpCtrlSocket& client, const std::string& realPath) {
    std::string display = client.ClientPathOf(realPath);
    if (OnNeedDisplayPath)
        OnNeedDisplayPath(client, realPath, display);
    // Outside the client's tree and not worded by the owner: the name alone.
    if (display.empty())
        display = ExtractFileName(realPath);
    return display;
}

std::string TFtpServer::DisplayParams(TFtpCtrlSocket& client, const std::string& params) {
    std::string display = params;
    if (OnNeedDisplayPath)
        OnNeedDisplayPath(client, params, display);
    return display;
}

std::string RefusalReply(std::string_view ownerAnswer, std::string_view text) {
    const bool fileCode = ownerAnswer.size() >= 4 && ownerAnswer.substr(0, 2) == "55" && ownerAnswer[2] >= '0' &&
                          ownerAnswer[2] <= '9' && ownerAnswer[3] == ' ';
    return std::string(fileCode ? ownerAnswer.substr(0, 3) : std::string_view("550")) + " " + std::string(text);
}

std::string RenameFailureCode(int error) { return error == ENOENT || error == ENOTDIR ? "550" : "450"; }

void TFtpServer::RegisterCommands() {
    using Member = void (TFtpServer::*)(TFtpCtrlSocket&, std::string&, std::string&, std::string&);
    const std::pair<const char*, Member> table[] = {
        {"PORT", &TFtpServer::CmdPORT}, {"STOR", &TFtpServer::CmdSTOR}, {"RETR", &TFtpServer::CmdRETR},
        {"CWD", &TFtpServer::CmdCWD},   {"XPWD", &TFtpServer::CmdXPWD}, {"PWD", &TFtpServer::CmdPWD},
        {"USER", &TFtpServer::CmdUSER}, {"PASS", &TFtpServer::CmdPASS}, {"LIST", &TFtpServer::CmdLIST},
        {"NLST", &TFtpServer::CmdNLST}, {"TYPE", &TFtpServer::CmdTYPE}, {"SYST", &TFtpServer::CmdSYST},
        {"QUIT", &TFtpServer::CmdQUIT}, {"DELE", &TFtpServer::CmdDELE}, {"SIZE", &TFtpServer::CmdSIZE},
        {"REST", &TFtpServer::CmdREST}, {"RNFR", &TFtpServer::CmdRNFR}, {"RNTO", &TFtpServer::CmdRNTO},
        {"MKD", &TFtpServer::CmdMKD},   {"RMD", &TFtpServer::CmdRMD},   {"ABOR", &TFtpServer::CmdABOR},
        {"PASV", &TFtpServer::CmdPASV}, {"NOOP", &TFtpServer::CmdNOOP}, {"CDUP", &TFtpServer::CmdCDUP},
        {"APPE", &TFtpServer::CmdAPPE}, {"STRU", &TFtpServer::CmdSTRU}, {"XMKD", &TFtpServer::CmdMKD},
        {"XRMD", &TFtpServer::CmdRMD},  {"MDTM", &TFtpServer::CmdMDTM}, {"OVER", &TFtpServer::CmdOVER},
        {"SKEY", &TFtpServer::CmdSKEY}, {"SPWD", &TFtpServer::CmdPASS}, {"SVER", &TFtpServer::CmdSVER},
        {"SSEC", &TFtpServer::CmdSSEC},
    };
    for (const auto& entry : table) {
        const Member member = entry.second;
        AddCommand(entry.first, [this, member](TFtpCtrlSocket& client, std::string& k, std::string& p, std::string& a) {
            (this->*member)(client, k, p, a);
        });
    }
}

}  // namespace parvex
