// Two real zevrad on the frames air with the sample clock: A starts with a saved own call (the
// records the send command stores), brings it back on the air and repeats it; B hears it once,
// tells its signed-in client and stores it. A killed and started again calls again. A later pass
// reaching B with the drill flag flipped (the hub changes it on the air) makes B's incident a
// conflict.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/emergency/distress_station.h"

namespace {

// Writes A's saved call as the send command leaves it: "emerg_beacon" and "emerg_last_incident".
void save_call(const std::string &data_dir, const built_burst &b, uint8_t kind = EMERG_KIND_REAL) {
    mkdir(data_dir.c_str(), 0700);
    station_manager *m = station_manager_create((data_dir + "/zevra.db").c_str(), 3600);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(emergency_beacon_record_save(m, b.seq, b.crc16, b.f, b.count, kind, 1));
    const std::string last = "{\"seq\":" + std::to_string(b.seq) + ",\"crc16\":" + std::to_string(b.crc16) +
                             ",\"call_kind\":\"" + (kind == EMERG_KIND_DRILL ? "drill" : "real") + "\"}";
    ASSERT_TRUE(station_manager_setting_set(m, "emerg_last_incident", last.c_str()));
    station_manager_destroy(m);
}

size_t lines_with(const std::string &out, const std::vector<std::string> &parts) {
    size_t n = 0;
    for (size_t at = station_output_line(out, parts); at != std::string::npos;
         at = station_output_line(out, parts, out.find('\n', at) == std::string::npos ? out.size() : out.find('\n', at) + 1))
        n++;
    return n;
}

// Waits for a line of the daemon's output holding every part, at or after position from; its
// position, or npos after the time-out.
size_t wait_line(const ZevradChild &z, const std::vector<std::string> &parts, int timeout_ms,
                 size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(timeout_ms));
    for (;;) {
        const size_t at = station_output_line(z.output(), parts, from);
        if (at != std::string::npos || std::chrono::steady_clock::now() > end) return at;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ZevradDistress, ASavedCallComesBackOnTheAirAndIsHeardOnce) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(77, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "frames";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    // B hears A once its client listens: the free air may carry the call before a slow sign-in.
    o.links = {"1:2:off"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("notifications");
    b.subscribe("emergency");
    b.subscribe("messages");
    ASSERT_TRUE(run.set_link("1:2:0")) << run.hub.output();
    const std::string seq = "seq=77", crc = "crc16=" + std::to_string(call.crc16);

    ASSERT_TRUE(run.nodes[0]->wait_for_output("sos_beacon_resume", test_wait_ms(20000))) << station_pair_output(run);
    ASSERT_TRUE(run.nodes[0]->wait_for_output("resumed=true", test_wait_ms(20000))) << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_received\"", "EMERGENCY from N0AAA."}, test_wait_ms(60000)))
        << b.all_seen() << station_pair_output(run);
    // The call's text reaches the messages stream flagged as an emergency's, never as a chat line.
    EXPECT_TRUE(
        b.wait_event({"\"stream\":\"messages\"", "\"kind\":1,\"is_emergency\":true"}, test_wait_ms(20000)))
        << b.all_seen();
    EXPECT_EQ(b.count({"\"stream\":\"messages\"", "\"is_emergency\":false"}), 0u) << b.all_seen();
    // More passes go out after the one B took; B still tells it once.
    const size_t told = wait_line(*run.nodes[1], {"emergency_received", seq}, 20000);
    ASSERT_NE(told, std::string::npos) << station_pair_output(run);
    const size_t a_at = run.nodes[0]->output().size();
    ASSERT_NE(wait_line(*run.nodes[0], {"sos_beacon_repeat"}, 120000, a_at), std::string::npos)
        << station_pair_output(run);
    ASSERT_NE(wait_line(*run.nodes[1], {"emerg_frame_gate_pass"}, 20000, told + 1), std::string::npos)
        << station_pair_output(run);
    const std::string out_b = run.nodes[1]->output();
    EXPECT_EQ(lines_with(out_b, {"emergency_received", seq, crc, "via=direct"}), 1u) << out_b;
    EXPECT_EQ(b.count({"\"code\":\"emergency_received\""}), 1u) << b.all_seen();
    const std::string rows = b.cmd("\"command\":\"get_messages\",\"emergency_only\":true");
    EXPECT_NE(rows.find("\"is_emergency\":true"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\"crc16\":" + std::to_string(call.crc16)), std::string::npos) << rows;
    // The caller is counted among the stations in distress.
    const std::string stats = b.cmd("\"command\":\"get_statistics\"");
    EXPECT_NE(stats.find("\"emergency_stations\":1"), std::string::npos) << stats;
    const std::string diag = b.cmd("\"command\":\"get_diagnostics\"");
    EXPECT_NE(diag.find("\"emergency\":1}"), std::string::npos) << diag;

    // Killed and started again, A calls again.
    run.nodes[0]->stop(SIGKILL);
    ASSERT_TRUE(run.restart(1)) << station_pair_output(run);
    ASSERT_TRUE(run.nodes[0]->wait_for_output("sos_beacon_armed", test_wait_ms(30000))) << station_pair_output(run);
    const std::string out_a = run.nodes[0]->output();
    EXPECT_NE(station_output_line(out_a, {"sos_beacon_armed", seq, "resumed=true"}), std::string::npos) << out_a;
}

