#include "support/ftpdprocess.h"
#include "support/patience.h"

namespace parvex::test {

MinimalFtpd::MinimalFtpd(const std::string& root, const std::string& user, const std::string& password) {
    process_.setProgram(QStringLiteral(PARVEX_MINIMAL_FTPD));
    process_.setArguments({"--root", QString::fromStdString(root), "--user", QString::fromStdString(user),
                           "--password", QString::fromStdString(password), "--addr", "127.0.0.1"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10000)) return;
    // Waits until a whole line is readable, or until one wait of kPatienceMs brings nothing. For
    // example, "port 2121" then gives 2121.
    while (!process_.canReadLine() && process_.waitForReadyRead(test::kPatienceMs)) {
    }
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("port ")) port_ = line.mid(5).toInt();
}

MinimalFtpd::~MinimalFtpd() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
}

}  // namespace parvex::test
