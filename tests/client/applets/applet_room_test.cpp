// Rooms between stations. One host in this process runs a copy of the same room applet for each
// station (room_a at N0AAA, room_b at N0BBB, room_c at N0CCC: each copy answers zevra.me with
// its station's callsign), and the applets' transmitter is a relay between them: it counts every
// payload, hands it to the copy at its destination (each copy at "0CQCQCQ") with the payload's
// applet id made that copy's, and can drop or hold back what a test says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "common/payloads/payload_applet.h"
#include "common/text.h"
#include "tests/client/applets/applet_fixture.h"

namespace applet_room_test {

const char *const kKinds[] = {"invite", "accept", "decline", "move",   "order", "roster", "ask", "snapshot",
                              "leave",  "ping",   "turn",    "?",      "?",     "?",      "?",   "?"};

struct Station {
    const char *call;
    const char *applet;
};
const Station kStations[] = {{"N0AAA", "room_a"}, {"N0BBB", "room_b"}, {"N0CCC", "room_c"}};

struct Aired {
    std::string from, to, kind;
    int sequence;  // -1 when absent
    std::vector<uint8_t> payload;
};

std::vector<Aired> g_aired;    // every payload the relay took, in order
std::vector<Aired> g_pending;  // taken, not yet handed on
std::vector<std::pair<std::string, Aired>> g_held;  // (station, payload) held back by the test
// Decides, for a payload and one station it is for: 0 hand it on, 1 drop it, 2 hold it back.
std::function<int(const Aired &, const std::string &)> g_rule;

const Station *station_of_id(uint32_t id) {
    for (const Station &s : kStations)
        if (applet_id(s.applet) == id) return &s;
    return nullptr;
}

bool relay(const char *dst, const uint8_t *payload, size_t len) {
    applet_msg m{};
    if (payload_applet_decode(payload, len, &m) != 1) return false;
    const Station *from = station_of_id(m.id);
    if (!from) return false;
    Aired a{from->call, dst, m.body_len ? kKinds[m.body[0] >> 4] : "?",
            (m.flags & APPLET_F_SEQUENCE) ? m.sequence : -1, std::vector<uint8_t>(payload, payload + len)};
    g_aired.push_back(a);
    g_pending.push_back(a);
    return true;
}

// Hands one payload to the copy at one station, its id made that copy's.
void hand_on(const std::string &station, const Aired &a) {
    for (const Station &s : kStations) {
        if (station != s.call) continue;
        std::vector<uint8_t> p = a.payload;
        const uint32_t id = applet_id(s.applet);
        for (int i = 0; i < 4; i++) p[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
        applet_zevra_on_air(a.from.c_str(), a.to.c_str(), p.data(), p.size());
    }
}

void deliver_pending() {
    std::vector<Aired> now;
    now.swap(g_pending);
    for (const Aired &a : now) {
        for (const Station &s : kStations) {
            if (a.from == s.call) continue;
            if (a.to != "0CQCQCQ" && a.to != s.call) continue;
            const int rule = g_rule ? g_rule(a, s.call) : 0;
            if (rule == 1) continue;
            if (rule == 2) {
                g_held.emplace_back(s.call, a);
                continue;
            }
            hand_on(s.call, a);
        }
    }
}

void release_held() {
    std::vector<std::pair<std::string, Aired>> held;
    held.swap(g_held);
    for (const auto &h : held) hand_on(h.first, h.second);
}

// Frames of 0.6 s with the relay handed on between them, until nothing moves for four frames.
void pump() {
    int idle = 0;
    for (int i = 0; i < 400 && idle < 4; i++) {
        const size_t before = g_aired.size();
        deliver_pending();
        host_frame(0.6);
        const bool quiet = g_aired.size() == before && g_pending.empty() && applet_zevra_inbox_count() == 0;
        idle = quiet ? idle + 1 : 0;
    }
}

// The room applet every station runs: moves are numbers, the state the list of moves played.
std::string room_main(const char *call) {
    return std::string(kEvalMain) + "zevra.me = function() return {callsign = '" + call +
           "'} end\n"
           "me = '" + call + "'\n"
           "game = {moves = {}}\n"
           "function note(s) print('ev ' .. s) end\n"
           "function make(max)\n"
           "  room = applet.room({max = max, move = bits.schema({{'n', 'range', 0, 255}}),\n"
           "    state = function() return game end,\n"

           "    on = {\n"
           "      invite = function(from) note('invite ' .. from) end,\n"
           "      withdrawn = function(from) note('withdrawn ' .. from) end,\n"
           "      start = function(setup, who) note('start ' .. who) end,\n"
           "      joined = function(c) note('joined ' .. c) end,\n"
           "      left = function(c) note('left ' .. c) end,\n"
           "      declined = function(c, why) note('declined ' .. c .. ' ' .. tostring(why)) end,\n"
           "      ended = function(why) note('ended ' .. why) end,\n"

           "      move = function(player, mv)\n"
           "        game.moves[#game.moves + 1] = player .. ':' .. mv.n\n"
           "        note('move ' .. player .. ' ' .. mv.n)\n"
           "      end,\n"
           "      out_of_step = function(from, why) note('out of step ' .. from .. ': ' .. why) end,\n"
           "      snapshot = function(from, st) game = st note('snapshot ' .. from) end,\n"
           "    }})\n"
           "  return true\n"
           "end\n"
           "function mv(n)\n"
           "  local ok, why, code = room:move({n = n})\n"
           "  if not ok then return ok, why, code end\n"
           "  game.moves[#game.moves + 1] = me .. ':' .. n\n"
           "  return true\n"
           "end\n"
           "function draw_invites(press)\n"
           "  local drawn, c = {}, {}\n"
           "  function c:text(t) drawn[#drawn + 1] = 'text ' .. t end\n"
           "  function c:hint(t) drawn[#drawn + 1] = 'hint ' .. t end\n"
           "  function c:row(n)\n"
           "    local r = {}\n"
           "    function r:button(label, o)\n"
           "      drawn[#drawn + 1] = 'button ' .. label .. (o.enabled == false and ' off' or '')\n"
           "      return label == press\n"
           "    end\n"
           "    return r\n"
           "  end\n"
           "  room:invite_buttons(c)\n"
           "  return table.concat(drawn, ';')\n"
           "end\n"
           "make(3)\n";
}

struct Rooms {
    AppletTree t;
    client_state *cs = nullptr;
    applet_rec *a = nullptr, *b = nullptr, *c = nullptr;

    Rooms() {
        g_aired.clear();
        g_pending.clear();
        g_held.clear();
        g_rule = nullptr;
        cs = client_state_create();
        text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0ZZZ");
        applet_zevra_set_station(cs);
        applet_zevra_set_transmit(relay);
        applet_zevra_reset();
        for (const Station &s : kStations) AppletTree::put(t.shipped, s.applet, room_main(s.call));
        host_over(t);
        a = applet_find("room_a");
        b = applet_find("room_b");
        c = applet_find("room_c");
        for (applet_rec *r : {a, b, c}) {
            EXPECT_NE(r, nullptr);
            if (r) {
                EXPECT_TRUE(applet_start(r)) << applet_error(r);
            }
        }
    }
    ~Rooms() {
        applet_host_shutdown();
        applet_zevra_reset();
        applet_zevra_set_transmit(nullptr);
        applet_zevra_set_station(nullptr);
        client_state_destroy(cs);
        g_rule = nullptr;
    }
    // A (the maker) with B, and C too when three.
    void make_room(int members) {
        ASSERT_EQ(applet_eval(a, "room:invite('N0BBB')"), "true");
        pump();
        ASSERT_EQ(applet_eval(b, "room:accept('N0AAA')"), "true");
        pump();
        if (members < 3) return;
        ASSERT_EQ(applet_eval(a, "room:invite('N0CCC')"), "true");
        pump();
        ASSERT_EQ(applet_eval(c, "room:accept('N0AAA')"), "true");
        pump();
    }
};

// The kinds the relay took since index from, as "from>to:kind" joined by ",".
std::string aired_since(size_t from) {
    std::string out;
    for (size_t i = from; i < g_aired.size(); i++) {
        if (!out.empty()) out += ",";
        out += g_aired[i].from + ">" + g_aired[i].to + ":" + g_aired[i].kind;
    }
    return out;
}

bool logged(applet_rec *r, const std::string &line) { return std::string(applet_log(r)).find(line) != std::string::npos; }

TEST(AppletRoom, ARoomOfTwoRefusesASecondInvitation) {
    Rooms s;
    ASSERT_EQ(applet_eval(s.a, "make(2)"), "true");
    EXPECT_EQ(applet_eval(s.a, "room:invite('n0bbb')"), "true");
    EXPECT_EQ(applet_eval(s.a, "room:invite('N0CCC')"), "nil|the room is full|failed");
    EXPECT_EQ(applet_eval(s.a, "room:status(), room:is_host()"), "inviting|true");
    EXPECT_EQ(applet_eval(s.a, "applet.room(5)"), "!case:1: applet.room: give its definition, a table");
    EXPECT_EQ(applet_eval(s.a, "applet.room({max = 9})"), "!case:1: applet.room: max is 2 to 8 stations");
}

TEST(AppletRoom, InATwoStationRoomEachMoveTravelsOnce) {
    Rooms s;
    ASSERT_EQ(applet_eval(s.a, "make(2)"), "true");
    ASSERT_EQ(applet_eval(s.b, "make(2)"), "true");
    s.make_room(2);
    // The first member gets no member list, yet both count the room at number 1.
    EXPECT_EQ(aired_since(0), "N0AAA>N0BBB:invite,N0BBB>N0AAA:accept");
    EXPECT_EQ(applet_eval(s.a, "room.data.seq, room:status()"), "1|live");
    EXPECT_EQ(applet_eval(s.b, "room.data.seq, room:status()"), "1|live");
    EXPECT_TRUE(logged(s.a, "ev start N0BBB"));
    EXPECT_TRUE(logged(s.b, "ev start N0AAA"));

    size_t mark = g_aired.size();
    EXPECT_EQ(applet_eval(s.b, "mv(5)"), "true");
    pump();
    EXPECT_EQ(aired_since(mark), "N0BBB>N0AAA:move");
    EXPECT_TRUE(logged(s.a, "ev move N0BBB 5"));
    mark = g_aired.size();
    EXPECT_EQ(applet_eval(s.a, "mv(6)"), "true");
    pump();
    EXPECT_EQ(aired_since(mark), "N0AAA>N0BBB:order");
    EXPECT_TRUE(logged(s.b, "ev move N0AAA 6"));
    EXPECT_EQ(applet_eval(s.a, "room.data.seq, table.concat(game.moves, ',')"), "3|N0BBB:5,N0AAA:6");
    EXPECT_EQ(applet_eval(s.b, "room.data.seq, table.concat(game.moves, ',')"), "3|N0BBB:5,N0AAA:6");
}

TEST(AppletRoom, AThirdStationsAcceptBringsOneMemberListAndOneSnapshot) {
    Rooms s;
    s.make_room(2);
    ASSERT_EQ(applet_eval(s.a, "mv(7)"), "true");
    pump();
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0CCC')"), "true");
    pump();
    const size_t mark = g_aired.size();
    ASSERT_EQ(applet_eval(s.c, "room:accept('N0AAA')"), "true");
    EXPECT_EQ(applet_eval(s.c, "room:status()"), "joining");
    pump();
    EXPECT_EQ(aired_since(mark), "N0CCC>N0AAA:accept,N0AAA>N0BBB:roster,N0AAA>N0CCC:snapshot");
    EXPECT_TRUE(logged(s.b, "ev joined N0CCC"));
    EXPECT_TRUE(logged(s.c, "ev start N0AAA"));
    EXPECT_TRUE(logged(s.c, "ev snapshot N0AAA"));
    for (applet_rec *r : {s.a, s.b, s.c})
        EXPECT_EQ(applet_eval(r, "room.data.seq, #room:members(), table.concat(game.moves, ',')"), "3|3|N0AAA:7")
            << applet_name(r);
}

TEST(AppletRoom, AnAcceptAfterThirtyMinutesFindsTheRoomEnded) {
    Rooms s;
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0BBB')"), "true");
    pump();
    g_test_now += 29 * 60;
    // B's answer is held back on the way; by the time it arrives the invitation is gone.
    g_rule = [](const Aired &x, const std::string &) { return x.kind == "accept" ? 2 : 0; };
    ASSERT_EQ(applet_eval(s.b, "room:accept('N0AAA')"), "true");
    pump();
    g_test_now += 2 * 60;
    g_rule = nullptr;
    const size_t mark = g_aired.size();
    release_held();
    pump();
    EXPECT_EQ(aired_since(mark), "N0AAA>N0BBB:leave");
    EXPECT_TRUE(logged(s.b, "ev ended that room has ended")) << applet_log(s.b);
    // An invitation answered after 30 minutes is gone at the invited end too.
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0CCC')"), "true");
    pump();
    g_test_now += 30 * 60 + 1;
    EXPECT_EQ(applet_eval(s.c, "room:accept('N0AAA')"), "nil|no invitation from N0AAA|failed");
}

TEST(AppletRoom, TwoMembersMovingAtOnceTheSecondStepsBackAndTakesTheWholeRoom) {
    Rooms s;
    s.make_room(3);
    ASSERT_EQ(applet_eval(s.a, "room.data.seq"), "2");
    EXPECT_EQ(applet_eval(s.b, "mv(1)"), "true");
    EXPECT_EQ(applet_eval(s.c, "mv(2)"), "true");
    pump();
    EXPECT_TRUE(logged(s.a, "ev out of step N0CCC: its move was for number 3, the room is at 3")) << applet_log(s.a);
    EXPECT_TRUE(logged(s.c, "ev out of step N0AAA: our move was not played by the room")) << applet_log(s.c);
    EXPECT_TRUE(logged(s.c, "ev snapshot N0AAA")) << applet_log(s.c);
    for (applet_rec *r : {s.a, s.b, s.c})
        EXPECT_EQ(applet_eval(r, "room.data.seq, table.concat(game.moves, ','), room:status()"), "3|N0BBB:1|live")
            << applet_name(r) << applet_log(r);
}

TEST(AppletRoom, AMemberMissingAnOrderAsksForTheRoomAndPlaysTheNewerEventAfterIt) {
    Rooms s;
    s.make_room(3);
    // B misses the maker's first move.
    g_rule = [](const Aired &x, const std::string &to) { return x.kind == "order" && to == "N0BBB" ? 1 : 0; };
    ASSERT_EQ(applet_eval(s.a, "mv(10)"), "true");
    pump();
    // The second reaches B, which asks for the room; the snapshot is slow on the way.
    g_rule = [](const Aired &x, const std::string &to) { return x.kind == "snapshot" && to == "N0BBB" ? 2 : 0; };
    ASSERT_EQ(applet_eval(s.a, "mv(11)"), "true");
    pump();
    EXPECT_TRUE(logged(s.b, "ev out of step N0AAA: event 4 arrived, 3 was expected: one is missing")) << applet_log(s.b);
    ASSERT_EQ(g_held.size(), 1u);
    // A third move reaches B while it waits; then the snapshot arrives.
    g_rule = nullptr;
    ASSERT_EQ(applet_eval(s.a, "mv(12)"), "true");
    pump();
    EXPECT_FALSE(logged(s.b, "ev move N0AAA 12"));
    release_held();
    pump();
    const std::string log = applet_log(s.b);
    const size_t snap = log.find("ev snapshot N0AAA");
    ASSERT_NE(snap, std::string::npos) << log;
    EXPECT_NE(log.find("ev move N0AAA 12", snap), std::string::npos) << log;
    for (applet_rec *r : {s.a, s.b, s.c})
        EXPECT_EQ(applet_eval(r, "room.data.seq, table.concat(game.moves, ',')"), "5|N0AAA:10,N0AAA:11,N0AAA:12")
            << applet_name(r);
}

TEST(AppletRoom, TheMakerLeavingTellsTheInvitedAndTheMemberOnceEach) {
    Rooms s;
    s.make_room(2);
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0CCC')"), "true");
    pump();
    EXPECT_TRUE(logged(s.c, "ev invite N0AAA"));
    // B misses the maker's word.
    g_rule = [](const Aired &x, const std::string &to) { return x.kind == "leave" && to == "N0BBB" ? 1 : 0; };
    size_t mark = g_aired.size();
    ASSERT_EQ(applet_eval(s.a, "room:leave('bye')"), "true");
    pump();
    g_rule = nullptr;
    EXPECT_EQ(aired_since(mark), "N0AAA>N0CCC:leave,N0AAA>N0BBB:leave");
    EXPECT_EQ(applet_eval(s.a, "room:status(), room.data.ended_why"), "ended|bye");
    EXPECT_TRUE(logged(s.c, "ev withdrawn N0AAA"));
    EXPECT_EQ(applet_eval(s.c, "#room:invites()"), "0");
    // Still live at B until its next move, which the maker answers as from a stranger.
    ASSERT_EQ(applet_eval(s.b, "room:status()"), "live");
    mark = g_aired.size();
    ASSERT_EQ(applet_eval(s.b, "mv(3)"), "true");
    pump();
    EXPECT_EQ(aired_since(mark), "N0BBB>N0AAA:move,N0AAA>N0BBB:leave");
    EXPECT_EQ(applet_eval(s.b, "room:status(), room.data.ended_why"), "ended|that room has ended");
    EXPECT_TRUE(logged(s.b, "ev ended that room has ended"));
}

// The room's messages as every station must write and read them: the body after the applet
// payload's fields, and which of version, session, sequence and state hash each carries.
TEST(AppletRoom, TheRoomsMessagesAreTheseBytes) {
    Rooms s;
    s.make_room(2);
    ASSERT_EQ(applet_eval(s.b, "mv(5)"), "true");
    pump();
    ASSERT_EQ(applet_eval(s.a, "mv(6)"), "true");
    pump();
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0CCC')"), "true");
    pump();
    ASSERT_EQ(applet_eval(s.c, "room:accept('N0AAA')"), "true");
    pump();
    struct Row {
        const char *aired;  // from>to:kind
        const char *body;   // hex
        uint8_t flags;
    };
    static const Row rows[] = {
        {"N0AAA>N0BBB:invite", "05", APPLET_F_VERSION | APPLET_F_SESSION},
        {"N0BBB>N0AAA:accept", "10", APPLET_F_SESSION},
        {"N0BBB>N0AAA:move", "3050", APPLET_F_SESSION | APPLET_F_SEQUENCE | APPLET_F_STATE_HASH},
        {"N0AAA>N0BBB:order", "4060", APPLET_F_SESSION | APPLET_F_SEQUENCE | APPLET_F_STATE_HASH},
        {"N0AAA>N0CCC:invite", "04", APPLET_F_VERSION | APPLET_F_SESSION},
        {"N0CCC>N0AAA:accept", "10", APPLET_F_SESSION},
        {"N0AAA>N0BBB:roster", "54a6b40820a9ad041040", APPLET_F_SESSION | APPLET_F_SEQUENCE},
    };
    ASSERT_GE(g_aired.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const Aired &x = g_aired[i];
        EXPECT_EQ(x.from + ">" + x.to + ":" + x.kind, rows[i].aired) << i;
        applet_msg m{};
        ASSERT_EQ(payload_applet_decode(x.payload.data(), x.payload.size(), &m), 1);
        std::string hex;
        char two[3];
        for (size_t k = 0; k < m.body_len; k++) {
            std::snprintf(two, sizeof two, "%02x", m.body[k]);
            hex += two;
        }
        EXPECT_EQ(hex, rows[i].body) << rows[i].aired;
        EXPECT_EQ(m.flags, rows[i].flags) << rows[i].aired;
    }
    // An answer to a stranger: "leave" with its text field.
    g_aired.clear();
    ASSERT_EQ(applet_eval(s.c, "room:leave('x')"), "true");
    pump();
    ASSERT_EQ(applet_eval(s.c, "applet.send('N0AAA', {body = string.char(0x30, 0x50), session = 1, sequence = 9})"), "true");
    pump();
    ASSERT_FALSE(g_aired.empty());
    const Aired &last = g_aired.back();
    applet_msg m{};
    ASSERT_EQ(payload_applet_decode(last.payload.data(), last.payload.size(), &m), 1);
    EXPECT_EQ(last.from + ">" + last.to + ":" + last.kind, "N0AAA>N0CCC:leave");
    EXPECT_EQ(m.session, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body), m.body_len),
              std::string("\x8a\x6e\x8d\x0c\x2e\x84\x0e\x4d\xed\xed\xa4\x0d\x0c\x2e\x64\x0c\xad\xcc\x8c\xac\x80", 21));
}

}  // namespace applet_room_test