TEST(ZevradDistress, APassHeardWithTheDrillFlagFlippedMakesTheIncidentAConflict) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(78, EMERG_KIND_REAL);
    AirHubOptions o;
    o.air = "frames";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    // Every distress frame of A's from its second pass on reaches B with the drill bit set.
    o.alters = {"1:EMERG:" + std::to_string(call.count + 1) + ":1:0x80"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("notifications");
    // B hears the whole of A's first pass, the only one heard as sent: its client listens before
    // the pass (A starts with no call and is started again with the saved one), and B, which
    // cannot hear while it sends, holds its transmitter.
    const size_t b_at = run.nodes[1]->output().size();
    const std::string hold = b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true");
    EXPECT_NE(hold.find("\"type\":\"tx_inhibit_updated\""), std::string::npos) << hold;
    ASSERT_NE(wait_line(*run.nodes[1], {"tx_inhibit_set", "inhibited=true"}, 60000, b_at), std::string::npos)
        << station_pair_output(run);
    run.nodes[0]->stop();
    save_call(run.dir.path + "/node1", call);
    ASSERT_TRUE(run.restart(1)) << station_pair_output(run);
    const std::string seq = "seq=78", crc = "crc16=" + std::to_string(call.crc16);

    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_received\"", "EMERGENCY from N0AAA."}, test_wait_ms(60000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_unconfirmed\""}, test_wait_ms(180000)))
        << b.all_seen() << station_pair_output(run);
    const std::string out_b = run.nodes[1]->output();
    EXPECT_EQ(lines_with(out_b, {"emergency_received", seq, crc}), 1u) << out_b;
    EXPECT_NE(station_output_line(out_b, {"emerg_call_kind_conflict", "had=real", "heard=conflict"}), std::string::npos)
        << out_b;
}

// The audio air: A's resumed call reaches B through B's receiver, its decoder workers' emergency
// receivers and the distress reception.
TEST(ZevradDistress, OnTheAudioAirTheCallIsDecodedFromRealAudio) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(79, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "audio";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("notifications");
    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_received\"", "EMERGENCY from N0AAA."}, test_wait_ms(120000)))
        << b.all_seen() << station_pair_output(run);
    const std::string out_b = run.nodes[1]->output();
    const std::string seq = "seq=79", crc = "crc16=" + std::to_string(call.crc16);
    EXPECT_EQ(lines_with(out_b, {"emergency_received", seq, crc, "via=direct"}), 1u) << out_b;
    EXPECT_NE(station_output_line(out_b, {"rx_frame_decoded", "ch=EMERGENCY"}), std::string::npos) << out_b;
    EXPECT_EQ(out_b.find("decoder=logical"), std::string::npos) << out_b;
}

