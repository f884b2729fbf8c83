// Feeds arbitrary bytes to the record reader and the mask and address matchers.
#include "datamodel/helpers.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace parvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // A record line with nested sub-records, read as the data files read it.
    const int fields = CountFields(input, kFieldSep);
    for (int i = 0; i <= fields + 1; ++i) {
        const std::string field = GetField(input, i, kFieldSep);
        const int entries = CountFields(field, kSubRecordSep);
        for (int e = 1; e <= entries && e <= 64; ++e) {
            const std::string entry = GetField(field, e, kSubRecordSep);
            (void)GetField(entry, 2, kSubFieldSep);
        }
        (void)DecodeFieldText(field, '\r');
    }
    (void)ListContains(input, GetField(input, 2, kFieldSep), ';');
    (void)TextToInt(GetField(input, 1, kFieldSep), 0);

    // The first line is a mask list or a filter entry, the rest the subject.
    const size_t cut = input.find('\n');
    const std::string head = input.substr(0, cut);
    const std::string tail = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    (void)MatchesMaskList(tail, head);
    (void)MatchesMask(tail, head);
    (void)IPMatches(head, tail);
    (void)ReplaceAll(tail, head, "x");
    return 0;
}
