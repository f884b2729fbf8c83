// The page templates of the remote administration.
//
// A page is an HTML (or text) file of the administration document folder
// holding named tags, written "[tg name]". A page builder loads the file,
// gives each tag it knows a value and renders the page; a tag that nobody
// fills renders as an empty text. The engine itself knows no tag names.
//
// Rendering is a single pass over the template's own text: a value is put in
// place of its tag and never searched for tags again, so a text that holds
// "[tg ...]" shows as it stands. Values are set either as HTML the page
// builder made itself (SetHtml) or as plain text that is escaped on the way
// in (SetText); every text from a client, an account, a log or a file name
// goes through SetText or through HtmlEscape before SetHtml.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// One occurrence of a tag.
struct TTemplateItems {
    std::string Name;   // as written, trimmed of blanks and control characters
    std::string Value;  // what replaces the tag; empty until a builder sets it
    int Line = 0;       // index (from 0) of the source line holding the tag
    int Position = 0;   // byte offset (from 0) of the tag's '[' in that line
    int Length = 0;     // bytes of the whole tag, '[' to ']' inclusive
    int Width = 0;      // minimum width of the inserted value (PadToWidth)
    int Alignment = 0;  // 0 left, 1 right, 2 centred (PadToWidth)
};

class TTemplateObject {
public:
    // Empties source and output and drops every item.
    void Clear();
    void ClearItems();

    // Loads the file and finds its tags. A missing file throws Exception
    // "900 File "<file name>" does not exist."; a file that cannot be read
    // throws the data files' read error.
    void LoadFromFile(const std::string& fileName);
    // The same for a template of the document folder, its name found
    // ignoring case (the pages name their templates in several spellings).
    void LoadTemplate(const std::string& folder, std::string_view name);
    // The same for a template already in memory (lines split at CR LF, CR or
    // LF).
    void LoadFromText(std::string_view text);

    int Count() const { return static_cast<int>(items_.size()); }
    TTemplateItems& Items(int index) { return items_.at(static_cast<std::size_t>(index)); }
    const TTemplateItems& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }

    // Sets the value of every tag whose name equals Name ignoring ASCII case;
    // returns how many tags that was. SetHtml takes the value as it is (HTML
    // the caller built from escaped pieces); SetText escapes it first.
    int SetHtml(std::string_view name, std::string_view html);
    int SetText(std::string_view name, std::string_view text);
    // Sets the value of every tag (a page whose tags all start as "N/A").
    void SetAllHtml(std::string_view html);

    // Fills the output with the source lines, each tag replaced by its padded
    // value, and returns it. The output stays owned by the object and is
    // overwritten by the next Render.
    const std::vector<std::string>& Render();
    // Render, with every line followed by CR LF: the page as it is sent and
    // saved.
    std::string RenderText();

    const std::vector<std::string>& Source() const { return source_; }
    const std::vector<std::string>& Output() const { return output_; }

private:
    void FindTags();

    std::vector<std::string> source_;
    std::vector<std::string> output_;
    std::vector<TTemplateItems> items_;
};

// The value padded with blanks to Width characters: alignment 0 appends them,
// 1 puts them in front, 2 centres the value (the first blank goes in front
// when the value's length is odd, behind when it is even, then the sides
// alternate). A width not above the value's length, or any other alignment,
// gives the value unchanged. Lengths count UTF-8 characters.
std::string PadToWidth(std::string_view value, int width, int alignment);

// The lines of a text, split at CR LF, CR or LF; a final line break does not
// start another line.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace parvex
