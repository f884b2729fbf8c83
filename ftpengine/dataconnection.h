// The single data connection of a session: the passive listener or the
// active connect, and the upload and download pumps with their closing
// replies. The socket is driven directly (non-blocking, with notifiers), so
// that downloads of files go by sendfile, several chunks are in flight, and an
// upload that is paused leaves the bytes in the kernel, which holds the
// client back through TCP.
#pragma once

#include "datamodel/uniquefd.h"
#include "ftpengine/treeaccess.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace parvex {

class TFtpServer;
class TFtpCtrlSocket;
class ListenSocket;

// Opens a regular file for a transfer at the place a walk of the tree has
// reached. The open does not wait (a FIFO would hold the whole event loop),
// a link in the place is followed only within the tree, and anything but a
// regular file is refused before a byte is moved: throws Exception "Not a
// plain file", or with the system's reason.
UniqueFd OpenPlainFile(const TreeAccess& tree, TreePlace& place, int flags);

class DataConnection : public QObject {
    Q_OBJECT
public:
    // Which handlers the data connection runs: none yet, an upload (STOR,
    // APPE) or a download (RETR, LIST, NLST).
    enum class HandlerSet { None, Upload, Download };

    DataConnection(TFtpServer& server, TFtpCtrlSocket& client);
    ~DataConnection() override;

    // Opens a passive listener on the control connection's local address;
    // returns its port. Throws Exception when no port can be had.
    int Listen(const std::string& localAddr);
    // Sets up the data connection of a transfer command in the session's
    // mode. What the command checked is what the transfer uses: a download
    // sends the file opened then (File), an upload writes to the name in the
    // folder reached then (Target).
    void SetUp(HandlerSet set, UniqueFd file = {}, TreePlace target = {});
    // A look at the file the running upload writes (a link there followed
    // within the tree); false when it is not there.
    bool LookAtUploadTarget(struct stat& st) const;
    // The size of the file the last download sent, taken from its handle as
    // it was closed (0 for none).
    int64_t SentFileSize() const { return sentFileSize_; }
    // Closes the data connection now; a running transfer gets its closing
    // reply at once (ABOR). Returns false when nothing was connected.
    bool CloseNow();
    // The client's ABOR: a transfer command that is still waiting for its
    // data connection is cancelled and a running one ends, each with its
    // closing reply now; a closing reply that waits for the next turn of the
    // loop goes out now. Any data connection or passive listener is closed.
    // Returns true when a transfer was cut short (its closing reply says it
    // was aborted), false when none was under way.
    bool AbortByClient();
    // A transfer command is under way: accepted, and its closing reply not
    // sent yet.
    bool TransferPending() const { return set_ != HandlerSet::None || pendingEnd_.has_value(); }
    // Drops the data connection and any listener without a reply (PASV and
    // PORT replacing the previous set-up).
    void Reset();
    // Ends the running transfer on the next turn of the event loop, with the
    // session's TransferResult and AbortingTransfer as they stand then.
    void PostAbort();
    // Pauses the running transfer; it resumes from a timer.
    void Delay(int millis);
    // The transfer command waits for the client to open its passive data
    // connection.
    bool WaitingForClient() const;
    // The client can send nothing more (it has closed its side of the control
    // connection, or gone): a transfer still waiting for its passive data
    // connection after Millis ends with "425 Can't open data connection.",
    // so that a client that left holds neither the session nor a port.
    void ExpectClientWithin(int millis);

    bool Connected() const { return fd_ >= 0 && !connecting_; }
    int Descriptor() const { return fd_; }

private:
    // What a transfer's closing reply is made of, kept while the reply waits
    // for the next turn of the event loop.
    struct PendingEnd {
        int error;
        std::string result;
        bool aborting;
        int cmdKind;
    };

    void EndPreviousTransfer();
    void PostFinish(int error);
    void CloseSocket();
    void Accepted(int fd, const std::string& peerAddr);
    void ConnectActive();
    void ConnectFinished();
    void StartTransfer();
    void StartUpload();
    void StartDownload();
    void OpenDownloadSource();
    void OpenUploadTarget();
    void ReadUpload();
    void SendDownload();
    ssize_t SendListing(std::size_t chunk);
    // The listing's data connection took something (or is set up): its idle
    // time-out starts again.
    void NoteListingProgress();
    void ListingIdle();
    // The transfer waits for its data connection: the client's passive
    // connection, or the active connect.
    bool WaitingForConnection() const;
    void ConnectionNeverCame();
    void EndDownload();
    void ReadAfterEnd();
    // A look at the client's acknowledgements of a download's end; Woken
    // when the system told of news on the socket.
    void CheckDelivery(bool woken);
    // The download's end is no longer waited for.
    void StopDelivering();
    // Bytes of the download (its end included) the client has not
    // acknowledged yet; -1 when that cannot be told.
    int64_t Unacknowledged() const;
    bool ConnectionGone() const;
    void FlushPendingEnd();
    void Watch(bool read, bool write);
    void Resume();
    void Finish(int error);
    void CloseFile(bool upload, bool connectionOpened);
    // Ends the transfer as aborted with the reason; Reply, when given, is
    // its closing reply.
    void Fail(const std::string& reason, const std::string& reply = {});
    // The same for an exception of the owner's events or of the file: a
    // TransferRefused carries the closing reply.
    void Fail(const std::exception& failure);
    // The closing replies; Refusal is the owner's own reply of a transfer
    // it refused while the data flowed.
    // OpenFailed: the data connection could not be opened.
    void ReplyUploadClosed(int error, const std::string& refusal, bool openFailed);
    void ReplyDownloadClosed(int error, const std::string& refusal, bool openFailed);

    TFtpServer& server_;
    TFtpCtrlSocket& client_;
    ListenSocket* listener_ = nullptr;
    int fd_ = -1;
    bool connecting_ = false;
    HandlerSet set_ = HandlerSet::None;
    bool started_ = false;      // the connected handler has run
    bool finishing_ = false;
    bool paused_ = false;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer* resumeTimer_ = nullptr;
    QTimer* idleTimer_ = nullptr;
    QTimer* clientWait_ = nullptr;
    bool delivering_ = false;     // all sent; the closing reply waits for the client to have it
    int64_t unacknowledged_ = 0;  // as it was at the last look
    int64_t quietSince_ = 0;      // when the client last acknowledged anything (ms of a steady clock)
    int fileFd_ = -1;
    int64_t sentFileSize_ = 0;
    UniqueFd checkedFile_;   // the download's file, opened when its command was checked
    TreePlace uploadTarget_; // the upload's folder and name, reached when its command was checked
    int64_t listingSent_ = 0;
    std::string listingChunk_;  // the piece the listing source made last
    std::size_t chunkSent_ = 0; // how much of it is sent
    std::unique_ptr<char[]> buffer_;
    std::optional<PendingEnd> pendingEnd_;
    uint64_t generation_ = 0;  // counts transfers, so a late closing call finds its own
    std::string refusalReply_;  // the owner's closing reply of a refused transfer
    bool openFailed_ = false;   // the data connection could not be opened
    const char* downloadWord_ = "RETR";  // the download command its closing reply names
};

}  // namespace parvex
