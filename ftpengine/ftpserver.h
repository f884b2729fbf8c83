// The FTP protocol engine: a listener that accepts control connections, reads
// their command lines, runs the command handlers and sends the replies. It
// decides nothing about users, rights or paths itself: its owner decides
// through the event callbacks, which run synchronously on the loop thread.
#pragma once

#include "datamodel/helpers.h"
#include "ftpengine/commandline.h"
#include "ftpengine/filetimes.h"
#include "ftpengine/listing.h"
#include "ftpengine/shortcut.h"
#include "ftpengine/throttle.h"
#include "ftpengine/treeaccess.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class TFtpServer;
class ControlChannel;
class DataConnection;
class ListenSocket;

class FtpServerException : public Exception {
public:
    using Exception::Exception;
};

// Thrown by the owner's data events to end the running transfer with a reply
// of its own (an upload past a quota gets "552 ..."), instead of the closing
// reply the engine makes of a failure's message.
class TransferRefused : public Exception {
public:
    explicit TransferRefused(const std::string& reply) : Exception(reply) {}
    std::string Reply() const { return what(); }
};

enum class TFtpCtrlState { ftpcInvalid, ftpcWaitingUserCode, ftpcWaitingPassword, ftpcReady, ftpcWaitingAnswer };

// The command being served; the data connection chooses its handlers by it.
enum class TFtpCmdKind {
    PORT = 0, STOR = 1, RETR = 2, CWD = 3, XPWD = 4, PWD = 5, USER = 6, PASS = 7, LIST = 8, RMD = 9,
    TYPE = 10, SYST = 11, QUIT = 12, DELE = 13, RNFR = 14, MKD = 15, RNTO = 16, NOOP = 17, NLST = 18,
    CDUP = 20, SIZE = 21, REST = 22, APPE = 23, STRU = 24, MDTM = 25,
};

// What a command will do with the file or folder a client names: use one
// that may exist, or create (write, rename to, make) one.
enum class PathUse { Existing, Create };

// One control connection: the socket, its command lines, the login state,
// the session's folders and the state of its single data connection.
// Real folders are POSIX paths; Directory and HomeDir end with '/'.
class TFtpCtrlSocket : public QObject {
    Q_OBJECT
public:
    TFtpCtrlSocket();
    ~TFtpCtrlSocket() override;

    // The session's path layer: every file or folder name a client sends is
    // mapped to a real path through these before anything is done with it.
    // The engine's own form keeps the client inside HomeDir; a session class
    // with virtual folders replaces them.
    //
    // The real path of a client's name. Throws Exception when the name may
    // not be used.
    virtual std::string MapClientPath(std::string_view name, PathUse use);
    // Moves the session to the client's folder (CWD, CDUP); throws Exception
    // when it may not or cannot, leaving the session where it was.
    virtual void ChangeDirectory(std::string_view name);
    // Puts back the folder a refused ChangeDirectory left.
    virtual void RestoreDirectory(const std::string& previous);
    // The client's view of a real path; empty for a path outside its tree.
    virtual std::string ClientPathOf(std::string_view realPath) const;
    // True for a real path that roots the client's tree (the home folder, and
    // for a session with virtual folders their targets): it is never removed,
    // deleted or renamed by a client.
    virtual bool IsRootOfTree(std::string_view realPath) const;
    // The client's tree for reaching files: every file or folder the engine
    // opens, lists, makes, removes or renames for the client is reached
    // through it from the tree's roots (see "ftpengine/treeaccess.h"), never
    // by its path. It holds only handles of the roots, opened once, so work
    // done away from the session (a listing made on a worker thread) takes
    // a copy.
    virtual TreeAccess Tree() const;
    // Opens the tree's roots for the home folder (and, in a session with an
    // account, the account) set now: the login does.
    virtual void OpenTree();
    // The place of a real path that the session's path layer gave in this
    // command: the very place its walk reached and judged, so that what the
    // command checked is what it acts on (links as Links says; a walk of the
    // path through Tree where none was made).
    virtual bool PlaceOf(const std::string& realPath, LinkWalk links, TreePlace& place);
    // A look at what such a real path leads to (a link there followed inside
    // the tree), as that walk saw it; false when nothing is there.
    virtual bool LookThrough(const std::string& realPath, struct stat& st);

