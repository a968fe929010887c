// Held mail across a change of net control: four real zevrad on the hub's frames air with the
// sample clock. N0BBB opens net TNET and is its net control; N0AAA, N0CCC and N0DDD join. C can
// still hear the air but neither A nor B hears it; D never hears A. B and D hear each other at
// 3 dB, C and D at 7 dB. B steps down naming D: B's own held mail goes back to its queue, and D,
// now net control, fetches the body of a held mail it lacks from the best holder that offers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/daemon/nets/net_trio.h"

namespace {

constexpr int A = 1, B = 2, C = 3, D = 4;

// The line of node n at position at.
std::string line_at(const Trio &t, int n, size_t at) {
    const std::string out = t.out(n);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The offerer of the strongest "mail_held_fetch_offer" in these lines (the first of equals).
std::string strongest_offer(const std::string &lines) {
    std::string best;
    int best_snr = -1000;
    for (size_t at = lines.find("mail_held_fetch_offer "); at != std::string::npos;
         at = lines.find("mail_held_fetch_offer ", at + 1)) {
        const std::string line = lines.substr(at, lines.find('\n', at) - at);
        const size_t from = line.find("from="), snr = line.find("snr_db=");
        if (from == std::string::npos || snr == std::string::npos) continue;
        const int db = std::atoi(line.c_str() + snr + 7);
        if (db <= best_snr) continue;
        best_snr = db;
        best = line.substr(from + 5, line.find(' ', from) - from - 5);
    }
    return best;
}

// B opens the net, the others join, the links are set and C stays unheard at B for over two
// minutes (five heartbeats of a 30 s cycle).
void open_net_without_c(Trio &t) {
    ASSERT_TRUE(t.start({}, 4)) << t.run.hub.output() << t.all();
    t.b.cmd("\"command\":\"net_open\",\"name\":\"tnet\"");
    for (int n : {A, C, D}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    const struct {
        StationOperator *op;
        int node;
    } joiners[] = {{&t.a, A}, {&t.c, C}, {&t.d, D}};
    for (const auto &j : joiners) {
        j.op->cmd("\"command\":\"net_join\",\"name\":\"tnet\"");
        ASSERT_NE(t.wait_line(j.node, {"net_listed"}, 180000), std::string::npos) << t.all();
    }
    for (const char *link : {"3:1:off", "3:2:off", "1:4:off", "2:4:3", "4:2:3", "3:4:7", "4:3:7"})
        ASSERT_TRUE(t.run.set_link(link)) << t.run.hub.output();
    size_t from = t.out(B).size();
    for (int beat = 0; beat < 5; beat++) {
        from = t.wait_line(B, {"tx_heartbeat", "net=TNET"}, 120000, from);
        ASSERT_NE(from, std::string::npos) << t.all();
        from++;
    }
}

// B steps down naming D; true once D holds the seat.
bool hand_seat_to_d(Trio &t, size_t before_d) {
    const std::string left = t.b.cmd("\"command\":\"net_leave\",\"callsign\":\"N0DDD\"");
    return left.find("\"status\":\"queued\"") != std::string::npos &&
           t.wait_line(B, {"ncv_resign", "net_closed=false"}, 240000) != std::string::npos &&
           t.wait_line(D, {"ncv_claimed", "owner=N0DDD"}, 240000, before_d) != std::string::npos;
}

TEST(ZevradNetHeldSeat, TheFormerNetControlsOwnHeldMailGoesBackToItsQueue) {
    Trio t;
    ASSERT_NO_FATAL_FAILURE(open_net_without_c(t));
    t.b.subscribe("tx_status");
    const std::string sent = t.b.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"from B, "
        "kept\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(B, {"mail_held", "orig=N0BBB", "dest=N0CCC", "how=own"}, 60000), std::string::npos)
        << t.all();
    ASSERT_TRUE(t.b.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"held\""}, test_wait_ms(10000)))
        << t.b.all_seen();

    t.b.subscribe("tx_status");
    const size_t seen = t.b.seen.size();
    ASSERT_TRUE(hand_seat_to_d(t, t.out(D).size())) << t.all();
    const size_t released = t.wait_line(B, {"mail_held_own_released", "why=resign", "queued=true"}, 30000);
    ASSERT_NE(released, std::string::npos) << t.out(B);
    const std::string line = line_at(t, B, released);
    const size_t id_at = line.find("tx_id=");
    ASSERT_NE(id_at, std::string::npos) << line;
    const std::string row = "\"tx_id\":" + line.substr(id_at + 6, line.find(' ', id_at) - id_at - 6) + ",";
    // Back in the queue, the mail goes out and reaches C.
    EXPECT_TRUE(t.b.wait_event_after(seen, {"\"stream\":\"tx_status\"", row, "\"state\":\"queued\""},
                                     test_wait_ms(30000)))
        << t.b.all_seen();
    EXPECT_NE(t.wait_line(C, {"rx_mail_delivered", "from=N0BBB", "to=N0CCC"}, 240000), std::string::npos)
        << t.all();
}

TEST(ZevradNetHeldSeat, TheNewNetControlFetchesTheHeldMailItLacksFromTheBestHolderThatOffers) {
    Trio t;
    ASSERT_NO_FATAL_FAILURE(open_net_without_c(t));
    // A's mail to C: C takes it, but A never hears its acknowledgement; B holds it for C, and D,
    // which does not hear A, lacks it.
    const std::string sent = t.a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"from A "
        "through the net\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(B, {"mail_held", "orig=N0AAA", "dest=N0CCC", "how=overheard"}, 600000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(C, {"rx_mail_delivered", "from=N0AAA"}, 10000), std::string::npos) << t.out(C);
    ASSERT_NE(t.wait_line(D, {"mail_held_list", "net=TNET", "entries=1", "from=N0BBB"}, 240000),
              std::string::npos)
        << t.all();

    // D takes the seat and the list, and fetches the body: B offers at 3 dB, C at 7 dB.
    const size_t before_d = t.out(D).size();
    ASSERT_TRUE(hand_seat_to_d(t, before_d)) << t.all();
    ASSERT_NE(t.wait_line(D, {"mail_held_fetch_wanted", "orig=N0AAA", "dest=N0CCC"}, 240000, before_d),
              std::string::npos)
        << t.all();
    const size_t asked = t.wait_line(D, {"tx_mail_held_fetch", "orig=N0AAA", "dest=N0CCC"}, 240000, before_d);
    ASSERT_NE(asked, std::string::npos) << t.all();
    // Both holders answer, each with its link to D. A holder kept off the air by the other's offer
    // may find the choice made before its turn and drop its own unaired ("relay_offer_dearmed").
    const size_t picked = t.wait_line(D, {"tx_mail_held_fetch_select"}, 60000, asked);
    ASSERT_NE(picked, std::string::npos) << t.all();
    // Either answer may still be on its way when D selects.
    const auto offered_or_dropped = [&](int n, const std::string &snr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        for (;;) {
            const size_t aired = station_output_line(t.out(n), {"tx_relay_offer", "to=N0DDD", snr, "need_body=false"}, 0);
            if (aired != std::string::npos ||
                t.out(n).find("relay_offer_dearmed selected=") != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    EXPECT_TRUE(offered_or_dropped(B, "snr_to_dest_db=3")) << t.out(B);
    EXPECT_TRUE(offered_or_dropped(C, "snr_to_dest_db=")) << t.out(C);
    // The select names the strongest offer heard before it (an offer keyed after the first's
    // two seconds is too late); C's, when both came in time.
    const std::string best = strongest_offer(t.out(D).substr(asked, picked - asked));
    ASSERT_FALSE(best.empty()) << t.out(D);
    EXPECT_NE(line_at(t, D, picked).find("holder=" + best + " "), std::string::npos) << t.out(D);
    ASSERT_NE(t.wait_line(D, {"mail_held_fetch_received", "via=" + best, "orig=N0AAA", "dest=N0CCC"}, 240000,
                          before_d),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(D, {"mail_held_fetch_ended", "orig=N0AAA", "why=received"}, 10000, before_d),
              std::string::npos)
        << t.out(D);
}

}  // namespace
