// The json library, the util byte helpers and the value hash, as an applet calls them.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_json_test {

// Evaluates Lua expressions inside a started applet and compares the text that comes back with
// tables of expected strings. In that text several results are joined by a bar, so a refused
// decode reads as nil, a bar and the reason, while a raised error starts with an exclamation mark
// and the position case:1. The first three tests share one runner. The hash test works on the
// applet's Lua stack instead, because the hash takes a stack slot and returns a plain int.
struct Case {
    const char *src;
    const char *want;
};

// extra_main is appended to the evaluator script, so it runs once at start and its globals are
// there for the rows. One applet serves the whole table, so a row that changed a global would
// affect the rows after it.
void run_table(const std::string &extra_main, const Case *cases, size_t n) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + extra_main);
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    // A wrong row is recorded and the loop goes on, so one run reports every mismatch together
    // with its source text.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(applet_eval(a, cases[i].src), cases[i].want) << cases[i].src;
    applet_host_shutdown();
}

TEST(AppletJson, EncodesNumbersStringsListsAndRefusesWhatJsonCannotHold) {
    // Integers and floats stay apart in the text: -7 has no point, while 2.0 keeps its .0. An
    // empty table becomes an object, not a list. Keys 1, 2 and 4 leave a gap at 3, so that table
    // is not a list and its number keys are refused.
    static const Case cases[] = {
        {"json.encode({})", "{}"},
        {"json.encode({1, 2, 3})", "[1,2,3]"},
        {"json.encode({a = json.null})", "{\"a\":null}"},
        {"json.encode(0.1)", "0.1"},
        {"json.encode(1/3)", "0.3333333333333333"},
        {"json.encode(2.0^53)", "9007199254740992.0"},
        {"json.encode(2.0)", "2.0"},
        {"json.encode(1e20)", "1e+20"},
        {"json.encode(-7)", "-7"},
        {"json.encode('a\\nb')", "\"a\\u000ab\""},
        {"json.encode('q\"\\\\')", "\"q\\\"\\\\\""},
        {"json.encode('\\xc3\\xa9')", "\"\xc3\xa9\""},
        {"json.encode(nil)", "null"},
        {"json.encode({[1] = 1, [2] = 2, [4] = 4})",
         "!case:1: json.encode: a table key that is not a string (only lists 1..n and string keys)"},
        {"json.encode(1/0)", "!case:1: json.encode: a number that is not finite"},
        {"json.encode(print)", "!case:1: json.encode: a function (only tables, strings, numbers, booleans and json.null)"},
        {"json.encode(selfish)", "!case:1: json.encode: tables nested too deep (or a table that holds itself)"},
        {"select('#', pcall(json.encode))", "2"},
    };
    // selfish has to be built by statements in main.lua, since the table must exist before it can
    // hold itself.
    run_table("selfish = {}\nselfish.me = selfish\n", cases, std::size(cases));
}

TEST(AppletJson, DecodesIntoTablesAndRefusesTextThatIsNotJson) {
    // Each escape passes through C++, then Lua, then JSON, hence four backslashes for one. The
    // pair d83d, de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four UTF-8 bytes; half a
    // pair becomes U+FFFD. A null keeps its place in a list but leaves no key in an object, and a
    // repeated key takes its last value. Nesting of 33 is accepted and 34 is refused.
    static const Case cases[] = {
        {"#json.decode('[1,null,3]'), json.decode('[1,null,3]')[2] == json.null", "3|true"},
        {"next(json.decode('{\"a\":null}'))", "nil"},
        {"math.type(json.decode('9223372036854775808'))", "float"},
        {"math.type(json.decode('9223372036854775807'))", "integer"},
        {"json.decode('-9223372036854775808')", "-9223372036854775808"},
        {"json.decode('\" \\\\ud83d\\\\ude00\"') == ' \\xF0\\x9F\\x98\\x80'", "true"},
        {"json.decode('\"\\\\ud83d\"') == '\\xEF\\xBF\\xBD'", "true"},
        {"json.decode('\"\\\\ud83d\\\\u0041\"') == '\\xEF\\xBF\\xBDA'", "true"},
        {"json.decode('\"\\\\ude00\"') == '\\xEF\\xBF\\xBD'", "true"},
        {"json.decode('\"\\\\u00e9\\\\/\\\\t\"') == '\\xc3\\xa9/\\t'", "true"},
        {"json.decode(' {\"k\" : [true, false, 1.5e2], \"k\": 7} ').k", "7"},
        {"json.decode(string.rep('[', 33) .. string.rep(']', 33)) ~= nil", "true"},
        {"json.decode(string.rep('[', 34) .. string.rep(']', 34))", "nil|json.decode: not JSON text"},
        {"json.decode('[1,2,]')", "nil|json.decode: not JSON text"},
        {"json.decode('01')", "nil|json.decode: not JSON text"},
        {"json.decode('{\"a\" 1}')", "nil|json.decode: not JSON text"},
        {"json.decode('1 x')", "nil|json.decode: not JSON text"},
        {"json.decode('\"open')", "nil|json.decode: not JSON text"},
        {"json.decode('\"\\\\u12\"')", "nil|json.decode: not JSON text"},
        {"json.decode('1e999')", "nil|json.decode: not JSON text"},
        {"json.decode('{1:2}')", "nil|json.decode: not JSON text"},
        {"json.decode('')", "nil|json.decode: not JSON text"},
    };
    run_table("", cases, std::size(cases));
}

