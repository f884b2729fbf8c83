// Turning the control connection's byte stream into command lines, and one
// command line into its keyword and parameters. Pure logic, no sockets.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// One received command line.
struct ReceivedLine {
    std::string text;      // without its line end
    bool tooLong = false;  // the line was longer than allowed; its text is dropped
};

// Collects received bytes into command lines. A line may hold at most
// kMaxCommandLine bytes including its line end: long paths fit, while a
// client cannot make the server hold more than that per session. A longer
// line is dropped up to its line end and queued as too long, so that it is
// answered and the session goes on.
class CommandLineAssembler {
public:
    static constexpr std::size_t kMaxCommandLine = 4096;

    // Adds received bytes; every line they complete is queued in order.
    void Feed(std::string_view bytes);

    bool HasLine() const { return next_ < lines_.size(); }
    // The complete lines not yet taken, oldest first.
    std::span<const ReceivedLine> Lines() const { return {lines_.data() + next_, lines_.size() - next_}; }
    // What is held: the lines not yet taken, each counted with its line end,
    // and the line still coming.
    std::size_t HeldBytes() const { return linesBytes_ + partial_.size(); }
    // The oldest complete line without its LF (and without a CR before the LF,
    // unless the CR is the whole line).
    ReceivedLine TakeLine();

    // Drops everything received so far, complete lines included.
    void Clear();

private:
    void EndLine();

    std::string partial_;
    bool discarding_ = false;  // inside an over-long line, until its LF
    // Lines not yet taken start at next_; the list's memory goes once all
    // are taken, so an idle session holds none (a deque keeps a block).
    std::vector<ReceivedLine> lines_;
    std::size_t next_ = 0;
    std::size_t linesBytes_ = 0;
};

// Whether a command's keyword (ASCII, any case) asks to abort: ABOR, also
// with stray letters before it that a Telnet interrupt can leave (the
// letters two to four or three to five are BOR), or BOR alone. Digits and
// other characters do not count.
bool IsAbortKeyword(std::string_view keyword);

// Removes Telnet IAC sequences: IAC and the byte after it are dropped, except
// that IAC IAC yields one byte 255.
std::string StripTelnet(std::string_view line);

struct ParsedCommand {
    std::string keyword;  // ASCII letters and digits, upper-cased; may be empty
    std::string params;   // the rest of the line after the blanks that follow the keyword
};

// Splits a Telnet-filtered line: leading blanks and tabs, then any further
// characters that are not ASCII letters or digits, are skipped; the keyword is
// the following run of letters and digits; blanks and tabs after it are
// skipped; the rest, trailing blanks included, is the parameter text.
ParsedCommand ParseCommandLine(std::string_view text);

}  // namespace parvex
