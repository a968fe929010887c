/*
 * Checks the low-level JSON writers by comparing their output byte for byte. String input is
 * passed with its length, and the member writers each leave a comma behind that the closing call
 * has to take away again.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "daemon/release/tel_json.h"

namespace {

// Passing data and size keeps an embedded NUL in the input, which a plain C string would end at.
std::string str_of(const std::string &bytes) {
    json_builder b;
    json_builder_create(&b, 64);
    tel_json_bytes(&b, bytes.data(), bytes.size());
    std::string out = json_builder_finish(&b);
    json_builder_free(&b);
    return out;
}

TEST(TelJson, EscapesControlsAndKeepsValidUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("\x01\t\xc3\xa9", 4), "\"\\u0001\\t\xc3\xa9\""},
        {"a\"b\\c\nd\re", "\"a\\\"b\\\\c\\nd\\re\""},
        {std::string("x\0y", 3), "\"x\\u0000y\""},
        {"\x7f", "\"\x7f\""},
        // Each invalid sequence becomes U+FFFD, so the document stays valid JSON.
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\""},  // a surrogate
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    // The number of replacement characters matters too: the cut-off E2 82 and the three surrogate
    // bytes collapse into one each, while C0 AF gives two.
    for (const Case &c : cases) EXPECT_EQ(str_of(c.in), c.out) << c.out;
}

TEST(TelJson, MembersAndClosing) {
    json_builder b;
    json_builder_create(&b, 64);
    json_builder_append(&b, "{");
    tel_kv_str(&b, "k\"ey", "v");
    tel_kv_i64(&b, "n", -5);
    tel_kv_f3(&b, "load1", -1.0);
    // NaN has no JSON form, so null is written in its place.
    tel_kv_f3(&b, "nan", 0.0 / 0.0);
    tel_kv_bool(&b, "t", true);
    tel_key(&b, "a");
    json_builder_append(&b, "[");
    // Closing an empty array must not eat the bracket, as there is no comma to drop. It leaves its
    // own comma, which the next close removes before adding the brace.
    tel_close(&b, ']');
    tel_close(&b, '}');
    EXPECT_STREQ(json_builder_finish(&b),
                 "{\"k\\\"ey\":\"v\",\"n\":-5,\"load1\":-1.000,\"nan\":null,\"t\":true,\"a\":[]},");
    json_builder_free(&b);
}

}  // namespace
