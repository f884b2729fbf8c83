#include "ftpengine/listingworker.h"

#include "datamodel/background.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

namespace parvex {

namespace {

// About what a piece holds: what the data connection sends in a few writes.
constexpr std::size_t kPieceBytes = 32 * 1024;

// The listings' own pool, so that many listings never hold up the workers of
// logins and other jobs.
QThreadPool& ListingPool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return true;
    }();
    (void)sized;
    return pool;
}

// Listings run at a lower priority than the serving thread: on a busy
// machine the thread that greets and answers every session gets the
// processor first, and the listings take what is left.
void LowerThisThreadsPriority() {
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    constexpr int kNiceness = 10;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
}

}  // namespace

struct BackgroundListing::Shared {
    std::unique_ptr<ListingSource> source;  // used by one job at a time
    std::atomic<bool> cancelled{false};
};

BackgroundListing::BackgroundListing(std::unique_ptr<ListingSource> source)
    : shared_(std::make_shared<Shared>()), anchor_(std::make_unique<QObject>()) {
    shared_->source = std::move(source);
    Request();
}

BackgroundListing::~BackgroundListing() {
    // A job still running stops after the step it is in; the source (and its
    // temporary file) goes with the last job that holds it.
    shared_->cancelled = true;
}

void BackgroundListing::Request() {
    requested_ = true;
    QPointer<QObject> anchor(anchor_.get());
    ListingPool().start([shared = shared_, anchor, this] {
        LowerThisThreadsPriority();
        std::string piece;
        bool more = true;
        try {
            // The first steps read the folder and give no line yet: each
            // is bounded, and a listing dropped meanwhile stops here.
            while (more && piece.empty() && !shared->cancelled)
                more = shared->source->Next(piece, kPieceBytes);
        } catch (...) {
            more = false;  // what was made is sent; the listing ends there
        }
        if (shared->cancelled)
            return;
        PostToReceiver(anchor, [this, piece = std::move(piece), more]() mutable { Delivered(std::move(piece), more); });
    });
}

void BackgroundListing::Delivered(std::string piece, bool more) {
    requested_ = false;
    more_ = more;
    ready_ = std::move(piece);
    if (wake_)
        std::exchange(wake_, {})();
}

bool BackgroundListing::Next(std::string& out, std::size_t) {
    if (requested_)
        return true;
    if (ready_.empty())
        return more_;
    out += ready_;
    ready_.clear();
    if (more_)
        Request();
    return true;
}

bool BackgroundListing::Waiting() const { return requested_; }

void BackgroundListing::WhenReady(std::function<void()> wake) { wake_ = std::move(wake); }

}  // namespace parvex
