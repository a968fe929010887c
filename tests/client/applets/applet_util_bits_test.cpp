// The util helpers and the bits library that every applet state starts with: lists, times,
// sizes and text, and the bit layout of packed messages, checked byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_util_bits_test {

// One row of a table: a Lua expression and the exact text its evaluation must give.
struct Case {
    // Backslashes are doubled so that Lua, not C++, reads the escape: '\\xc0' reaches Lua as \xc0
    // and becomes one byte there.
    const char *src;
    // Several results are joined with "|". A raised error shows as "!case:1: ..." while a failure
    // that is returned shows as "nil|message", so a row also fixes which of the two ways a call
    // fails.
    const char *want;
};

// Lua text placed after the evaluator in the demo applet's source. The names are globals because
// locals declared here would be out of scope for the evaluator above them. The outer parentheses
// in hex drop gsub's second result, the match count, which would otherwise add a "|n" to the
// output. In stations, B and D have no snr, so that sorting, filtering and summing meet a missing
// field.
const char *const kHelpers =
    "function hex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end\n"
    "function names(list) local out = {} for i, v in ipairs(list) do out[i] = tostring(type(v) == 'table' and v.name or v) end "
    "return table.concat(out, ',') end\n"
    "stations = {{name = 'A', snr = 3}, {name = 'B'}, {name = 'C', snr = 12}, {name = 'D'}, {name = 'E', snr = -4}}\n"
    "one = bits.schema({{'a', 'range', 1, 32}})\n"
    "three = bits.schema({{'a', 'uint', 3}})\n"
    "lat = bits.schema({{'lat', 'number', -90, 90, 0.001}})\n"
    "pick = bits.schema({{'c', 'choice', {'x', 'y', 'z'}}})\n"
    "opt = bits.schema({{'a', 'bool'}, {'b', 'uint', 3, optional = true}})\n"
    "call = bits.schema({{'to', 'chars', 10, bits.CALLSIGN}})\n"
    "moves = bits.schema({{'who', 'text', 8}, {'list', 'list', 4, {'struct', {{'from', 'range', 1, 32}, "
    "{'to', 'range', 1, 32}}}}})\n";

// Runs a whole table in one started applet, so Lua globals live on from row to row and an
// expression must not alter stations or the schemas. It returns void because gtest's ASSERT macros
// need that.
void run_table(const Case *cases, size_t n) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + kHelpers);
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    // EXPECT lets the remaining rows run after a mismatch, and the streamed source tells which row
    // failed.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(applet_eval(a, cases[i].src), cases[i].want) << cases[i].src;
    applet_host_shutdown();
}

