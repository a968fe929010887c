// The settings edit model: a field's edit states against the station's value, the ticket ring the
// tracked settings commands answer into (through the core's seams, against the fake daemon), the
// page's status sentence and the grid/position link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/act_connect.h"
#include "client/models/settings_edit_model.h"
#include "tests/client/actions/action_fixture.h"

namespace settings_edit_test {

se_field field(int kind, const char *station) {
    se_field f;
    f.kind = kind;
    se_sync(&f, station);
    return f;
}

TEST(SettingsEdit, SameValueByKind) {
    struct Case {
        int kind;
        const char *a, *b;
        bool same;
    } cases[] = {
        {SE_NUMBER, "8488", "8488.0", true},   {SE_NUMBER, " 8488 ", "8488", true},
        {SE_NUMBER, "8488", "8488.01", false}, {SE_NUMBER, "abc", "abc", true},
        {SE_NUMBER, "abc", "ABC", false},      {SE_NUMBER, "inf", "inf", true},
        {SE_NOCASE, "dm13AT", "DM13at", true}, {SE_NOCASE, "DM13", "DM13a", false},
        {SE_EXACT, "W1AW", "w1aw", false},     {SE_WRITE_ONLY, "", "secret", true},
        {SE_WRITE_ONLY, "x", "x", false},      {SE_EXACT, nullptr, "", true},
    };
    for (const Case &c : cases) EXPECT_EQ(se_same(c.kind, c.a, c.b), c.same) << c.kind << " " << (c.a ? c.a : "(none)") << " " << c.b;
    double v = 0;
    EXPECT_FALSE(parse_number("   ", &v));
    EXPECT_FALSE(parse_number("12 3", &v));
    EXPECT_FALSE(parse_number("0x10", &v));
    ASSERT_TRUE(parse_number(" -7.25e1 ", &v));
    EXPECT_DOUBLE_EQ(v, -72.5);
}

TEST(SettingsEdit, FieldStatesTakeTheStationsValue) {
    // A number typed as 8488 over an older value settles when the station reports 8488.0, which
    // then shows.
    se_field port = field(SE_NUMBER, "8000");
    se_set(&port, "8488");
    EXPECT_EQ(se_state(&port), SE_NOT_APPLIED);
    EXPECT_TRUE(se_sync(&port, "8488.0"));
    EXPECT_STREQ(port.edit, "8488.0");
    EXPECT_EQ(se_state(&port), SE_UNCHANGED);
    se_set(&port, "8488");
    EXPECT_EQ(se_state(&port), SE_UNCHANGED);

    // A grid keeps the operator's letters while the station's text is the same square.
    se_field grid = field(SE_NOCASE, "DM13at");
    se_set(&grid, "dm13AT");
    EXPECT_EQ(se_state(&grid), SE_UNCHANGED);
    EXPECT_FALSE(se_sync(&grid, "DM13at"));
    EXPECT_STREQ(grid.edit, "dm13AT");
    EXPECT_TRUE(se_sync(&grid, "FN31pr"));
    EXPECT_STREQ(grid.edit, "FN31pr");

    // An edit that differs from a new station value stays, with its mark.
    se_field call = field(SE_EXACT, "W1AW");
    se_set(&call, "K1ABC");
    EXPECT_FALSE(se_sync(&call, "N0CALL"));
    EXPECT_STREQ(call.edit, "K1ABC");
    EXPECT_STREQ(call.station, "N0CALL");
    EXPECT_EQ(se_state(&call), SE_NOT_APPLIED);
    EXPECT_TRUE(se_discard(&call));
    EXPECT_STREQ(call.edit, "N0CALL");
    EXPECT_EQ(se_state(&call), SE_UNCHANGED);

    // A write-only field is never read from the station and is emptied when sent.
    se_field pass;
    pass.kind = SE_WRITE_ONLY;
    EXPECT_FALSE(se_sync(&pass, "hunter2"));
    EXPECT_STREQ(pass.edit, "");
    se_set(&pass, "new secret");
    EXPECT_EQ(se_state(&pass), SE_NOT_APPLIED);
    se_sent(&pass, 7);
    EXPECT_STREQ(pass.edit, "");
    EXPECT_EQ(se_state(&pass), SE_UNCHANGED);
}

TEST(SettingsEdit, TicketsSettleFieldsOrLetThemWait) {
    se_ack_ring ring;
    se_field f = field(SE_EXACT, "W1AW");
    se_set(&f, "K1ABC");
    se_ack_slot *slot = nullptr;
    const int32_t t = se_ack_begin(&ring, &slot);
    EXPECT_EQ(t, 1);
    se_sent(&f, t);
    EXPECT_EQ(se_state(&f), SE_WAITING);
    EXPECT_FALSE(se_settle(&f, &ring));
    se_ack_answer(slot, true);
    // Accepted: the station's value is taken as sent before its configuration says so.
    EXPECT_TRUE(se_settle(&f, &ring));
    EXPECT_STREQ(f.station, "K1ABC");
    EXPECT_EQ(se_state(&f), SE_UNCHANGED);

    // Typed on after sending: the ticket is dropped, and an accepted answer changes nothing.
    se_set(&f, "K1ABD");
    const int32_t t2 = se_ack_begin(&ring, &slot);
    se_sent(&f, t2);
    se_set(&f, "K1ABE");
    EXPECT_EQ(se_state(&f), SE_NOT_APPLIED);
    se_ack_answer(slot, true);
    EXPECT_FALSE(se_settle(&f, &ring));
    EXPECT_EQ(se_state(&f), SE_NOT_APPLIED);

    // A ticket overwritten by 32 later tickets never settles; the field waits.
    const int32_t t3 = se_ack_begin(&ring, &slot);
    se_sent(&f, t3);
    se_ack_slot *first = slot;
    for (int i = 0; i < 32; i++) se_ack_begin(&ring, &slot);
    EXPECT_EQ(slot, first);
    se_ack_answer(slot, true);
    EXPECT_EQ(se_ack_result(&ring, t3), 0);
    EXPECT_FALSE(se_settle(&f, &ring));
    EXPECT_EQ(se_state(&f), SE_WAITING);
    // ... until the station's value catches up.
    se_sync(&f, "K1ABE");
    EXPECT_EQ(se_state(&f), SE_UNCHANGED);

    // Sent without a ticket, and the ticket after -1 is 1.
    se_set(&f, "W2XYZ");
    se_sent(&f, 0);
    EXPECT_EQ(f.ticket, -1);
    EXPECT_EQ(se_state(&f), SE_WAITING);
    ring.next_ticket = -1;
    EXPECT_EQ(se_ack_begin(&ring, nullptr), 1);
    EXPECT_EQ(se_ack_begin(nullptr, &slot), 0);
    EXPECT_EQ(slot, nullptr);
}

TEST(SettingsEdit, PageSentence) {
    struct Case {
        int states[3];
        size_t size;
        const char *want;
    } cases[] = {
        {{1, 2, 0}, 200, "Not applied yet: Callsign. Waiting for the station: Grid square."},
        {{1, 2, 1}, 200, "Not applied yet: Callsign, Position and GPS. Waiting for the station: Grid square."},
        {{0, 2, 2}, 200, "Waiting for the station: Grid square, Position and GPS."},
        {{0, 0, 0}, 200, ""},
        {{1, 0, 0}, 26, "Not applied yet: Callsign"},
        {{1, 0, 0}, 27, "Not applied yet: Callsign."},
        {{1, 0, 0}, 10, "Not appli"},
    };
    const char *labels[3] = {"Callsign", "Grid square", "Position and GPS"};
    for (const Case &c : cases) {
        char buf[200];
        se_status_text(labels, c.states, 3, buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.size;
    }
    // From two fields' own states.
    se_field call = field(SE_EXACT, "W1AW"), grid = field(SE_NOCASE, "FN31");
    se_set(&call, "K1ABC");
    se_set(&grid, "FN42");
    se_sent(&grid, 3);
    const int states[2] = {se_state(&call), se_state(&grid)};
    char buf[120];
    se_status_text(labels, states, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Not applied yet: Callsign. Waiting for the station: Grid square.");
    EXPECT_EQ(se_worse(states[0], states[1]), SE_NOT_APPLIED);
    EXPECT_EQ(se_worse(SE_UNCHANGED, SE_WAITING), SE_WAITING);
}

TEST(SettingsEdit, GridAndPositionInStep) {
    // Typing FN31 with the GPS off fills the square's centre.
    se_geo_link_state link;
    se_field grid = field(SE_NOCASE, "DM13"), lat = field(SE_NUMBER, "33.0"), lon = field(SE_NUMBER, "-117.0");
    se_set(&grid, "FN31");
    EXPECT_EQ(se_geo_link(&link, &grid, &lat, &lon, false), SE_GEO_POS_CHANGED);
    EXPECT_STREQ(lat.edit, "41.500000");
    EXPECT_STREQ(lon.edit, "-73.000000");
    EXPECT_EQ(se_geo_link(&link, &grid, &lat, &lon, false), 0);
    // Typing over the latitude breaks the link; a later grid fills again.
    se_set(&lat, "41.7");
    EXPECT_EQ(se_geo_link(&link, &grid, &lat, &lon, false), 0);
    EXPECT_STREQ(link.from_grid, "");
    se_set(&grid, "FN42");
    se_set(&lat, "33.0");
    se_set(&lon, "-117.0");
    EXPECT_EQ(se_geo_link(&link, &grid, &lat, &lon, false), SE_GEO_POS_CHANGED);
    EXPECT_STREQ(lat.edit, "42.500000");

    // Nothing is filled when the station's own position already lies in the square.
    se_geo_link_state link2;
    se_field g2 = field(SE_NOCASE, "DM13"), la2 = field(SE_NUMBER, "41.71"), lo2 = field(SE_NUMBER, "-72.73");
    se_set(&g2, "FN31");
    EXPECT_EQ(se_geo_link(&link2, &g2, &la2, &lo2, false), 0);
    EXPECT_STREQ(la2.edit, "41.71");
    // With a GPS fix nothing is filled either.
    se_geo_link_state link3;
    se_field g3 = field(SE_NOCASE, "DM13"), la3 = field(SE_NUMBER, "33.0"), lo3 = field(SE_NUMBER, "-117.0");
    se_set(&g3, "FN31");
    EXPECT_EQ(se_geo_link(&link3, &g3, &la3, &lo3, true), 0);
    EXPECT_STREQ(la3.edit, "33.0");

    // A typed position fills the grid, and discarding both puts the grid back.
    se_geo_link_state link4;
    se_field g4 = field(SE_NOCASE, "DM13"), la4 = field(SE_NUMBER, "33.0"), lo4 = field(SE_NUMBER, "-117.0");
    se_set(&la4, "41.71");
    se_set(&lo4, "-72.73");
    EXPECT_EQ(se_geo_link(&link4, &g4, &la4, &lo4, false), SE_GEO_GRID_CHANGED);
    EXPECT_STREQ(g4.edit, "FN31pr");
    se_discard(&la4);
    se_discard(&lo4);
    EXPECT_EQ(se_geo_link(&link4, &g4, &la4, &lo4, false), SE_GEO_GRID_CHANGED);
    EXPECT_STREQ(g4.edit, "DM13");
}

// Tracked settings commands through the core, answered by the fake daemon.
class SettingsTicketTest : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        client_seams s = client_seams_get();
        s.settings_ack_begin = settings_ack_begin_cs;
        s.settings_ack_answer = settings_ack_answer_slot;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
    }
};

TEST_F(SettingsTicketTest, AcceptedAndRefusedCommandsSettleTheirFields) {
    se_field call = field(SE_EXACT, "W1AW");
    se_set(&call, "K1ABC");
    const uint32_t t = act_set_callsign(cs, call.edit);
    ASSERT_NE(t, 0u);
    se_sent(&call, static_cast<int32_t>(t));
    EXPECT_EQ(se_state(&call), SE_WAITING);
    const std::string cmd = next_named("set_callsign");
    ASSERT_FALSE(cmd.empty());
    EXPECT_FALSE(se_settle(&call, &cs->settings->ring));
    reply(cmd, "{\"type\":\"error\",\"error\":\"bad callsign\"}");
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)) != 0; }));
    EXPECT_EQ(se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)), -1);
    EXPECT_FALSE(se_settle(&call, &cs->settings->ring));
    EXPECT_EQ(se_state(&call), SE_NOT_APPLIED);
    EXPECT_STREQ(call.edit, "K1ABC");

    const uint32_t t2 = act_set_callsign(cs, call.edit);
    ASSERT_GT(t2, t);
    se_sent(&call, static_cast<int32_t>(t2));
    const std::string cmd2 = next_named("set_callsign");
    ASSERT_FALSE(cmd2.empty());
    reply(cmd2, "{\"type\":\"ok\"}");
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, static_cast<int32_t>(t2)) != 0; }));
    EXPECT_TRUE(se_settle(&call, &cs->settings->ring));
    EXPECT_STREQ(call.station, "K1ABC");
    EXPECT_EQ(se_state(&call), SE_UNCHANGED);
}

}  // namespace settings_edit_test
