/*
 * Serialises questions to the server: Ask appends to a FIFO, Next sends the front question over
 * the channel and arms a time-out, and Finish, reached by whichever comes first, answers the
 * caller and starts the next question. A serial number ties each reply and each time-out to its
 * own question.
 */
#include "tray/questionqueue.h"

#include "config/serverlink.h"

#include <QPointer>

namespace parvex {

QuestionQueue::QuestionQueue(ChannelLine& channel, TrayClock& clock, QObject* parent)
    : QObject(parent), channel_(channel), clock_(clock) {}

// Cancelling the pending time-out keeps the clock from calling Finish on a destroyed queue.
QuestionQueue::~QuestionQueue() { clock_.Cancel(timeout_); }

void QuestionQueue::Ask(std::string line, Answer done) {
    waiting_.push_back({std::move(line), std::move(done)});
    if (!asking_) Next();
}

void QuestionQueue::Next() {
    if (asking_ || waiting_.empty()) return;
    Question question = std::move(waiting_.front());
    waiting_.pop_front();
    asking_ = true;
    current_ = std::move(question.done);
    const uint64_t serial = ++serial_;
    timeout_ = clock_.After(kAnswerTimeoutMs, [this, serial] { Finish(serial, false); });
    // An answer that comes after the time-out, or after this queue is gone,
    // is dropped.
    channel_.Exchange(question.line, kClientTimeoutSeconds,
                      [self = QPointer<QuestionQueue>(this), serial](const TDVMessageClient::Result& result) {
                          if (self) self->Finish(serial, IsYesAnswer(result));
                      });
}

void QuestionQueue::Finish(uint64_t serial, bool yes) {
    // A late call carries an older serial and is ignored, for example a reply to question 4 that
    // arrives while question 5 is out.
    if (!asking_ || serial != serial_) return;
    clock_.Cancel(timeout_);
    timeout_ = 0;
    asking_ = false;
    // The state is reset before Done runs, so Done may call Ask, which starts at once; the Next
    // below then returns.
    Answer done = std::move(current_);
    current_ = nullptr;
    if (done) done(yes);
    Next();
}

}  // namespace parvex
