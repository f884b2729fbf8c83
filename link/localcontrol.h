// Local control of a running program by another program of the same user
// and installation: the configuration utility listens, its second start and
// the tray monitor talk to it.
//
// The listener is a local (Unix domain) socket named per user and per
// installation, in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder with access for the owner only). Only peers of the same
// user id are served. A client connects, sends one command line ending in LF
// and reads one answer line:
//
//   ping    "ok"            the program runs
//   raise   "ok"            the program brings its main window to the front
//   close   "ok"            the program closes its main window (its normal close)
//   other   "unknown"
//
// The listener answers before it acts, then closes the connection. A
// connection that sends no complete line within a few seconds, or a line
// longer than kMaxLineLength, is closed without an answer.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace parvex {

inline constexpr const char* kLocalPing = "ping";
inline constexpr const char* kLocalRaise = "raise";
inline constexpr const char* kLocalClose = "close";
inline constexpr const char* kLocalOk = "ok";
inline constexpr const char* kLocalUnknown = "unknown";

// The socket path of a program ("DvFTPCfg") of this user and this
// installation (the server folder of the profiles file).
QString LocalControlName(const QString& program);

class LocalControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLineLength = 256;
    static constexpr int kReadTimeoutMs = 3000;

    enum class ListenResult {
        Listening,      // this program now holds the name
        OtherInstance,  // a live program of this user already holds it
        Failed,         // the socket cannot be made (ErrorString says why)
    };

    explicit LocalControlServer(QString name, QObject* parent = nullptr);
    ~LocalControlServer() override;

    const QString& Name() const { return name_; }
    // Listens on the name. A socket left behind by a program that is gone (it
    // answers no ping) is removed and taken over.
    ListenResult Listen();
    QString ErrorString() const { return error_; }

signals:
    void RaiseRequested();
    void CloseRequested();

private:
    void Accept();
    void ReadCommand(QLocalSocket* socket);

    QString name_;
    QString error_;
    QLocalServer* server_ = nullptr;
};

// The answer line of one command, or nothing when no program answered within
// the time-out. Blocks: for a program's start-up, before its loop runs.
std::optional<QString> SendLocalCommand(const QString& name, const QString& command, int timeoutMs = 1000);

// The same without blocking: Done runs on the loop of Context's thread with
// the answer (nothing on failure or time-out), unless Context is gone.
void PostLocalCommand(const QString& name, const QString& command, QObject* context,
                      std::function<void(std::optional<QString> answer)> done, int timeoutMs = 1000);

// True when the connected peer runs under this program's user id.
bool PeerIsSameUser(const QLocalSocket& socket);

}  // namespace parvex