    // The owner decides the login later (on a worker's result): PASS sends no
    // reply and the session reads no further command until
    // TFtpServer::CompleteLogin. Called from OnAuthenticate.
    void DeferLogin();
    // The owner finishes the command later (a plug-in or another worker
    // decides first): OnClientCommand returns without a reply, the engine
    // runs nothing, and the session reads no further command until
    // TFtpServer::CompleteCommand. Called from OnClientCommand.
    void DeferCommand();

    // Sends the banner and starts reading commands.
    void StartConnection();
    // Sends one line followed by CR LF, unchanged (no OnAnswerToClient).
    void SendAnswer(std::string_view answer);
    // The same for a line of a reply whose last line follows: it leaves with
    // that line, the whole reply in one send.
    void QueueAnswer(std::string_view answer);
    // Stores a folder text with a trailing '/'; it is neither checked nor resolved.
    void SetDirectory(std::string_view value);
    void SetAbortingTransfer(bool value) { AbortingTransfer = value; }

    // Closes the connection once every queued reply has been sent.
    void CloseWhenAllSent();
    // Closes the connection at once, dropping unsent output.
    void Abort();
    bool IsConnected() const;
    std::string GetPeerAddr() const { return PeerAddr; }
    // The local address the client reached the server on.
    std::string LocalAddr() const;

    // A command whose reply waits for a worker holds the session: no further
    // command line is read until it is released. Meanwhile a client that
    // resets the connection ends the session at once (the work held for it
    // learns so from the session's end), and one that closes its side makes
    // the session emit ClientInputEnded: whoever holds it can then tell,
    // by sending a line, whether the client still reads.
    void HoldCommands();
    void ReleaseCommands();
signals:
    void ClientInputEnded();

public:

    // Command lines a session serves in one turn of the event loop. The lines
    // a client sends at once are served this many at a time, the listener
    // and the other sessions in between, so no client holds the others up.
    static constexpr int kCommandsPerTurn = 16;
    // The time a turn may take: once its commands have taken this long, the
    // rest wait for the session's next turn, however few were served (one
    // at least), so that a burst of costly commands holds the others' replies
    // and the greetings of new clients by about this much, not by sixteen
    // times their cost.
    static constexpr int kTurnMicros = 1000;
    // Received command lines wait for the session's next turn.
    bool CommandsWaiting() const { return turnQueued_; }
    // The memory the client's received input takes while it waits to be
    // served (at most CommandLineAssembler::kMaxHeld).
    std::size_t InputHeld() const { return lines_.MemoryHeld(); }

    // Pauses the running transfer for the given time (the owner's throttle
    // calls this from the data events); the transfer resumes from a timer.
    void DelayTransfer(int millis);

    // The connection's socket; null for a session without a network.
    ControlChannel* Socket() const { return socket_; }
    // The session's data connection (see "ftpengine/dataconnection.h").
    DataConnection& Data();

    bool SecureTrx = false;
    TFtpCtrlState FtpState = TFtpCtrlState::ftpcInvalid;
    std::string Banner = "220-Parvex FTP server";
    // Chunk size of uploads and downloads; the buffer exists only during a transfer.
    int RcvSize = 256 * 1024;
    bool Busy = false;
    std::string UserName;
    std::string PassWord;
    int UserData = 0;
    bool LoggedIn = false;
    bool BuildingDirectory = false;