// A clean distress call on a hub with no offset: the announce detectors fire on its 8-FSK tones,
// but B knows them for the call's and raises no alert of frames arriving off frequency.
TEST(ZevradDistress, ACleanCallIsNotHeardAsAnnounceFramesOffFrequency) {
    AirHubRun run{ZEVRA_BIN_DIR};
    // A long call: its tones reach the announce detectors.
    const built_burst call = make_call(82, EMERG_KIND_REAL, "N0AAA at the north ridge trail",
                                       "Leg broken after a fall, cannot walk, two with me, need a stretcher");
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "audio";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("notifications");
    const ZevradChild &node_b = *run.nodes[1];
    const std::string last = "idx=" + std::to_string(call.count - 1);
    ASSERT_NE(wait_line(node_b, {"emerg_frame_gate_pass", last, "seq=82"}, 240000), std::string::npos)
        << station_pair_output(run);
    const std::string out_b = node_b.output();
    EXPECT_NE(out_b.find("rx_announce_in_distress ch=ANNOUNCE_0"), std::string::npos) << out_b;
    for (const char *never : {"rx_announce_wide_offset", "offset_wide_raised"})
        EXPECT_EQ(out_b.find(never), std::string::npos) << never << "\n" << out_b;
    EXPECT_EQ(b.count({"\"code\":\"frames_off_frequency\""}), 0u) << b.all_seen();
}

// With noise where single copies of some frames fail, a later pass decodes them combined with the
// earlier copies, and the combined frame is taken as the call's. Down to about -21 dB every copy
// the sync detector finds (or a pin places) decodes alone; at -22.5 dB some fail alone. The
// earlier copies joined are those of the same frequency: besides the call's own failed copies,
// detections in the noise at the same template frequency, so a combination counts 2 or more.
TEST(ZevradDistress, OnANoisyAudioAirALaterPassDecodesByCombining) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(80, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "-22.5";
    o.noise_seed = "4";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const ZevradChild &node_b = *run.nodes[1];
    const size_t at = wait_line(node_b, {"emerg_frame_combined"}, 240000);
    ASSERT_NE(at, std::string::npos) << station_pair_output(run);
    const std::string out_b = node_b.output();
    const std::string line = out_b.substr(at, out_b.find('\n', at) - at);
    const size_t passes = line.find("passes=");
    ASSERT_NE(passes, std::string::npos) << line;
    EXPECT_GE(std::atoi(line.c_str() + passes + 7), 2) << line;
    EXPECT_NE(wait_line(node_b, {"emerg_frame_gate_pass", "seq=80"}, 60000, at), std::string::npos)
        << node_b.output();
}

// Three daemons on the frames air, A and C out of each other's reach: B hears A's call, relays
// it after its hold-off; A hears its call relayed, C hears it via N0BBB, listens the relayed chain
// out before it transmits anything of its own, and does not relay it again.
TEST(ZevradDistress, AHeardCallIsRelayedToAStationTheCallerCannotReach) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(81, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 3;
    o.callsigns = {"N0AAA", "N0BBB", "N0CCC"};
    o.links = {"1:3:off", "3:1:off"};
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    StationOperator a;
    ASSERT_TRUE(a.sign_in(run.ports[0])) << station_pair_output(run);
    a.subscribe("notifications");
    const std::string seq = "seq=81", crc = "crc16=" + std::to_string(call.crc16);
    ASSERT_TRUE(run.nodes[1]->wait_for_output("emerg_relay_scheduled", test_wait_ms(90000))) << station_pair_output(run);
    ASSERT_TRUE(run.nodes[1]->wait_for_output("emerg_relay_tx", test_wait_ms(90000))) << station_pair_output(run);
    ASSERT_TRUE(run.nodes[2]->wait_for_output("via=N0BBB", test_wait_ms(90000))) << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"Your distress call was heard and rebroadcast by N0BBB."}, test_wait_ms(90000)))
        << a.all_seen() << station_pair_output(run);
    const std::string out_b = run.nodes[1]->output();
    const size_t at = station_output_line(out_b, {"emerg_relay_scheduled", seq, crc});
    ASSERT_NE(at, std::string::npos) << out_b;
    const std::string line = out_b.substr(at, out_b.find('\n', at) - at);
    const long holdoff = std::atol(line.substr(line.find("holdoff_ms=") + 11).c_str());
    EXPECT_GE(holdoff, 5000) << line;
    EXPECT_LE(holdoff, 15949) << line;
    EXPECT_NE(station_output_line(out_b, {"emerg_relay_tx", seq, "drill=false", crc}), std::string::npos) << out_b;
    // The lines of A and C may be written a moment after the events waited for above.
    EXPECT_NE(wait_line(*run.nodes[0], {"sos_heard_relayed", "by=N0BBB", seq}, 60000), std::string::npos)
        << run.nodes[0]->output();
    EXPECT_NE(wait_line(*run.nodes[2], {"emergency_received", seq, crc, "via=N0BBB"}, 60000), std::string::npos)
        << run.nodes[2]->output();
    EXPECT_NE(wait_line(*run.nodes[2], {"emerg_relay_not_scheduled", "why=heard_via_relay", seq}, 60000),
              std::string::npos)
        << run.nodes[2]->output();
    EXPECT_NE(wait_line(*run.nodes[2], {"tx_hold_chain_listen", "sender=N0BBB", "why=set", "chain=emergency"}, 60000),
              std::string::npos)
        << run.nodes[2]->output();
    EXPECT_EQ(station_output_line(run.nodes[2]->output(), {"emerg_relay_tx"}), std::string::npos)
        << run.nodes[2]->output();
}

