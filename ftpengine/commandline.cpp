#include "ftpengine/commandline.h"

#include <cctype>

namespace parvex {

void CommandLineAssembler::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            EndLine();
            continue;
        }
        if (discarding_)
            continue;
        // The LF that would end this line must still fit in the limit.
        if (partial_.size() + 2 > kMaxCommandLine) {
            partial_.clear();
            discarding_ = true;
            continue;
        }
        partial_.push_back(c);
    }
}

void CommandLineAssembler::EndLine() {
    if (discarding_) {
        discarding_ = false;
        lines_.push_back({{}, true});
        ++linesBytes_;
        return;
    }
    std::string line = std::move(partial_);
    partial_.clear();
    // A CR before the LF belongs to the line end, unless it is all there is.
    if (line.size() > 1 && line.back() == '\r')
        line.pop_back();
    linesBytes_ += line.size() + 1;
    lines_.push_back({std::move(line), false});
}

ReceivedLine CommandLineAssembler::TakeLine() {
    ReceivedLine line = std::move(lines_[next_++]);
    linesBytes_ -= line.text.size() + 1;
    if (next_ == lines_.size()) {
        std::vector<ReceivedLine>().swap(lines_);
        next_ = 0;
        linesBytes_ = 0;
    }
    return line;
}

void CommandLineAssembler::Clear() {
    partial_.clear();
    discarding_ = false;
    std::vector<ReceivedLine>().swap(lines_);
    next_ = 0;
    linesBytes_ = 0;
}

bool IsAbortKeyword(std::string_view keyword) {
    std::string letters;
    for (const char c : keyword)
        if (std::isalpha(static_cast<unsigned char>(c)))
            letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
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
    while (i < text.size() && !IsAsciiAlnum(text[i]))
        ++i;
    ParsedCommand cmd;
    while (i < text.size() && IsAsciiAlnum(text[i])) {
        cmd.keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
        ++i;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    cmd.params = std::string(text.substr(i));
    return cmd;
}

}  // namespace parvex
