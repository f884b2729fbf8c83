// Runs the engine's minimal owner program for a test and stops it again.
#pragma once

#include <QProcess>

#include <string>

namespace parvex::test {

class MinimalFtpd {
public:
    // Serves Root to one account on 127.0.0.1 and a free port.
    MinimalFtpd(const std::string& root, const std::string& user, const std::string& password);
    ~MinimalFtpd();
    bool Running() const { return port_ != 0; }
    int Port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

}  // namespace parvex::test
