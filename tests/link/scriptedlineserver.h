// A line server on a thread of its own, for the channel client's tests: the
// blocking client holds up the test's thread, so whatever it talks to must
// run elsewhere. Each connection's first line is recorded and met as the
// mode says.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace parvex {

class ScriptedLineServer : public QThread {
public:
    enum class Mode {
        AnswerCrLf,          // the answer and CR LF
        AnswerLf,            // the answer and LF
        Silent,              // reads the line, never answers, keeps the connection
        CloseWithoutAnswer,  // reads the line and closes
        HalfLineThenClose,   // the answer without a line end, then closes
    };

    ScriptedLineServer(Mode mode, std::string answer, QHostAddress address = QHostAddress::LocalHost)
        : mode_(mode), answer_(std::move(answer)), address_(address) {
        std::future<int> port = port_.get_future();
        start();
        portNumber_ = port.get();
    }
    ~ScriptedLineServer() override {
        quit();
        wait();
    }

    int Port() const { return portNumber_; }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

protected:
    void run() override {
        QTcpServer server;
        const bool listening = server.listen(address_, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype lineEnd = buffer->indexOf('\n');
                    if (lineEnd < 0) return;
                    {
                        std::lock_guard lock(mutex_);
                        requests_.push_back(buffer->left(lineEnd + 1).toStdString());
                    }
                    buffer->clear();
                    Respond(*socket);
                });
            }
        });
        port_.set_value(listening ? server.serverPort() : -1);
        exec();
    }

private:
    void Respond(QTcpSocket& socket) {
        switch (mode_) {
        case Mode::AnswerCrLf: socket.write(QByteArray::fromStdString(answer_ + "\r\n")); break;
        case Mode::AnswerLf: socket.write(QByteArray::fromStdString(answer_ + "\n")); break;
        case Mode::HalfLineThenClose: socket.write(QByteArray::fromStdString(answer_)); break;
        case Mode::CloseWithoutAnswer: break;
        case Mode::Silent: return;
        }
        socket.disconnectFromHost();
    }

    Mode mode_;
    std::string answer_;
    QHostAddress address_;
    std::promise<int> port_;
    int portNumber_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace parvex