// Sorting puts missing keys last in both directions and keeps their order, so B comes before D
// each time. The later take(stations, 2.7) still gives A,B, which shows that sort_by leaves its
// input as it was. Halves round upward: 2.5 gives 3 but -2.5 gives -2. In ago, the first time is
// the event and the second is now, and part units are dropped: 59900 ms reads as 59 sec.
TEST(AppletUtil, ListsTimesSizesAndTextFollowTheirRules) {
    // Padding counts characters, not bytes: 'n\xc3\xa9' is two characters in three bytes, so a
    // width of 4 adds two spaces and the length is 5.
    static const Case cases[] = {
        {"names(util.sort_by(stations, 'snr', true))", "C,A,E,B,D"},
        {"names(util.sort_by(stations, 'snr'))", "E,A,C,B,D"},
        {"names(util.sort_by({'b', 2, 'a', 1}, function(v) return v end))", "1,2,a,b"},
        {"table.concat(util.keys({[2] = 0, [1] = 0, b = 0, a = 0}), ',')", "1,2,a,b"},
        {"names(util.filter(stations, function(s) return s.snr end))", "A,C,E"},
        {"names(util.filter(stations, {snr = 12}))", "C"},
        {"util.find(stations, {name = 'D'}).name, select(2, util.find(stations, {name = 'D'}))", "D|4"},
        {"util.count(stations), util.count(stations, function(s) return s.snr == nil end)", "5|2"},
        {"util.sum(stations, 'snr'), util.sum({1, 2, 'x'})", "11|3"},
        {"util.max_by(stations, 'snr').name, util.min_by(stations, 'snr').name", "C|E"},
        {"names(util.take(stations, 2.7)), names(util.reverse({1, 2, 3}))", "A,B|3,2,1"},
        {"#util.group_by(stations, 'snr')[12], util.index_by(stations, 'name').D.name", "1|D"},
        {"util.ago(0, 59900)", "59 sec ago"},
        {"util.ago(120000, 0)", "in 2 min"},
        {"util.ago(0, (3 * 3600 + 600) * 1000)", "3 hours ago"},
        {"util.ago(0, 86400000)", "1 day ago"},
        {"util.ago(0, 4999)", "just now"},
        {"util.ago(0, 0/0)", "?"},
        {"util.bytes(1023), util.bytes(1536), util.bytes(102400), util.bytes(5 * 1024^5)", "1023 B|1.5 KB|100 KB|5120 TB"},
        {"util.bytes(0/0)", "? B"},
        {"util.round(2.5), util.round(-2.5), util.round(1.2345, 2)", "3|-2|1.23"},
        {"util.clamp(5, 1, 3), util.clamp(-1, 0, 3)", "3|0"},
        {"#util.split('a,,b', ','), util.split('a,,b', ',')[2] == '', #util.split('', ',')", "3|true|1"},
        {"#util.split('a.b.', '.'), util.split('a.b.', '.')[3] == ''", "3|true"},
        {"util.trim('  x y \\n'), util.starts_with('N0AAA', 'N0'), util.ends_with('x', '')", "x y|true|true"},
        {"#util.pad('n\\xc3\\xa9', 4), util.pad('ab', 4, 'right'), util.pad('abcdef', 4)", "5|  ab|abcdef"},
        {"util.clock(1e16), util.clock(-1e16, true)", "--:--|--:--:--"},
        {"util.filter(5, {})", "!case:1: util.filter: argument 1 must be a list (got number)"},
        {"util.map({}, true)", "!case:1: util.map: argument 2 must be a field name or a function (got boolean)"},
        {"util.split('a', '')", "!case:1: util.split: argument 2 must be a non-empty string (got string)"},
        {"geo.me()", "nil"},
    };
    // The count comes from the array itself, so a row can be added without touching anything else.
    run_table(cases, std::size(cases));
}