// The log clock (the sample clock, seconds) of a daemon's last line; -1 when none.
double last_clock(const std::string &out) {
    const size_t open = out.rfind("\n[", out.size() > 1 ? out.size() - 2 : 0);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 2, nullptr);
}

// The answers on the air between two daemons: B's operator acknowledges A's call, A hears it and
// stops calling; A's operator sends the all clear, B hears it and closes the incident.
TEST(ZevradDistress, AnAcknowledgementStopsTheCallAndTheAllClearClosesIt) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(83, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "frames";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    o.links = {"1:2:off"};  // B hears A once its client listens
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    b.subscribe("notifications");
    ASSERT_TRUE(run.set_link("1:2:0")) << run.hub.output();
    ASSERT_TRUE(
        b.wait_event({"\"code\":\"emergency_received\"", "EMERGENCY from N0AAA."}, test_wait_ms(60000)))
        << b.all_seen() << station_pair_output(run);
    // A names its acknowledger only from B's relayed chain, which A misses while on the air, and
    // B's channel-0 acknowledgement after a pass names nobody. So A's operator holds the
    // transmitter and the call with it (a press during a pass takes effect at its end), and B
    // acknowledges once what A sent has been heard, 8 s of air later: the chain is all A hears.
    const size_t held = run.nodes[0]->output().size();
    const std::string hold = a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true,\"hold_sos\":true");
    EXPECT_NE(hold.find("\"type\":\"tx_inhibit_updated\""), std::string::npos) << hold;
    ASSERT_NE(wait_line(*run.nodes[0], {"tx_inhibit_set", "inhibited=true"}, 60000, held), std::string::npos)
        << station_pair_output(run);
    ASSERT_TRUE(run.wait_tick(run.hub_tick() + 200, test_wait_ms(60000))) << run.hub.output();
    const std::string ids = "\"incident_seq\":83,\"crc16\":" + std::to_string(call.crc16);
    EXPECT_EQ(b.cmd("\"command\":\"acknowledge_emergency\"," + ids +
                    ",\"call_kind\":\"real\",\"contact\":\"COUNTY SAR\""),
              "{\"type\":\"emergency_ack_queued\"," + ids + "}");
    ASSERT_TRUE(
        a.wait_event({"Distress call stopped: acknowledged by N0BBB, contact: COUNTY SAR. It went out"},
                     test_wait_ms(120000)))
        << a.all_seen() << station_pair_output(run);
    // The log line may be written a moment after the notification went out.
    EXPECT_NE(wait_line(*run.nodes[0], {"emergency_acknowledged", "seq=83", "by=N0BBB"}, 60000),
              std::string::npos)
        << run.nodes[0]->output();

    const std::string lift = a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false");
    EXPECT_NE(lift.find("\"tx_inhibited\":false"), std::string::npos) << lift;
    const std::string queued = a.cmd("\"command\":\"send_all_clear\"");
    EXPECT_NE(queued.find("\"type\":\"all_clear_queued\""), std::string::npos) << queued;
    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_cleared\"",
                              "EMERGENCY from N0AAA: ALL CLEAR. The station says its emergency is over."},
                             test_wait_ms(120000)))
        << b.all_seen() << station_pair_output(run);
    EXPECT_NE(wait_line(*run.nodes[1], {"emerg_cleared", "seq=83", "via=direct"}, 60000), std::string::npos)
        << run.nodes[1]->output();
}

