// Station seats: the chat ring and the compose claims on a control server in this process, then
// the four seat commands against a running zevrad with two seats on real UDP.
#include "daemon/core/cmd_seats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/control/seats.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cmd_seats_test {

namespace {

// The server's clock for the in-process tests. It moves only when a test moves it, so throttling
// and idle expiry can be passed without waiting. It is atomic because the server may read it on
// another thread while the test changes it.
std::atomic<int64_t> g_now{90000000};
int64_t fake_now() { return g_now.load(); }

// Gives each seat a loopback address of its own, so that the server sees the clients as different
// hosts.
std::string ip(int n) { return "127.0.0." + std::to_string(n); }

// Two seat states exist side by side here. The tests call the seat_state functions directly on the
// member seats, while commands sent over the control connection use the state that belongs to the
// daemon record. The server is shared: it supplies the sessions and operator names and carries the
// published events.
class Seats : public ::testing::Test {
protected:
    void SetUp() override {
        // The station has to be started first, since the server that takes the fake clock belongs
        // to it. The clock is replaced before any seat signs in, so all session times come from
        // the same source.
        ASSERT_TRUE(st.start());
        udp_server_set_clock(st.cp->server, fake_now);
        seat_state_init(&seats);
    }
    void TearDown() override { seat_state_destroy(&seats); }
    uint32_t sign_in(ControlClient &c, const std::string &name) {
        // Every sign-in moves the shared clock by 11 seconds, for the sessions already open as
        // well. Two sign-ins add 22 seconds, far below the idle limit of 30 minutes.
        g_now += 11000;  // past the sign-in throttle window
        return control_sign_in(c, "zevra", name);
    }
    // The text in rest starts with the quoted command name and may go on with further members.
    // With id 5 and "get_station_chat" in quotes, the request is
    // {"client_id":5,"command":"get_station_chat"}.
    std::string cmd(ControlClient &c, uint32_t id, const std::string &rest) {
        return c.request("{\"client_id\":" + std::to_string(id) + ",\"command\":" + rest + "}", 5000);
    }
    // The defaults describe a line typed at this station: no origin, sequence 0 and nothing
    // published. Sender and time are fixed, because the tests using this helper compare only texts
    // and counts.
    bool append(const std::string &text, const char *origin = "", int32_t seq = 0, bool publish = false) {
        return seat_state_chat_append(&seats, st.cp->server, 5, "desk", text.c_str(), 1000, origin, seq,
                                      publish);
    }
    std::vector<std::string> recent(int n) {
        // The buffer has five places more than the ring, while n is passed on as it is. A request
        // for 500 therefore relies on the callee to return no more lines than it holds.
        std::vector<seat_chat_line> out(SEAT_CHAT_LINES + 5);
        const int got = seat_state_chat_recent(&seats, out.data(), n);
        std::vector<std::string> texts;
        for (int i = 0; i < got; i++) texts.push_back(out[i].text);
        return texts;
    }
    std::string claims_json() {
        // The JSON is built in the arena, so it is copied into a string before the arena is
        // destroyed. A null result becomes "(null)", which fails a comparison visibly, where
        // building a string from a null pointer would be undefined.
        arena *a = arena_create(4096);
        const char *j = seat_state_claims_json(&seats, st.cp->server, a);
        std::string out = j ? j : "(null)";
        arena_destroy(a);
        return out;
    }
    ControlStation st;
    seat_state seats;
};

std::string line(int i) { return "line " + std::to_string(i); }

}  // namespace

TEST_F(Seats, ChatRingHoldsTheLast100Lines) {
    // The limits of a line are 1 and 256 bytes: the empty one and the one of 257 are refused, and
    // the recent list afterwards shows only the one of 256.
    EXPECT_FALSE(append(""));
    EXPECT_FALSE(append(std::string(257, 'x')));
    EXPECT_TRUE(append(std::string(256, 'x')));
    EXPECT_EQ(recent(100), std::vector<std::string>{std::string(256, 'x')});
    // Starts again with an empty ring, so that the numbered lines are the only ones in it.
    seat_state_init(&seats);
    for (int i = 1; i <= 101; i++) ASSERT_TRUE(append(line(i)));
    const std::vector<std::string> all = recent(100);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front(), line(2));
    EXPECT_EQ(all.back(), line(101));
    // A smaller limit picks the newest lines but still lists them oldest first.
    EXPECT_EQ(recent(3), (std::vector<std::string>{line(99), line(100), line(101)}));
    EXPECT_EQ(recent(500).size(), 100u);
    // At this level zero or a negative number gives no lines. The get_station_chat command treats
    // the same values differently and answers with the full 100.
    EXPECT_TRUE(recent(0).empty());
    EXPECT_TRUE(recent(-5).empty());
    EXPECT_EQ(seat_state_chat_recent(&seats, nullptr, 10), 0);
}