namespace applet_room_test {

// The invitation as the invited operator sees it in a column, and its Accept button joining.
TEST(AppletRoom, AnInvitationShowsWhoInvitesWithAcceptAndDecline) {
    Rooms s;
    ASSERT_EQ(applet_eval(s.a, "room:invite('N0BBB')"), "true");
    pump();
    // Each station's copy of the test applet differs (its callsign), so each is told so.
    EXPECT_EQ(applet_eval(s.b, "draw_invites()"),
              "text N0AAA invites you.;hint Their copy of this applet has other rules.;button Accept;button Decline");
    // The maker, busy inviting, is told why it cannot accept one of its own.
    ASSERT_EQ(applet_eval(s.c, "room:invite('N0AAA')"), "true");
    pump();
    EXPECT_EQ(applet_eval(s.a, "draw_invites()"),
              "text N0CCC invites you.;hint Their copy of this applet has other rules.;hint Leave this room, or withdraw your invitations, to accept.;button Accept off;"
              "button Decline");
    EXPECT_NE(applet_eval(s.b, "draw_invites('Accept')").find(";button Accept;button Decline"), std::string::npos);
    pump();
    EXPECT_EQ(applet_eval(s.b, "room:status()"), "live");
    EXPECT_EQ(applet_eval(s.a, "room:status()"), "live");
    EXPECT_TRUE(logged(s.a, "ev start N0BBB")) << applet_log(s.a);
    EXPECT_EQ(applet_eval(s.b, "draw_invites()"), "");
}

// A member the room waits for is not quiet while its station is heard on the air.
TEST(AppletRoom, AMemberHeardOnTheAirIsNotReportedQuiet) {
    Rooms s;
    s.make_room(2);
    ASSERT_EQ(applet_eval(s.a, "(function() room.def.waiting_for = function() return 'N0BBB' end room.def.quiet = 60 "
                               "room.def.on.quiet = function(c) note('quiet ' .. c) end end)()"),
              "");
    g_test_now += 50;
    applet_eval(s.a, "zevra.fake_event('heard', {callsign = 'n0bbb'})");
    host_frame(0.1);
    host_frame(0.1);
    g_test_now += 30;
    ASSERT_EQ(applet_eval(s.a, "room:check_quiet()"), "");
    EXPECT_FALSE(logged(s.a, "ev quiet N0BBB")) << applet_log(s.a);
    g_test_now += 61;
    ASSERT_EQ(applet_eval(s.a, "room:check_quiet()"), "");
    EXPECT_TRUE(logged(s.a, "ev quiet N0BBB")) << applet_log(s.a);
}

}  // namespace applet_room_test
