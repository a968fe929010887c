// zevrad --audio null as a real process: the device it opens, a hub address or air it cannot use
// (the thread runs on without a device), and its stop line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
const char *const kArgs[] = {"--port", "--local-only", "--ws", "0",       "--no-log-file", "--callsign",
                             "N0CALL", "--grid",       "FN31", "--audio", "null"};

// Runs zevrad in dir with the common arguments (the backend replaced when given) and extra,
// waits for each expected text, stops it and checks the audio thread's stop line.
void run_and_expect(const std::string &dir, const char *backend, const std::vector<std::string> &extra,
                    const std::vector<std::string> &env, const std::vector<std::string> &expect) {
    ZevradChild z;
    std::vector<std::string> args(std::begin(kArgs), std::end(kArgs));
    args.insert(args.begin() + 1, std::to_string(test_free_udp_port()));
    if (backend) args.back() = backend;
    args.insert(args.end(), extra.begin(), extra.end());
    TestChildOptions o;
    o.env = env;
    ASSERT_TRUE(z.start_with(kZevrad, dir, args, o));
    for (const std::string &e : expect) EXPECT_TRUE(z.wait_for_output(e, 10000)) << e << "\n" << z.output();
    ASSERT_TRUE(z.wait_for_output("All worker threads started", 10000)) << z.output();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_NE(z.output().find("Audio thread stopped: read="), std::string::npos) << z.output();
}

TEST(ZevradAudio, OpensOrReportsTheDevice) {
    struct Row {
        std::vector<std::string> extra;
        std::vector<std::string> env;
        std::vector<std::string> expect;
    };
    const Row rows[] = {
        {{},
         {},
         {"[NULL_AUDIO] Opened null audio stream @ 12000 Hz",
          "audio_device state=opened reason=start backend=null capture=default playback=default rate=12000 "
          "error=\"\""}},
        {{"--loopback", "host.example:7000"},
         {},
         {"[NULL_AUDIO] bad MULTI_LOOPBACK_ADDR 'host.example:7000'", "audio_device state=open_failed"}},
        {{"--loopback", "127.0.0.1:9"},
         {"MULTI_LOOPBACK_AIR=Frames"},
         {"audio_device state=open_failed", "is not an air (audio or frames)"}},
    };
    for (const Row &r : rows) {
        TestTempDir dir;
        run_and_expect(dir.path, nullptr, r.extra, r.env, r.expect);
    }
}

// The sound-card backend: without a card it reports and feeds silence; with stored devices
// naming the test PCMs it opens them.
TEST(ZevradAudio, AlsaBackendOpensStoredDevicesOrReports) {
    struct Row {
        bool stored;
        std::vector<std::string> expect;
    };
    const Row rows[] = {
        {false,
         {"audio_device state=open_failed", "backend=alsa",
          "Cannot open the default playback device: no such device (it is not connected) (ALSA error -2)."}},
        {true, {"Opened ALSA stream at 12000 Hz, 1 channels, 512 frames/buffer", "audio_device state=opened"}},
    };
    for (const Row &r : rows) {
        TestTempDir dir;
        const std::string conf = dir.path + "/test.conf";
        test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + dir.path +
                                  "/out.raw\" format \"raw\" }\n");
        if (r.stored) {
            station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
            ASSERT_NE(sm, nullptr);
            ASSERT_TRUE(station_manager_setting_set(sm, "audio_playback_device", "zevra_out"));
            ASSERT_TRUE(station_manager_setting_set(sm, "audio_capture_device", "null"));
            station_manager_destroy(sm);
        }
        run_and_expect(dir.path, "alsa", {}, {"ZEVRA_ALSA_CONF=" + conf}, r.expect);
    }
}

