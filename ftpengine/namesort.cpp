#include "ftpengine/namesort.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace parvex {

namespace {

// A run is read back through a buffer of this size (a record is a type byte,
// the name and a NUL; a longer record grows the buffer).
constexpr std::size_t kReadBuffer = 4096;

const char* NameOfRecord(const char* record) { return record + 1; }

}  // namespace

// ---------------------------------------------------------------------------
// One run of names in memory: records packed into one text.
// ---------------------------------------------------------------------------

class SortedNames::Run {
public:
    void Add(std::string_view name, unsigned char type) {
        offsets_.push_back(static_cast<uint32_t>(text_.size()));
        text_.push_back(static_cast<char>(type));
        text_.append(name).push_back('\0');
    }
    std::size_t Size() const { return offsets_.size(); }
    std::size_t Bytes() const { return text_.size() + offsets_.size() * sizeof(uint32_t); }
    const char* Record(std::size_t i) const { return text_.data() + offsets_[i]; }
    std::size_t RecordLength(std::size_t i) const { return std::strlen(NameOfRecord(Record(i))) + 2; }

    void Sort() {
        std::sort(offsets_.begin(), offsets_.end(), [this](uint32_t a, uint32_t b) {
            return std::strcmp(NameOfRecord(text_.data() + a), NameOfRecord(text_.data() + b)) < 0;
        });
    }
    void Clear() {
        text_.clear();
        offsets_.clear();
    }
    void Release() {
        Clear();
        text_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }

private:
    std::string text_;
    std::vector<uint32_t> offsets_;
};

// ---------------------------------------------------------------------------
// The sorted runs set aside: an unnamed temporary file, or memory when no
// temporary file can be made or written (the listing is then still whole).
// ---------------------------------------------------------------------------

class SortedNames::SpillFile {
public:
    SpillFile() { fd_ = OpenTemporary(); }
    ~SpillFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    uint64_t Size() const { return size_; }

    void Append(const std::string& bytes) {
        if (fd_ >= 0 && !WriteAt(bytes, size_))
            MoveIntoMemory();
        if (fd_ < 0)
            memory_.append(bytes);
        size_ += bytes.size();
    }

