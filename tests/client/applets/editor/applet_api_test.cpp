// The applet API catalogue: its rows by library and kind, the nearest-name rule and the help texts,
// in process and through zevra-applet-run, where help writes to the applet's log.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "tests/client/applets/applet_fixture.h"

namespace applet_api_test {

// The result is built from the returned length, so the text need not be terminated for this to
// work. The buffer has one byte more than the capacity passed on, which keeps its data pointer
// usable even for a capacity of 0. With cap 10 the help text gives 9 characters back, so one byte
// of the capacity does not count as text.
std::string help(const char *name, size_t cap = 8192) {
    std::vector<char> buf(cap + 1, '#');
    const size_t n = applet_api_help(name, buf.data(), cap);
    return std::string(buf.data(), n);
}

TEST(AppletApi, RowsByLibraryAndKindInTheirOrder) {
    // A wrong total stops the test here, because the row numbers and counts below are worked out
    // from it.
    ASSERT_EQ(applet_api_rows, 1272);
    struct Want {
        const char *lib, *kind;
        int count;
    };
    // These counts add up to 1272, the same as the row total, so once they match there is no room
    // left for a row of some other library and kind. Adding a row to the catalogue means changing
    // its count here, the total above and often a figure in the help texts. The two big rl entries
    // make 558 + 342 = 900 rows, which leaves the 372 that the loop below uses as its border.
    const Want wants[] = {
        {"ui", "fn", 51},         {"column", "method", 25}, {"row", "method", 2},      {"zevra", "fn", 40},
        {"handle", "method", 1},  {"timer", "method", 1},   {"applet", "fn", 17},      {"applet", "field", 19},
        {"room", "method", 17},   {"session", "method", 2}, {"fs", "fn", 7},           {"json", "fn", 2},
        {"json", "field", 1},     {"global", "fn", 3},      {"sfx", "fn", 4},          {"bits", "fn", 4},
        {"bits", "field", 1},     {"schema", "method", 5},  {"writer", "method", 10},  {"reader", "method", 10},
        {"rl", "ns", 1},          {"rl", "fn", 558},        {"rl", "field", 342},      {"event", "event", 14},
        {"util", "fn", 27},       {"geo", "fn", 7},         {"request", "command", 101},
    };
    std::map<std::pair<std::string, std::string>, int> got;
    std::vector<std::string> order;
    static const std::set<std::string> kinds = {"fn", "field", "method", "event", "command", "ns"};
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        // Indexing the map creates a missing pair with 0, so a wanted pair without rows shows up
        // later as a count of 0 and not as an exception.
        got[{r.lib, r.kind}]++;
        // A library is noted at its first row only. That puts rl before event, through its single
        // namespace row, although the bulk of its rows stands at the end.
        if (std::find(order.begin(), order.end(), r.lib) == order.end()) order.push_back(r.lib);
        EXPECT_TRUE(kinds.count(r.kind)) << i;
        EXPECT_GT(std::strlen(r.desc), 8u) << r.lib << "." << r.name;
        EXPECT_GT(std::strlen(r.sig), 0u) << r.lib << "." << r.name;
        // Only the first character is looked at, which is enough to tell an empty group from a
        // filled one.
        EXPECT_NE(r.group[0], 0) << r.lib << "." << r.name;
        // The applet's own libraries first; the rl rows after the namespace row fill the rest.
        if (i < 372) EXPECT_TRUE(std::strcmp(r.lib, "rl") != 0 || std::strcmp(r.kind, "ns") == 0) << i;
        else EXPECT_STREQ(r.lib, "rl") << i;
        // Addresses are compared, not contents: if two rows shared a library and a name, the
        // lookup could give only one of them and the other would fail here. The kind plays no
        // part, so a field and a function of one library may not share a name either.
        EXPECT_EQ(applet_api_find(r.lib, r.name), &r) << r.lib << "." << r.name << " is there twice";
    }
    for (const Want &w : wants) EXPECT_EQ((got[{w.lib, w.kind}]), w.count) << w.lib << " " << w.kind;
    const std::vector<std::string> want_order = {"ui",     "column", "row",    "zevra",  "handle", "timer",
                                                 "applet", "room",   "session", "fs",    "json",   "global",
                                                 "sfx",    "bits",   "schema", "writer", "reader", "rl",
                                                 "event",  "util",   "geo",    "request"};
    EXPECT_EQ(order, want_order);
    // The row is checked for null with an ASSERT because the next lines read through the pointer.
    const applet_api_row *input = applet_api_find("ui", "input");
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(input->sig, "ui.input(x, y, w, h, text [, opts])");
    EXPECT_STREQ(input->ret, "text, changed, submitted");
    EXPECT_STREQ(input->opts, "key placeholder max password chars focus");
    EXPECT_STREQ(applet_api_find("rl", "RED")->desc, "Red (230, 41, 55, 255)");
    EXPECT_TRUE(applet_api_is_lib("ui"));
    EXPECT_TRUE(applet_api_is_lib("column"));
    // Being in the library column is not enough to count as a library. The global rows are called
    // by their bare names, as in help(, and the request rows are command strings handed to
    // zevra.request.
    EXPECT_FALSE(applet_api_is_lib("global"));
    EXPECT_FALSE(applet_api_is_lib("request"));
    EXPECT_FALSE(applet_api_is_lib(nullptr));
    // The linter's tests accept zevra.on("radio") without a finding, yet the name has no row of
    // its own here.
    EXPECT_EQ(applet_api_find("event", "radio"), nullptr);
}

