/*
 * Pins down how JSON text is read, checked, escaped and built, by feeding small literal texts to
 * the library and comparing exact results. The readers look up a member of the outermost object
 * and return a heap string, an arena string, a number with a default or a raw slice of the text.
 * The walks deliver members or elements one at a time and report malformed text through a flag.
 * The builder goes the other way: it is created, filled in order, finished and freed, and a
 * failure along the way shows when it is finished. Heap results must be freed by the caller, while
 * arena results go with their arena.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/json.h"

namespace {
// Takes over a heap string and frees it, so a lookup can stand inside an expectation without
// leaking. A null result becomes "<null>", which keeps a missing member apart from an empty
// string.
std::string take(char *s) {
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}
}  // namespace

// Only members of the outermost object count: a key in a nested object, an array element or a
// text that is no object is never taken.
TEST(JsonRead, OnlyTopLevelMembersCount) {
    EXPECT_EQ(take(json_get_string(R"({"a":{"id":"x"},"id":"y"})", "id")), "y");
    EXPECT_EQ(take(json_get_string(R"({"a":[{"id":"x"}]})", "id")), "<null>");
    // Of two members with the same key, the first wins.
    EXPECT_EQ(take(json_get_string(R"({"id":"x","id":"y"})", "id")), "x");
    EXPECT_EQ(take(json_get_string(R"(["id","x"])", "id")), "<null>");
    EXPECT_EQ(take(json_get_string(R"("id":"x")", "id")), "<null>");
    // A member before malformed text is read; one after it is not.
    EXPECT_EQ(take(json_get_string(R"({"id":"x",oops,"b":"y"})", "id")), "x");
    EXPECT_EQ(take(json_get_string(R"({"a":"x",oops,"id":"y"})", "id")), "<null>");
    EXPECT_EQ(take(json_get_string(R"( {"id" : "x" })", "id")), "x");
    EXPECT_EQ(take(json_get_string(R"({"id":5})", "id")), "<null>");
    EXPECT_EQ(take(json_get_string(R"({"id":"open)", "id")), "<null>");
    EXPECT_EQ(take(json_get_string(R"({"other":"v"})", "id")), "<null>");
    EXPECT_EQ(take(json_get_string(nullptr, "id")), "<null>");
}

TEST(JsonRead, NeverTakesKeyFromInsideStringValue) {
    // The escaped quotes belong to the value of `note`, so the reader has to step over that string
    // as a whole before it looks for the next key.
    const char *text = R"({"note":"\"id\":\"evil\"","id":"good"})";
    EXPECT_EQ(take(json_get_string(text, "id")), "good");
    EXPECT_EQ(json_get_int(R"({"x":"\"n\":7","n":3})", "n", -1), 3);
    EXPECT_EQ(json_get_int(R"({"x":"\"n\":7"})", "n", -1), -1);
    // A plain text value that looks like a key.
    EXPECT_EQ(json_field_kind(R"({"a":"id","b":1})", "id"), JSON_KIND_ABSENT);
}

TEST(JsonRead, UnescapesUtf8AndSurrogates) {
    EXPECT_EQ(take(json_get_string("{\"name\" : \"a\\u00e9b\"}", "name")),
              "a\xC3\xA9"
              "b");
    struct row {
        const char *raw;
        std::string want;
    } rows[] = {
        {R"(q\"b\\s\/n\nt\tr\r)", "q\"b\\s/n\nt\tr\r"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\ud83dx)", "\xEF\xBF\xBDx"},
        {R"(\ude00)", "\xEF\xBF\xBD"},
        {R"(a\u0000b)", "a"},
        {R"(\u12)", "\\u12"},
        {R"(\q)", "\\q"},
        {R"(\u20AC)", "\xE2\x82\xAC"},
    };
    for (auto &r : rows) {
        std::string text = std::string("{\"v\":\"") + r.raw + "\"}";
        EXPECT_EQ(take(json_get_string(text.c_str(), "v")), r.want) << r.raw;
    }
    // Every blank counts as one, line feeds included.
    EXPECT_EQ(take(json_get_string("{\"v\":\r\n\"x\"}", "v")), "x");
}

TEST(JsonRead, Numbers) {
    // The int reader does not look inside strings. The member is present, so the result is 0 and
    // not the default 9, while the int64 and double readers below do take the 5 out of the string.
    EXPECT_EQ(json_get_int(R"({"n":"5"})", "n", 9), 0);
    EXPECT_EQ(json_get_int64(R"({"n":"5"})", "n", 9), 5);
    EXPECT_DOUBLE_EQ(json_get_double(R"({"n":"5"})", "n", 9), 5.0);
    EXPECT_EQ(json_get_int(R"({"m":1})", "n", 9), 9);
    EXPECT_EQ(json_get_int(R"({"n":true})", "n", 9), 0);
    EXPECT_EQ(json_get_int(R"({"n": -42,"x":1})", "n", 9), -42);
    // A value beyond the int range is held at the largest int instead of wrapping.
    EXPECT_EQ(json_get_int(R"({"n":99999999999})", "n", 9), 2147483647);
    EXPECT_EQ(json_get_int64(R"({"n":-9000000000})", "n", 9), -9000000000LL);
    // Here the string holds no number at all, so the int64 reader falls back to the default.
    EXPECT_EQ(json_get_int64(R"({"n":"abc"})", "n", 9), 9);
    EXPECT_EQ(json_get_int64(R"({"n":
  12})",
                             "n", 9),
              12);
    EXPECT_DOUBLE_EQ(json_get_double(R"({"f":1.5e3})", "f", 0), 1500.0);
    EXPECT_DOUBLE_EQ(json_get_double(R"({"f":null})", "f", 7.5), 7.5);
    EXPECT_EQ(json_get_int(nullptr, "n", 4), 4);
}

TEST(JsonRead, BoolsAndStrictForms) {
    EXPECT_EQ(json_get_bool(R"({"b":true})", "b", 5), 1);
    EXPECT_EQ(json_get_bool(R"({"b": false})", "b", 5), 0);
    EXPECT_EQ(json_get_bool(R"({"b":1})", "b", 5), 5);
    EXPECT_EQ(json_get_bool("{\"b\":\ntrue}", "b", 5), 1);
    // The word has to end where `true` ends; a longer word starting the same way gives the
    // default.
    EXPECT_EQ(json_get_bool(R"({"b":truex})", "b", 5), 5);
    char buf[16];
    EXPECT_EQ(json_get_string_key_strict(R"({"x":"\"id\":1","id":"ok"})", "id", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ok");
    // The strict reader refuses a value that contains an escape rather than decoding it, and
    // leaves the buffer empty. Escapes in another member, as in the call above, do not matter.
    EXPECT_EQ(json_get_string_key_strict(R"({"id":"a\"b"})", "id", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // Sixteen characters plus the terminator do not fit in 16 bytes, and the value is refused
    // rather than shortened. The fifteen-character value in the next call just fits.
    EXPECT_EQ(json_get_string_key_strict(R"({"id":"0123456789abcdef"})", "id", buf, sizeof buf), 0);
    EXPECT_EQ(json_get_string_key_strict(R"({"id":"0123456789abcde"})", "id", buf, sizeof buf), 1);
    EXPECT_EQ(json_get_string_key_strict(R"("id":"x")", "id", buf, sizeof buf), 0);
    EXPECT_EQ(json_get_bool_key_strict(R"({"s":"\"on\":true","on":false})", "on", 7), 0);
    EXPECT_EQ(json_get_bool_key_strict(R"({"s":1})", "on", 7), 7);
}

TEST(JsonRead, FieldKinds) {
    const char *t = R"({"s":"x","n":-1,"f":false,"t":true,"o":{},"a":[],"z":null,"w":what})";
    EXPECT_EQ(json_field_kind(t, "s"), JSON_KIND_STRING);
    EXPECT_EQ(json_field_kind(t, "n"), JSON_KIND_NUMBER);
    EXPECT_EQ(json_field_kind(t, "f"), JSON_KIND_BOOL);
    EXPECT_EQ(json_field_kind(t, "t"), JSON_KIND_BOOL);
    EXPECT_EQ(json_field_kind(t, "o"), JSON_KIND_OBJECT);
    EXPECT_EQ(json_field_kind(t, "a"), JSON_KIND_ARRAY);
    EXPECT_EQ(json_field_kind(t, "z"), JSON_KIND_NULL);
    // An unknown word is reported like a missing member. It stands last in the text, so the
    // members before it can still be read.
    EXPECT_EQ(json_field_kind(t, "w"), JSON_KIND_ABSENT);
    EXPECT_EQ(json_field_kind(t, "missing"), JSON_KIND_ABSENT);
}

TEST(JsonRead, BoundedAndArena) {
    const char *t = R"({"a":"one","b":"two"})";
    const char *mid = t + 11;  // just after "one"
    EXPECT_EQ(take(json_get_string_in(t, mid, "a")), "one");
    // The closing quote of "one" is at offset 9. An end of t + 9 leaves it out, so the string
    // counts as unterminated, while t + 11 takes it in.
    EXPECT_EQ(take(json_get_string_bounded(t, t + 9, "a")), "<null>");  // closes past the end
    EXPECT_EQ(take(json_get_string_in(t, mid, "b")), "<null>");
    // A null end means the text runs to its terminator.
    EXPECT_EQ(take(json_get_string_in(t, nullptr, "b")), "two");

    arena *a = arena_create(256);
    const char *doc =
        R"({"cmd":"x","args":{"list":[1,{"k":"]}"}],"s":"v"},"arr":[[1],[2]],"str":"a\nb","n":3})";
    // Objects and arrays come back as their raw text. The "]}" inside the string must not close
    // anything, or the copy would stop in the middle of `list`.
    EXPECT_STREQ(json_get_object_arena(a, doc, "args"), R"({"list":[1,{"k":"]}"}],"s":"v"})");
    EXPECT_STREQ(json_get_object_arena(a, doc, "arr"), "[[1],[2]]");
    // A string member is accepted here too, but it comes back unescaped and without its quotes.
    EXPECT_STREQ(json_get_object_arena(a, doc, "str"), "a\nb");
    EXPECT_EQ(json_get_object_arena(a, doc, "n"), nullptr);
    EXPECT_EQ(json_get_object_arena(a, R"({"o":{"x":1)", "o"), nullptr);
    // A control byte is no blank, so the value after the colon is not found.
    EXPECT_EQ(json_get_object_arena(a, "{\"o\":\x01{}}", "o"), nullptr);
    EXPECT_STREQ(json_get_string_arena(a, doc, "cmd"), "x");
    EXPECT_EQ(json_get_string_arena(nullptr, doc, "cmd"), nullptr);
    arena_destroy(a);
}

namespace {
// The walks pass `ctx` through untouched, so it must point to a vector of strings. push_back
// copies the text, and nothing here relies on `e` after the call returns.
void collect(const char *e, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(e); }
}  // namespace

TEST(JsonRead, ArrayWalks) {
    std::vector<std::string> got;
    // The walk stops at the first element that is no string: the 3 ends it, "c" is not delivered,
    // and the result counts the two strings already handed over.
    EXPECT_EQ(json_foreach_array_string(R"({"k":["a","b",3,"c"]})", "k", collect, &got), 2);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    got.clear();
    EXPECT_EQ(json_foreach_array_string(R"({"k":[ "x\"y" ,
"z"]})",
                                        "k", collect, &got),
              2);
    EXPECT_EQ(got, (std::vector<std::string>{"x\"y", "z"}));
    // -1 means no usable array was found, as opposed to 0 for an empty one.
    EXPECT_EQ(json_foreach_array_string(R"({"k":"notarray"})", "k", collect, &got), -1);
    EXPECT_EQ(json_foreach_array_string(R"({"k":["open)", "k", collect, &got), -1);
    got.clear();
    std::string long_text = "{\"k\":[\"" + std::string(300, 'q') + "\"]}";
    EXPECT_EQ(json_foreach_array_string(long_text.c_str(), "k", collect, &got), 1);
    // An element is cut to 255 bytes before it reaches the callback; the 300 characters still
    // count as one element.
    EXPECT_EQ(got[0].size(), 255u);

    got.clear();
    EXPECT_EQ(json_foreach_array_object(R"({"k":[{"a":[1,{"b":2}]},{}]})", "k", collect, &got), 2);
    EXPECT_EQ(got, (std::vector<std::string>{R"({"a":[1,{"b":2}]})", "{}"}));
    // Unlike the string walk, which ends with its count at a foreign element, this one returns -1
    // when the array holds a number.
    EXPECT_EQ(json_foreach_array_object(R"({"k":[1]})", "k", collect, &got), -1);
    EXPECT_EQ(json_foreach_array_object(R"({"k":[{"a":1})", "k", collect, &got), -1);
    got.clear();
    // An occurrence with another value is skipped for the one that holds an array.
    EXPECT_EQ(json_foreach_array_object(R"({"x":{"k":1},"k":[{"s":"}"}]})", "k", collect, &got), 1);
    EXPECT_EQ(got[0], R"({"s":"}"})");
    EXPECT_EQ(json_foreach_array_object(R"({"k":[]})", "k", collect, &got), 0);
}

// The member walk every reader is built on: each member once, in order, raw keys and values.
TEST(JsonRead, ObjectAndArrayWalks) {
    // The expected walk is written as one line of text. The digit after `=` is the numeric kind,
    // so the rows also fix those values: 1 string, 2 number, 3 bool, 4 object, 5 array, 6 null.
    // Strings appear without their outer quotes but with their escapes left in place. A trailing
    // comma is tolerated here, although json_text_whole refuses it.
    struct Case {
        const char *text;
        std::string members;  // key=kind:raw, ...
        bool failed;
    } cases[] = {
        {R"({})", "", false},
        {R"({"a":1,"b":"x\"y","c":[1,{"d":2}],"e":{"f":[]},"g":null,"h":false})",
         "a=2:1,b=1:x\\\"y,c=5:[1,{\"d\":2}],e=4:{\"f\":[]},g=6:null,h=3:false,", false},
        {" {\r\n\"a\" :\t-5 , \"b\":true }", "a=2:-5,b=3:true,", false},
        {R"({"a":1,})", "a=2:1,", false},
        {R"({"a":1 "b":2})", "a=2:1,", true},
        {R"({"a":"open)", "", true},
        {R"({"a":{"b":1})", "a=4:{\"b\":1},", true},
        {R"({"a":word})", "", true},
        {R"({a:1})", "", true},
    };
    for (const auto &c : cases) {
        json_walk w;
        ASSERT_TRUE(json_object_open(&w, c.text, nullptr)) << c.text;
        std::string got;
        json_value k, v;
        // The loop ends in the same way at the closing brace and at malformed text; the `failed`
        // flag is what tells them apart. Members before the bad spot are still delivered, so
        // `{"a":1 "b":2}` yields `a` and then fails.
        while (json_object_next(&w, &k, &v))
            got += std::string(k.begin, k.len) + "=" + std::to_string(v.kind) + ":" +
                   std::string(v.begin, v.len) + ",";
        EXPECT_EQ(got, c.members) << c.text;
        EXPECT_EQ(w.failed, c.failed) << c.text;
    }
    json_walk w;
    EXPECT_FALSE(json_object_open(&w, "[1]", nullptr));
    EXPECT_FALSE(json_object_open(&w, nullptr, nullptr));
    // After a refused open the walk yields nothing, and the null outputs are not written.
    EXPECT_FALSE(json_object_next(&w, nullptr, nullptr));

    // The "]" inside the string and the nested [2] must not end the outer array early, or the
    // kinds after them would be missing.
    const json_value arr = json_member(R"({"k":[ 1 ,"s", [2], {"x":"]"} ,true]})", "k");
    ASSERT_TRUE(json_array_open(&w, arr));
    std::vector<int> kinds;
    json_value e;
    while (json_array_next(&w, &e)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<int>{JSON_KIND_NUMBER, JSON_KIND_STRING, JSON_KIND_ARRAY, JSON_KIND_OBJECT,
                                       JSON_KIND_BOOL}));
    EXPECT_FALSE(w.failed);
    EXPECT_FALSE(json_array_open(&w, json_member(R"({"k":{}})", "k")));
}

// Numbers read from a number or from a string that holds one; nothing else reads.
TEST(JsonRead, ValueConversions) {
    // The same text can read differently by type: the string "1e3" is 1 as an integer, because
    // reading stops at the `e`, and 1000 as a double. -7.5 loses its fraction and becomes -7.
    struct Case {
        const char *text;
        bool int_ok;
        int64_t i;
        bool double_ok;
        double f;
    } cases[] = {
        {R"({"v":12})", true, 12, true, 12.0},   {R"({"v":"12"})", true, 12, true, 12.0},
        {R"({"v":-7.5})", true, -7, true, -7.5}, {R"({"v":"1e3"})", true, 1, true, 1000.0},
        {R"({"v":"x1"})", false, 0, false, 0},   {R"({"v":true})", false, 0, false, 0},
        {R"({"v":null})", false, 0, false, 0},   {R"({"v":[1]})", false, 0, false, 0},
        {R"({"w":1})", false, 0, false, 0},
    };
    for (const auto &c : cases) {
        const json_value v = json_member(c.text, "v");
        int64_t i = 0;
        double f = 0;
        EXPECT_EQ(json_value_int64(v, &i), c.int_ok) << c.text;
        if (c.int_ok) {
            EXPECT_EQ(i, c.i) << c.text;
        }
        EXPECT_EQ(json_value_double(v, &f), c.double_ok) << c.text;
        if (c.double_ok) {
            EXPECT_DOUBLE_EQ(f, c.f) << c.text;
        }
    }
    EXPECT_EQ(json_string_text(json_member(R"({"v":"a\u00e9\n"})", "v")), "a\xC3\xA9\n");
    EXPECT_EQ(json_string_text(json_member(R"({"v":"a\u0000b"})", "v")), "a");
    // A value that is no string gives empty text, so the caller must look at the kind to tell it
    // from a real empty string.
    EXPECT_EQ(json_string_text(json_member(R"({"v":5})", "v")), "");
}

TEST(JsonEscape, Rules) {
    EXPECT_EQ(take(json_escape_string("a\x01/b\"\\\t\n\r\x7f\xC3\xA9")),
              "a\\u0001/b\\\"\\\\\\t\\n\\r\x7f\xC3\xA9");
    EXPECT_EQ(take(json_escape_string("")), "");
    EXPECT_EQ(json_escape_string(nullptr), nullptr);
    arena *a = arena_create(0);
    // Backspace has a short form in JSON, but the long one is written; both mean the same to a
    // reader.
    EXPECT_STREQ(json_escape_string_arena(a, "\b"), "\\u0008");
    EXPECT_EQ(json_escape_string_arena(nullptr, "x"), nullptr);
    arena_destroy(a);
}

TEST(JsonBuilder, MembersAndCommas) {
    json_builder b;
    // Four bytes hold barely more than the opening brace, so the buffer has to grow several times
    // while the members are added.
    json_builder_create(&b, 4);
    json_builder_object_start(&b);
    json_builder_add_int(&b, "a", 1);
    // A null string is written as the JSON word null and does not fail the builder.
    json_builder_add_string(&b, "b", nullptr);
    json_builder_add_string(&b, "c", "q\"\n");
    json_builder_add_int64(&b, "d", -9000000000LL);
    // Floats are written with two decimals and doubles with six, so a finer value loses digits: a
    // float of 1.234 would not keep its last one.
    json_builder_add_float(&b, "e", 1.5f);
    json_builder_add_double(&b, "f", 0.25);
    json_builder_add_bool(&b, "g", true);
    json_builder_add_raw(&b, "h", "[1,2]");
    json_builder_add_key(&b, "i");
    json_builder_array_start(&b);
    json_builder_add_element(&b, "\"x\"");
    json_builder_add_element(&b, "{}");
    json_builder_array_end(&b);
    json_builder_append_comma(&b);
    // JSON has no form for NaN, so null takes its place and the text stays readable.
    json_builder_add_double(&b, "nan", std::nan(""));
    json_builder_object_end(&b);
    ASSERT_NE(json_builder_finish(&b), nullptr);
    EXPECT_STREQ(
        json_builder_finish(&b),
        R"({"a":1,"b":null,"c":"q\"\n","d":-9000000000,"e":1.50,"f":0.250000,"g":true,"h":[1,2],"i":["x",{}],"nan":null})");
    // The finished text is 109 characters long. With its terminator it does not fit in 64 bytes,
    // so doubling from 4 must have reached at least 128.
    EXPECT_GE(b.capacity, 128u);
    // A power of two has a single bit set, so masking it with itself minus one leaves zero.
    EXPECT_EQ(b.capacity & (b.capacity - 1), 0u);  // grew by doubling from 4
    json_builder_free(&b);

    json_builder_create(&b, 16);
    json_builder_object_start(&b);
    json_builder_object_end(&b);
    EXPECT_STREQ(json_builder_finish(&b), "{}");
    json_builder_free(&b);
}

// Objects and arrays closed inside a list or followed by another member get their comma without
// the caller writing one; a comma the caller did write is not doubled.
TEST(JsonBuilder, ClosedValuesAreSeparatedFromWhatFollows) {
    json_builder b;
    json_builder_create(&b, 8);
    json_builder_object_start(&b);
    json_builder_add_key(&b, "rows");
    json_builder_array_start(&b);
    for (int i = 1; i <= 3; i++) {
        json_builder_object_start(&b);
        json_builder_add_int(&b, "id", i);
        json_builder_object_end(&b);
        // The comma is written by hand after the second object only, so one list covers both ways
        // of separating its elements.
        if (i == 2) json_builder_append_comma(&b);
    }
    json_builder_array_end(&b);
    json_builder_add_key(&b, "lists");
    json_builder_array_start(&b);
    json_builder_array_start(&b);
    json_builder_array_end(&b);
    json_builder_add_element(&b, "7");
    json_builder_array_end(&b);
    json_builder_add_string(&b, "next", "x");
    json_builder_add_key(&b, "o");
    json_builder_object_start(&b);
    json_builder_object_end(&b);
    json_builder_add_bool(&b, "ok", true);
    json_builder_object_end(&b);
    EXPECT_STREQ(json_builder_finish(&b),
                 R"({"rows":[{"id":1},{"id":2},{"id":3}],"lists":[[],7],"next":"x","o":{},"ok":true})");
    json_builder_free(&b);
}

TEST(JsonBuilder, NullKeysAndValues) {
    json_builder b;
    json_builder_create(&b, 64);
    json_builder_object_start(&b);
    // A null key given together with a value is refused with 0 but leaves the builder usable. A
    // null raw value, or a null key given to json_builder_add_key, marks it failed for good.
    EXPECT_EQ(json_builder_add_int(&b, nullptr, 1), 0);
    EXPECT_EQ(json_builder_add_string(&b, nullptr, "x"), 0);
    json_builder_object_end(&b);
    EXPECT_STREQ(json_builder_finish(&b), "{}");  // not failed
    EXPECT_EQ(json_builder_add_raw(&b, "k", nullptr), 0);
    EXPECT_EQ(json_builder_finish(&b), nullptr);  // failed sticks
    json_builder_free(&b);

    json_builder_create(&b, 64);
    EXPECT_EQ(json_builder_add_key(&b, nullptr), 0);
    EXPECT_EQ(json_builder_finish(&b), nullptr);
    json_builder_free(&b);
    EXPECT_EQ(json_builder_add_int(nullptr, "a", 1), 0);
}

TEST(JsonBuilder, LongKeysAndValuesStayWhole) {
    std::string key(600, 'k'), value(5000, 'v');
    json_builder b;
    json_builder_create(&b, 1);
    json_builder_object_start(&b);
    json_builder_add_string(&b, key.c_str(), value.c_str());
    // This repeats the key on purpose of the long string above; the lookup below takes the first
    // occurrence and so still finds the 5000 characters.
    json_builder_add_raw(&b, key.c_str(), "1");
    // Written out in plain decimals, 1e300 has 301 digits before the point, and it must still read
    // back as the same value.
    json_builder_add_double(&b, "big", 1e300);
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    ASSERT_NE(text, nullptr);
    char *back = json_get_string(text, key.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), value);
    // `back` is a separate heap copy, while `text` belongs to the builder and must not be used
    // after json_builder_free.
    free(back);
    EXPECT_DOUBLE_EQ(json_get_double(text, "big", 0), 1e300);
    json_builder_free(&b);
}

TEST(JsonBuilder, ArenaBuilder) {
    arena *a = arena_create(64);
    json_builder b;
    // The finished text needs 14 bytes with its terminator, so the 8-byte start forces a growth
    // inside the arena.
    json_builder_create_arena(&b, a, 8);
    ASSERT_NE(b.text, nullptr);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "k", "value");
    json_builder_object_end(&b);
    EXPECT_STREQ(json_builder_finish(&b), R"({"k":"value"})");
    json_builder_free(&b);  // nothing: the arena owns it
    arena_destroy(a);

    // An arena that cannot supply a bigger buffer makes the builder fail.
    arena *small = arena_create(64);
    json_builder_create_arena(&b, small, 8);
    json_builder_object_start(&b);
    // A growth the arena cannot supply (the size would overflow) fails without writing.
    uint64_t real_length = b.length;
    // The largest power of two in 64 bits is 2^63, which is below this length, so doubling the
    // capacity cannot reach the size needed. The real length is put back afterwards; the null from
    // json_builder_finish then comes from the remembered failure.
    b.length = UINT64_MAX - 100;
    EXPECT_EQ(json_builder_add_string(&b, "k", "value"), 0);
    b.length = real_length;
    EXPECT_EQ(json_builder_finish(&b), nullptr);
    EXPECT_STREQ(b.text, "{");
    arena_destroy(small);

    // Without an arena there is no fallback to the heap: the builder starts without a buffer, and
    // later calls report failure instead of writing.
    json_builder_create_arena(&b, nullptr, 8);
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(json_builder_object_start(&b), 0);
    EXPECT_EQ(json_builder_finish(&b), nullptr);
}

// One whole JSON value, and nothing else: what the control interface accepts as a request.
TEST(JsonWhole, OneWellFormedValue) {
    // Each row after the first six breaks one rule of the grammar, such as a missing value, a
    // trailing comma, a leading zero, a bare word or text after the closing brace.
    struct Case {
        const char *text;
        bool whole;
    } cases[] = {
        {"{}", true},
        {" {\"a\":1} \r\n", true},
        {"{\"a\":[1,-2.5e+3,0,true,false,null,\"x\\u00e9\\n\",{},[]],\"b\":{\"c\":[[]]}}", true},
        {"[]", true},
        {"\"x\"", true},
        {"0", true},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{\"a\":1", false},
        {"{\"a\":1}}", false},
        {"{\"a\":1} {}", false},
        {"{\"a\":1}x", false},
        {"{\"a\":1,}", false},
        {"{,\"a\":1}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":}", false},
        {"{a:1}", false},
        {"{\"a\":[1,]}", false},
        {"{\"a\":[1 2]}", false},
        {"{\"a\":[}", false},
        {"{\"a\":[}]}", false},
        {"{\"a\":{]}", false},
        {"{\"a\":\"unterminated}", false},
        {"{\"a\":\"bad \\q escape\"}", false},
        {"{\"a\":\"short \\u12\"}", false},
        {"{\"a\":01}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":-}", false},
        {"{\"a\":1e}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":truex}", false},
        {"{\"a\":nul}", false},
        {"{\"a\":NaN}", false},
    };
    for (const auto &c : cases) EXPECT_EQ(json_text_whole(c.text, nullptr, JSON_DEPTH_MAX), c.whole) << c.text;
    // The end bounds the text: a whole object followed by more is whole up to its end.
    const char two[] = "{\"a\":1}{\"b\":2}";
    // The first object is seven characters long, so two + 7 points just past its closing brace and
    // the second object is out of bounds.
    EXPECT_TRUE(json_text_whole(two, two + 7, JSON_DEPTH_MAX));
    EXPECT_FALSE(json_text_whole(two, nullptr, JSON_DEPTH_MAX));
    EXPECT_FALSE(json_text_whole(nullptr, nullptr, JSON_DEPTH_MAX));
}

// Nesting is bounded, and a text of brackets alone is refused in one pass without recursion.
TEST(JsonWhole, DepthIsBounded) {
    // Builds balanced brackets, so nested(3) is "[[[]]]" and depth is the one thing that can make
    // it fail. The temporary string lives to the end of the full expression, which keeps its
    // c_str() valid during the call.
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    // The limit is inclusive: exactly JSON_DEPTH_MAX levels pass, and one more is refused.
    EXPECT_TRUE(json_text_whole(nested(JSON_DEPTH_MAX).c_str(), nullptr, JSON_DEPTH_MAX));
    EXPECT_FALSE(json_text_whole(nested(JSON_DEPTH_MAX + 1).c_str(), nullptr, JSON_DEPTH_MAX));
    EXPECT_TRUE(json_text_whole(nested(3).c_str(), nullptr, 3));
    EXPECT_FALSE(json_text_whole(nested(4).c_str(), nullptr, 3));
    EXPECT_FALSE(json_text_whole(std::string(60000, '[').c_str(), nullptr, JSON_DEPTH_MAX));
    EXPECT_FALSE(json_text_whole(("{\"a\":" + std::string(60000, '{')).c_str(), nullptr, JSON_DEPTH_MAX));
}
