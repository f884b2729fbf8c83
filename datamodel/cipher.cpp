// Stream cipher, hex form and the key settings.
#include "datamodel/cipher.h"

#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"

#include <QLoggingCategory>

#include <mutex>
#include <sys/stat.h>

namespace parvex {

namespace {

Q_LOGGING_CATEGORY(lcKeys, "parvex.keys")

// The key-stream step K := ((K + C) * M + A) mod 65536 with the enciphered
// byte C. Changing M or A makes every stored file unreadable.
constexpr uint16_t kMultiplier = 40503;
constexpr uint16_t kAddend = 11213;

// The sum wraps at 65536 before the multiply and the product is cut back to 16 bits: for key 65535
// and byte 1 the sum is 0, giving 11213. Both directions step with the enciphered byte, which each
// side knows.
uint16_t NextKey(uint16_t key, unsigned char cipherByte) {
    const uint16_t sum = uint16_t(key + cipherByte);
    return uint16_t(uint32_t(sum) * kMultiplier + kAddend);
}

// The checksum is taken over the key's hex form: key "A" becomes "41", giving 52*1 + 49*2 = 150.
uint16_t StartKey(std::string_view key) { return KeyChecksum(HexEncode(key)); }

// -1 marks any other character; HexDecode turns it into an exception.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Built-in key texts: the defaults of the DataKey and AdminKey settings.
constexpr const char* kDefaultDataKey = "Parvex.Users-and-Data/Key#7Q2f";
constexpr const char* kDefaultAdminKey = "Parvex Remote-Administration Key*9Wx";

struct KeySettings {
    std::string dataKey = kDefaultDataKey;
    std::string adminKey = kDefaultAdminKey;
    std::string initialAdminPassword;
};

// The settings file is read again only when it changed, so that a login storm
// does not read it for every line of the user file.
KeySettings CurrentKeySettings() {
    static std::mutex mutex;
    static std::string cachedPath;
    static struct stat cachedInfo {};
    static bool cachedExists = false;
    static KeySettings cached;

    const std::string path = KeySettingsFile();
    struct stat info {};
    // The stat is taken before the lock; a missing file counts as a state of its own, so its
    // defaults are cached too.
    const bool exists = ::stat(path.c_str(), &info) == 0;

    std::lock_guard lock(mutex);
    // Path, existence, inode, size and modification time to the nanosecond must all match; a file
    // renamed into place has a new inode, so it is read again even when size and time agree.
    const bool unchanged = path == cachedPath && exists == cachedExists &&
                           (!exists || (info.st_ino == cachedInfo.st_ino && info.st_size == cachedInfo.st_size &&
                                        info.st_mtim.tv_sec == cachedInfo.st_mtim.tv_sec &&
                                        info.st_mtim.tv_nsec == cachedInfo.st_mtim.tv_nsec));
    if (unchanged) return cached;

    KeySettings settings;
    if (exists) {
        if (info.st_mode & (S_IRWXG | S_IRWXO))
            qCWarning(lcKeys, "%s can be read by other accounts; it should have mode 0600", path.c_str());
        const IniDocument ini = IniFile(path).Read();
        settings.dataKey = ini.ReadString("Keys", "DataKey", kDefaultDataKey);
        settings.adminKey = ini.ReadString("Keys", "AdminKey", kDefaultAdminKey);
        settings.initialAdminPassword = ini.ReadString("Keys", "InitialAdminPassword", "");
        // An empty setting falls back to the built-in text, so neither key is ever empty; the
        // initial password may stay "".
        if (settings.dataKey.empty()) settings.dataKey = kDefaultDataKey;
        if (settings.adminKey.empty()) settings.adminKey = kDefaultAdminKey;
    }
    // Info is the stat taken before locking, so a change made between that stat and the read shows
    // as a different stamp at the next call and is read then.
    cachedPath = path;
    cachedInfo = info;
    cachedExists = exists;
    cached = settings;
    return settings;
}

}  // namespace

// Each character times its position is added, the sum wrapping at 65536: "AB" gives 65*1 + 66*2 =
// 197.
uint16_t KeyChecksum(std::string_view text) {
    uint16_t sum = 0;
    uint32_t position = 0;
    for (unsigned char c : text) sum = uint16_t(sum + uint32_t(c) * ++position);
    return sum;
}

std::string EncryptString(std::string_view source, std::string_view key) {
    std::string out(source.size(), '\0');
    uint16_t k = StartKey(key);
    for (size_t i = 0; i < source.size(); ++i) {
        // Only the high byte of the key is the pad, so k >> 8 lies in 0..255.
        const auto c = static_cast<unsigned char>(static_cast<unsigned char>(source[i]) ^ (k >> 8));
        out[i] = static_cast<char>(c);
        k = NextKey(k, c);
    }
    return out;
}

std::string DecryptString(std::string_view source, std::string_view key) {
    std::string out(source.size(), '\0');
    uint16_t k = StartKey(key);
    for (size_t i = 0; i < source.size(); ++i) {
        // The step uses the byte as read, the enciphered one, exactly as EncryptString stepped
        // with its output, so both sides stay in step.
        const auto c = static_cast<unsigned char>(source[i]);
        out[i] = static_cast<char>(c ^ (k >> 8));
        k = NextKey(k, c);
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

std::string HexDecode(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // The condition i + 1 < size stops before an unpaired last digit: "414" decodes to "A".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            throw Exception("'" + std::string(hex.substr(i, 2)) + "' is not a valid hexadecimal value");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string EncryptToHex(std::string_view plain, std::string_view key) {
    return HexEncode(EncryptString(plain, key));
}

std::string DecryptFromHex(std::string_view hex, std::string_view key) {
    return DecryptString(HexDecode(hex), key);
}

// The path is computed on each call, so a changed system folder shows as a different cachedPath
// and forces a fresh read.
std::string KeySettingsFile() { return SystemFolder() + "/ParvexKeys.ini"; }

// Each getter goes through the cache, so an edited settings file takes effect at the next call.
std::string DataKey() { return CurrentKeySettings().dataKey; }
std::string AdminKey() { return CurrentKeySettings().adminKey; }
std::string InitialAdminPassword() { return CurrentKeySettings().initialAdminPassword; }

}  // namespace parvex
