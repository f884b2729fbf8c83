// An application object whose event loop survives an exception thrown by a
// handler: the exception is reported (the server's main log) and the loop
// goes on, so the program never stops to wait for a user.
#pragma once

#include <QCoreApplication>

#include <exception>
#include <functional>
#include <string>

namespace parvex {

template <class Base>
class GuardedApplication : public Base {
public:
    GuardedApplication(int& argc, char** argv) : Base(argc, argv) {}

    std::function<void(const std::string& message)> OnException;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Base::notify(receiver, event);
        } catch (const std::exception& e) {
            Report(e.what());
        } catch (...) {
            Report("Unknown exception");
        }
        return false;
    }

private:
    void Report(const std::string& message) {
        if (OnException) OnException(message);
    }
};

}  // namespace parvex
