// The serving event loop on a thread of its own: notifiers, timers and work
// posted from another thread are served, a notifier removed by another one's
// handler in the same turn is not served, and each turn polls only what is
// registered now, however many descriptors were registered before.
#include "ftpengine/eventloop.h"
#include "support/patience.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace parvex {
namespace {

class ServingThread {
public:
    ServingThread() : dispatcher_(new PollEventDispatcher) {
        thread_.setEventDispatcher(dispatcher_);
        thread_.start();
        context_.moveToThread(&thread_);
    }
    ~ServingThread() {
        thread_.quit();
        thread_.wait();
    }
    // Runs the work in the thread and waits for its end.
    void Run(const std::function<void()>& work) {
        QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
    }
    std::size_t Polled() {
        std::size_t count = 0;
        Run([&] { count = dispatcher_->PolledDescriptors(); });
        return count;
    }

private:
    QThread thread_;
    PollEventDispatcher* dispatcher_;
    QObject context_;
};

bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Pair {
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd); }
    ~Pair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

TEST(PollEventDispatcher, ServesNotifiersTimersAndPostedWork) {
    ServingThread loop;
    Pair pair;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
    std::atomic<int> reads = 0;
    std::atomic<int> ticks = 0;
    loop.Run([&] {
        notifier = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
            char c;
            while (::read(pair.fd[0], &c, 1) == 1)
                ++reads;
        });
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [&] {
            if (++ticks == 3)
                timer->stop();
        });
        timer->start(5);
    });
    ASSERT_EQ(::write(pair.fd[1], "ab", 2), 2);
    EXPECT_TRUE(WaitFor([&] { return reads == 2; }));
    EXPECT_TRUE(WaitFor([&] { return ticks == 3; }));
    loop.Run([&] {
        notifier.reset();
        timer.reset();
    });
    EXPECT_EQ(ticks, 3);
}

TEST(PollEventDispatcher, ATurnPollsWhatIsRegisteredNowAndSkipsNotifiersRemovedMeanwhile) {
    ServingThread loop;
    const std::size_t idle = loop.Polled();

    // A crowd of descriptors comes and goes.
    std::vector<std::unique_ptr<Pair>> crowd(500);
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    loop.Run([&] {
        for (auto& pair : crowd) {
            pair = std::make_unique<Pair>();
            notifiers.push_back(std::make_unique<QSocketNotifier>(pair->fd[0], QSocketNotifier::Read));
            notifiers.push_back(std::make_unique<QSocketNotifier>(pair->fd[0], QSocketNotifier::Write));
        }
    });
    EXPECT_EQ(loop.Polled(), idle + crowd.size());
    loop.Run([&] { notifiers.clear(); });
    EXPECT_EQ(loop.Polled(), idle);

    // Two ready in the same turn; whichever is served first removes the other.
    Pair first, second;
    std::unique_ptr<QSocketNotifier> a, b;
    std::atomic<int> served = 0;
    loop.Run([&] {
        a = std::make_unique<QSocketNotifier>(first.fd[0], QSocketNotifier::Read);
        b = std::make_unique<QSocketNotifier>(second.fd[0], QSocketNotifier::Read);
        QObject::connect(a.get(), &QSocketNotifier::activated, [&] {
            ++served;
            a->setEnabled(false);
            b.reset();
        });
        QObject::connect(b.get(), &QSocketNotifier::activated, [&] {
            ++served;
            b->setEnabled(false);
            a.reset();
        });
        // Both become ready before the loop polls again.
        ASSERT_EQ(::write(first.fd[1], "x", 1), 1);
        ASSERT_EQ(::write(second.fd[1], "x", 1), 1);
    });
    EXPECT_TRUE(WaitFor([&] { return served >= 1; }));
    loop.Run([] {});  // a further turn
    EXPECT_EQ(served, 1);
    loop.Run([&] {
        a.reset();
        b.reset();
    });
    EXPECT_EQ(loop.Polled(), idle);
}

}  // namespace
}  // namespace parvex
