/*
 * Turns a control connection's bytes into queued command lines, and a single line into keyword and
 * parameters. Feed cuts the input at each LF. AppendToLine copies text behind the open line's mark
 * byte, switching to the too-long mark and dropping text once the limit is passed, and EndLine
 * closes the line and moves completeEnd_ past it. FrontLine, AnyLine and TakeLine read only the
 * part before completeEnd_. TakeLine moves next_ past what it returns, and Compact at the next
 * Feed drops the taken prefix. StripTelnet, IsAbortKeyword and ParseCommandLine each work on one
 * line.
 */
#include "ftpengine/commandline.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace parvex {

namespace {

// The marks are read only at a line's first byte and never searched for, so the same byte values
// may also occur in line text.
constexpr char kLineMark = 'L';     // a line as it was received
constexpr char kTooLongMark = 'T';  // a line that was too long; its text is dropped

}  // namespace

void CommandLineAssembler::Feed(std::string_view bytes) {
    // Dropping taken lines first keeps the reservation below counted against untaken bytes only.
    Compact();
    // Each fed byte may cost two held bytes: "\n\n\n" is 3 bytes fed but 6 held, a mark and an LF
    // per line.
    Reserve(held_.size() + 2 * bytes.size());
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        AppendToLine(bytes.substr(0, lf));
        // Text without an LF stays in the open line until a later Feed ends it.
        if (lf == std::string_view::npos)
            break;
        EndLine();
        bytes.remove_prefix(lf + 1);
    }
}

void CommandLineAssembler::AppendToLine(std::string_view piece) {
    if (!lineOpen_) {
        held_.push_back(kLineMark);
        lineOpen_ = true;
    }
    if (discarding_ || piece.empty())
        return;
    // The open line's text without its mark: with completeEnd_ 10 and 15 bytes held, 4 text bytes.
    const std::size_t length = held_.size() - completeEnd_ - 1;
    // The LF that would end this line must still fit in the limit.
    if (length + piece.size() + 1 > kMaxCommandLine) {
        // Cuts the open line back to its mark alone and turns that mark into the too-long one.
        // discarding_ keeps later pieces out until the LF arrives.
        held_.resize(completeEnd_ + 1);
        held_[completeEnd_] = kTooLongMark;
        discarding_ = true;
        return;
    }
    held_.insert(held_.end(), piece.begin(), piece.end());
}

void CommandLineAssembler::EndLine() {
    // Opens a mark even when the line got no text, so a bare "\n" still queues an empty line.
    AppendToLine({});
    const std::size_t length = held_.size() - completeEnd_ - 1;
    // A CR before the LF belongs to the line end, unless it is all there is.
    if (length > 1 && held_.back() == '\r')
        held_.pop_back();
    held_.push_back('\n');
    // Only now does the line lie before completeEnd_, where HasLine and the readers see it.
    completeEnd_ = held_.size();
    lineOpen_ = false;
    discarding_ = false;
}

LineView CommandLineAssembler::FrontLine() const {
    const char* mark = held_.data() + next_;
    // Requires HasLine. Text never holds '\n' because Feed cuts at each one, so memchr finds
    // exactly the LF that EndLine wrote.
    const char* end = static_cast<const char*>(std::memchr(mark + 1, '\n', completeEnd_ - next_ - 1));
    return {std::string_view(mark + 1, static_cast<std::size_t>(end - mark - 1)), *mark == kTooLongMark};
}

bool CommandLineAssembler::AnyLine(const std::function<bool(const LineView&)>& match) const {
    std::size_t at = next_;
    while (at < completeEnd_) {
        const char* mark = held_.data() + at;
        const char* end = static_cast<const char*>(std::memchr(mark + 1, '\n', completeEnd_ - at - 1));
        if (match({std::string_view(mark + 1, static_cast<std::size_t>(end - mark - 1)), *mark == kTooLongMark}))
            return true;
        // The next line's mark follows its predecessor's LF directly.
        at = static_cast<std::size_t>(end - held_.data()) + 1;
    }
    return false;
}

ReceivedLine CommandLineAssembler::TakeLine() {
    const LineView view = FrontLine();
    // A too-long line yields empty text with the flag set.
    ReceivedLine line {view.tooLong ? std::string() : std::string(view.text), view.tooLong};
    // The +2 skips the mark and the LF.
    next_ += view.text.size() + 2;
    // Nothing held any more: the buffer goes, so an idle session holds none.
    if (next_ == held_.size())
        Clear();
    return line;
}

std::size_t CommandLineAssembler::Room() const {
    const std::size_t held = held_.size() - next_;
    // Halved because each fed byte may cost two held bytes. With 60000 bytes held: (65536 − 60000)
    // / 2 = 2768.
    return held >= kMaxHeld ? 0 : (kMaxHeld - held) / 2;
}

void CommandLineAssembler::Compact() {
    if (next_ == 0)
        return;
    // The open line moves to the front with the rest, and completeEnd_ shifts by the same amount.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next_));
    completeEnd_ -= next_;
    next_ = 0;
}

// Grows to what is needed, by doubling up to the limit, and never by more:
// what is allocated is what MemoryHeld reports.
void CommandLineAssembler::Reserve(std::size_t size) {
    if (size <= held_.capacity())
        return;
    // With capacity 1000 and size 1500, it reserves max(1500, min(2000, 65536)) = 2000. A larger
    // request than the doubling still wins.
    held_.reserve(std::max(size, std::min(2 * held_.capacity(), kMaxHeld)));
}

void CommandLineAssembler::Clear() {
    // Swapping with an empty vector gives the allocation back; clear() alone would keep the
    // capacity.
    std::vector<char>().swap(held_);
    next_ = 0;
    completeEnd_ = 0;
    lineOpen_ = false;
    discarding_ = false;
}

bool IsAbortKeyword(std::string_view keyword) {
    std::string letters;
    for (const char c : keyword)
        if (std::isalpha(static_cast<unsigned char>(c)))
            letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Only letters count, lower-cased: "ABOR" and "A1BOR" give "abor", "xABOR" has "bor" as
    // letters two to four, and "xyABOR" has "bor" as letters three to five.
    return letters == "abor" || letters == "bor" || (letters.size() >= 4 && letters.compare(1, 3, "bor") == 0) ||
           (letters.size() >= 5 && letters.compare(2, 3, "bor") == 0);
}

std::string StripTelnet(std::string_view line) {
    constexpr unsigned char kIAC = 255;
    std::string text;
    text.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) != kIAC) {
            text.push_back(line[i]);
            continue;
        }
        // IAC IAC keeps one 255 byte. An IAC as the last byte is dropped, since ++i ends the loop.
        if (i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == kIAC)
            text.push_back(line[i]);
        ++i;  // the byte after IAC is part of the sequence
    }
    return text;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

ParsedCommand ParseCommandLine(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Skips leading non-alphanumeric bytes, so the keyword starts at the first ASCII letter or
    // digit.
    while (i < text.size() && !IsAsciiAlnum(text[i]))
        ++i;
    ParsedCommand cmd;
    // The keyword stops at the first byte that is not an ASCII letter or digit: "stor\tfile" gives
    // "STOR" and "file".
    while (i < text.size() && IsAsciiAlnum(text[i])) {
        cmd.keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
        ++i;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // " cwd  my dir " gives keyword "CWD" and params "my dir ", with the trailing blank kept.
    cmd.params = std::string(text.substr(i));
    return cmd;
}

}  // namespace parvex