// A on the air misses B's relayed chain (here the hub drops the chain's acknowledgement frame):
// B's channel-0 acknowledgement after A's next pass names B, so A's call stops with the name of
// the station that acknowledged it, not "an Authoritative Station".
TEST(ZevradDistress, TheChannelAcknowledgementNamesTheStationThatAcknowledged) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(85, EMERG_KIND_DRILL);
    save_call(run.dir.path + "/node1", call, EMERG_KIND_DRILL);
    AirHubOptions o;
    o.air = "frames";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    o.drops = {"2:RELAY/EMERG_ACK:1"};
    // B hears A once its client listens: the free air may carry the call before a slow sign-in.
    o.links = {"1:2:off"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    b.subscribe("notifications");
    ASSERT_TRUE(run.set_link("1:2:0")) << run.hub.output();
    ASSERT_TRUE(b.wait_event({"\"code\":\"emergency_drill_received\""}, test_wait_ms(60000)))
        << b.all_seen() << station_pair_output(run);
    const std::string ids = "\"incident_seq\":85,\"crc16\":" + std::to_string(call.crc16);
    EXPECT_EQ(b.cmd("\"command\":\"acknowledge_emergency\"," + ids +
                    ",\"call_kind\":\"drill\",\"contact\":\"EOC\""),
              "{\"type\":\"emergency_ack_queued\"," + ids + "}");
    ASSERT_NE(wait_line(*run.nodes[1], {"emerg_ack_tx", "seq=85"}, 120000), std::string::npos)
        << station_pair_output(run);
    ASSERT_NE(wait_line(*run.nodes[1], {"emerg_ack_ch0_tx", "seq=85"}, 120000), std::string::npos)
        << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"Distress call stopped: acknowledged by"}, test_wait_ms(120000)))
        << a.all_seen() << station_pair_output(run);
    EXPECT_TRUE(a.wait_event({"Distress call stopped: acknowledged by N0BBB"}, test_wait_ms(1000)))
        << a.all_seen();
    EXPECT_NE(wait_line(*run.nodes[0], {"emergency_acknowledged", "seq=85", "by=N0BBB"}, 60000),
              std::string::npos)
        << run.nodes[0]->output();
}