TEST(AppletApi, NearestNames) {
    // A null kind searches the library's rows of any kind, and a null want means that no
    // suggestion may come back.
    struct Case {
        const char *lib, *kind, *name, *want;
    };
    const std::string long_name(64, 'b');
    // Three sorts of name get no suggestion: one too short or too far off ("bt", the empty name,
    // 64 letters), and one that is already right ("button"), since there is nothing to correct.
    // The others are one slip away, such as "inptu" with its last two letters swapped or "textare"
    // with one letter missing.
    const Case cases[] = {
        {"ui", nullptr, "buton", "button"},     {"ui", nullptr, "bt", nullptr},
        {"ui", nullptr, long_name.c_str(), nullptr}, {"ui", nullptr, "button", nullptr},
        {"ui", nullptr, "inptu", "input"},      {"ui", nullptr, "", nullptr},
        {"event", "event", "chta", "chat"},     {"request", "command", "get_stauts", "get_status"},
        {"ui", nullptr, "textare", "textarea"}, {"ui", nullptr, "txetarea", "textarea"},
        {"applet", nullptr, "tilte", "title"},  {"zevra", "fn", "reqest", "request"},
    };
    for (const Case &c : cases) {
        const applet_api_row *r = applet_api_nearest(c.lib, c.kind, c.name);
        // EXPECT_STREQ takes two null pointers as equal, so the cases without a suggestion need no
        // branch of their own.
        EXPECT_STREQ(r ? r->name : nullptr, c.want) << c.name;
    }
    // Two neighbouring letters swapped cost one edit, not two, which is what keeps typing slips
    // close to the right name.
    EXPECT_EQ(applet_api_distance("ab", 2, "ba", 2), 1);
    // A swapped pair may not be edited again. Going from "ca" to "ac" and then putting a "b"
    // between the two would cost 2, but this rule excludes it, so the answer is 3.
    EXPECT_EQ(applet_api_distance("ca", 2, "abc", 3), 3);
    // Deleting 63 letters would turn the long name into "b", so 99 is not a count of edits: the
    // function gives it in place of a distance for a name this long.
    EXPECT_EQ(applet_api_distance(long_name.data(), 64, "b", 1), 99);
    EXPECT_TRUE(applet_api_option_known("placeholder"));
    EXPECT_FALSE(applet_api_option_known("enabeld"));
    ASSERT_NE(applet_api_option_nearest("enabeld"), nullptr);
    EXPECT_STREQ(applet_api_option_nearest("enabeld"), "enabled");
    // An option that is spelled right has no nearest one, the same rule as for the catalogue's
    // names.
    EXPECT_EQ(applet_api_option_nearest("enabled"), nullptr);
    EXPECT_EQ(applet_api_option_nearest("zzzzzz"), nullptr);
}