    QDateTime ConnectTime;
    QDateTime LastCommand;
    int CommandCount = 0;
    bool CloseWhenSent = false;
    std::string HomeDir = "/tmp/";
    std::string Directory = "/tmp/";
    bool AbortingTransfer = false;
    std::string PeerAddr;
    std::string ActiveDataAddr;
    std::string ActiveDataPort;
    std::string FileName;
    std::string TransferPath;
    bool DataConnected = false;
    bool HasOpenedFile = false;
    std::string TransferResult;
    int64_t ByteCount = 0;
    bool DataEndPosted = false;
    TFtpCmdKind CurCmdKind = TFtpCmdKind::NOOP;
    int64_t RestartOffset = 0;
    // Whether the upload may write into a file of its name that is there
    // when its data connection opens. The owner's OnValidatePut clears it
    // for a name that is new and that the session may not replace: the
    // upload then makes the file itself, or is refused when another has
    // made it meanwhile. Every upload command starts with it set.
    bool UploadMayReplace = true;
    std::string RenameFrom;
    std::string RenameTo;
    bool PassiveMode = false;
    bool PassiveWaiting = false;
    bool PassiveAccepted = false;
    bool BinaryType = false;

    // The listing a LIST or NLST sends. The owner may supply it in
    // OnBuildDirectory, setting HasListing: as one text (ListingText), or as
    // a source that makes it piece by piece while the client reads it
    // (ListingStream, which the engine then prefers). The engine's own
    // listing is such a source; an owner that handles OnAlterDirectory gets
    // it as ListingText instead, to change it there. A source is made on
    // worker threads once its data connection opens (BackgroundListing): it
    // may hold nothing of the session, only copies of what it needs.
    std::string ListingText;
    std::unique_ptr<ListingSource> ListingStream;
    bool HasListing = false;

private:
    friend class TFtpServer;
    friend class DataConnection;

    void Attach(TFtpServer* server, ControlChannel* socket);
    // Serves one turn of received command lines.
    void ReadCommands();
    // Another turn follows on the loop's next pass.
    void QueueTurn();
    // The session is closing: nothing more that the client sent is served,
    // and the lines already received are dropped.
    void EndCommands();
    // The socket has gone: the commands the client sent before it closed are
    // still served, then the session ends.
    void ConnectionClosed();
    // After a turn: a session whose socket has gone is freed; one whose
    // client has closed its sending side is closed once everything it sent
    // has been answered (its transfer's reply and any reply that waits for
    // a worker included).
    void EndWhenDone();
    // A transfer command is under way: from its acceptance to its closing
    // reply. Commands other than ABOR and STAT wait for that reply, so that
    // each reply answers its own command (a QUIT too: the transfer's
    // closing reply comes before the 221).
    bool TransferPending() const;
    bool WaitsForTransfer(const LineView& line) const;
    // An ABOR among the lines received behind a waiting one.
    bool AbortReceived() const;
    // The client has closed its side with input still unread.
    void InputEndSeen();
    // How long a transfer waiting for its passive connection is given once
    // the client's input has ended.
    int WaitAfterInputEnd() const;
    bool ConnectionGone() const;
    // The transfer's closing reply has been sent: waiting lines go on.
    void TransferEnded();
    // Reads one chunk from the socket into the line assembler; false when
    // there was nothing to read.
    bool ReadChunk();
    void ServeLine(const ReceivedLine& line);
    void DiscardInput();
    // Hands the replies queued so far to the system now instead of on the
    // next turn of the loop (they still leave together).
    void FlushReplies();

    TFtpServer* server_ = nullptr;
    ControlChannel* socket_ = nullptr;
    CommandLineAssembler lines_;
    int holds_ = 0;
    bool loginDeferred_ = false;
    bool authenticating_ = false;            // OnAuthenticate runs
    std::optional<bool> earlyDecision_;      // a deferred login decided while it ran
    bool commandDeferred_ = false;
    bool reading_ = false;
    bool turnQueued_ = false;
    bool turnMissed_ = false;   // a turn came while the dispatch was running
    bool inputClosed_ = false;
    bool disconnected_ = false;
    bool waitingForTransfer_ = false;  // the next line waits for the transfer's reply
    bool waitingForClientToRead_ = false;  // too many replies queued
    // The engine's own tree: the home folder, opened once for each home.
    mutable TreeAccess ownTree_;
    mutable std::string ownTreeHome_;
    std::string replies_;                  // not yet handed to the system
    std::unique_ptr<DataConnection> data_;
};

using TFtpSrvAuthenticateEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                    const std::string& userName, const std::string& password,
                                                    bool& authenticated)>;
using TFtpSrvClientConnectEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, int error)>;
using TFtpSrvClientCommandEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                     std::string& keyword, std::string& params,
                                                     std::string& answer)>;
using TFtpSrvAnswerToClientEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                      std::string& answer)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                       const std::string& directory, bool& allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                      std::string& directory, bool detailed)>;
using TFtpSrvDataSessionConnectedEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                            DataConnection* data, int error)>;
using TFtpSrvRetrDataSentEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                    DataConnection* data, int error)>;
using TFtpSrvValidateXferEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                    std::string& filePath, bool& allowed, std::string& answer)>;
using TFtpSrvDataAvailableEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                     DataConnection* data, const char* buf, int64_t len,
                                                     int error)>;
using TFtpSrvDisplayPath = std::function<void(TFtpCtrlSocket& client, const std::string& original,
                                              std::string& display)>;
using TFtpSrvNotifyEvent = std::function<void(TFtpServer& sender)>;
using TFtpSrvGoodbyeEvent = std::function<std::vector<std::string>(TFtpServer& sender, TFtpCtrlSocket& client)>;

// A command handler reads Params (the text after the keyword), may change it,
// and leaves the reply in Answer.
using TFtpCommandHandler = std::function<void(TFtpCtrlSocket& client, std::string& keyword,
                                              std::string& params, std::string& answer)>;

struct TFtpSrvCommandTableItem {
    std::string Keyword;
    TFtpCommandHandler Handler;
};

class TFtpServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommandTableSize = 36;

    explicit TFtpServer(QObject* parent = nullptr);
    ~TFtpServer() override;

    // Listens on Addr and Port; does nothing while listening. Throws
    // FtpServerException when the address or port cannot be used.
    void Start();
    // Closes the listener; running sessions go on.
    void Stop();
    bool Active() const;
    void SetActive(bool value);
    // Whether the listener really listens: Active, and its socket not taken
    // down by the system since (see OnListenerLost).
    bool ListenerAlive() const;
    // The port really listened on (useful with Port "0").
    int ListeningPort() const;

    const std::vector<TFtpCtrlSocket*>& ClientList() const { return clients_; }
    int GetClientCount() const { return static_cast<int>(clients_.size()); }

    // Appends a command; throws FtpServerException "Too many commands" when
    // the table is full.
    void AddCommand(const std::string& keyword, TFtpCommandHandler handler);

    // The reply path of every command: OnAnswerToClient, then the line.
    void SendAnswer(TFtpCtrlSocket& client, std::string answer);

    // Takes a connected socket as a new session (the accept path). A null
    // socket gives a session without a network, whose replies reach only
    // OnAnswerToClient; it serves to drive the command path directly.
    TFtpCtrlSocket& AddClient(ControlChannel* socket);

    // Feeds received bytes to a session's command-line path, as the socket
    // does when data arrives.
    void ReceiveCommandBytes(TFtpCtrlSocket& client, std::string_view bytes);

    // The owner's abort of a running transfer: the data connection is shut
    // down on the next turn of the event loop.
    void PostAbortTransfer(TFtpCtrlSocket& client);

    // The owner's decision on a login it deferred (TFtpCtrlSocket::DeferLogin):
    // the PASS reply goes out and the session reads commands again.
    void CompleteLogin(TFtpCtrlSocket& client, bool authenticated);

    // Finishes a command the owner deferred (TFtpCtrlSocket::DeferCommand):
    // sends Answer when it is not empty, else runs the engine's own handler
    // of Keyword with Params; then the session reads commands again.
    void CompleteCommand(TFtpCtrlSocket& client, std::string keyword, std::string params, std::string answer);

    // The data port used for active connections: the listening port minus
    // one ("20" for the standard port).
    std::string DefaultDataPort() const;

    std::string Addr = "0.0.0.0";
    std::string Port = "ftp";
    std::string Banner = "220 Parvex FTP server ready.";
    int UserData = 0;
    int MaxClients = 0;
    // A listing whose data connection takes nothing for this long (or is
    // never opened) ends, freeing what it holds; 0: never.
    int DataIdleTimeoutMs = 900 * 1000;
    // How long a transfer waits for its data connection (the client's
    // passive connection, or the active connect) before it ends with
    // "425 Can't open data connection."; 0: for ever.
    int DataConnectTimeoutMs = 60 * 1000;
    // How long a transfer waits for its passive data connection once the
    // client has sent QUIT and closed its side of the control connection: a
    // script that half-closes connects at once. A client that closes without
    // QUIT has gone, and its transfer is not waited for.
    int DataWaitAfterInputEndMs = 10 * 1000;
    // Creates the object of each accepted connection; the server program
    // installs its own session class here.
    std::function<TFtpCtrlSocket*()> ClientClass;

    TFtpSrvNotifyEvent OnStart;
    TFtpSrvNotifyEvent OnStop;
    // The listening socket was found taken down by the system (from the next
    // turn of the event loop). The server stays Active until Stop; its owner
    // decides whether to listen again.
    TFtpSrvNotifyEvent OnListenerLost;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvChangeDirectoryEvent OnChangeDirectory;
    TFtpSrvChangeDirectoryEvent OnMakeDirectory;
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvDataSessionConnectedEvent OnStorSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnStorSessionClosed;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionClosed;
    TFtpSrvRetrDataSentEvent OnRetrDataSent;
    TFtpSrvValidateXferEvent OnValidatePut;
    TFtpSrvValidateXferEvent OnValidateDele;
    TFtpSrvValidateXferEvent OnValidateRnFr;
    TFtpSrvValidateXferEvent OnValidateRnTo;
    TFtpSrvValidateXferEvent OnValidateGet;
    // An upload's chunk has arrived and is about to be written; a
    // TransferRefused thrown here ends the upload with its reply.
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    TFtpSrvDisplayPath OnNeedDisplayPath;
    // The goodbye text of a session that ends with QUIT: its lines open the
    // QUIT reply as "221-" lines, before "221 Goodbye.".
    TFtpSrvGoodbyeEvent OnGoodbye;