// The audio air, two drills one after the other as an operator runs them: A sends a drill, B
// acknowledges it once it hears a pass end. A does not hear B's relayed chain (the link from B is
// off while it airs), so A learns who acknowledged only from B's burst on the distress channel,
// which B sends right after A's next pass and which lasts longer than the shortest pause before
// A's pass after it. Each drill's call stops naming N0BBB, the second as the first: on a clear air
// on B's first such burst (A's next pass waits for its last frame), near a single copy's threshold
// once A has combined enough of B's copies.
TEST(ZevradDistress, OnTheAudioAirEachDrillsDistressChannelAcknowledgementNamesTheStation) {
    struct Case {
        const char *name;
        double snr_db;        // 0: no noise
        size_t most_airings;  // of B's burst before A's call stops (0: any)
    };
    for (const Case &c : {Case{"clear air", 0.0, 1}, Case{"noise near a copy's threshold", -23.0, 0}}) {
        SCOPED_TRACE(c.name);
        AirHubRun run{ZEVRA_BIN_DIR};
        AirHubOptions o;
        o.air = "audio";
        o.seed = 11;
        if (c.snr_db != 0.0) {
            o.noise_snr = station_floor_for_frames(c.snr_db);
            o.noise_seed = "3";
        }
        o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
        StationOperator a, b;
        ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
        a.subscribe("notifications");
        const ZevradChild &node_a = *run.nodes[0], &node_b = *run.nodes[1];
        for (int drill = 1; drill <= 2; drill++) {
            SCOPED_TRACE("drill " + std::to_string(drill));
            const size_t from_a = node_a.output().size(), from_b = node_b.output().size(), seen_a = a.seen.size();
            const std::string armed =
                a.cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0AAA\","
                      "\"detail\":\"exercise\",\"lat\":39.74,\"lon\":-75.55,\"nature\":3");
            ASSERT_NE(armed.find("\"type\":\"emergency_armed\""), std::string::npos) << armed;
            const int64_t seq = json_get_int64(armed.c_str(), "incident_seq", -1);
            const int64_t crc = json_get_int64(armed.c_str(), "crc16", -1);
            const int64_t frames = json_get_int64(armed.c_str(), "frame_count", 0);
            ASSERT_TRUE(seq >= 0 && crc >= 0 && frames > 0) << armed;
            const std::string s = "seq=" + std::to_string(seq) + " ";
            ASSERT_NE(wait_line(node_b, {"emergency_received", s}, 240000, from_b), std::string::npos)
                << station_pair_output(run);
            const std::string last = "idx=" + std::to_string(frames - 1);
            ASSERT_NE(wait_line(node_b, {"emerg_frame_gate_pass", last, s}, 240000, from_b), std::string::npos)
                << station_pair_output(run);
            const size_t acked = node_b.output().size();
            ASSERT_TRUE(run.set_link("2:1:off")) << run.hub.output();
            const std::string ids = "\"incident_seq\":" + std::to_string(seq) + ",\"crc16\":" + std::to_string(crc);
            EXPECT_EQ(b.cmd("\"command\":\"acknowledge_emergency\"," + ids +
                            ",\"call_kind\":\"drill\",\"contact\":\"EOC\""),
                      "{\"type\":\"emergency_ack_queued\"," + ids + "}");
            const size_t chain = wait_line(node_b, {"tx_frame", "frame=RELAY/EMERG_ACK"}, 60000, acked);
            ASSERT_NE(chain, std::string::npos) << node_b.output();
            ASSERT_NE(wait_line(node_b, {"audio_tx_rampdown_to_rx"}, 60000, chain), std::string::npos)
                << node_b.output();
            ASSERT_TRUE(run.set_link("2:1:0")) << run.hub.output();
            ASSERT_TRUE(a.wait_event_after(seen_a, {"Distress call stopped: acknowledged by"}, test_wait_ms(240000)))
                << a.all_seen() << station_pair_output(run);
            EXPECT_EQ(a.count({"Distress call stopped: acknowledged by N0BBB"}, seen_a), 1u) << a.all_seen();
            const size_t named = wait_line(node_a, {"emerg_ch0_ack_rx", s, "by=N0BBB"}, 60000, from_a);
            EXPECT_NE(named, std::string::npos) << node_a.output();
            EXPECT_NE(wait_line(node_a, {"emergency_acknowledged", s, "by=N0BBB"}, 60000, from_a), std::string::npos)
                << node_a.output();
            if (c.most_airings) {
                EXPECT_LE(lines_with(node_b.output().substr(acked), {"emerg_ack_ch0_tx", s}), c.most_airings)
                    << station_pair_output(run);
            }
        }
    }
}

// Waits until the daemon's log clock passes t seconds.
bool clock_past(const ZevradChild &z, double t) {
    for (int i = 0; i < test_wait_ms(90000) / 20; i++) {
        if (last_clock(z.output()) > t) return true;
        platform_sleep_us(20000);
    }
    return false;
}

