// Questions answered by a test: every question and message is recorded with
// its kind, and the answers come from a queue (then the default).
#pragma once

#include "link/questions.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <ostream>
#include <functional>
#include <vector>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace parvex::test {

class FakeQuestions : public Questions {
public:
    struct Asked {
        QString kind;  // "yesno", "confirm", "yescancel", "error", "info"
        QString text;
    };

    bool AskYesNo(QWidget*, const QString&, const QString& text) override { return Answer("yesno", text); }
    bool AskConfirmation(QWidget*, const QString&, const QString& text) override { return Answer("confirm", text); }
    bool AskYesCancel(QWidget*, const QString&, const QString& text) override { return Answer("yescancel", text); }
    void ShowError(QWidget*, const QString&, const QString& text) override {
        Record("error", text);
        if (onShown) onShown(text);
    }
    void ShowInformation(QWidget*, const QString&, const QString& text) override {
        Record("info", text);
        if (onShown) onShown(text);
    }

    // The texts asked or shown, of one kind or of all.
    QStringList Texts(const QString& kind = {}) const {
        QStringList texts;
        for (const Asked& item : asked)
            if (kind.isEmpty() || item.kind == kind) texts << item.text;
        return texts;
    }
    QStringList Errors() const { return Texts("error"); }

    std::vector<Asked> asked;
    std::deque<bool> answers;  // taken first
    bool defaultAnswer = false;
    // Runs at each question, before it is answered (to look at the state then).
    std::function<void(const QString& text)> onQuestion;
    // Runs at each message shown (to look at the state then).
    std::function<void(const QString& text)> onShown;

private:
    void Record(const char* kind, const QString& text) { asked.push_back({kind, text}); }
    bool Answer(const char* kind, const QString& text) {
        Record(kind, text);
        if (onQuestion) onQuestion(text);
        if (answers.empty()) return defaultAnswer;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace parvex::test
