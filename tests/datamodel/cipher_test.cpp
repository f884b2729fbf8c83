/*
 * Pins down the stored form of the hex cipher: the key checksum, fixed outputs for given keys, and
 * round trips of every byte value under the data key, the admin key and an empty key. It also
 * checks the errors of the hex decoder. The last test writes a key settings file to show that
 * DataKey, AdminKey and InitialAdminPassword are read from it, and that the built-in texts return
 * once the file is gone.
 */
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "installation.h"

#include <gtest/gtest.h>

using namespace parvex;

namespace {

// All 256 byte values, starting with 0, so that one round trip covers every code the cipher must
// map and map back.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += char(i);
    return bytes;
}

using KeySettings = test::Installation;

}  // namespace

TEST(Cipher, KeyChecksum) {
    EXPECT_EQ(KeyChecksum(""), 0);
    EXPECT_EQ(KeyChecksum("A"), 65);
    // Each code is weighted by its 1-based position: 'A' (65) at position 1 plus 'B' (66) at
    // position 2 gives 197.
    EXPECT_EQ(KeyChecksum("AB"), 65 + 2 * 66);
    // The weights 1+2+...+300 sum to 45150; times 122 that is 5508300, and taking away 84 times
    // 65536 leaves 3276.
    EXPECT_EQ(KeyChecksum(std::string(300, 'z')), 3276);  // 122 * 45150 reduced modulo 65536
    EXPECT_EQ(KeyChecksum("\xFF"), 255);                   // codes are unsigned
}

TEST(Cipher, StoredFormIsFixed) {
    // Worked out by hand from the key-stream rule: a change of the constants
    // or the start value makes every installed file unreadable.
    EXPECT_EQ(EncryptToHex("abc", "k"), "61700D");
    EXPECT_EQ(EncryptToHex("secret", "Parvex.Users-and-Data/Key#7Q2f"), "F13B88A8221E");
}

TEST(Cipher, RoundTripsEveryByteWithBothKeys) {
    const std::string texts[] = {"", "a", std::string(1, '\0'), "\xFA", "\xFF", "p\xC3\xA4sswort|*?", AllBytes(),
                                 std::string(5000, '\xFA')};
    for (const std::string& key : {DataKey(), AdminKey(), std::string()}) {
        for (const auto& text : texts) {
            const std::string hex = EncryptToHex(text, key);
            // Two upper-case hex digits per byte, so the stored text is always twice as long as
            // the input and holds no other characters.
            EXPECT_EQ(hex.size(), text.size() * 2);
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            EXPECT_EQ(DecryptFromHex(hex, key), text);
            EXPECT_EQ(DecryptString(EncryptString(text, key), key), text);
        }
    }
}

TEST(Cipher, KeysGiveDifferentFormsAndNeverFail) {
    const std::string text = "a password";
    const std::string withData = EncryptToHex(text, DataKey());
    const std::string withAdmin = EncryptToHex(text, AdminKey());
    EXPECT_NE(withData, withAdmin);
    const std::string crossed = DecryptFromHex(withData, AdminKey());
    EXPECT_EQ(crossed.size(), text.size());
    EXPECT_NE(crossed, text);
}

// The first 12 bytes match, so the first 24 digits match and the rest differ: no byte's stored
// form depends on the bytes after it.
TEST(Cipher, SharedBeginningsShareTheirStoredBeginning) {
    const std::string a = EncryptToHex("common-part:one", DataKey());
    const std::string b = EncryptToHex("common-part:two", DataKey());
    EXPECT_EQ(a.substr(0, 24), b.substr(0, 24));
    EXPECT_NE(a.substr(24), b.substr(24));
}

TEST(Cipher, HexDecode) {
    EXPECT_EQ(HexDecode("41ff0a"), "A\xFF\n");  // lower case
    EXPECT_EQ(HexDecode("414"), "A");           // odd last digit ignored
    EXPECT_EQ(HexDecode(""), "");
    EXPECT_EQ(HexEncode("A\xFF\n"), "41FF0A");
    // Each bad input must throw an Exception whose text says it is not valid hex; an input that
    // returns normally is reported through ADD_FAILURE.
    for (const char* bad : {"4G", "ab|c", "  ", "0x41"}) {
        try {
            HexDecode(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("is not a valid hexadecimal value"), std::string::npos) << e.what();
        }
    }
    try {
        DecryptFromHex("41ZZ", DataKey());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("'ZZ'"), std::string::npos) << e.what();
    }
}

TEST_F(KeySettings, KeysAndInitialPasswordAreSettings) {
    const std::string builtInData = DataKey(), builtInAdmin = AdminKey();
    EXPECT_EQ(builtInData.size(), 30u);
    EXPECT_EQ(builtInAdmin.size(), 36u);
    EXPECT_EQ(InitialAdminPassword(), "");

    WriteText(KeySettingsFile(), "[Keys]\r\nDataKey=site data key\r\nInitialAdminPassword=first\r\n");
    EXPECT_EQ(DataKey(), "site data key");
    EXPECT_EQ(AdminKey(), builtInAdmin);  // not set: the built-in text
    EXPECT_EQ(InitialAdminPassword(), "first");

    std::filesystem::remove(KeySettingsFile());
    EXPECT_EQ(DataKey(), builtInData);
}