// Values are packed high bit first with no gaps, and the last byte is filled with zeros. A range
// stores its offset from the low end: 32 in 1 to 32 is 31, or 11111, which pads to f8. A varint
// goes in groups of a continuation bit and four value bits, lowest group first: 16 is 1 0000 then
// 0 0001, ten bits, or 8040. Changing any of this changes the bytes that the hex rows pin.
TEST(AppletBits, FieldsTakeTheirWidthsAndPackByteForByte) {
    // In the moves row, 'ab' takes a 4-bit length (0 to 8) and 16 bits, the list a 3-bit count (0
    // to 4), then 11 and 15 go as 10 and 14 in 5 bits each: 33 bits, so five bytes. An optional
    // field costs one presence bit, hence 2 bits without b and 5 with it. Bad values given to pack
    // or a writer raise an error, while unpack returns nil and a reason for bytes it cannot
    // accept, since those come from a received message.
    static const Case cases[] = {
        {"bits.width(0), bits.width(1), bits.width(3), bits.width(4), bits.width(31)", "0|1|2|3|5"},
        {"one:bits({a = 1}), hex(one:pack({a = 1})), hex(one:pack({a = 32}))", "5|00|f8"},
        {"bits.writer():varint(15):bits(), hex(bits.writer():varint(15):finish())", "5|78"},
        {"bits.writer():varint(16):bits(), hex(bits.writer():varint(16):finish())", "10|8040"},
        {"bits.writer():varint(255):bits(), hex(bits.writer():varint(255):finish())", "10|fbc0"},
        {"bits.writer():varint(256):bits(), hex(bits.writer():varint(256):finish())", "15|8402"},
        {"hex(bits.writer():int(4, -1):int(8, -128):finish())", "f800"},
        {"hex(bits.writer():chars('K1A', 10, bits.CALLSIGN):finish())", "329b00"},
        {"hex(bits.writer():text('hi'):bool(true):rest('Z'):finish())", "026869ad00"},
        {"lat:bits({lat = 0}), lat:unpack(lat:pack({lat = 89.9999})).lat, lat:unpack(lat:pack({lat = -90})).lat",
         "18|90.0|-90.0"},
        {"bits.writer():range(5, 5, 5):bits(), bits.reader(''):range(5, 5)", "0|5"},
        {"pick:bits({c = 'z'}), pick:unpack('\\xc0')",
         "2|nil|a value outside its field (a choice): a damaged message, or another version of the applet"},
        {"bits.schema({{'c', 'choice', {'only'}}}):bits({c = 'only'})", "0"},
        {"opt:bits({a = true}), opt:bits({a = true, b = 7}), opt:unpack(opt:pack({a = false})).b", "2|5|nil"},
        {"#three:pack({a = 5}), three:unpack(three:pack({a = 5})).a", "1|5"},
        {"three:unpack('\\0\\0')", "nil|the message is longer than its schema: another version of the applet?"},
        {"three:unpack('')", "nil|the message ended early"},
        {"three:unpack(5)", "nil|bits: not a message (got number)"},
        {"hex(moves:pack({who = 'ab', list = {{from = 11, to = 15}}}))", "261622a700"},
        {"moves:unpack(moves:pack({who = 'ab', list = {{from = 11, to = 15}, {from = 1, to = 32}}})).list[2].to", "32"},
        {"moves:pack({who = 'ab', list = {{from = 11}}})",
         "!case:1: bits: list[1].to is missing (mark the field optional = true to leave it out)"},
        {"call:pack({to = 'k1a'})", "!case:1: bits: to: 'k' is not in its alphabet"},
        {"one:pack({a = 33})", "!case:1: bits: a must be a whole number from 1 to 32 (got 33)"},
        {"bits.writer():uint(3, 8)", "!case:1: bits: 8 does not fit in 3 bits (0 to 7)"},
        {"bits.writer():uint(33, 1)", "!case:1: bits: from 1 to 32 bits a value (got 33)"},
        {"bits.writer():uint(3, 1.5)", "!case:1: bits: the value must be a whole number (got 1.5)"},
        {"bits.schema({{'a', 'range', 1}})", "!case:1: bits.schema: field 1 ('a'): range needs two whole numbers, low then high"},
        {"bits.schema({{'a', 'uint', 3}, {'a', 'bool'}})", "!case:1: bits.schema: field 'a' is named twice"},
        {"bits.schema({{'a', 'list', 3, {'blob'}}})",
         "!case:1: bits.schema: field 1 ('a') (an item): unknown kind blob (uint, int, bool, range, choice, number, varint, "
         "text, chars, list, struct)"},
        {"bits.schema({{'a', 'number', 0, 1e6, 1e-6}})",
         "!case:1: bits.schema: field 1 ('a'): too fine a step for its range (more than 32 bits); use a larger step"},
        {"bits.reader('\\xff'):varint()", "nil"},
        {"bits.reader(string.rep('\\xff', 17) .. '\\0'):varint()", "nil"},
        {"bits.reader(7)", "!case:1: bits.reader: give the message's bytes (a string)"},
    };
    run_table(cases, std::size(cases));
}

}  // namespace applet_util_bits_test
