// Watches the data connections whose downloads have been handed to the
// system whole and whose closing replies wait until the client has the data.
//
// The system tells nothing readable when the client acknowledges data, so
// each connection is looked at: once as soon as it is watched, again
// whenever the system wakes the socket's waiters (its end acknowledged by
// the client, which moves the connection on from sending its end; a reset;
// room freed in the send buffer), and at the latest every kPeriodMillis, for
// progress and time-outs. The wake-ups come through one epoll set that only
// reports a socket when something happened to it (edge-triggered: a socket
// whose sending side is shut down counts as writable for good), and the
// periodic looks come from one timer for all, so a thousand clients that
// keep their windows closed cost a few looks a second each, not a wake-up of
// the loop each.
//
// kPeriodMillis is the longest pause between two looks; SetPeriod changes
// it for the process (tests make it long, to show that nothing waits for
// it).
#pragma once

#include "ftpengine/epollset.h"

#include <QObject>

#include <functional>
#include <unordered_map>

class QTimer;

namespace parvex {

class DeliveryWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMillis = 200;

    // The watch of the serving thread's event loop (the application's).
    static DeliveryWatch& Instance();
    static void SetPeriod(int millis);

    // Calls Look, on later turns of the loop, until the socket is forgotten;
    // Woken says whether the system told of news on the socket (a periodic
    // look has nothing to tell). Watching a socket again replaces its Look.
    using Look = std::function<void(bool woken)>;
    void Watch(int fd, Look look);
    // Stops watching the socket (before it is closed).
    void Forget(int fd);


private:
    explicit DeliveryWatch(QObject* parent);
    void Report();
    void LookAtAll();
    void LookAt(int fd, bool woken);

    EpollSet events_;
    QTimer* period_ = nullptr;
    std::unordered_map<int, Look> looks_;
};

}  // namespace parvex