    // Reads up to Len bytes at Offset; returns how many were read.
    std::size_t ReadAt(uint64_t offset, char* to, std::size_t len) const {
        if (fd_ < 0) {
            const std::size_t n = std::min<uint64_t>(len, memory_.size() - std::min<uint64_t>(offset, memory_.size()));
            std::memcpy(to, memory_.data() + offset, n);
            return n;
        }
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::pread(fd_, to + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    static int OpenTemporary() {
        const char* env = std::getenv("TMPDIR");
        const std::string dir = env && *env ? env : "/tmp";
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        std::string pattern = dir + "/parvex-names-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.c_str());
        return fd;
    }

    bool WriteAt(const std::string& bytes, uint64_t offset) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The file failed (a full disk): what it holds moves into memory.
    void MoveIntoMemory() {
        memory_.resize(size_);
        const std::size_t got = ReadAt(0, memory_.data(), size_);
        memory_.resize(got);
        ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    uint64_t size_ = 0;
    std::string memory_;
};

// ---------------------------------------------------------------------------
// Reading one sorted run back, a buffer at a time.
// ---------------------------------------------------------------------------

class SortedNames::RunReader {
public:
    RunReader(const SpillFile& file, uint64_t begin, uint64_t end)
        : file_(file), next_(begin), end_(end), buffer_(kReadBuffer) {}

    // Makes the first record current; false for an empty run.
    bool Start() { return HaveRecord(); }
    const char* Name() const { return NameOfRecord(buffer_.data() + at_); }
    unsigned char Type() const { return static_cast<unsigned char>(buffer_[at_]); }

    // Moves to the next record; false when the run is used up.
    bool Advance() {
        at_ += recordLength_;
        return HaveRecord();
    }

private:
    // A whole record at at_, reading more of the run when needed.
    bool HaveRecord() {
        for (;;) {
            if (at_ < filled_) {
                const void* nul = std::memchr(buffer_.data() + at_ + 1, '\0', filled_ - at_ - 1);
                if (nul) {
                    recordLength_ = static_cast<const char*>(nul) - (buffer_.data() + at_) + 1;
                    return true;
                }
            }
            if (next_ >= end_)
                return false;  // a cut record at the end cannot be given
            Refill();
        }
    }

    void Refill() {
        const std::size_t kept = filled_ - at_;
        std::memmove(buffer_.data(), buffer_.data() + at_, kept);
        at_ = 0;
        filled_ = kept;
        if (filled_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);  // a record longer than the buffer
        const std::size_t want = std::min<uint64_t>(buffer_.size() - filled_, end_ - next_);
        const std::size_t got = file_.ReadAt(next_, buffer_.data() + filled_, want);
        filled_ += got;
        next_ = got == want ? next_ + got : end_;  // a failed read ends the run
    }

    const SpillFile& file_;
    uint64_t next_;
    uint64_t end_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::size_t recordLength_ = 0;
};

// ---------------------------------------------------------------------------
// SortedNames
// ---------------------------------------------------------------------------

namespace {

struct LaterName {
    template <typename Reader>
    bool operator()(const Reader* a, const Reader* b) const {
        return std::strcmp(a->Name(), b->Name()) > 0;
    }
};

}  // namespace

SortedNames::SortedNames() : current_(std::make_unique<Run>()) {}

SortedNames::~SortedNames() = default;

void SortedNames::SetRunLimits(std::size_t names, std::size_t bytes) {
    runNames_ = std::max<std::size_t>(names, 1);
    runBytes_ = std::max<std::size_t>(bytes, 1);
}

std::size_t SortedNames::SpilledRuns() const { return readers_.size(); }

void SortedNames::Add(std::string_view name, unsigned char type) {
    if (finished_)
        return;
    current_->Add(name, type);
    if (current_->Size() >= runNames_ || current_->Bytes() >= runBytes_)
        SpillCurrentRun();
}

void SortedNames::SpillCurrentRun() {
    if (current_->Size() == 0)
        return;
    if (!spill_)
        spill_ = std::make_unique<SpillFile>();
    current_->Sort();
    std::string bytes;
    for (std::size_t i = 0; i < current_->Size(); ++i)
        bytes.append(current_->Record(i), current_->RecordLength(i));
    const uint64_t begin = spill_->Size();
    spill_->Append(bytes);
    readers_.push_back(std::make_unique<RunReader>(*spill_, begin, spill_->Size()));
    current_->Clear();
}

void SortedNames::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (!spill_) {
        current_->Sort();  // everything fitted in one run: no file at all
        return;
    }
    SpillCurrentRun();
    current_->Release();
    for (const auto& reader : readers_)
        if (reader->Start())
            heap_.push_back(reader.get());
    std::make_heap(heap_.begin(), heap_.end(), LaterName());
}

bool SortedNames::Next(Name& name) {
    if (!finished_)
        return false;
    for (;;) {
        const bool found = spill_ ? NextMerged(name) : NextInMemory(name);
        if (!found)
            return false;
        if (anyGiven_ && last_ == name.text)
            continue;  // a name the folder gave twice (it was renamed while read)
        anyGiven_ = true;
        last_ = name.text;
        name.text = last_.c_str();
        return true;
    }
}

bool SortedNames::NextInMemory(Name& name) {
    if (nextInMemory_ >= current_->Size()) {
        current_->Release();
        return false;
    }
    const char* record = current_->Record(nextInMemory_++);
    name.type = static_cast<unsigned char>(record[0]);
    name.text = NameOfRecord(record);
    return true;
}

// The smallest current name of all runs. The reader it came from moves on at
// the next call, so that the name stays where it is until it has been copied.
bool SortedNames::NextMerged(Name& name) {
    if (!heap_.empty() && pendingAdvance_) {
        std::pop_heap(heap_.begin(), heap_.end(), LaterName());
        RunReader* reader = heap_.back();
        heap_.pop_back();
        if (reader->Advance()) {
            heap_.push_back(reader);
            std::push_heap(heap_.begin(), heap_.end(), LaterName());
        }
    }
    pendingAdvance_ = false;
    if (heap_.empty())
        return false;
    RunReader* top = heap_.front();
    name.type = top->Type();
    name.text = top->Name();
    pendingAdvance_ = true;
    return true;
}

}  // namespace parvex
