/*
 * Turns what became of a command sent over the channel into text for an administrator.
 * WhatWasNotDone names what did not happen for the command word and profile, and Why explains it
 * from the exchange's Result. CommandFailureText joins the two with a line break.
 */
#include "link/commandanswer.h"

#include "link/messagechannel.h"

namespace parvex {

namespace {

QString WhatWasNotDone(std::string_view command, int profile) {
    const QString number = QString::number(profile);
    if (command == "startit") return "Profile " + number + " was not started.";
    if (command == "stopit") return "Profile " + number + " was not stopped.";
    if (command == "restart") return "The server was not restarted.";
    if (command == "closeserver") return "The server was not closed.";
    if (command == "reinitialize") return "Profile " + number + " did not read its settings again.";
    if (command == "statistics") return "The server did not write new statistics for profile " + number + ".";
    return "The server did not carry out the command \"" + QString::fromUtf8(command.data(), qsizetype(command.size())) +
           "\" for profile " + number + ".";
}

// The cases are tried in order: no exchange at all, then a refusal reason the server gave, then an
// empty answer, and last any other answer, quoted as it came.
QString Why(const TDVMessageClient::Result& result) {
    if (!result.ok)
        return "The server did not answer: " + QString::fromStdString(result.error) +
               ". When it is running, its main log tells why.";
    if (const std::optional<std::string> reason = RefusalReason(result.answer))
        return QString::fromStdString(*reason);
    if (result.answer.empty())
        return "The running server did not carry it out and gave no reason (an older server gives none); its main "
               "log may tell why.";
    return "The server answered \"" + QString::fromStdString(result.answer) + "\".";
}

}  // namespace

QString CommandFailureText(std::string_view command, int profile, const TDVMessageClient::Result& result) {
    // Only a successful exchange whose answer is exactly kAnswerDone counts as done; any other
    // answer gives a failure text, even one that is no refusal.
    if (result.ok && result.answer == kAnswerDone) return {};
    return WhatWasNotDone(command, profile) + "\n" + Why(result);
}

}  // namespace parvex
