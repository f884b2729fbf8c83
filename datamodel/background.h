// Bounded jobs on worker threads, with their result handed back to the
// event loop.
#pragma once

#include <QPointer>

#include <functional>

class QObject;

namespace parvex {

// Runs Job on a new worker thread and returns at once.
void RunInBackground(std::function<void()> job);

// Waits until every job started so far has ended (shutdown, tests); false on
// time-out.
bool WaitForBackgroundJobs(int timeoutMs);

// From any thread: runs Call on the application's thread, unless Receiver
// has gone by then (or was null).
void PostToReceiver(const QPointer<QObject>& receiver, std::function<void()> call);

}  // namespace parvex
