// The socket of a control connection, driven directly (non-blocking, with
// notifiers). A client may close its sending side once it has sent its last
// command (as scripted clients and "nc -N" do): the connection then still
// carries every reply, and closes when the session says so.
#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace parvex {

class ControlChannel : public QObject {
    Q_OBJECT
public:
    // Takes a connected, non-blocking socket and the peer's address as
    // accept() gave it.
    ControlChannel(int fd, std::string peerAddr, QObject* parent = nullptr);
    ~ControlChannel() override;

    const std::string& PeerAddress() const { return peerAddr_; }
    // The local address the client reached ("0.0.0.0" when unknown).
    std::string LocalAddress() const;
    int Descriptor() const { return fd_; }

    // Replies can still be sent: not closed, and no close asked for.
    bool IsOpen() const { return fd_ >= 0 && !closeWhenSent_; }
    // The client has closed its sending side: nothing more will come.
    bool InputEnded() const { return inputEnded_; }

    // Reads what the socket holds, at most Size bytes; 0 when nothing is
    // there now, when the input has ended, or when the connection failed
    // (it is then closed).
    std::size_t Read(char* buffer, std::size_t size);
    // OnReadable is called once when input (or its end) is there.
    void WaitForInput();
    // The reader takes no more input for now, but is told at once when the
    // client closes (OnInputEndSeen) or resets (OnClosed) the connection,
    // however much it has sent that is still unread.
    void WatchForHangUp();

    // Sends at once what the system takes; the rest leaves as the client
    // reads, after everything written before it.
    void Write(std::string_view bytes);
    std::size_t BytesToWrite() const { return out_.size() - outSent_; }

    // Closes once every byte written has been sent.
    void CloseWhenSent();
    // Closes now; what is not sent yet is dropped.
    void Abort();

    std::function<void()> OnReadable;
    // Everything written has been sent (called when the client had fallen behind).
    std::function<void()> OnAllSent;
    // The connection has closed, for whatever reason; called once, on a
    // later turn of the event loop.
    std::function<void()> OnClosed;
    // While the hang-up is watched: the client has closed its sending side.
    std::function<void()> OnInputEndSeen;

private:
    void SendQueued();
    void Close();
    void StopWatchingHangUp();

    int fd_ = -1;
    std::string peerAddr_;
    bool inputEnded_ = false;
    bool endSeen_ = false;
    bool hangUpWatched_ = false;
    bool closeWhenSent_ = false;
    std::string out_;
    std::size_t outSent_ = 0;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
};

}  // namespace parvex
