// The message channel's client: one call is one TCP connection carrying one
// request line (sent with CR LF) and one answer line (read up to LF, a CR
// before it removed). The protocol is in messagechannel.h.
//
// Two ways to call:
// - SendAndReceive blocks until the answer is in. It is meant for a program's
//   start-up before its event loop runs (the single-instance test) and for
//   command-line tools; a program whose loop runs uses Send.
// - Send returns at once and hands the result to a callback on the event loop,
//   never inside Send and never after the client has been destroyed.
#pragma once

#include "datamodel/helpers.h"

#include <QObject>

#include <functional>
#include <string>

namespace parvex {

// A failed exchange: refused, timed out, or closed before the answer line.
class ChannelError : public Exception {
public:
    using Exception::Exception;
};

class TDVMessageClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSection = "DVMessageClient";
    // What a settings file without the section gets.
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 1081;
    static constexpr int kDefaultTimeout = 60;
    static constexpr int kMaxTimeout = 86400;
    // Only so many characters of Server are used.
    static constexpr size_t kMaxServerLength = 255;
    // An answer line longer than this is refused as broken.
    static constexpr size_t kMaxAnswerLength = 1 << 20;

    // Reads the settings (LoadSettings). IniFile is the program's settings
    // file, ProgramIniFile() in the programs.
    explicit TDVMessageClient(std::string iniFile, QObject* parent = nullptr);

    // Host name or address of the server.
    const std::string& Server() const { return server_; }
    void SetServer(std::string server);
    int Port() const { return port_; }
    void SetPort(int port) { port_ = port; }
    // Seconds allowed for connecting, and again for the answer; a value below
    // 1 counts as the default 60, one above a day as a day.
    int Timeout() const { return timeout_; }
    void SetTimeout(int seconds) { timeout_ = seconds; }

    // Reads Host, Port and Timeout from the settings file; when Host is
    // missing or empty there, the defaults are written first (as far as the
    // file can be written).
    void LoadSettings();

    // Sends Request and returns the answer line. Throws ChannelError when the
    // connection is refused, times out or breaks before the answer line ends.
    void SendAndReceive(const std::string& request, std::string& answer) const;
    std::string SendAndReceive(const std::string& request) const;

    struct Result {
        bool ok = false;
        std::string answer;  // when ok
        std::string error;   // else: why the exchange failed
    };
    using ResultHandler = std::function<void(const Result& result)>;
    // Starts one exchange with the current settings; Done runs on the event
    // loop with its result. Several exchanges may run at once.
    void Send(const std::string& request, ResultHandler done);
    // The exchanges under way: sent, their result not yet handed over.
    int Pending() const { return pending_; }

private:
    int EffectiveTimeoutMs() const;

    std::string iniFile_;
    std::string server_ = kDefaultHost;
    int port_ = kDefaultPort;
    int timeout_ = kDefaultTimeout;
    int pending_ = 0;
};

}  // namespace parvex
