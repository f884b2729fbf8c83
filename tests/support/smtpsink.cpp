/*
 * Runs a minimal SMTP dialogue on loopback and parses the messages it keeps. SmtpSink listens on a
 * port the system picks, and Accept greets each connection and attaches a line handler that
 * answers each command by its first four letters. That handler records the MAIL and RCPT
 * addresses, collects DATA lines until a lone dot, and then appends the finished ReceivedMail to
 * mails_. Each connection has its own mail and in-data flag, held by shared_ptr so they live as
 * long as the handler. Header, HeaderNames and DecodedData read the stored data afterwards.
 */
#include "smtpsink.h"

#include <QTcpSocket>

#include <memory>

namespace parvex::test {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The address inside "MAIL FROM:<a>" or "RCPT TO:<a>".
std::string Bracketed(const std::string& line) {
    // With either bracket missing the whole line is returned; "RCPT TO:<a@b>" gives "a@b".
    const size_t open = line.find('<'), close = line.rfind('>');
    return open == std::string::npos || close == std::string::npos ? line : line.substr(open + 1, close - open - 1);
}

}  // namespace

std::string ReceivedMail::Header(const std::string& name) const {
    // The match ignores case and stops at the first empty line; "subject" finds "Subject: Hi" and
    // returns "Hi".
    const std::string wanted = Lower(name) + ":";
    size_t pos = 0;
    while (pos < Data.size()) {
        const size_t end = Data.find("\r\n", pos);
        const std::string line = Data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.empty()) break;  // end of the headers
        if (Lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return {};
}

std::string ReceivedMail::DecodedData() const {
    std::string out;
    for (size_t i = 0; i < Data.size(); ++i) {
        if (Data[i] != '=') {
            out += Data[i];
        } else if (Data.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else if (i + 2 < Data.size() && std::isxdigit(static_cast<unsigned char>(Data[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(Data[i + 2]))) {
            // For example "=3D" becomes "=".
            out += char(std::stoi(Data.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // An "=" followed by neither CRLF nor two hex digits is kept as it is.
            out += '=';
        }
    }
    return out;
}

std::vector<std::string> ReceivedMail::HeaderNames() const {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < Data.size()) {
        const size_t end = Data.find("\r\n", pos);
        const std::string line = Data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A final line without CRLF is not counted; indented continuation lines are skipped below.
        if (line.empty() || end == std::string::npos) break;
        if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
        pos = end + 2;
    }
    return names;
}

SmtpSink::SmtpSink() {
    // Port 0 lets the system choose; Port() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
}

void SmtpSink::Accept() {
    // One signal can stand for several pending connections.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto mail = std::make_shared<ReceivedMail>();
        auto inData = std::make_shared<bool>(false);
        socket->write("220 sink ready\r\n");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, mail, inData] {
            while (socket->canReadLine()) {
                std::string line = socket->readLine().toStdString();
                // Only CRLF is stripped; a line ending in a bare LF keeps it.
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
                if (*inData) {
                    if (line == ".") {
                        *inData = false;
                        // A copy is stored and the mail cleared, so the same connection can send
                        // another message.
                        mails_.push_back(*mail);
                        *mail = ReceivedMail();
                        socket->write("250 queued\r\n");
                    } else {
                        // Dot-unstuffing: a line starting ".." loses one dot.
                        mail->Data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
                    }
                    continue;
                }
                // Any other command, such as RSET, is answered "250 ok".
                const std::string verb = Lower(line.substr(0, 4));
                if (verb == "ehlo" || verb == "helo") socket->write("250 sink\r\n");
                else if (verb == "mail") { mail->From = Bracketed(line); socket->write("250 ok\r\n"); }
                else if (verb == "rcpt") { mail->Recipients.push_back(Bracketed(line)); socket->write("250 ok\r\n"); }
                else if (verb == "data") { *inData = true; socket->write("354 go on\r\n"); }
                else if (verb == "quit") { socket->write("221 bye\r\n"); socket->disconnectFromHost(); }
                else socket->write("250 ok\r\n");
            }
        });
    }
}

}  // namespace parvex::test
