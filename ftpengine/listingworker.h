// A listing made on worker threads, one piece ahead of the data connection.
// Reading and sorting a big folder and describing its entries takes long;
// done on the one thread that serves every session it would hold them all.
// Here each piece is a bounded job of a small pool; its result comes back to
// the event loop with a queued call, and the data connection is woken to send
// it. The next piece is made only when the data connection has taken the
// last, so a listing whose client reads slowly holds one piece, not more.
#pragma once

#include "ftpengine/listing.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace parvex {

class BackgroundListing : public ListingSource {
public:
    // Source is made on worker threads from now on, one Next at a time: it
    // may hold nothing of a session, only what it was given.
    explicit BackgroundListing(std::unique_ptr<ListingSource> source);
    ~BackgroundListing() override;
    BackgroundListing(const BackgroundListing&) = delete;
    BackgroundListing& operator=(const BackgroundListing&) = delete;

    // Appends the piece made ahead (whole, whatever MaxBytes says) and starts
    // the next; true with nothing appended while a piece is being made.
    bool Next(std::string& out, std::size_t maxBytes) override;
    bool Waiting() const override;
    void WhenReady(std::function<void()> wake) override;

private:
    struct Shared;
    void Request();
    void Delivered(std::string piece, bool more);

    std::shared_ptr<Shared> shared_;
    // Queued results find the listing through this object: once it is
    // gone, they are dropped.
    std::unique_ptr<QObject> anchor_;
    std::string ready_;
    bool requested_ = false;  // a job is making a piece
    bool more_ = true;        // the source may give more
    std::function<void()> wake_;
};

}  // namespace parvex
