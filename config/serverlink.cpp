/*
 * Wraps one owned message client in asynchronous questions and commands to the server program.
 * Each public call builds a request line and hands it to Exchange with a timeout, and its callback
 * turns the client's result into a yes/no, a profile state, a reason or a command outcome. The
 * client is shared by every call, so Exchange sets the timeout again before each send. A port that
 * could not be read in the constructor is kept as text, and every exchange then reports that text
 * as its failure.
 */
#include "config/serverlink.h"

#include "config/sessionlist.h"

#include "datamodel/options.h"
#include "link/commandanswer.h"
#include "link/messagechannel.h"

namespace parvex {

std::string StateQuestionLine(int profile, std::string_view text) {
    return std::to_string(kKindStateQuery) + "|" + std::to_string(profile) + "|" + std::string(text);
}

std::string ServerCommandLine(int profile, std::string_view command) {
    return std::to_string(kKindCommand) + "|" + std::to_string(profile) + "|" + std::string(command);
}

// A failed exchange never counts as yes, even when its answer field holds the yes text.
bool IsYesAnswer(const TDVMessageClient::Result& result) { return result.ok && result.answer == kAnswerYes; }

ServerLink::ServerLink(std::string iniFile, QObject* parent)
    : QObject(parent), client_(std::make_unique<TDVMessageClient>(std::move(iniFile), this)) {
    // The server's channel listens on the loopback address only.
    client_->SetServer(TDVMessageClient::kDefaultHost);
    try {
        client_->SetPort(ChannelPort());
    } catch (const std::exception& e) {
        // Every exchange fails with this reason instead of reaching a wrong port.
        portError_ = QString::fromStdString(e.what());
        client_->SetPort(0);
    }
}

void ServerLink::Exchange(const std::string& request, int timeout, TDVMessageClient::ResultHandler done) {
    client_->SetTimeout(timeout);
    // The request still goes through the client, but its handler drops the real result and reports
    // a failure whose error is the port message, so callers take the same asynchronous path either
    // way.
    if (!portError_.isEmpty()) {
        client_->Send(request, [done = std::move(done), why = portError_.toStdString()](const auto&) {
            done({false, {}, why});
        });
        return;
    }
    client_->Send(request, std::move(done));
}

void ServerLink::IsServerRunning(Answer done) {
    // The line always names profile 1; any failure or other answer gives false.
    Exchange(StateQuestionLine(1, "AreYouThere?"), kQuestionTimeout,
             [done = std::move(done)](const TDVMessageClient::Result& result) {
                 if (done) done(IsYesAnswer(result));
             });
}

void ServerLink::IsProfileActive(int profile, Answer done) {
    Exchange(StateQuestionLine(profile, "AreYouActive?"), kQuestionTimeout,
             [done = std::move(done)](const TDVMessageClient::Result& result) {
                 if (done) done(IsYesAnswer(result));
             });
}

void ServerLink::AskProfileState(int profile, std::function<void(ProfileState state)> done) {
    Exchange(StateQuestionLine(profile, "AreYouActive?"), kQuestionTimeout,
             [done = std::move(done)](const TDVMessageClient::Result& result) {
                 if (!done) return;
                 // A failed exchange means the server is not running, yes means serving, and any
                 // other answer means idle; Restarting never comes from here.
                 done(!result.ok              ? ProfileState::NotRunning
                      : IsYesAnswer(result) ? ProfileState::Serving
                                            : ProfileState::Idle);
             });
}

void ServerLink::AskWhyNotServing(int profile, std::function<void(const QString& reason)> done) {
    Exchange(StateQuestionLine(profile, "WhyNotActive?"), kQuestionTimeout,
             [done = std::move(done)](const TDVMessageClient::Result& result) {
                 if (!done) return;
                 // Only a received answer that is neither the yes nor the no text is a reason; a
                 // failure, yes and no all give an empty string.
                 const bool told = result.ok && result.answer != kAnswerYes && result.answer != "answerno";
                 done(told ? QString::fromStdString(result.answer) : QString());
             });
}

void ServerLink::SendServerCommand(int profile, const std::string& command, CommandDone done) {
    Exchange(ServerCommandLine(profile, command), kCommandTimeout,
             [done = std::move(done), command, profile](const TDVMessageClient::Result& result) {
                 if (!done) return;
                 const QString failure = CommandFailureText(command, profile, result);
                 // Delivered exactly when CommandFailureText has nothing to report.
                 done(failure.isEmpty(), failure);
             });
}

void ServerLink::SessionInfo(int profile, const QString& sessionId, InfoDone done) {
    // The answer is passed on unconverted; SessionDetailsText turns its stored line breaks into
    // real ones.
    Exchange(SessionInfoLine(profile, sessionId), kQuestionTimeout, [done = std::move(done)](const TDVMessageClient::Result& result) {
        if (done) done(result.ok, result.answer, QString::fromStdString(result.error));
    });
}

}  // namespace parvex