TEST_F(Seats, DuplicatesAreToldByOriginOnly) {
    // Typed here, outside a cluster: the same text twice is two lines.
    EXPECT_TRUE(append("QSY 7.074"));
    // Both lines have sequence 0, but an empty origin turns the duplicate check off.
    EXPECT_TRUE(append("QSY 7.074"));
    // Passed on by a member: the same origin and sequence is held once, whatever the text.
    EXPECT_TRUE(append("from bravo", "00112233aabbccdd", 4));
    EXPECT_FALSE(append("from bravo again", "00112233aabbccdd", 4));
    EXPECT_TRUE(append("next from bravo", "00112233aabbccdd", 5));
    // Origin and sequence count as a pair, so sequence 4 from another member is a new line.
    EXPECT_TRUE(append("same seq, other member", "99112233aabbccdd", 4));
    // A member id is cut to 16 characters before it is compared.
    EXPECT_FALSE(append("long id", "00112233aabbccddEXTRA", 4));
    // The five are the two typed lines, sequences 4 and 5 from the first member and sequence 4
    // from the other. The two refused lines left nothing behind.
    EXPECT_EQ(recent(100).size(), 5u);
    // The station's own numbering starts at 1 and is not moved by the sequences 4 and 5 that came
    // with other members' lines.
    EXPECT_EQ(seat_state_chat_next_seq(&seats), 1);
    EXPECT_EQ(seat_state_chat_next_seq(&seats), 2);
    // The sender's name is cut to 31 bytes, never inside a character.
    std::string from(30, 'a');
    from += "\xc3\xa9";  // a two-byte character across the 31-byte edge
    // No server is needed when a line is not published.
    ASSERT_TRUE(seat_state_chat_append(&seats, nullptr, 9, from.c_str(), "x", 1, "", 0, false));
    seat_chat_line last[1];
    ASSERT_EQ(seat_state_chat_recent(&seats, last, 1), 1);
    EXPECT_EQ(std::string(last[0].from), std::string(30, 'a'));
}

