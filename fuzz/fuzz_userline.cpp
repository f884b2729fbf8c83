// Feeds arbitrary bytes to the user-line reader, as a stored (hex) line and
// as a plain record, and to the group-line reader. Whatever reads as an
// account or group must write back a record that reads the same.
#include "datamodel/cipher.h"
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/users.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace parvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    TUserProfile stored;
    try {
        stored.ParseRecord(input);
        // The name alone deciphers as the front of the whole record does.
        const std::string whole = DecryptFromHex(input, "fuzz key");
        if (DecryptFromHexUntil(input, "fuzz key", '|') != whole.substr(0, whole.find('|'))) std::abort();
    } catch (const Exception&) {
        // not hex: refused with its conversion error
    }

    TGroupItem group;
    TUserGroups::ParseGroup(input, group);
    try {
        const std::string line = TUserGroups::BuildGroup(group);
        TGroupItem again;
        TUserGroups::ParseGroup(line, again);
        if (TUserGroups::BuildGroup(again) != line) std::abort();
    } catch (const Exception&) {
        // holds a character the record cannot carry
    }

    TUserProfile account;
    account.ParsePlainRecord(input);
    std::string record;
    try {
        record = account.BuildRecord();
    } catch (const Exception&) {
        return 0;  // holds a character the record cannot carry
    }
    TUserProfile again;
    again.ParsePlainRecord(record);
    if (again.BuildRecord() != record || again.UserName != account.UserName ||
        again.AliasCount() != account.AliasCount() || again.PermissionString() != account.PermissionString())
        std::abort();
    return 0;
}
