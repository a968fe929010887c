// Completion at the cursor and the call hint, over texts where the cursor is marked with "|".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_comp.h"

namespace lua_comp_test {

// The text without its "|" and the cursor's offset.
std::string cut(const char *marked, size_t *cursor) {
    // The text must hold a "|". Without one, find gives npos and erase throws std::out_of_range.
    // For "ui.te|xt" the result is "ui.text" with the cursor at 5.
    std::string t = marked;
    *cursor = t.find('|');
    t.erase(*cursor, 1);
    return t;
}

std::vector<std::string> names_at(const char *marked, comp_context *ctx_out = nullptr) {
    size_t cur = 0;
    const std::string t = cut(marked, &cur);
    comp_context ctx{};
    // The entry "(none)" stands for a cursor where nothing is completed, which keeps that apart
    // from an empty list, where there is a context but no row fits.
    if (!lua_comp_context(t.data(), t.size(), cur, &ctx)) return {"(none)"};
    if (ctx_out) *ctx_out = ctx;
    const applet_api_row *rows[64];
    const int n = lua_comp_rows(&ctx, rows, 64);
    std::vector<std::string> out;
    // Both limits are needed: n is not taken to be within the 64 slots, and only those were
    // provided.
    for (int i = 0; i < n && i < 64; i++) out.push_back(rows[i]->name);
    return out;
}

TEST(LuaComp, ContextAndRows) {
    EXPECT_EQ(names_at("local b = ui.|").size(), 51u);
    EXPECT_EQ(names_at("if ui.te|"), (std::vector<std::string>{"textarea", "text_view", "text", "text_w", "text_height"}));
    comp_context ctx{};
    const std::vector<std::string> text = names_at("x = ui.text|", &ctx);
    EXPECT_STREQ(ctx.lib, "ui");
    EXPECT_STREQ(ctx.prefix, "text");
    EXPECT_EQ(ctx.prefix_start, 7u);
    const applet_api_row *rows[64];
    const int n = lua_comp_rows(&ctx, rows, 64);
    // The prefix "text" is already a whole name, so the list is held back although longer names
    // such as textarea fit too. Shortened to "te" in the same context, it is worth showing again.
    EXPECT_FALSE(lua_comp_worth_showing(&ctx, rows, n));
    std::strcpy(ctx.prefix, "te");
    const int m = lua_comp_rows(&ctx, rows, 64);
    EXPECT_TRUE(lua_comp_worth_showing(&ctx, rows, m));
    EXPECT_FALSE(lua_comp_worth_showing(&ctx, rows, 0));

    const std::vector<std::string> reqs = names_at("zevra.request(\"|");
    // There are 101 commands, so the 64 slots are what limits this list.
    EXPECT_EQ(reqs.size(), 64u);
    EXPECT_EQ(reqs[0], "get_status");
    EXPECT_EQ(names_at("zevra.request( 'get_sta|"), (std::vector<std::string>{"get_status", "get_statistics", "get_stations", "get_station_detail", "get_station_chat"}));
    EXPECT_EQ(names_at("zevra.on(\"ch|"), (std::vector<std::string>{"chat"}));
    EXPECT_EQ(names_at("zevra.on(\"|").size(), 14u);
    // Completion of an event name ends with the closing quote. The cases after it have no context
    // either: a string that is no event or command, ui as a member of something else, an unknown
    // library, a cursor inside a word, a comment and a local variable holding a column.
    EXPECT_EQ(names_at("zevra.on(\"chat\"|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("print(\"ui.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("x.ui.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("a:ui.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("nolib.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("ui.te|xt"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("-- see ui.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("local c = ui.column(0, 0, 100)\nc.|"), (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(names_at("rl.DrawCircleL|"), (std::vector<std::string>{"DrawCircleLines", "DrawCircleLinesV", "DrawCircleLinesEx"}));
    EXPECT_EQ(names_at("s = \"done\" .. json.|"), (std::vector<std::string>{"encode", "decode", "null"}));
}

TEST(LuaComp, CallHint) {
    struct Case {
        const char *marked;
        const char *lib, *name;  // null: no hint
        // Arguments are counted from 0, so the cursor after two commas is at argument 2.
        int arg;
    };
    // Only commas of the call itself count, not those in a nested table, a string or a comment: in
    // "ui.button(10, 20, 30, {x = 1, |" the answer stays 3. The innermost open call that has a row
    // wins, so print is found inside the callback of zevra.request, while in "ui.button(f(1, |"
    // the unknown f is passed over together with its comma, which leaves argument 0 of ui.button.
    const Case cases[] = {
        {"ui.button(1, 2, |", "ui", "button", 2},
        {"if ui.button(10, 20, 30, {x = 1, |", "ui", "button", 3},
        {"ui.button(1, 2, 3, 4, \"a, b\", { key = \"k\", |", "ui", "button", 5},
        {"ui.button(1, -- a, b, c\n 2, |", "ui", "button", 2},
        {"ui.button(1, 2)|", nullptr, nullptr, 0},
        {"help(|", "global", "help", 0},
        {"ui.button(f(1, |", "ui", "button", 0},
        {"zevra.request(\"get_status\", {}, function(reply) print(|", "global", "print", 0},
        {"x.ui.button(1, |", nullptr, nullptr, 0},
        {"nothing(1, |", nullptr, nullptr, 0},
        {"rl.DrawCircle(10, 10, |", "rl", "DrawCircle", 2},
    };
    for (const Case &c : cases) {
        size_t cur = 0;
        const std::string t = cut(c.marked, &cur);
        comp_call call{};
        const bool got = lua_comp_call(t.data(), t.size(), cur, &call);
        // Without a hint there is no row to read, so the case ends before the fields are looked
        // at.
        if (!c.lib) {
            EXPECT_FALSE(got) << c.marked;
            continue;
        }
        // This has to be an ASSERT because the lines below read through call.row.
        ASSERT_TRUE(got) << c.marked;
        EXPECT_STREQ(call.row->lib, c.lib) << c.marked;
        EXPECT_STREQ(call.row->name, c.name) << c.marked;
        EXPECT_EQ(call.arg, c.arg) << c.marked;
    }
}

}  // namespace lua_comp_test