TEST_F(Seats, ChatFromTwoThreadsKeepsEveryHeldLineWhole) {
    // Each writer fills its lines with a single letter, so a line put together from two writes
    // would contain both and be noticed. The 800 lines go round the 100 places several times,
    // which makes the threads overwrite each other's lines.
    auto writer = [this](char c) {
        for (int i = 0; i < 400; i++) {
            const std::string t(200, c);
            seat_state_chat_append(&seats, nullptr, 1, "w", t.c_str(), i, "", 0, false);
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    // Both writers must have ended before the ring is read, so the test sets writers against each
    // other, not readers against writers.
    a.join();
    b.join();
    const std::vector<std::string> got = recent(100);
    ASSERT_EQ(got.size(), 100u);
    // How many lines each thread has left in the ring, and in what order, depends on scheduling;
    // only their wholeness is checked.
    for (const auto &t : got) EXPECT_TRUE(t == std::string(200, 'a') || t == std::string(200, 'b'));
}

TEST_F(Seats, ClaimsAreLimitedAndFollowTheirSeats) {
    ControlClient a(st.port, 1 << 20, ip(21).c_str()), b(st.port, 1 << 20, ip(22).c_str());
    // The second seat signs in without a name, which gives it the name op-<id> checked below.
    const uint32_t ida = sign_in(a, "alpha desk"), idb = sign_in(b, "");
    ASSERT_NE(ida, 0u);
    ASSERT_NE(idb, 0u);
    // Only seat b subscribes, so it is the one that receives the events published for the claims
    // of seat a.
    ASSERT_NE(cmd(b, idb, "\"subscribe\",\"stream\":\"seats\"").find("subscribed"), std::string::npos);
    char name[32];
    EXPECT_TRUE(seat_state_operator_name(st.cp->server, ida, name));
    EXPECT_STREQ(name, "alpha desk");
    EXPECT_TRUE(seat_state_operator_name(st.cp->server, idb, name));
    EXPECT_EQ(std::string(name), "op-" + std::to_string(idb));
    // An id without a session has no name, and the call reports that by returning false.
    EXPECT_FALSE(seat_state_operator_name(st.cp->server, 12345, name));

    // A claim needs both a mail id and a client id, and returns 0 if either is zero. An accepted
    // change returns 1, and a claim beyond the limit returns -1.
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 0, ida, true, 1), 0);
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 7, 0, true, 1), 0);
    // Claiming mail 7 twice holds one claim; every change is published in full.
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 7, ida, true, 111), 1);
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 7, ida, true, 222), 1);
    // The second claim has replaced the time of the first, so since_ms is 222 and not 111.
    const std::string one = "[{\"mail_id\":7,\"client_id\":" + std::to_string(ida) +
                            ",\"operator\":\"alpha desk\",\"since_ms\":222}]";
    EXPECT_EQ(claims_json(), one);
    ControlMessage m;
    // Two events are waiting, one for each call. The first, with since_ms 111, is read and
    // dropped; the second must carry the same list that claims_json returned.
    ASSERT_TRUE(b.receive(&m));
    ASSERT_TRUE(b.receive(&m));
    EXPECT_EQ(m.type, CTRL_TYPE_EVENT);
    EXPECT_EQ(m.text, "{\"stream\":\"seats\",\"type\":\"compose_claims\",\"claims\":" + one + "}");
    // Sixteen claims at most; releasing one makes room.
    for (int64_t mail = 100; mail < 115; mail++)
        ASSERT_EQ(seat_state_claim(&seats, st.cp->server, mail, idb, true, 5), 1);
    // Mail 7 and the mails 100 to 114 make 16 claims, so this one finds no place.
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 200, idb, true, 5), -1);
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 7, ida, false, 5), 1);
    EXPECT_EQ(claims_json().find("\"mail_id\":7,"), std::string::npos);
    EXPECT_EQ(seat_state_claim(&seats, st.cp->server, 200, idb, true, 5), 1);
    // Mail 200 took the place that mail 7 gave up, so the table is full again.
    EXPECT_EQ(seats.claim_count, 16);
    // A large mail id keeps all its 64 bits.
    seat_state_claim(&seats, st.cp->server, 200, idb, false, 5);
    // The id is 2^53 + 1, the first whole number a double cannot hold; passed through one it would
    // come out as 9007199254740992. Mail 200 was released just before to make room for it.
    ASSERT_EQ(seat_state_claim(&seats, st.cp->server, 9007199254740993LL, ida, true, 5), 1);
    EXPECT_NE(claims_json().find("\"mail_id\":9007199254740993,"), std::string::npos);
    // When a seat signs out, its claims are gone at the next listing.
    ASSERT_TRUE(udp_server_session_destroy(st.cp->server, idb));
    // All claims of seat b are gone although none was released; the listing leaves out claims
    // whose session no longer exists. The one of seat a is untouched.
    EXPECT_EQ(claims_json(), "[{\"mail_id\":9007199254740993,\"client_id\":" + std::to_string(ida) +
                                 ",\"operator\":\"alpha desk\",\"since_ms\":5}]");
    // An idle seat expires after 30 minutes, and its claims with it.
    g_now += UDP_SESSION_IDLE_MS + 1;
    // Nothing signs the seat out here. Moving the clock one millisecond past the idle limit is
    // enough for the next listing to drop its claim.
    EXPECT_EQ(claims_json(), "[]");
}