TEST(AppletJson, UtilByteHelpersAgreeWithTheirCheckValues) {
    // In '-_8=' the characters stand for 62, 63 and 60, whose bits give fb ff, so the URL alphabet
    // is accepted too. A single character left over, as in 'YWJjZ', carries only six bits and adds
    // no byte. 8388609 is 8 * 1024 * 1024 + 1, the first refused length.
    static const Case cases[] = {
        {"util.crc32('123456789')", "3421780262"},
        {"util.crc32('')", "0"},
        {"util.sha256('')", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"util.sha256('abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"util.sha256('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"#util.sha256('abc', 'bytes'), util.sha256('abc', 'bytes'):byte(1)", "32|186"},
        {"select(2, pcall(util.sha256, 'abc', 'b64')):match('\"hex\" or \"bytes\"') ~= nil", "true"},
        {"util.base64('abc')", "YWJj"},
        {"util.base64('ab')", "YWI="},
        {"util.base64('')", ""},
        {"util.unbase64('YW\\nJj')", "abc"},
        {"util.unbase64('-_8=')", "\xfb\xff"},
        {"util.unbase64('YW=Jj')", "nil|util.unbase64: not base64 text"},
        {"util.unbase64('YW*j')", "nil|util.unbase64: not base64 text"},
        {"util.unbase64('YWJjZ')", "abc"},
        {"select(2, pcall(util.base64, string.rep('x', 8388609))):match('larger than 8 MB') ~= nil", "true"},
    };
    run_table("", cases, std::size(cases));
}

TEST(AppletJson, TheValueHashIsCanonicalAndRefusesWhatItCannotHash) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", kEvalMain);
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    lua_State *L = applet_state(a);
    struct HashCase {
        const char *src;
        int want;  // -1: only compared below
    };
    // These numbers are fixed expectations. The message tests repeat them, with 64522 as the
    // state_hash of an empty state, so a change to the hash shows up in both places.
    static const HashCase cases[] = {{"nil", 57840}, {"false", 11838}, {"{}", 64522}};
    for (const HashCase &c : cases) {
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.src).c_str()), LUA_OK);
        EXPECT_EQ(applet_hash_value(L, -1), c.want) << c.src;
        lua_pop(L, 1);
    }
    // The lambda returns an int, so it has to use EXPECT: a fatal gtest assertion contains a bare
    // return.
    auto hash_of = [&](const char *src) {
        EXPECT_EQ(luaL_dostring(L, src), LUA_OK) << src;
        const int h = applet_hash_value(L, -1);
        lua_pop(L, 1);
        return h;
    };
    // The same table is filled in opposite orders. Lua may walk the two differently, and the hash
    // must still agree.
    EXPECT_EQ(hash_of("local t = {} t.a = 1 t.b = {x = true} t[2] = 's' t[1.5] = 0 return t"),
              hash_of("local t = {} t[1.5] = 0 t[2] = 's' t.b = {x = true} t.a = 1 return t"));
    // 1 and 1.0 compare equal in Lua, but the hash keeps integer and float apart.
    EXPECT_NE(hash_of("return {k = 1}"), hash_of("return {k = 1.0}"));
    EXPECT_NE(hash_of("return {a = 'b'}"), hash_of("return {b = 'a'}"));
    // Each failed call below leaves its error message on the stack; the saved height lets
    // lua_settop remove them together.
    const int base = lua_gettop(L);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} t.t = t return t"), LUA_OK);
    lua_call(L, 0, 1);
    // The hash reports a refusal by raising a Lua error. Wrapping it in a C function lets
    // lua_pcall catch that error; raised outside a protected call it would end in Lua's panic
    // handler.
    lua_pushcfunction(L, [](lua_State *S) {
        lua_pushinteger(S, applet_hash_value(S, 1));
        return 1;
    });
    // The table was pushed before the function, but lua_pcall wants the function below its
    // arguments. The print case further down pushes them in the right order and needs no swap.
    lua_insert(L, -2);
    ASSERT_NE(lua_pcall(L, 1, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "zevra.hash: tables nested too deep (or a table that holds itself)");
    lua_pushcfunction(L, [](lua_State *S) {
        lua_pushinteger(S, applet_hash_value(S, 1));
        return 1;
    });
    lua_getglobal(L, "print");
    ASSERT_NE(lua_pcall(L, 1, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "zevra.hash: a function (only tables, strings, numbers and booleans)");
    lua_settop(L, base);
    applet_host_shutdown();
}

}  // namespace applet_json_test
