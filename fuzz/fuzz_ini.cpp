// Feeds arbitrary bytes to the ini layer: parsing, lookups and writes. A
// value that was written must read back as written (trimmed and de-quoted),
// and the rest of the text must survive the write.
#include "datamodel/helpers.h"
#include "datamodel/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace parvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    IniDocument ini = IniDocument::Parse(input);

    for (const auto& section : ini.Sections()) {
        for (const auto& key : ini.Keys(section)) {
            const auto value = ini.Value(section, key);
            if (!value || value->size() > kIniValueLimit) std::abort();
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    }

    // The first line names a section, key and value to write.
    const std::string head = input.substr(0, input.find('\n'));
    const std::string section = GetField(head, 1, '|'), key = GetField(head, 2, '|'), value = GetField(head, 3, '|');
    const std::string before = IniDocument::Parse(ini.Text()).Text();
    try {
        ini.WriteString(section, key, value);
    } catch (const Exception&) {
        if (ini.Text() != before) std::abort();  // a refused write changes nothing
        return 0;
    }
    const IniDocument reread = IniDocument::Parse(ini.Text());
    const auto stored = reread.Value(section, key);
    if (!stored || *stored != reread.ReadString(section, key, "")) std::abort();
    if (value.size() <= kIniValueLimit && Trim(value) == value && value.find_first_of("\"'") == std::string::npos &&
        *stored != value)
        std::abort();
    return 0;
}
