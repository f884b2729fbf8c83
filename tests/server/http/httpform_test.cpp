/*
 * Tests the decoding of URL-encoded form text and the FormFields reader built on it. FormFields
 * splits the text on "&", matches names ignoring case, and offers text, presence, checkbox, number
 * and multi-line views of each field.
 */
#include "server/http/httpform.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// "+" becomes a blank and a well-formed %XX becomes its byte. A lone, short or non-hex percent
// stays literal, and decoded bytes are not read again, so "%2b" ends as "+" and not as a blank.
TEST(DecodeFormValue, Table) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"a+b", "a b"},
        {"%41%62%2b", "Ab+"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%0D%0A", "\r\n"},
        {"%C3%A4", "\xC3\xA4"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeFormValue(c.text), c.decoded) << c.text;
}

TEST(FormFields, ReadsFieldsByNameIgnoringCase) {
    // The sample holds a repeated name, a name without "=", a name with an empty value and an
    // empty segment between "&&".
    const FormFields form("edtLogin=ad%26min&EDTPASSWORD=p+w%3D&edtLogin=second&flag&empty=&&x=1");
    EXPECT_EQ(form.Text("edtlogin"), "ad&min");  // the first field of a name counts
    EXPECT_EQ(form.Text("edtPassword"), "p w=");
    EXPECT_TRUE(form.Has("flag"));
    EXPECT_EQ(form.Text("flag"), "");
    EXPECT_TRUE(form.Has("empty"));
    EXPECT_FALSE(form.Has("missing"));
    EXPECT_EQ(form.Text("missing"), "");
    EXPECT_EQ(FormFields("").Fields().size(), 0u);
}

TEST(FormFields, ChecksNumbersAndLines) {
    // Check is true only for "on", in any case. Number returns the default for a missing or
    // non-numeric value and accepts a leading minus. Lines joins the CR LF separated lines with
    // "|".
    const FormFields form("a=on&b=ON&c=off&n=42&bad=4x&neg=-3&text=one%0D%0Atwo%0D%0Athree");
    EXPECT_TRUE(form.Check("a"));
    EXPECT_TRUE(form.Check("b"));
    EXPECT_FALSE(form.Check("c"));
    EXPECT_FALSE(form.Check("missing"));
    EXPECT_EQ(form.Number("n", 21), 42);
    EXPECT_EQ(form.Number("bad", 21), 21);
    EXPECT_EQ(form.Number("missing", 900), 900);
    EXPECT_EQ(form.Number("neg", 0), -3);
    EXPECT_EQ(form.Lines("text"), "one|two|three");
}

}  // namespace
}  // namespace parvex
