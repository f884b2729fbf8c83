// The message channel's listener and the server program's channel.
//
// TDVMessageServer listens on the loopback address alone, on the event loop
// (no thread per connection): each accepted connection sends one request
// line, the answer is computed on the loop by OnInfoRequest, written with
// CR LF, and the connection is closed. A peer that PeerAllowed refuses is
// closed without a byte; one that sends no complete line within Timeout
// seconds, or whose line is longer than 32767 bytes, is closed without an
// answer.
//
// The channel has no login: every account of the machine can ask for any
// session's transcript and stop, start or restart the profiles.
//
// MessageChannel is what the server program creates at start-up: the
// listener on the program's settings file, wired to the dispatcher
// (channeldispatcher.h) over the program's MessageChannelHost.
#pragma once

#include "server/channeldispatcher.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QHostAddress;
class QTcpServer;

namespace parvex {

// True for a loopback address (127.0.0.0/8, ::1, also IPv4-mapped) and for
// the machine's own addresses (LocalIPList()).
bool IsOwnMachineAddress(const QHostAddress& address);

class TDVMessageServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSection = "DVMessageServer";
    // What a settings file without the section gets.
    static constexpr int kDefaultPort = 1081;
    static constexpr int kDefaultTimeout = 60;
    static constexpr int kMaxTimeout = 86400;
    // The longest request line taken, without its line end.
    static constexpr int kMaxLineLength = 32767;

    // Reads the settings (LoadSettings). IniFile is the program's settings
    // file, ProgramIniFile() in the programs.
    explicit TDVMessageServer(std::string iniFile, QObject* parent = nullptr);
    ~TDVMessageServer() override;

    // The TCP port (after Listen: the port really listened on).
    int Port() const { return port_; }
    void SetPort(int port) { port_ = port; }
    // Seconds a connection may take to send its request line; a value below 1
    // counts as the default 60.
    int Timeout() const { return timeout_; }
    void SetTimeout(int seconds) { timeout_ = seconds; }
    const std::string& IniFileName() const { return iniFile_; }

    // Computes the answer to one request line (without its line end). An
    // exception closes the connection without an answer.
    std::function<ChannelAnswer(const std::string& request)> OnInfoRequest;
    // The listener has started / stopped listening.
    std::function<void()> OnMessageServerStart;
    std::function<void()> OnMessageServerStop;
    // A connection was accepted / has ended.
    std::function<void()> OnMessageServerStarted;
    std::function<void()> OnMessageServerStopped;
    // OnInfoRequest threw: the exception's text.
    std::function<void(const std::string& message)> OnRequestFailed;
    // Decides which peers are served; IsOwnMachineAddress unless replaced.
    std::function<bool(const QHostAddress& peer)> PeerAllowed;

    // Reads Port and Timeout from the settings file. When Port is missing or
    // empty there, the defaults are written first (as far as the file can be
    // written: a read-only program folder leaves the defaults in memory only).
    void LoadSettings();
    // Writes Port and Timeout to the settings file; throws Exception when it
    // cannot be written.
    void SaveSettings() const;
    // LoadSettings, then Listen.
    void Start();
    // Listens on 127.0.0.1 on Port, or on $PARVEX_CHANNEL_PORT when
    // set; port 0 picks a free port. Throws Exception when it cannot listen.
    void Listen();
    void Stop();
    bool IsListening() const;

private:
    void AcceptConnections();

    std::string iniFile_;
    int port_ = kDefaultPort;
    int timeout_ = kDefaultTimeout;
    QTcpServer* listener_ = nullptr;
};

// The server program's message channel. The program creates it in its
// start-up (after the main log is open, before the profiles start) and keeps
// it until it ends:
//
//   channel = std::make_unique<MessageChannel>(host, ProgramIniFile());
//   channel->Start();
//
// Start sets Timeout 60 and Port 8701, saves them, listens, and logs
// "Message server Started on port <port>" or "Unable to start message
// server!" in the host's main log; the program goes on either way.
class MessageChannel {
public:
    MessageChannel(MessageChannelHost& host, std::string iniFile,
                   MessageChannelDispatcher::Clock clock = MessageChannelDispatcher::MonotonicMilliseconds);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // True when the channel listens.
    bool Start();

    TDVMessageServer& Server() { return *server_; }
    MessageChannelDispatcher& Dispatcher() { return dispatcher_; }

private:
    MessageChannelHost& host_;
    MessageChannelDispatcher dispatcher_;
    std::unique_ptr<TDVMessageServer> server_;
};

}  // namespace parvex