TEST(AppletApi, HelpTexts) {
    const std::string list = help(nullptr);
    // rfind with position 0 can match only at the very start, so comparing it with 0 is a prefix
    // test. The same form is used for the other texts below.
    EXPECT_EQ(list.rfind("Libraries (help(\"name\") lists one, help(\"ui.input\") describes a call):\n  ui (51)\n  column (25)", 0),
              0u)
        << list;
    // The catalogue has 22 library names and a line feed stands before the line of each, so 22
    // feeds mean a heading, one line per library and no feed after the last.
    size_t lines = 0;
    for (char c : list) lines += c == '\n';
    EXPECT_EQ(lines, 22u);
    // The 901 is the namespace row together with 558 functions and 342 fields.
    EXPECT_NE(list.find("\n  rl (901)"), std::string::npos);
    EXPECT_EQ(help(""), list);

    // Nothing starts with "inptu", so the near name is offered. In the next check "ui.te" does
    // start some names, and those are listed with their signatures in the catalogue's order, not
    // by the alphabet.
    EXPECT_EQ(help("ui.inptu"), "ui.inptu is not in the table (did you mean input?)");
    EXPECT_EQ(help("ui.te"), "ui.te* is not one name; 5 start with it:\nui.textarea(x, y, w, h, text [, opts])\n"
                             "ui.text_view(x, y, w, h, text [, opts])\nui.text(x, y, w, text [, opts])\n"
                             "ui.text_w(text [, role])\nui.text_height(text, w [, role])");
    EXPECT_EQ(help("nosuch"), "no help for \"nosuch\"; help() lists the libraries");
    // A name without a library is looked for across them, and when more than one has it the text
    // lists the candidates and does not pick one.
    EXPECT_EQ(help("check"), "check is in several libraries:\n  applet.check(msg, want)\n  s:check(msg)");
    EXPECT_EQ(help("request.get_status"),
              "get_status: a command for zevra.request\n  The station's state: link, radio and MAC.");
    EXPECT_EQ(help("ui.input").rfind("ui.input(x, y, w, h, text [, opts]) -> text, changed, submitted\n  A one-line", 0), 0u);
    EXPECT_NE(help("ui.input").find("\n  options: key placeholder max password chars focus"), std::string::npos);

    // The counts in this text leave out the namespace row, so they add up to 900 where the list of
    // libraries says 901.
    const std::string rl = help("rl");
    EXPECT_EQ(rl.rfind("rl: raylib's functions, colours and enumerations as raylib names them; drawing works only inside "
                       "ui.canvas.\n558 functions and 342 colors and constants. Groups of functions:\n"
                       "  Window and Graphics Device (68)\n  Input Handling (32)",
                       0),
              0u)
        << rl;
    size_t groups = 0;
    // Group lines are the only ones indented by two spaces after a feed, so counting that pattern
    // counts the groups. Searching on from at + 1 moves past the match just found.
    for (size_t at = rl.find("\n  "); at != std::string::npos; at = rl.find("\n  ", at + 1)) groups++;
    EXPECT_EQ(groups, 15u);
    EXPECT_NE(rl.find("\n  Quaternion math (24)\nhelp(\"rl.Name\") describes one call or constant; help(\"rl.Draw\") "
                      "lists the names that start with Draw."),
              std::string::npos);
    // The rows of request are all commands, neither functions nor fields, so both counts are 0 and
    // the closing hint follows the heading with no group lines between.
    EXPECT_NE(help("request").find("\n0 functions and 0 colors and constants. Groups of functions:\nhelp(\"request.Name\")"),
              std::string::npos);
    const std::string column = help("column");
    EXPECT_EQ(column.rfind("column:\nc:x()\nc:y()", 0), 0u);
    // A heading and 25 methods, with a feed before each method and none at the end, give 25 feeds.
    size_t cols = 0;
    for (char c : column) cols += c == '\n';
    EXPECT_EQ(cols, 25u);
    // So many names start with Draw that they come as a bare list separated by commas and cut
    // short, unlike the five full signatures for "ui.te".
    const std::string draw = help("rl.Draw");
    EXPECT_NE(draw.find("start with it:\n  DrawPixel, DrawPixelV,"), std::string::npos) << draw;
    EXPECT_NE(draw.find(" more: type more of the name"), std::string::npos) << draw;
    EXPECT_EQ(help("event").rfind("event:\n  chat\n  mail\n  heard", 0), 0u);

    // A full buffer cuts the text; capacity 0 writes nothing.
    EXPECT_EQ(help(nullptr, 10), list.substr(0, 9));
    // The marker character must survive, which shows that a capacity of 0 holds back the
    // terminator too.
    char one = 'x';
    EXPECT_EQ(applet_api_help(nullptr, &one, 0), 0u);
    EXPECT_EQ(one, 'x');
}

