// What the administration pages show of an FTP session, copied out of the
// live session object at the moment a page is built. The page builders work
// on these plain values only, so they can be tested without a network and a
// session closing meanwhile changes nothing in a page being built.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

namespace parvex {

class TFtpServer;
class TMyFtpConnection;

// The counters of one transfer direction.
struct TransferSnapshot {
    uint64_t Bytes = 0;
    uint64_t Millis = 0;
    std::string Files;  // the history: ';'-separated "flag|path" entries, flag 0 for success
};

struct SessionSnapshot {
    std::string Id;        // the session id text, trimmed
    std::string UserName;  // as the client sent it (possibly empty before USER)
    std::string PeerAddr;
    bool HasAccount = false;  // an account object is attached
    bool Anonymous = false;
    // Of the account object (empty without one).
    std::string FullName;
    std::string Email;
    std::string Phone;
    std::string Fax;
    std::string Address;  // lines separated by CR
    QDateTime ConnectTime;
    QDateTime LoginTime;
    std::string CurrentPath;
    std::vector<std::string> Log;  // the transcript
    TransferSnapshot Download;
    TransferSnapshot Upload;
    // The running transfer, if any.
    bool DataConnected = false;
    bool Downloading = false;
    std::string CurrFile;

    // A logged-in account of the user file (not the anonymous login).
    bool KnownAccount() const { return HasAccount && !Anonymous; }
};

// The transcript (up to a thousand lines) is copied only when asked for:
// only the connection information shows it.
SessionSnapshot TakeSessionSnapshot(const TMyFtpConnection& session, bool withTranscript = false);

// The sessions of the service that are still open, in the service's client
// order. A session whose connection has just been closed stays in the
// service's list until the event loop has run once more; it is left out.
std::vector<SessionSnapshot> TakeSessionSnapshots(const TFtpServer& server);
int CountOpenSessions(const TFtpServer& server);

// True while the session's control connection is open (a session without a
// network, as tests make them, counts as open).
bool SessionIsOpen(const TMyFtpConnection& session);

}  // namespace parvex
