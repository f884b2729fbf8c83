// The utility's line to the server program over the message channel
// (link/messagechannel.h): the two liveness questions and the commands of
// kind 9998. Every exchange is asynchronous: the answer comes back on the
// event loop, so the window never waits for the server.
//
// Only the answer "answeryes" means yes: a server that is silent, refuses the
// connection or answers something else counts as not running, and a profile
// counts as active only when the server says so.
#pragma once

#include "link/messageclient.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parvex {

inline constexpr const char* kAnswerYes = "answeryes";

// What the control board shows of a profile.
enum class ProfileState {
    Serving,     // the server says the profile serves
    Idle,        // the server answers, and the profile does not serve
    NotRunning,  // the server program does not answer
    Restarting,  // the board waits for the server program to come back
};

// "8001|<profile>|<text>": a state question.
std::string StateQuestionLine(int profile, std::string_view text);
// "9998|<profile>|<command>": a command.
std::string ServerCommandLine(int profile, std::string_view command);
// True exactly for the answer "answeryes".
bool IsYesAnswer(const TDVMessageClient::Result& result);

class ServerLink : public QObject {
    Q_OBJECT
public:
    // Seconds a liveness question may take: a question must not hold up the
    // buttons that depend on it.
    static constexpr int kQuestionTimeout = 5;
    // Seconds a command may take: the server answers once it is carried out.
    static constexpr int kCommandTimeout = 30;

    // IniFile is the program's settings file (the client's section).
    explicit ServerLink(std::string iniFile, QObject* parent = nullptr);

    // The client, set to the machine's first own address and the channel's
    // port.
    TDVMessageClient& msgClient() { return *client_; }

    using Answer = std::function<void(bool yes)>;
    // "8001|1|AreYouThere?": whether the server program answers yes.
    void IsServerRunning(Answer done);
    // "8001|p|AreYouActive?": whether profile p serves FTP.
    void IsProfileActive(int profile, Answer done);
    // The same question, telling an idle profile (any answer but
    // "answeryes") from a server that does not answer at all.
    void AskProfileState(int profile, std::function<void(ProfileState state)> done);
    // "8001|p|WhyNotActive?": why profile p does not serve, as its last start
    // logged it; "" when it serves, when nothing is known, and when the
    // server does not answer.
    void AskWhyNotServing(int profile, std::function<void(const QString& reason)> done);

    // The command's outcome: delivered when the server answered "-OK";
    // otherwise Error says what was not done and why, in words for the
    // administrator (CommandFailureText).
    using CommandDone = std::function<void(bool delivered, const QString& error)>;
    void SendServerCommand(int profile, const std::string& command, CommandDone done = {});

    // "9999|p|<id>": the information text of one of profile p's sessions,
    // one line with the byte 0xFA for each line break ("" for a session the
    // server does not know). Ok false, with Error, when the exchange failed.
    using InfoDone = std::function<void(bool ok, const std::string& answer, const QString& error)>;
    void SessionInfo(int profile, const QString& sessionId, InfoDone done);

    // One exchange of any request line with Timeout seconds, for callers that
    // read the answer themselves (the tray monitor).
    void Exchange(const std::string& request, int timeout, TDVMessageClient::ResultHandler done);

private:
    std::unique_ptr<TDVMessageClient> client_;
    QString portError_;
};

}  // namespace parvex
