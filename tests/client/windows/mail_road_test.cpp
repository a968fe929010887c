// The main road of mail, as two operators meet it: two real zevrad on the simulated air with the
// sample clock, a zevra-client on each under its own X server. A's operator types a mail to
// N0BBB in the composer and sends it: A's station holds it in its outbox, the queued toast shows,
// the Waiting to send folder counts it and Sent lists it once it has gone. B's Inbox lists it
// with its subject, from the mail event with at most one list_mail asked for it; a click reads it
// (the reader shows its sender) and marks it read.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/client/client_road.h"

namespace mail_road_test {

namespace {

using client_road::log_has;

template <typename F> bool wait_for(F ok, int ms = 60000) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

// One operator's client on its own X server, maximised on the Mail window.
struct Desk {
    TestTempDir dir{"zevra-road-desk"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start(uint16_t port, const std::vector<std::string> &more) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                         STATION_PAIR_PASSWORD, "--open", "messages", "--solo", "--text-log", log};
        args.insert(args.end(), more.begin(), more.end());
        return client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    // The top of the next field-coloured band down the column at x 800 from y on; -1 when none.
    int field_below(int from) {
        int at = -1;
        XwdShot s;
        wait_for(
            [&] {
                if (!shot(&s)) return false;
                for (int py = from; py < s.h - 1 && at < 0; py++)
                    if (s.at(800, py) == vst_classic.field && s.at(800, py - 1) != vst_classic.field) at = py;
                return at >= 0;
            },
            20000);
        return at;
    }
    bool has(const std::string &text) const { return log_has(log, text); }
    ~Desk() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(MailRoad, AMailTypedAtOneStationIsReadAtTheOther) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("mail");

