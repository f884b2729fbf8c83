// Turning the control connection's byte stream into command lines, and one
// command line into its keyword and parameters. Pure logic, no sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// One received command line.
struct ReceivedLine {
    std::string text;      // without its line end
    bool tooLong = false;  // the line was longer than allowed; its text is dropped
};

// A look at a received line that stays where it is held.
struct LineView {
    std::string_view text;
    bool tooLong = false;
};

// Collects received bytes into command lines. A line may hold at most
// kMaxCommandLine bytes including its line end: long paths fit, while a
// client cannot make the server hold more than that per session. A longer
// line is dropped up to its line end and queued as too long, so that it is
// answered and the session goes on.
//
// The lines are kept one after another in a single buffer, each behind a
// byte that says whether it was too long, so that what a session holds of
// its client's input is what it costs in memory: a client that sends many
// short (or empty) lines ahead pays two bytes for each, not a list entry.
class CommandLineAssembler {
public:
    static constexpr std::size_t kMaxCommandLine = 4096;
    // The most memory the lines a session holds may take; a reader feeds no
    // more than Room() allows.
    static constexpr std::size_t kMaxHeld = 64 * 1024;

    // Adds received bytes; every line they complete is queued in order.
    void Feed(std::string_view bytes);

    bool HasLine() const { return next_ < completeEnd_; }
    // The oldest complete line, left in place; only while HasLine().
    LineView FrontLine() const;
    // Whether any complete line not yet taken is one that Match accepts.
    bool AnyLine(const std::function<bool(const LineView&)>& match) const;
    // The oldest complete line without its LF (and without a CR before the LF,
    // unless the CR is the whole line).
    ReceivedLine TakeLine();

    // The memory the held lines take: the lines not yet taken and the line
    // still coming, as allocated.
    std::size_t MemoryHeld() const { return held_.capacity(); }
    // How many more received bytes may be fed with the memory held staying
    // within kMaxHeld (each byte may cost two: an LF ends a line and begins
    // the next one's mark).
    std::size_t Room() const;

    // Drops everything received so far, complete lines included.
    void Clear();

private:
    // The lines already taken leave the front of the buffer.
    void Compact();
    void Reserve(std::size_t size);
    void AppendToLine(std::string_view piece);
    void EndLine();

    // From next_ to completeEnd_ the complete lines not yet taken, each a
    // mark byte, its text and '\n'; from there the line still coming (its
    // mark and text so far), when lineOpen_.
    std::vector<char> held_;
    std::size_t next_ = 0;
    std::size_t completeEnd_ = 0;
    bool lineOpen_ = false;
    bool discarding_ = false;  // inside an over-long line, until its LF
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