// Without a card the daemon runs on and tells the operator: a client subscribing to
// "notifications" gets the raised "audio_device_lost" notice naming ALSA's refusal (replayed
// from the registry, so its text is the stored one, cut to 255 characters).
TEST(ZevradAudio, NoCardRaisesTheLostNotice) {
    TestTempDir dir;
    const std::string conf = dir.path + "/test.conf";
    test_write_file(conf, "pcm.zevra_out { type null }\n");
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    std::vector<std::string> args(std::begin(kArgs), std::end(kArgs));
    args.insert(args.begin() + 1, std::to_string(port));
    args.back() = "alsa";
    TestChildOptions o;
    o.env = {"ZEVRA_ALSA_CONF=" + conf};
    ASSERT_TRUE(z.start_with(kZevrad, dir.path, args, o));
    ASSERT_TRUE(z.wait_for_output("audio_device state=open_failed", 10000)) << z.output();
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    const std::string auth = c.request("{\"command\":\"auth\",\"password\":\"zevra\"}");
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    c.send_command("{\"client_id\":" + std::to_string(id) +
                   ",\"command\":\"subscribe\",\"stream\":\"notifications\"}");
    std::string notice;
    ControlMessage m;
    while (notice.empty() && c.receive(&m, 5000))
        if (m.text.find("\"code\":\"audio_device_lost\"") != std::string::npos) notice = m.text;
    ASSERT_FALSE(notice.empty()) << z.output();
    EXPECT_NE(notice.find("\"disposition\":\"blocking\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("\"state\":\"raised\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("\"message\":\"The sound device did not open ("), std::string::npos) << notice;
    EXPECT_NE(notice.find("(ALSA error -2)"), std::string::npos) << notice;
    // Silence is fed on: the receive side keeps counting blocks.
    EXPECT_EQ(z.stop(), 0);
    EXPECT_NE(z.output().find("Audio thread stopped: read="), std::string::npos) << z.output();
}

// A client watching "spectrum" on a daemon that hears silence gets a row every 1200 samples,
// each of 301 zero levels; "audio_tx" stays quiet while nothing is sent.
TEST(ZevradAudio, SpectrumStreamOfSilence) {
    TestTempDir dir;
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    std::vector<std::string> args(std::begin(kArgs), std::end(kArgs));
    args.insert(args.begin() + 1, std::to_string(port));
    ASSERT_TRUE(z.start_with(kZevrad, dir.path, args));
    ASSERT_TRUE(z.wait_for_output(
        "Stream pump started: tick=100ms, ring=16384 frames, spectrum 301 bins x 10 Hz per 1200 samples", 10000))
        << z.output();
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    const std::string auth = c.request("{\"command\":\"auth\",\"password\":\"zevra\"}");
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    for (const char *stream : {"spectrum", "audio_tx"}) {
        const std::string r = c.request("{\"client_id\":" + std::to_string(id) +
                                        ",\"command\":\"subscribe\",\"stream\":\"" + stream + "\"}");
        ASSERT_NE(r.find("\"subscribed\""), std::string::npos) << r;
    }
    std::vector<std::string> rows;
    for (const std::string &e : c.events())
        if (e.find("\"stream\":\"spectrum\"") != std::string::npos) rows.push_back(e);
    ControlMessage m;
    while (rows.size() < 10 && c.receive(&m, 5000)) {
        ASSERT_EQ(m.text.find("\"stream\":\"audio_tx\""), std::string::npos) << m.text;
        if (m.type == CTRL_TYPE_EVENT && m.text.find("\"stream\":\"spectrum\"") != std::string::npos)
            rows.push_back(m.text);
    }
    ASSERT_EQ(rows.size(), 10u) << z.output();
    for (const std::string &row : rows) {
        EXPECT_NE(row.find("\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":301,\"q\":\""), std::string::npos)
            << row;
        char *q = json_get_string(row.c_str(), "q");
        ASSERT_NE(q, nullptr);
        const std::string levels = q;
        std::free(q);
        EXPECT_EQ(levels.size(), 404u);
        EXPECT_EQ(levels.find_first_not_of('A'), 402u) << levels;
    }
    EXPECT_EQ(z.stop(), 0);
}