    // B's client reaches its station through a relay that keeps what it asks.
    UdpRelay relay(run.ports[1]);
    auto own_lists = [&] {
        int n = 0;
        for (const RelayDatagram &d : relay.snapshot())
            n += d.to_daemon && d.body.find("\"command\":\"list_mail\"") != std::string::npos &&
                 d.body.find("\"addressee_filter\":\"ours\"") != std::string::npos;
        return n;
    };
    Desk da, db;
    ASSERT_TRUE(da.start(run.ports[0], {"--nav", "messages:compose"}));
    ASSERT_TRUE(db.start(relay.port, {}));
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return da.has("New mail") && da.shot(&shot) && shot.at(400, 10) == 0x000080u; }))
        << test_read_file(da.log) << da.client.errors() << station_pair_output(run);

    // B's client has listed its (empty) Inbox since it signed in.
    ASSERT_TRUE(wait_for([&] { return db.has("Inbox") && own_lists() >= 1; })) << test_read_file(db.log);
    const int lists_before = own_lists();

    // A's operator writes the mail.
    const int to_y = da.field_below(100);
    ASSERT_GT(to_y, 0);
    ASSERT_TRUE(da.click(800, to_y + 8));
    ASSERT_TRUE(da.type("N0BBB"));
    ASSERT_TRUE(wait_for([&] { return da.has("N0BBB"); }));
    const int subject_y = da.field_below(to_y + 20);
    ASSERT_GT(subject_y, 0);
    ASSERT_TRUE(da.click(800, subject_y + 8));
    ASSERT_TRUE(da.type("Field day plan"));
    ASSERT_TRUE(wait_for([&] { return da.has("Field day plan"); }));
    const int body_y = da.field_below(subject_y + 20);
    ASSERT_GT(body_y, 0);
    ASSERT_TRUE(da.click(800, body_y + 40));
    ASSERT_TRUE(da.type("Meet at noon by the mast."));
    ASSERT_TRUE(wait_for([&] { return da.has("Meet at noon by the mast."); }));
    // B's listener signs in afresh and keeps its session alive while it waits: the free-paced air
    // runs faster than the wall clock while the windows are driven.
    ASSERT_TRUE(b.sign_in(run.ports[1])) << b.sign_in_reply;
    b.subscribe("mail");
    // A's listener too signs in afresh (its idle session may have ended on the free-paced air) and
    // holds A's transmitter: on that air a direct mail can be delivered before the client lists
    // the outbox again, so it waits until the client has counted it.
    ASSERT_TRUE(a.sign_in(run.ports[0])) << a.sign_in_reply;
    const std::string held = a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true");
    ASSERT_NE(held.find("\"tx_inhibited\":true"), std::string::npos) << held;
    // Send: its left end, clear of the toasts stacked at the bottom right (300 wide).
    ASSERT_TRUE(da.click(964, 713));

    // A's station holds it; the client says so and counts it while it waits.
    ASSERT_TRUE(wait_for([&] { return da.has("Mail queued: see Waiting to send."); }, 20000)) << test_read_file(da.log) << da.client.errors() << station_pair_output(run);
    ASSERT_TRUE(a.sign_in(run.ports[0])) << a.sign_in_reply;
    const std::string outbox = a.cmd("\"command\":\"get_outbox\"");
    EXPECT_NE(outbox.find("N0BBB"), std::string::npos) << outbox;
    EXPECT_TRUE(wait_for([&] { return da.has("Waiting to send (1)"); })) << test_read_file(da.log);
    ASSERT_TRUE(a.sign_in(run.ports[0])) << a.sign_in_reply;
    const std::string freed = a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false");
    ASSERT_NE(freed.find("\"tx_inhibited\":false"), std::string::npos) << freed;

    // B's station files it; B's Inbox lists it with its subject.
    ASSERT_TRUE(b.wait_event_active({"\"type\":\"mail_received\"", "\"subject\":\"Field day plan\""}, test_wait_ms(120000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(wait_for([&] { return db.has("Field day plan") && db.has("Inbox (1)"); })) << test_read_file(db.log);
    EXPECT_LE(own_lists() - lists_before, 1) << "the mail event reached the Inbox with one list_mail at most";
    ASSERT_TRUE(wait_for([&] { return db.shot(&shot) && shot.at(200, 106) == 0x000080u; }));
    // The unread row under the filter row and the headings: drawn, not the empty list's field.
    bool row_drawn = false;
    for (int px = 430; px < 600 && !row_drawn; px++) row_drawn = shot.at(px, 174) != vst_classic.field;
    EXPECT_TRUE(row_drawn) << "the mail's row shows in B's Inbox";

    // B's operator opens it: the reader shows its sender and the station marks it read.
    ASSERT_TRUE(db.click(700, 174));
    EXPECT_TRUE(wait_for([&] { return db.has("From: N0AAA"); })) << test_read_file(db.log);
    // The body comes with the station's answer to the reader's request, after the list's header.
    EXPECT_TRUE(wait_for([&] { return db.has("Meet at noon by the mast."); })) << test_read_file(db.log);
    // B's listener was idle while its operator read: it signs in afresh.
    ASSERT_TRUE(b.sign_in(run.ports[1])) << b.sign_in_reply;
    const std::string listed = b.cmd_until("\"command\":\"list_mail\"", {"\"read\":true"}, 30000);
    EXPECT_NE(listed.find("\"read\":true"), std::string::npos) << listed;

    // Once it has gone, A's Sent lists it.
    ASSERT_TRUE(wait_for([&] { return da.shot(&shot) && shot.at(200, 154) == 0x000080u; }))
        << "Waiting to send is the folder shown after sending";
    const std::string sent = a.cmd_until("\"command\":\"get_outbox\"", {"\"state_name\":\"sent\""}, 60000);
    ASSERT_TRUE(da.click(100, 178));  // Sent in the tree
    EXPECT_TRUE(wait_for([&] { return da.has("Delivered to N0BBB") || da.has("Sent to N0BBB"); }))
        << sent << test_read_file(da.log);
}

}  // namespace mail_road_test
