/*
 * Copies what the administration pages need out of live FTP sessions into plain SessionSnapshot
 * values. The per-session copy reads the session, its attached account when there is one, and both
 * transfer counters. The two server-wide functions walk the service's client list and skip entries
 * that are not TMyFtpConnection or are no longer open. They then count the rest or copy them
 * without transcripts.
 */
#include "server/admin/sessionsnapshot.h"

#include "datamodel/helpers.h"
#include "ftpengine/myftpconnection.h"
#include "server/host/activity.h"

namespace parvex {

namespace {

TransferSnapshot CopyStats(const TTransferStats& stats) { return {stats.Bytes, stats.Millis, stats.Files}; }

}  // namespace

bool SessionIsOpen(const TMyFtpConnection& session) {
    // A session marked Closing is left out even while its socket still reports a connection. A
    // session with no socket at all counts as open.
    return !session.Closing && (!session.Socket() || session.IsConnected());
}

SessionSnapshot TakeSessionSnapshot(const TMyFtpConnection& session, bool withTranscript) {
    SessionSnapshot snapshot;
    snapshot.Id = Trim(SessionIdText(session.SessionID));
    snapshot.UserName = session.UserName;
    snapshot.PeerAddr = session.PeerAddr;
    snapshot.Anonymous = session.Anonymous;
    // Without an account object, the contact fields stay empty and HasAccount stays false.
    if (const TUserProfile* account = session.UserObject.get()) {
        snapshot.HasAccount = true;
        snapshot.FullName = account->FullName;
        snapshot.Email = account->Email;
        snapshot.Phone = account->Phone;
        snapshot.Fax = account->Fax;
        snapshot.Address = account->Address;
    }
    snapshot.ConnectTime = session.ConnectTime;
    snapshot.LoginTime = session.LoginTime;
    snapshot.CurrentPath = session.CurrentPath();
    // The transcript is copied only on request; TakeSessionSnapshots never asks for it.
    if (withTranscript) snapshot.Log.assign(session.Log.begin(), session.Log.end());
    snapshot.Download = CopyStats(session.DownloadStats);
    snapshot.Upload = CopyStats(session.UploadStats);
    snapshot.DataConnected = session.DataConnected;
    snapshot.Downloading = session.Downloading;
    snapshot.CurrFile = session.CurrFile;
    return snapshot;
}

int CountOpenSessions(const TFtpServer& server) {
    int count = 0;
    for (TFtpCtrlSocket* client : server.ClientList()) {
        // dynamic_cast gives null for clients of another type, and those are neither counted here
        // nor copied below.
        const auto* session = dynamic_cast<const TMyFtpConnection*>(client);
        if (session && SessionIsOpen(*session)) ++count;
    }
    return count;
}

std::vector<SessionSnapshot> TakeSessionSnapshots(const TFtpServer& server) {
    std::vector<SessionSnapshot> snapshots;
    for (TFtpCtrlSocket* client : server.ClientList()) {
        const auto* session = dynamic_cast<const TMyFtpConnection*>(client);
        if (session && SessionIsOpen(*session)) snapshots.push_back(TakeSessionSnapshot(*session));
    }
    return snapshots;
}

}  // namespace parvex