// The seat commands on the in-process control server reach the seat state of its record.
TEST_F(Seats, CommandsInProcessUseTheRecordsSeatState) {
    ControlClient a(st.port, 1 << 20, ip(21).c_str());
    const uint32_t ida = sign_in(a, "desk");
    ASSERT_NE(ida, 0u);
    EXPECT_EQ(cmd(a, ida, "\"send_station_chat\",\"text\":\"in process\""),
              "{\"type\":\"station_chat_sent\",\"message\":\"line delivered to all seats\"}");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means that
    // the reply begins with this text. The text ends before the time, which changes from run to
    // run.
    const std::string r = cmd(a, ida, "\"get_station_chat\"");
    EXPECT_EQ(r.rfind("{\"type\":\"station_chat\",\"count\":1,\"rows\":[{\"from\":\"desk\",\"client_id\":" +
                          std::to_string(ida) + ",\"text\":\"in process\",\"ms\":",
                      0),
              0u)
        << r;
    // The line went into the record's ring and not into the fixture's.
    EXPECT_EQ(zevrad_seats(st.cp->daemon)->chat_held, 1);
    EXPECT_EQ(seats.chat_held, 0);  // the test's own seat state is another one

    // An "int" parameter sent as a numeric string is refused; sent as a number it keeps its value.
    EXPECT_NE(cmd(a, ida, "\"claim_compose\",\"mail_id\":\"42\"").find("\"code\":\"wrong_type\""),
              std::string::npos);
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\",\"mail_id\":42"),
              "{\"type\":\"claim_ok\",\"mail_id\":42,\"active\":true}");
    ASSERT_NE(cmd(a, ida, "\"send_station_chat\",\"text\":\"later\"").find("station_chat_sent"),
              std::string::npos);
    // Two lines are held by now, and a limit of 1 returns the newer one.
    const std::string last = cmd(a, ida, "\"get_station_chat\",\"limit\":1");
    EXPECT_EQ(last.rfind("{\"type\":\"station_chat\",\"count\":1,\"rows\":[{\"from\":\"desk\"", 0), 0u)
        << last;
    EXPECT_NE(last.find("\"text\":\"later\""), std::string::npos) << last;
}

// ---- the commands inside a running zevrad ----

class SeatsZevrad : public ::testing::Test {
protected:
    // The daemon gets a folder and a free port of its own for every test. The probe waits until it
    // answers, because a sign-in sent over UDP before the daemon listens could simply be lost.
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        port = test_free_udp_port();
        ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", dir, port, {"--password", "seat-pass"}));
        ControlClient probe(port);
        control_wait_for_help(probe);
    }
    // Each test also requires the daemon to end with exit code 0, and shows its output if it does
    // not.
    void TearDown() override { EXPECT_EQ(z.stop(), 0) << z.output(); }
    std::string cmd(ControlClient &c, uint32_t id, const std::string &rest) {
        return c.request("{\"client_id\":" + std::to_string(id) + ",\"command\":" + rest + "}", 5000);
    }
    // Next event on c, skipping nothing; empty after the time-out.
    std::string next_event(ControlClient &c, int timeout_ms = 2000) {
        // Events can arrive while a request waits for its reply and are then kept by the client.
        // They are older than anything still on the socket, so they are handed out first to keep
        // the order.
        if (!c.events().empty()) {
            std::string e = c.events().front();
            c.events().erase(c.events().begin());
            return e;
        }
        ControlMessage m;
        // Messages other than events are dropped. The time-out applies to each receive, so the
        // whole wait can be longer when such messages come in between.
        while (c.receive(&m, timeout_ms)) {
            if (m.type == CTRL_TYPE_EVENT) return m.text;
        }
        return "";
    }
    // Members are initialised in the order of declaration, so the folder must stand before dir,
    // which copies its path.
    TestTempDir tmp{"zevra-seats"};
    std::string dir = tmp.path;
    uint16_t port = 0;
    ZevradChild z;  // declared after the folder, so it ends before the folder goes
};

