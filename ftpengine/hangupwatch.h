// Tells when the peer of a connected socket has closed or reset it, while
// nobody reads from the socket: a session that reads no further input just
// now (what it holds is full) still learns at once that its client has gone.
// A read notifier cannot serve here, since unread input keeps it firing.
#pragma once

#include "ftpengine/epollset.h"

#include <QObject>

#include <functional>
#include <unordered_map>

namespace parvex {

class HangUpWatch : public QObject {
    Q_OBJECT
public:
    // How the peer ended the connection.
    enum class HangUp {
        Closed,  // it sent its end (what it sent before is still there to read)
        Reset,   // the connection failed or was reset: nothing more can be sent
    };
    using Handler = std::function<void(HangUp)>;

    // The watch of the serving thread's event loop (the application's).
    static HangUpWatch& Instance();

    // Calls Handler once, on a later turn of the loop, when the peer of the
    // socket hangs up (with ResetOnly: when it resets, as after its end was
    // seen); the socket is then no longer watched. Watching a socket again
    // replaces its handler.
    void Watch(int fd, Handler handler) { Watch(fd, false, std::move(handler)); }
    void Watch(int fd, bool resetOnly, Handler handler);
    // Stops watching the socket (before it is closed).
    void Forget(int fd);


private:
    explicit HangUpWatch(QObject* parent);
    void Report();

    EpollSet events_;
    std::unordered_map<int, Handler> handlers_;
};

}  // namespace parvex