// help() given a function finds it among the libraries' tables by identity, in a state of its own.
TEST(AppletApi, HelpOfAFunctionValue) {
    // None of the client's libraries are opened in this state. The script makes its own ui table
    // and replaces print, so whatever help prints is collected in out.
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, "out = {} function print(s) out[#out + 1] = s end "
                                "ui = {button = function() end}"),
              LUA_OK);
    // The call leaves the help function on top of the stack, and lua_setglobal pops it while
    // giving it its name.
    applet_api_open_help(L);
    lua_setglobal(L, "help");
    // A number is refused with a Lua error. Without pcall that error would end the chunk, so its
    // message is caught and stored as the fourth entry of out.
    ASSERT_EQ(luaL_dostring(L, "help(ui.button) help(print) help(nil) "
                                "ok, err = pcall(help, 42) out[#out + 1] = err"),
              LUA_OK)
        << lua_tostring(L, -1);
    std::vector<std::string> out;
    lua_getglobal(L, "out");
    // The table has to be on top again at each round for the index -1 to mean it, hence the pop
    // after each value is copied.
    for (int i = 1; i <= 4; i++) {
        lua_rawgeti(L, -1, i);
        // lua_tostring gives null for a value that is neither string nor number, and a std::string
        // must not be built from null.
        out.push_back(lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
        lua_pop(L, 1);
    }
    // The strings were copied out first because those Lua holds are gone once the state is closed.
    lua_close(L);
    // The function in the ui table has an empty body, so its place there as ui.button is what
    // leads to the catalogue's text.
    EXPECT_EQ(out[0].rfind("ui.button(x, y, w, h, label [, opts]) -> clicked\n  A push button", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "help: that function is not one of the libraries' calls");
    EXPECT_EQ(out[2], help(nullptr));
    EXPECT_NE(out[3].find("a name such as \"ui.input\", or nothing"), std::string::npos) << out[3];
}

TEST(AppletApi, HelpThroughTheAppletRunner) {
    AppletTree t;
    // The calls stand at the top level of the applet's source, so they run as the file is loaded
    // and need no draw function.
    AppletTree::put(t.user, "helper",
                    "help()\nhelp('ui.inptu')\nhelp('ui.te')\nhelp('rl')\nhelp('check')\n"
                    "help(json.encode)\nhelp(print)\nhelp('nosuch')\n");
    const RunResult r = run_applet(t, "helper", {"--frames", "1"});
    EXPECT_EQ(r.status, 0) << r.text;
    // The pieces are searched for one by one, so other lines in the output do not matter and
    // neither does their order.
    for (const char *want : {"Libraries (help(\"name\") lists one", "  ui (51)", "  request (101)",
                             "ui.inptu is not in the table (did you mean input?)", "ui.te* is not one name; 5 start with it:",
                             "ui.text_height(text, w [, role])", "558 functions and 342 colors and constants",
                             "check is in several libraries:", "json.encode(value) -> text",
                             "help: that function is not one of the libraries' calls",
                             "no help for \"nosuch\"; help() lists the libraries"})
        EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
}

}  // namespace applet_api_test
