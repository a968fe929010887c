/*
 * Checks base64 in both directions and the fixed-capacity byte arrays and strings that take their
 * storage from an arena. The encoder ends its text with a terminator that it does not count in the
 * returned length, while the decoder returns a byte count; both report failure as -1. The arrays
 * never grow: an append that does not fit returns false, and reads out of range give 0 and clear
 * the ok flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/arena.h"
#include "common/base64.h"
#include "common/byte_array.h"

TEST(Base64, Rfc4648Vectors) {
    struct row {
        const char *plain;
        const char *coded;
    } rows[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"}};
    for (auto &r : rows) {
        char out[32];
        size_t n = strlen(r.plain);
        // The output buffer needs one byte more than the length returned, for the terminator.
        EXPECT_EQ(base64_encode(r.plain, n, out, sizeof out), static_cast<int64_t>(strlen(r.coded)));
        EXPECT_STREQ(out, r.coded);
        unsigned char back[32];
        EXPECT_EQ(base64_decode(r.coded, strlen(r.coded), back, sizeof back), static_cast<int64_t>(n));
        EXPECT_EQ(memcmp(back, r.plain, n), 0);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<unsigned char>(i);
    char text[400];
    int64_t n = base64_encode(bytes, sizeof bytes, text, sizeof text);
    // 256 bytes make 85 groups of three and one byte over, so 86 groups of four characters: 344.
    // No line breaks are put in.
    ASSERT_EQ(n, 344);
    EXPECT_EQ(strchr(text, '\n'), nullptr);
    unsigned char back[256];
    ASSERT_EQ(base64_decode(text, static_cast<size_t>(n), back, sizeof back), 256);
    EXPECT_EQ(memcmp(back, bytes, 256), 0);
}

TEST(Base64, EncodeLimits) {
    char out[13];
    const unsigned char four[4] = {1, 2, 3, 4};
    const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(base64_encode(four, 4, out, 8), -1);  // no room for the terminator
    EXPECT_EQ(base64_encode(four, 4, out, 9), 8);
    // Nine bytes give 12 characters, so 12 bytes of room are one too few and 13 are just enough.
    EXPECT_EQ(base64_encode(nine, 9, out, 12), -1);
    EXPECT_EQ(base64_encode(nine, 9, out, 13), 12);
    EXPECT_EQ(base64_encode(nullptr, 1, out, 13), -1);
    EXPECT_EQ(base64_encode(four, 4, nullptr, 13), -1);
    EXPECT_EQ(base64_encode(four, 4, out, 0), -1);
    // Null input is accepted when the length is 0, and the terminator is still written.
    EXPECT_EQ(base64_encode(nullptr, 0, out, 1), 0);
    EXPECT_STREQ(out, "");
}

TEST(Base64, DecodeRules) {
    unsigned char out[8];
    // The number of trailing "=" signs is not checked against the data: none, one, three or four
    // all give the same three bytes.
    for (const char *t : {"AQID", "AQID=", "AQID===", "AQID===="}) {
        EXPECT_EQ(base64_decode(t, strlen(t), out, sizeof out), 3) << t;
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[2], 3);
    }
    EXPECT_EQ(base64_decode("Zm8", 3, out, sizeof out), 2);  // no padding
    // Spaces, data after padding, the "-" and "_" of the URL alphabet and line breaks are all
    // refused, not skipped.
    EXPECT_EQ(base64_decode("Zm 8", 4, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("Zm=8", 4, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("Zm-_", 4, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("Zm9v\n", 5, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("AQID", 4, out, 2), -1);
    // Padding alone decodes to nothing and is no error, but null text is refused even at length 0,
    // unlike in the encoder.
    EXPECT_EQ(base64_decode("====", 4, out, sizeof out), 0);
    EXPECT_EQ(base64_decode(nullptr, 0, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("AQID", 4, out, 0), -1);
}

TEST(ByteArray, FixedCapacity) {
    arena *a = arena_create(0);
    byte_array ba;
    byte_array_create(&ba, a, 4);
    ASSERT_NE(ba.data, nullptr);
    EXPECT_EQ(ba.capacity, 4u);
    const uint8_t three[3] = {1, 2, 3}, one[1] = {4};
    EXPECT_TRUE(byte_array_append(&ba, three, 3));
    EXPECT_TRUE(byte_array_append(&ba, one, 1));
    EXPECT_FALSE(byte_array_append(&ba, one, 1));
    // On a full array even an append of zero bytes returns false.
    EXPECT_FALSE(byte_array_append(&ba, one, 0));
    EXPECT_EQ(ba.length, 4u);
    // 7 is neither result, so the checks show that the flag was really written.
    int ok = 7;
    EXPECT_EQ(byte_array_get(&ba, 3, &ok), 4);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(byte_array_get(&ba, 4, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(byte_array_set(&ba, 0, 9), 1);
    EXPECT_EQ(byte_array_get(&ba, 0, nullptr), 9);
    EXPECT_EQ(byte_array_set(&ba, 4, 9), 0);

    byte_array none;
    // With no arena or no capacity the array is left empty with capacity 0, and appends to it fail
    // instead of writing through null.
    byte_array_create(&none, nullptr, 4);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.capacity, 0u);
    EXPECT_FALSE(byte_array_append(&none, one, 1));
    byte_array_create(&none, a, 0);
    EXPECT_EQ(none.capacity, 0u);

    string s;
    string_create(&s, a, 5);
    EXPECT_TRUE(string_append(&s, "hello", 5));
    EXPECT_FALSE(string_append(&s, "!", 1));
    EXPECT_EQ(string_get(&s, 4, &ok), 'o');
    EXPECT_EQ(string_get(&s, 5, &ok), 0);
    EXPECT_EQ(ok, 0);
    arena_destroy(a);
}
