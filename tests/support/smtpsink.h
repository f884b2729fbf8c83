// A small SMTP server for tests: accepts every message on loopback and keeps it.
#pragma once

#include <QObject>
#include <QTcpServer>

#include <string>
#include <vector>

namespace parvex::test {

struct ReceivedMail {
    std::string From;
    std::vector<std::string> Recipients;
    std::string Data;  // headers and body as sent, dot-unstuffed

    // The value of the first header of that name ("" when none).
    std::string Header(const std::string& name) const;
    // The data with quoted-printable encoding undone (soft line breaks
    // removed, =XX turned back into bytes).
    std::string DecodedData() const;
    // Every header name in order.
    std::vector<std::string> HeaderNames() const;
};

class SmtpSink : public QObject {
public:
    SmtpSink();
    quint16 Port() const { return server_.serverPort(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
    const std::vector<ReceivedMail>& Mails() const { return mails_; }

private:
    void Accept();
    QTcpServer server_;
    std::vector<ReceivedMail> mails_;
};

}  // namespace parvex::test
