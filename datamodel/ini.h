// The ini layer: the profiles file and every .ini file of the system.
//
// It reads and writes as the classic profile functions do, which the files'
// users and the administrators who edit them by hand expect:
// - section and key names are matched ignoring (ASCII) case; the first
//   section and the first key of a name count;
// - a value is trimmed, and one pair of matching quotes (" or ') around it is
//   removed; a read returns at most kIniValueLimit bytes;
// - a line starting with ';' is a comment;
// - a write changes only its own key's line (or adds the key at the end of
//   its section, or the section at the end of the file) and keeps every other
//   line, comments and unknown keys included.
// Whole numbers are signed 32-bit decimal texts; Booleans are written "1" and
// "0", and on reading any number but 0 is true.
#pragma once

#include "datamodel/datafile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

inline constexpr size_t kIniValueLimit = 2047;

// One ini text in memory.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument Parse(std::string_view text);
    // The lines with CR LF ends.
    std::string Text() const;

    // The value as a read returns it, or nothing when the key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Throws Exception for a name or value that would not read back as
    // written: line breaks or NUL anywhere, ']' in a section name, '=' in a
    // key name, a key name that is empty or starts with '[' or ';'.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);
    // Gives the first section named From the name To, keeping its lines;
    // false when there is no such section. Throws Exception for a name that
    // would not read back (as WriteString does).
    bool RenameSection(std::string_view from, std::string_view to);

    bool SectionExists(std::string_view section) const;
    // Names as written in the file, in file order, each once.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Range {
        size_t header;  // line of "[section]"
        size_t end;     // one past the section's last line
    };
    std::optional<Range> FindSection(std::string_view section) const;
    std::optional<size_t> FindKey(const Range& range, std::string_view key) const;

    std::vector<std::string> lines_;
    bool byteOrderMark_ = false;
};

// An ini file on disk. Every call opens the file, does its work and closes it
// again; writes replace the file atomically under its lock (datafile.h). A
// missing file reads as empty; a write creates it (mode 0600).
class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string& FileName() const { return path_; }

    // The whole file at one moment, for several reads.
    IniDocument Read() const;
    // Reads, changes and writes the file as one step under its lock, so that
    // values that belong together are written together.
    void Update(const std::function<void(IniDocument&)>& change) const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value) const;
    void WriteInteger(std::string_view section, std::string_view key, int32_t value) const;
    void WriteBool(std::string_view section, std::string_view key, bool value) const;
    void DeleteKey(std::string_view section, std::string_view key) const;
    void EraseSection(std::string_view section) const;

private:
    std::string path_;
};

}  // namespace parvex