// B hears A's call while its transmit inhibit holds: the relay's hold-off runs out, but nothing goes
// while the inhibit holds; at the lift the relay of a call heard only while inhibited is dropped
// ("inhibit_unconfirmed"), and the next pass, heard with the inhibit off, is relayed.
TEST(ZevradDistress, ARelayWaitsWhileInhibitedAndACallHeardOnlyThenIsDropped) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(82, EMERG_KIND_REAL, "N0AAA at the north ridge trail", "Leg broken after a fall, cannot walk, two with me, need a stretcher");
    fprintf(stderr, "frames=%d\n", call.count);
    save_call(run.dir.path + "/node1", call);
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:off"};  // B hears A only while its inhibit holds
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const ZevradChild &node_b = *run.nodes[1];
    ASSERT_EQ(b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":true,\"hard\":false}");
    ASSERT_TRUE(run.set_link("1:2:0"));
    ASSERT_TRUE(node_b.wait_for_output("emerg_relay_scheduled", test_wait_ms(90000)))
        << station_pair_output(run);
    ASSERT_TRUE(run.set_link("1:2:off"));
    // Past the longest hold-off (and any frame still on its way) on B's own clock, the relay waits.
    ASSERT_TRUE(clock_past(node_b, last_clock(node_b.output()) + 20)) << station_pair_output(run);
    EXPECT_EQ(node_b.output().find("emerg_relay_tx"), std::string::npos) << node_b.output();

    const size_t lifted = node_b.output().size();
    ASSERT_EQ(b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":false,\"hard\":false}");
    ASSERT_TRUE(node_b.wait_for_output("by=inhibit_unconfirmed", test_wait_ms(60000)))
        << station_pair_output(run);
    ASSERT_TRUE(run.set_link("1:2:0"));
    ASSERT_TRUE(node_b.wait_for_output("emerg_relay_tx", test_wait_ms(120000))) << station_pair_output(run);
    const std::string out_b = node_b.output();
    const size_t dropped = station_output_line(
        out_b, {"emerg_relay_suppressed", "seq=82", "what=alert", "by=inhibit_unconfirmed"});
    ASSERT_NE(dropped, std::string::npos) << out_b;
    EXPECT_GE(dropped, lifted) << out_b;
    const size_t again = station_output_line(out_b, {"emerg_relay_scheduled", "seq=82"}, dropped);
    ASSERT_NE(again, std::string::npos) << out_b;
    const size_t sent = station_output_line(out_b, {"emerg_relay_tx", "seq=82", "drill=false"});
    ASSERT_NE(sent, std::string::npos) << out_b;
    EXPECT_GT(sent, again) << out_b;
}

// A calling station's sound device goes away (the null device's test hook): the pass that falls
// due is held, told once as "no_audio", and nothing goes out until the device is back; then the
// call goes on.
TEST(ZevradDistress, NoPassGoesWhileTheSoundDeviceIsGone) {
    AirHubRun run{ZEVRA_BIN_DIR};
    const built_burst call = make_call(84, EMERG_KIND_REAL);
    save_call(run.dir.path + "/node1", call);
    const std::string gone = run.dir.path + "/sound_gone";
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 1;
    o.callsigns = {"N0AAA"};
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000", "ZEVRA_AUDIO_GONE_FILE=" + gone};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    const ZevradChild &a = *run.nodes[0];
    ASSERT_NE(wait_line(a, {"sos_beacon_repeat", "seq=84"}, 120000), std::string::npos) << a.output();

    std::FILE *f = std::fopen(gone.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const size_t lost = wait_line(a, {"audio_device", "state=lost"}, 60000);
    ASSERT_NE(lost, std::string::npos) << a.output();
    // From when the loop knows: a pass submitted just before it may still be told after the loss.
    const size_t noted = wait_line(a, {"tx_held_no_audio", "on=true"}, 60000, lost);
    ASSERT_NE(noted, std::string::npos) << a.output();
    const size_t held = wait_line(a, {"sos_beacon_held", "seq=84", "why=no_audio"}, 120000, noted);
    ASSERT_NE(held, std::string::npos) << a.output();
    // Two more repeat periods pass on the station's own clock with the device still gone.
    ASSERT_TRUE(clock_past(a, last_clock(a.output()) + 45)) << a.output();
    std::string out = a.output();
    EXPECT_EQ(station_output_line(out, {"sos_beacon_repeat"}, noted), std::string::npos) << out;
    EXPECT_EQ(station_output_line(out, {"sos_beacon_held"}, held + 1), std::string::npos) << out;
    EXPECT_EQ(station_output_line(out, {"audio_device", "state=back"}, lost), std::string::npos) << out;

    ASSERT_EQ(std::remove(gone.c_str()), 0);
    const size_t back = wait_line(a, {"audio_device", "state=back"}, 120000, lost);
    ASSERT_NE(back, std::string::npos) << a.output();
    ASSERT_NE(wait_line(a, {"sos_beacon_hold_lifted", "seq=84"}, 60000, held), std::string::npos)
        << a.output();
    ASSERT_NE(wait_line(a, {"sos_beacon_repeat", "seq=84"}, 120000, back), std::string::npos) << a.output();
}

}  // namespace
