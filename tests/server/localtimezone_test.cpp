#include "server/localtimezone.h"

#include "support/channeltestsupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace parvex {
namespace {

std::string CurrentTz() {
    const char* value = std::getenv("TZ");
    return value ? value : "(unset)";
}

TEST(PinLocalTimeZone, NamesTheSystemZoneFileOnlyWhenTzIsUnset) {
    const struct {
        const char* before;  // nullptr: unset
        const char* after;
    } cases[] = {
        {nullptr, ":/etc/localtime"},
        {"Europe/Berlin", "Europe/Berlin"},
        {"", ""},  // an empty TZ means UTC to the C library: the choice stays
    };
    for (const auto& c : cases) {
        const ScopedVariable tz("TZ");
        if (c.before) tz.Set(c.before);
        else tz.Unset();
        PinLocalTimeZone();
        EXPECT_EQ(CurrentTz(), c.after) << (c.before ? c.before : "(unset)");
    }
    ::tzset();
}

}  // namespace
}  // namespace parvex