// With stored devices naming a file PCM, a message sent at once lands in the file as the
// lead-in, the burst and the tail between the playback start and drain lines.
TEST(ZevradAudio, BurstLandsInTheFilePcm) {
    TestTempDir dir;
    const std::string conf = dir.path + "/test.conf", out = dir.path + "/out.raw";
    test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + out + "\" format \"raw\" }\n");
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    ASSERT_TRUE(station_manager_setting_set(sm, "audio_playback_device", "zevra_out"));
    ASSERT_TRUE(station_manager_setting_set(sm, "audio_capture_device", "null"));
    station_manager_destroy(sm);
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    std::vector<std::string> args(std::begin(kArgs), std::end(kArgs));
    args.insert(args.begin() + 1, std::to_string(port));
    args.back() = "alsa";
    for (std::string &a : args)
        if (a == "N0CALL") a = "N0AAA";  // a station that may transmit
    args.push_back("--transmit-at-start");
    TestChildOptions o;
    o.env = {"ZEVRA_ALSA_CONF=" + conf};
    ASSERT_TRUE(z.start_with(kZevrad, dir.path, args, o));
    ASSERT_TRUE(z.wait_for_output("audio_device state=opened", 10000)) << z.output();
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    const std::string auth = c.request("{\"command\":\"auth\",\"password\":\"zevra\"}");
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    const std::string r = c.request("{\"client_id\":" + std::to_string(id) +
                                    ",\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\"}");
    EXPECT_NE(r.find("queued"), std::string::npos) << r;
    ASSERT_TRUE(z.wait_for_output("ALSA playback drained; stream stopped", 20000)) << z.output();
    EXPECT_EQ(z.stop(), 0);
    const std::string started = "ALSA playback started (burst, ";
    EXPECT_NE(z.output().find(started), std::string::npos) << z.output();
    const std::string raw = test_read_file(out);
    ASSERT_EQ(raw.size() % 4, 0u);
    std::vector<float> s(raw.size() / 4);
    std::memcpy(s.data(), raw.data(), raw.size());
    // The burst's own length, as the audio thread logged it at key-up.
    const std::string log = z.output();
    const size_t level = log.find("audio_tx_level ");
    ASSERT_NE(level, std::string::npos) << log;
    const size_t at = log.find("samples=", level);
    ASSERT_NE(at, std::string::npos);
    const size_t burst = std::strtoull(log.c_str() + at + 8, nullptr, 10);
    ASSERT_GT(burst, 0u);
    // The lead-in the audio thread announced at key-down: 60 ms of silence, plus the wait for the
    // burst's air time when that falls inside the keying block.
    const size_t rampup = log.find("audio_rx_to_tx_rampup ");
    ASSERT_NE(rampup, std::string::npos) << log;
    const size_t lead = std::strtoull(log.c_str() + log.find("lead_ms=", rampup) + 8, nullptr, 10) * 12;
    ASSERT_GE(lead, 720u);
    ASSERT_GE(s.size(), lead + burst + 480) << "lead-in, burst and at least 40 ms of tail\n" << log;
    // Exactly 40 ms of tail: the keying interface adds none here.
    const size_t tail = s.size() - lead - burst;
    EXPECT_EQ(tail, 480u) << "nothing but the tail after the burst";
    for (size_t i = 0; i < lead; i++) ASSERT_EQ(s[i], 0.0f) << i;
    for (size_t i = lead + burst; i < s.size(); i++) ASSERT_EQ(s[i], 0.0f) << i;
    float peak = 0.0f;
    for (size_t i = lead; i < lead + burst; i++) peak = std::max(peak, std::fabs(s[i]));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(log.find(started), log.find("ALSA playback drained; stream stopped"));
}

}  // namespace
