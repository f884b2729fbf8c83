// The values of an editor's controls, kept by component name apart from the
// widgets, so that the editors' logic runs and is tested without a display.
// A check box holds a Boolean, a drop-down list its position (-1: nothing
// chosen), every other control its text; the lines of a memo are joined by
// '\n'. The form shows the values and reads them back by the same names
// (config/gui/formbinding.h).
#pragma once

#include "datamodel/helpers.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace parvex {

class FormValues {
public:
    QString Text(const QString& name) const;
    bool Checked(const QString& name) const;
    int Index(const QString& name) const;

    void SetText(const QString& name, const QString& text) { texts_[name] = text; }
    void SetChecked(const QString& name, bool checked) { checks_[name] = checked; }
    void SetIndex(const QString& name, int index) { indexes_[name] = index; }
    void Clear();

    // A text as UTF-8, trimmed of what surrounds it or as it stands.
    std::string Std(const QString& name) const { return Text(name).toStdString(); }
    std::string Trimmed(const QString& name) const { return Text(name).trimmed().toStdString(); }
    // The whole number in a text, or the fallback when it holds none.
    int32_t Number(const QString& name, int32_t fallback) const;

    const std::map<QString, QString>& Texts() const { return texts_; }
    const std::map<QString, bool>& Checks() const { return checks_; }
    const std::map<QString, int>& Indexes() const { return indexes_; }

private:
    std::map<QString, QString> texts_;
    std::map<QString, bool> checks_;
    std::map<QString, int> indexes_;
};

// A value an editor refuses: the message for the administrator and the
// control that holds the value (focused by the form), or "" for none.
class FieldRefusal : public Exception {
public:
    FieldRefusal(const std::string& message, QString control) : Exception(message), Control(std::move(control)) {}
    QString Control;
};

// Runs a check of the validation point; a refusal it throws becomes a
// FieldRefusal naming the control (a FieldRefusal passes as it is).
void CheckField(const QString& control, const std::function<void()>& check);

// A memo's lines ('\n' between them) as a field keeps them in memory, with
// Separator between lines (CR for an address, '|' for welcome texts), and
// back.
std::string JoinedLines(const QString& lines, char separator);
QString SplitLines(const std::string& joined, char separator);

}  // namespace parvex
