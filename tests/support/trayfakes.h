// Stand-ins for the tray monitor's channel, clock and desktop
// (tray/trayservices.h). Nothing happens by itself: replies are delivered by
// Deliver(), timers run by Advance(), so a test decides the order of events.
#pragma once

#include "tray/trayservices.h"

#include <QUrl>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvex::test {

// The message channel: records every request line and answers through
// Respond when delivered.
class FakeChannel : public ChannelLine {
public:
    struct Reply {
        enum Kind { Answer, Failure, Silence } kind = Silence;
        std::string text;  // the answer line, or the failure's reason
    };
    static Reply Says(std::string answer) { return {Reply::Answer, std::move(answer)}; }
    static Reply Fails(std::string why = "Connection refused") { return {Reply::Failure, std::move(why)}; }
    static Reply Silent() { return {}; }

    // The reply to a request line; silent unless set.
    std::function<Reply(const std::string& line)> Respond;

    void Exchange(const std::string& request, int timeoutSeconds, TDVMessageClient::ResultHandler done) override {
        lines.push_back(request);
        timeouts.push_back(timeoutSeconds);
        open_.push_back({request, std::move(done), false});
        maxOpen = std::max(maxOpen, OpenCount());
    }

    // Delivers the replies of every open exchange, and of the exchanges
    // those lead to, oldest first; silent exchanges stay open. True when
    // something was delivered.
    bool Deliver() {
        bool delivered = false;
        for (;;) {
            const auto next = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.silent; });
            if (next == open_.end()) return delivered;
            const Reply reply = Respond ? Respond(next->line) : Silent();
            if (reply.kind == Reply::Silence) {
                next->silent = true;
                continue;
            }
            TDVMessageClient::ResultHandler done = std::move(next->done);
            open_.erase(next);
            delivered = true;
            if (reply.kind == Reply::Answer) done({true, reply.text, {}});
            else done({false, {}, reply.text});
        }
    }
    // Answers the oldest open exchange now, silent or not.
    void AnswerOldest(const std::string& answer) {
        if (open_.empty()) return;
        TDVMessageClient::ResultHandler done = std::move(open_.front().done);
        open_.pop_front();
        done({true, answer, {}});
    }
    size_t OpenCount() const { return open_.size(); }

    // The lines from index From on.
    std::vector<std::string> LinesSince(size_t from) const {
        return {lines.begin() + std::min(from, lines.size()), lines.end()};
    }

    std::vector<std::string> lines;
    std::vector<int> timeouts;
    size_t maxOpen = 0;

private:
    struct Open {
        std::string line;
        TDVMessageClient::ResultHandler done;
        bool silent;
    };
    std::deque<Open> open_;
};

// A clock that moves only when told.
class FakeClock : public TrayClock {
public:
    TimerId After(int ms, std::function<void()> callback) override {
        const TimerId id = ++lastId_;
        timers_[id] = {now + ms, std::move(callback)};
        return id;
    }
    void Cancel(TimerId id) override { timers_.erase(id); }
    QDate Today() const override { return today; }

    // Moves the time on by Ms, running each timer that falls due on the way
    // in the order of its time (then of its arming).
    void Advance(int64_t ms) {
        const int64_t target = now + ms;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers_.end()) break;
            now = next->second.due;
            std::function<void()> callback = std::move(next->second.callback);
            timers_.erase(next);
            callback();
        }
        now = target;
    }
    size_t Armed() const { return timers_.size(); }

    int64_t now = 0;
    QDate today{2024, 5, 17};

private:
    struct Timer {
        int64_t due;
        std::function<void()> callback;
    };
    std::map<TimerId, Timer> timers_;
    TimerId lastId_ = 0;
};

// The desktop: records programs, pages and the utility's commands.
class FakeDesktop : public TrayDesktop {
public:
    bool StartProgram(const QString& program, const QStringList& arguments) override {
        started << (arguments.isEmpty() ? program : program + " " + arguments.join(' '));
        return programsStart;
    }
    bool OpenUrl(const QUrl& url) override {
        opened << url.toString();
        if (onOpen) onOpen(url);
        return urlsOpen;
    }
    QString OpenUrlProblem() const override { return openProblem; }
    void UtilityCommand(const QString& command, LocalAnswer done) override {
        utilityCommands << command;
        pending_.push_back([this, command, done = std::move(done)] {
            const auto found = utilityAnswers.find(command);
            done(found == utilityAnswers.end() ? std::nullopt : std::optional<QString>(found->second));
        });
    }
    void ChooseProfile(const QStringList& rows, std::function<void(int index)> done) override {
        chooserRows.push_back(rows);
        pending_.push_back([this, done = std::move(done)] { done(chosenIndex); });
    }

    // Hands out the answers of the utility and of the profile choice.
    bool Deliver() {
        if (pending_.empty()) return false;
        while (!pending_.empty()) {
            std::function<void()> next = std::move(pending_.front());
            pending_.pop_front();
            next();
        }
        return true;
    }

    QStringList started;
    QStringList opened;
    bool programsStart = true;
    bool urlsOpen = true;
    QString openProblem = "No browser here.";
    // Runs as a page or file is opened (to change the file meanwhile).
    std::function<void(const QUrl& url)> onOpen;
    QStringList utilityCommands;
    // The utility's answer per command; no entry: it does not answer.
    std::map<QString, QString> utilityAnswers;
    std::vector<QStringList> chooserRows;
    int chosenIndex = -1;

private:
    std::deque<std::function<void()>> pending_;
};

}  // namespace parvex::test
