/*
 * Queues administration logins per client address and runs each login's check only once
 * FailedLoginThrottle says that address's turn has come. Submit appends a login to its address's
 * line and calls Serve at once. Serve works through every line whose turn has come and feeds each
 * outcome back into the throttle. It then rearms one single-shot timer for the earliest pending
 * turn, whose timeout calls Serve again.
 */
#include "server/admin/logingate.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace parvex {

LoginGate::LoginGate(std::function<int64_t()> nowMs, FailedLoginThrottle::Settings settings, QObject* parent)
    : QObject(parent), nowMs_(std::move(nowMs)), throttle_(settings) {
    // Serve restarts this timer with a fresh delay on every pass, so at most one wake-up is ever
    // pending.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &LoginGate::Serve);
}

void LoginGate::Submit(const std::string& address, const HttpResponder& answer, Check check) {
    std::deque<Login>& line = lines_[address];
    // Logins whose clients have gone take no place in the line.
    std::erase_if(line, [](const Login& login) { return !login.Answer.IsOpen(); });
    line.push_back({answer, std::move(check)});
    // The login is marked as waiting before Serve runs, because Serve may check and answer it at
    // once.
    answer.MarkWaiting();
    Serve();
}

void LoginGate::Clear() {
    lines_.clear();
    timer_.stop();
}

std::size_t LoginGate::Waiting() const {
    std::size_t count = 0;
    for (const auto& [address, line] : lines_) count += line.size();
    return count;
}

void LoginGate::Serve() {
    const int64_t now = nowMs_();
    int64_t next = std::numeric_limits<int64_t>::max();
    for (auto it = lines_.begin(); it != lines_.end();) {
        const std::string& address = it->first;
        std::deque<Login>& line = it->second;
        // The throttle is asked again after each check, because a recorded failure can move this
        // address's turn into the future and leave the rest of its line waiting.
        while (!line.empty() && throttle_.CheckAtMs(address, now) <= now) {
            Login login = std::move(line.front());
            line.pop_front();
            if (!login.Answer.IsOpen()) continue;  // abandoned: never checked
            bool accepted = false;
            try {
                // A login without a check counts as a failed login, and so does one whose check
                // throws.
                accepted = login.Run && login.Run();
            } catch (const std::exception&) {
                accepted = false;
            }
            if (accepted)
                throttle_.RecordSuccess(address);
            else
                throttle_.RecordFailure(address, now);
        }
        if (line.empty()) {
            it = lines_.erase(it);
            continue;
        }
        next = std::min(next, throttle_.CheckAtMs(address, now));
        ++it;
    }
    if (lines_.empty()) {
        timer_.stop();
        return;
    }
    // The loop only stops on a line whose turn is still in the future, so the delay is at least 1
    // ms. Capping it at 60 s makes Serve run again within a minute even for longer waits.
    timer_.start(static_cast<int>(std::clamp<int64_t>(next - now, 1, 60 * 1000)));
}

}  // namespace parvex
