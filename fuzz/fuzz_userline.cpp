// Feeds arbitrary bytes to the user-line reader, as a stored (hex) line and
// as a plain record. Whatever reads as an account must write back a record
// that reads as the same account.
#include "datamodel/cipher.h"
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
    } catch (const Exception&) {
        // not hex: refused with its conversion error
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