private:
    friend class TFtpCtrlSocket;
    friend class DataConnection;

    void AcceptConnection(int fd, const std::string& peerAddr);
    void ClientCommand(TFtpCtrlSocket& client, std::string_view line);
    // The engine's own handling of a command: the table's handler and its
    // failure replies. Answer stays empty when the reply follows later.
    void RunCommand(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void RequestClose(TFtpCtrlSocket& client);
    void ClientClosed(TFtpCtrlSocket* client);
    void RegisterCommands();
    // The state change and reply of a login decision.
    std::string LoginOutcome(TFtpCtrlSocket& client, bool authenticated);

    std::string MapTransferPath(TFtpCtrlSocket& client, const TFtpSrvValidateXferEvent& event, PathUse use,
                                bool& allowed, std::string& answer);
    bool SetUpUpload(TFtpCtrlSocket& client, std::string& params, std::string& answer, const char* refusal);
    void ListingCore(TFtpCtrlSocket& client, std::string& params, std::string& answer, bool detailed);
    // The engine's own listing of the client's name or pattern.
    std::unique_ptr<ListingSource> BuildDirectory(TFtpCtrlSocket& client, const std::string& params, bool detailed);
    // The path join and the owner's validation of DELE, RNFR and RNTO; a
    // refusal answers Refusal's text (see RefusalReply for its code).
    bool JoinAndValidate(TFtpCtrlSocket& client, const TFtpSrvValidateXferEvent& event, PathUse use,
                         const char* refusal, const std::string& params, std::string& name, std::string& answer);
    // What the client may see of a real path in a reply.
    std::string DisplayPath(TFtpCtrlSocket& client, const std::string& realPath);
    // The client's own text as the owner wants it shown in an error reply.
    std::string DisplayParams(TFtpCtrlSocket& client, const std::string& params);

    // Command handlers.
    void CmdUSER(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdPASS(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSVER(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSSEC(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSKEY(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdQUIT(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdNOOP(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdLIST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdNLST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdDELE(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSIZE(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdREST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdRNFR(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdRNTO(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdPORT(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSTOR(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdRETR(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdTYPE(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdCWD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdChangeDirectory(TFtpCtrlSocket& client, std::string& params, std::string& answer);
    void CmdMKD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdRMD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdCDUP(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdXPWD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdPWD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSYST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdABOR(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdPASV(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdAPPE(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdSTRU(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdMDTM(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void CmdOVER(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);

    ListenSocket* listener_ = nullptr;
    int clientSerial_ = 0;
    std::vector<TFtpCtrlSocket*> clients_;
    std::vector<TFtpSrvCommandTableItem> commandTable_;
    bool destroying_ = false;
};

// A reply as it may go to a client: a NUL, or a CR that does not begin a
// CR LF line end, would let a client's text cut or forge lines in the
// client's view and in logs, so each becomes '?'. The CR LF pairs of a
// multi-line text stay. Every reply passes this, on the server's reply path
// before OnAnswerToClient and again on the wire.
std::string SafeReplyText(std::string_view answer);

// The reply refusing a file command: Text after the code of the owner's
// Answer when that is a 55x code (552 past a quota, 553 a file name that is
// not allowed), else after 550 (no access, or a file that cannot be used).
std::string RefusalReply(std::string_view ownerAnswer, std::string_view text);

// The reply to an RNTO that does not come right after an accepted RNFR.
inline constexpr const char* kBadSequenceReply = "503 Bad sequence of commands.";

// The code of a rename that failed with Error: one into a folder that is not
// there is refused for good (550); any other failure may pass (450).
std::string RenameFailureCode(int error);

// ---------------------------------------------------------------------------
// The engine's own path join and file lookups
// ---------------------------------------------------------------------------

// The virtual path a client path gives from the current virtual path: '\'
// read as '/', a part of three or more dots as "..", "." and empty parts
// dropped, ".." taking back one part. The result begins and ends with '/'.
// Throws Exception "Access Denied." when the path climbs above the root.
std::string NormalizeVirtualPath(std::string_view currentPath, std::string_view clientPath);

// Joins a client's file or folder name to the session's folders: a name
// starting with '/' is taken from the home folder, any other from the current
// folder. "." and ".." are resolved by text, and the result must stay inside
// the home folder: its walk through Tree (from the home folder's handle,
// links followed inside the tree) must not lead out. Throws Exception
// "Access Denied." when it would, "No current dir for 'X:'" for a
// drive-letter name and "Invalid file name." for a name CheckClientName
// refuses. The result has no trailing '/' (the home folder itself excepted
// when it is "/").
std::string BuildFilePath(const TreeAccess& tree, std::string_view homeDir, std::string_view directory,
                          std::string_view name);
// The same through a tree of the home folder alone.
std::string BuildFilePath(std::string_view homeDir, std::string_view directory, std::string_view name);

// The checks every client name passes before it is joined: throws Exception
// "Invalid file name." for a name holding '\', NUL, CR or any other control
// character, and "No current dir for 'X:'" for a drive-letter name.
void CheckClientName(std::string_view name);

// The client's view of a real path inside the home folder ("/" for the home
// folder itself); empty for a path outside it.
std::string VirtualPathOf(std::string_view homeDir, std::string_view realPath);

// The entries that a name with optional wildcards ('*', '?') in its last part
// finds, sorted by name; "*.*" matches every name, "." and ".." included. A
// name without wildcards finds just that entry.
std::vector<FoundEntry> FindEntries(std::string_view pattern);

// The first entry FindEntries gives; folders are skipped unless asked for.
bool FindFirstEntry(std::string_view pattern, bool includeFolders, FoundEntry& found);

// Gives the entries FindEntries would find to Visit one by one, in the same
// order, until Visit returns true (then true); an entry is looked at only
// when its turn comes, so finding the first of many costs little. The folder
// and its entries are reached through Tree: an entry that is a link leading
// out of it (or nowhere) is not found.
bool VisitEntries(const TreeAccess& tree, std::string_view pattern,
                  const std::function<bool(FoundEntry& entry)>& visit);

}  // namespace parvex
