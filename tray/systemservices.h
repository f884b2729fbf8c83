// The tray monitor's real message channel and clock (trayservices.h).
#pragma once

#include "config/serverlink.h"
#include "tray/trayservices.h"

#include <QObject>

#include <map>
#include <memory>

class QTimer;

namespace parvex {

// The server's message channel at the machine's first own address and the
// channel's port (ServerLink).
class MessageChannelLine : public ChannelLine {
public:
    // IniFile is the program's settings file (the client's section).
    explicit MessageChannelLine(std::string iniFile);
    void Exchange(const std::string& request, int timeoutSeconds, TDVMessageClient::ResultHandler done) override;

private:
    ServerLink link_;
};

// Timers of the event loop (a monotonic clock) and the local date.
class SystemClock : public QObject, public TrayClock {
public:
    explicit SystemClock(QObject* parent = nullptr);
    ~SystemClock() override;
    TimerId After(int ms, std::function<void()> callback) override;
    void Cancel(TimerId id) override;
    QDate Today() const override;

private:
    std::map<TimerId, QTimer*> timers_;
    TimerId lastId_ = 0;
};

}  // namespace parvex
