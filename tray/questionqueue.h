// The tray monitor's state questions, one at a time: a question waits until
// the one before it has its answer or its time-out, so the watcher and the
// menu never put two questions to the server at once. Only "answeryes" counts
// as yes; no answer within the time-out, a refused connection and any other
// answer count as no.
#pragma once

#include "tray/trayservices.h"

#include <QObject>

#include <deque>
#include <functional>
#include <string>

namespace parvex {

class QuestionQueue : public QObject {
    Q_OBJECT
public:
    // Milliseconds a question may take before it counts as unanswered.
    static constexpr int kAnswerTimeoutMs = 2000;
    // What the channel's client allows a question (whole seconds).
    static constexpr int kClientTimeoutSeconds = 2;

    QuestionQueue(ChannelLine& channel, TrayClock& clock, QObject* parent = nullptr);
    ~QuestionQueue() override;

    using Answer = std::function<void(bool yes)>;
    // Puts the question behind the waiting ones; Done gets the answer.
    void Ask(std::string line, Answer done);
    // A question is out or waiting.
    bool Busy() const { return asking_ || !waiting_.empty(); }

private:
    struct Question {
        std::string line;
        Answer done;
    };
    void Next();
    void Finish(uint64_t serial, bool yes);

    ChannelLine& channel_;
    TrayClock& clock_;
    std::deque<Question> waiting_;
    bool asking_ = false;
    Answer current_;
    uint64_t serial_ = 0;
    TrayClock::TimerId timeout_ = 0;
};

}  // namespace parvex