TEST_F(SeatsZevrad, ChatReachesEverySubscribedSeat) {
    ControlClient a(port, 1 << 20, ip(31).c_str()), b(port, 1 << 20, ip(32).c_str()),
        c(port, 1 << 20, ip(33).c_str());
    const uint32_t ida = control_sign_in(a, "seat-pass", "net control");
    const uint32_t idb = control_sign_in(b, "seat-pass");
    const uint32_t idc = control_sign_in(c, "seat-pass", "not listening");
    ASSERT_NE(ida, 0u) << z.output();
    ASSERT_NE(idb, 0u);
    ASSERT_NE(idc, 0u);
    // Seats a and b subscribe and c does not, so c can show below that events go to subscribers
    // only.
    for (auto p : {std::make_pair(&a, ida), std::make_pair(&b, idb)}) {
        ASSERT_EQ(cmd(*p.first, p.second, "\"subscribe\",\"stream\":\"seats\""),
                  "{\"type\":\"subscribed\",\"stream\":\"seats\",\"newly_added\":true}");
    }
    // The time in the event is taken by the daemon, a process on the same machine, so it must fall
    // between the two readings made here around the command.
    const int64_t before = platform_wall_ms();
    EXPECT_EQ(cmd(a, ida, "\"send_station_chat\",\"text\":\"QSY to \\\"7.074\\\" please\""),
              "{\"type\":\"station_chat_sent\",\"message\":\"line delivered to all seats\"}");
    const int64_t after = platform_wall_ms();
    // The quotes inside the text must be escaped again in the event; otherwise the JSON would end
    // in the middle of the message.
    const std::string want_prefix =
        "{\"stream\":\"seats\",\"type\":\"station_chat_line\",\"from\":\"net control\","
        "\"client_id\":" +
        std::to_string(ida) + ",\"text\":\"QSY to \\\"7.074\\\" please\",\"ms\":";
    // The sender is subscribed too and receives its own line like the other seat.
    for (auto *seat : {&a, &b}) {
        const std::string ev = next_event(*seat);
        ASSERT_EQ(ev.rfind(want_prefix, 0), 0u) << ev;
        const int64_t ms = json_get_int64(ev.c_str(), "ms", 0);
        EXPECT_GE(ms, before);
        EXPECT_LE(ms, after);
    }
    ControlMessage m;
    EXPECT_FALSE(c.receive(&m, 200));  // not subscribed

    // A seat without a name speaks as op-<id>; over-long and empty lines are refused and not published.
    EXPECT_NE(cmd(b, idb, "\"send_station_chat\",\"text\":\"" + std::string(256, 'k') + "\"")
                  .find("station_chat_sent"),
              std::string::npos);
    // Reads the copy that went to seat a, so that its queue is empty again for the check that the
    // refused lines were not published.
    EXPECT_NE(next_event(a).find("\"from\":\"op-" + std::to_string(idb) + "\""), std::string::npos);
    next_event(b);
    EXPECT_EQ(cmd(b, idb, "\"send_station_chat\",\"text\":\"" + std::string(257, 'k') + "\""),
              "{\"type\":\"error\",\"error\":\"That message is too long (256 bytes at most).\"}");
    EXPECT_EQ(cmd(b, idb, "\"send_station_chat\",\"text\":\"\""),
              "{\"type\":\"error\",\"error\":\"send_station_chat: missing/empty 'text'\"}");
    // An empty result after 300 ms shows that neither the line of 257 bytes nor the empty one was
    // published.
    EXPECT_EQ(next_event(a, 300), "");

    // The scrollback keeps the last 100 lines, oldest first.
    for (int i = 3; i <= 101; i++)
        ASSERT_NE(cmd(c, idc, "\"send_station_chat\",\"text\":\"" + line(i) + "\"").find("station_chat_sent"),
                  std::string::npos);
    // The quoted line, the line of 256 letters and the 99 numbered ones make 101, so the first has
    // dropped out. The oldest row is now the line of letters from seat b; the refused lines took
    // no place.
    std::string r = cmd(c, idc, "\"get_station_chat\"");
    EXPECT_EQ(r.rfind("{\"type\":\"station_chat\",\"count\":100,\"rows\":[{\"from\":\"op-" +
                          std::to_string(idb) + "\",\"client_id\":" + std::to_string(idb) + ",\"text\":\"" +
                          std::string(256, 'k') + "\",\"ms\":",
                      0),
              0u)
        << r.substr(0, 300);
    // The newest two lines are 100 and 101, and the older of them comes first.
    r = cmd(c, idc, "\"get_station_chat\",\"limit\":2");
    EXPECT_EQ(
        r.rfind(
            "{\"type\":\"station_chat\",\"count\":2,\"rows\":[{\"from\":\"not listening\",\"client_id\":" +
                std::to_string(idc) + ",\"text\":\"line 100\",\"ms\":",
            0),
        0u)
        << r;
    // Over the wire a limit of zero, below zero or above the ring size gives all 100 lines.
    for (const char *limit : {"0", "-5", "500"}) {
        EXPECT_EQ(cmd(c, idc, std::string("\"get_station_chat\",\"limit\":") + limit)
                      .rfind("{\"type\":\"station_chat\",\"count\":100,", 0),
                  0u)
            << limit;
    }
    // Without a session nothing is read.
    EXPECT_NE(c.request("{\"command\":\"get_station_chat\"}").find("\"code\":\"unauthorized\""),
              std::string::npos);
}

