/*
 * Loads a page template into lines, finds its "[tg name]" tags, lets builders give them values by
 * name and renders the lines with each tag replaced. Each load splits its text into source_ and
 * then FindTags rebuilds items_ in source order. The setters change only item values. Render
 * copies source_ to output_ and rewrites only the lines that hold items, relying on that order.
 * Values survive across Render calls until ClearItems or the next load.
 */
#include "server/admin/templateobject.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/helpers.h"
#include "server/admin/utf8text.h"
#include "server/http/fixednames.h"

#include <filesystem>

namespace parvex {

namespace {

std::string MissingFileMessage(const std::string& fileName) {
    return "900 File \"" + fileName + "\" does not exist.";
}

}  // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // A CR directly followed by LF counts as one break. So "a\r\nb" gives "a","b", while
        // "a\n\nb" gives "a","","b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text after the last break becomes a line of its own. A trailing break adds no line, and an
    // empty text gives no lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

void TTemplateObject::Clear() {
    source_.clear();
    output_.clear();
    items_.clear();
}

void TTemplateObject::ClearItems() { items_.clear(); }

void TTemplateObject::LoadFromFile(const std::string& fileName) {
    items_.clear();
    std::error_code error;
    // The error-code overload keeps exists from throwing, and a failed check is treated as a
    // missing file.
    if (!std::filesystem::exists(fileName, error)) throw Exception(MissingFileMessage(fileName));
    const std::optional<std::string> text = ReadDataFile(fileName);
    if (!text) throw Exception(MissingFileMessage(fileName));
    source_ = SplitTextLines(*text);
    FindTags();
}

void TTemplateObject::LoadTemplate(const std::string& folder, std::string_view name) {
    const std::optional<std::string> path = FindFileIgnoringCase(folder, name);
    // When no match ignoring case is found, the folder and name joined as given are loaded, so the
    // missing-file message names that path.
    LoadFromFile(path ? *path : (std::filesystem::path(folder) / std::string(name)).string());
}

void TTemplateObject::LoadFromText(std::string_view text) {
    items_.clear();
    source_ = SplitTextLines(text);
    FindTags();
}

// A tag opens with "[tg " in any letter case and ends at the first ']' after
// it. The search goes on after that ']', so a tag's name never holds the
// opening of another tag and no two tags overlap. An opening without a ']'
// later on its line is plain text and ends the search on that line.
void TTemplateObject::FindTags() {
    static constexpr std::string_view kOpening = "[tg ";
    for (std::size_t line = 0; line < source_.size(); ++line) {
        // Searching a lower-cased copy lets "[TG " and "[Tg " match as well. The offsets found are
        // applied to the original line, so the name keeps its case.
        const std::string lower = LowerCase(source_[line]);
        std::size_t from = 0;
        while (true) {
            const std::size_t open = lower.find(kOpening, from);
            if (open == std::string::npos) break;
            const std::size_t close = lower.find(']', open + kOpening.size());
            if (close == std::string::npos) break;
            TTemplateItems item;
            // Example: in "x [TG Name ] y" the opening is at 2 and the ']' at 11. This gives the
            // name "Name", Position 2 and Length 10.
            item.Name = Trim(std::string_view(source_[line]).substr(open + kOpening.size(),
                                                                    close - open - kOpening.size()));
            item.Line = static_cast<int>(line);
            item.Position = static_cast<int>(open);
            item.Length = static_cast<int>(close - open + 1);
            items_.push_back(std::move(item));
            from = close + 1;
        }
    }
}

int TTemplateObject::SetHtml(std::string_view name, std::string_view html) {
    int count = 0;
    for (TTemplateItems& item : items_) {
        // Every matching occurrence is set; the result is 0 when no tag has that name.
        if (SameText(item.Name, name)) {
            item.Value = html;
            ++count;
        }
    }
    return count;
}

int TTemplateObject::SetText(std::string_view name, std::string_view text) {
    // The value is escaped before it is stored, so it renders as plain text.
    return SetHtml(name, HtmlEscape(text));
}

void TTemplateObject::SetAllHtml(std::string_view html) {
    for (TTemplateItems& item : items_) item.Value = html;
}

// The items are in source order, so each line is rebuilt from left to right
// out of the source text between the tags and the values; values are never
// looked at again.
const std::vector<std::string>& TTemplateObject::Render() {
    // Lines without tags stay as copied. Each Render starts again from source_, so earlier output
    // never feeds a later one.
    output_ = source_;
    std::size_t next = 0;
    while (next < items_.size()) {
        const std::size_t lineIndex = static_cast<std::size_t>(items_[next].Line);
        const std::string& line = source_[lineIndex];
        std::string rendered;
        std::size_t copied = 0;
        // Example: for the line "a[tg x]b" with x set to "1", this appends "a" and then "1" and
        // sets copied to 8. The remainder "b" then gives "a1b".
        for (; next < items_.size() && static_cast<std::size_t>(items_[next].Line) == lineIndex; ++next) {
            const TTemplateItems& item = items_[next];
            const std::size_t position = static_cast<std::size_t>(item.Position);
            rendered.append(line, copied, position - copied);
            rendered += PadToWidth(item.Value, item.Width, item.Alignment);
            copied = position + static_cast<std::size_t>(item.Length);
        }
        rendered.append(line, copied);
        output_[lineIndex] = std::move(rendered);
    }
    return output_;
}

std::string TTemplateObject::RenderText() {
    Render();
    std::string text;
    for (const std::string& line : output_) {
        text += line;
        // Every line gets CR LF after it, the last one included.
        text += "\r\n";
    }
    return text;
}

std::string PadToWidth(std::string_view value, int width, int alignment) {
    std::string result(value);
    const int length = static_cast<int>(Utf8Length(value));
    // Nothing is padded when the value is already at least Width characters long, or when the
    // alignment is outside 0..2.
    if (width <= length || alignment < 0 || alignment > 2) return result;
    for (int counter = length + 1; counter <= width; ++counter) {
        // Example: centring "ab" to width 5 runs counter through 3, 4 and 5. The blanks go behind,
        // in front, then behind, giving " ab  ".
        const bool inFront = alignment == 1 || (alignment == 2 && counter % 2 == 0);
        if (inFront) {
            result.insert(result.begin(), ' ');
        } else {
            result += ' ';
        }
    }
    return result;
}

}  // namespace parvex