TEST_F(SeatsZevrad, ComposeClaimsOverTheWire) {
    ControlClient a(port, 1 << 20, ip(41).c_str()), b(port, 1 << 20, ip(42).c_str());
    const uint32_t ida = control_sign_in(a, "seat-pass", "desk a");
    const uint32_t idb = control_sign_in(b, "seat-pass", "desk b");
    ASSERT_NE(ida, 0u) << z.output();
    ASSERT_NE(idb, 0u);
    ASSERT_NE(cmd(b, idb, "\"subscribe\",\"stream\":\"seats\"").find("subscribed"), std::string::npos);
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\",\"mail_id\":7"),
              "{\"type\":\"claim_ok\",\"mail_id\":7,\"active\":true}");
    // The event is compared only up to since_ms, which the daemon takes from its own clock.
    std::string ev = next_event(b);
    const std::string claim7 =
        "{\"mail_id\":7,\"client_id\":" + std::to_string(ida) + ",\"operator\":\"desk a\"";
    EXPECT_EQ(
        ev.rfind("{\"stream\":\"seats\",\"type\":\"compose_claims\",\"claims\":[" + claim7 + ",\"since_ms\":",
                 0),
        0u)
        << ev;
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\",\"mail_id\":7"),
              "{\"type\":\"claim_ok\",\"mail_id\":7,\"active\":true}");
    // The repeated claim publishes an event as well. It has to be taken off the queue here, or the
    // check after the release would read it in place of the empty list.
    next_event(b);
    std::string r = cmd(b, idb, "\"get_compose_claims\"");
    EXPECT_EQ(r.rfind("{\"type\":\"compose_claims\",\"claims\":[" + claim7 + ",\"since_ms\":", 0), 0u) << r;
    EXPECT_EQ(r.find("},{"), std::string::npos) << r;  // one claim only
    // Releasing publishes the shorter list.
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\",\"mail_id\":7,\"active\":false"),
              "{\"type\":\"claim_ok\",\"mail_id\":7,\"active\":false}");
    EXPECT_EQ(next_event(b), "{\"stream\":\"seats\",\"type\":\"compose_claims\",\"claims\":[]}");
    // Mail id 0 is a valid number and is refused by the command itself; a missing mail_id is
    // caught by the parameter check, which adds a code and the command name.
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\",\"mail_id\":0"),
              "{\"type\":\"error\",\"error\":\"claim_compose: mail_id and client_id required\"}");
    EXPECT_EQ(cmd(a, ida, "\"claim_compose\""),
              "{\"type\":\"error\",\"error\":\"required param 'mail_id' (int) "
              "missing\",\"code\":\"missing_required\","
              "\"command\":\"claim_compose\"}");
    // The seventeenth claim is refused; a release makes room.
    for (int mail = 1; mail <= 16; mail++) {
        ASSERT_NE(cmd(a, ida, "\"claim_compose\",\"mail_id\":" + std::to_string(mail)).find("claim_ok"),
                  std::string::npos);
    }
    // Seat b holds no claim yet and is still refused, because the limit of 16 covers all seats
    // together.
    EXPECT_EQ(cmd(b, idb, "\"claim_compose\",\"mail_id\":17"),
              "{\"type\":\"error\",\"error\":\"Too many mails are being composed at once.\"}");
    ASSERT_NE(cmd(a, ida, "\"claim_compose\",\"mail_id\":3,\"active\":false").find("claim_ok"),
              std::string::npos);
    // Mail 17 takes the place that mail 3 has left, so seat a keeps 15 claims and seat b has one.
    EXPECT_NE(cmd(b, idb, "\"claim_compose\",\"mail_id\":17").find("claim_ok"), std::string::npos);
    // Desk a signs out: its fifteen claims go with it.
    ASSERT_NE(cmd(a, ida, "\"logout\"").find("logout_ok"), std::string::npos);
    EXPECT_EQ(cmd(b, idb, "\"get_compose_claims\"")
                  .rfind("{\"type\":\"compose_claims\",\"claims\":[{\"mail_id\":17,\"client_id\":" +
                             std::to_string(idb) + ",\"operator\":\"desk b\",\"since_ms\":",
                         0),
              0u);
    // Without a separator between two objects the list has a single entry, so none of the claims
    // of desk a is left behind mail 17.
    EXPECT_EQ(cmd(b, idb, "\"get_compose_claims\"").find("},{"), std::string::npos);
}

}  // namespace cmd_seats_test
