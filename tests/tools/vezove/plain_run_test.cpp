// A plain start and stop of the real zevrad, summarised: every line the run wrote has a name in
// the summary's table (no OTHER block, nothing "not in the table" or "free text" in the events
// listing), and the shutdown's unkey is told as an unkey; the line of a stop asked for before
// the station runs has a name too.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/daemon/core/control_client.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/support/zevrad_child.h"
#include "tests/tools/vezove/vezove_harness.h"

TEST(VezovePlainRun, EveryLineOfAPlainStartAndStopHasAName) {
    const struct {
        const char *name;
        std::vector<std::string> args;  // beside --port
        int stop;
    } cases[] = {
        {"no options at all, stopped with Ctrl+C", {"--ws", "0"}, SIGINT},
        {"a callsign, a grid, transmitting and the web bridge, stopped by the system",
         {"--callsign", "N0ABC", "--grid", "FN31pr", "--transmit-at-start", "--ws",
          std::to_string(test_free_tcp_port())},
         SIGTERM},
    };
    for (const auto &c : cases) {
        TestTempDir dir("zevra-plain-run");
        const uint16_t port = test_free_udp_port();
        std::vector<std::string> args = {"--port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ZevradChild z;
        ASSERT_TRUE(z.start_with(ZEVRA_BIN_DIR "/zevrad", dir.path, args)) << c.name;
        ControlClient client(port);
        ASSERT_FALSE(control_wait_for_help(client).empty()) << c.name << "\n" << z.output();
        // Stopped once the station runs: a stop before that writes other lines (named below).
        ASSERT_TRUE(z.wait_for_output("Event loop starting", test_wait_ms(30000))) << z.output();
        z.signal(c.stop);
        ASSERT_EQ(z.wait_exit(test_wait_ms(30000)), 0) << c.name << "\n" << z.output();
        const std::string log = dir.path + "/zevrad.log";
        ASSERT_NE(test_read_file(log).find("reason=shutdown"), std::string::npos) << c.name;

        const LogsumRun text = logsum_run({log});
        ASSERT_EQ(text.status, 0) << c.name << ": " << text.err;
        EXPECT_EQ(text.out.find("\nOTHER ("), std::string::npos) << c.name << "\n" << text.out;
        EXPECT_EQ(text.out.find("has no name for"), std::string::npos) << c.name << "\n" << text.out;
        EXPECT_NE(text.out.find("  Zevra sent the radio 1 unkey command on its own (safety, shutdown).\n"),
                  std::string::npos)
            << c.name << "\n"
            << text.out;
        // The audio thread's stop at the shutdown is no restart.
        EXPECT_NE(text.out.find("  The audio thread was not restarted.\n"), std::string::npos) << c.name << "\n"
                                                                                              << text.out;
        const LogsumRun events = logsum_run({"--events", log});
        ASSERT_EQ(events.status, 0) << c.name << ": " << events.err;
        EXPECT_EQ(events.out.find("(not in the table)"), std::string::npos) << c.name << "\n" << events.out;
        EXPECT_EQ(events.out.find("(free text, no event name)"), std::string::npos) << c.name << "\n"
                                                                                    << events.out;
    }
}

// A sound backend changed while the station runs stops and starts the audio thread again: one
// restart, and the stop at the shutdown after it is none.
TEST(VezovePlainRun, ASoundBackendChangeIsOneRestart) {
    TestTempDir dir("zevra-plain-run");
    const uint16_t port = test_free_udp_port();
    ZevradChild z;
    ASSERT_TRUE(z.start_with(ZEVRA_BIN_DIR "/zevrad", dir.path, {"--port", std::to_string(port), "--ws", "0",
                                                                  "--password", "plain-pass", "--audio", "null"}));
    ControlClient client(port);
    ASSERT_FALSE(control_wait_for_help(client).empty()) << z.output();
    ASSERT_TRUE(z.wait_for_output("Event loop starting", test_wait_ms(30000))) << z.output();
    const uint32_t id = control_sign_in(client, "plain-pass");
    ASSERT_NE(id, 0u);
    const std::string swap = client.request("{\"command\":\"set_audio_backend\",\"backend\":\"null\",\"client_id\":" +
                                                std::to_string(id) + "}",
                                            test_wait_ms(20000));
    ASSERT_EQ(swap.find("\"type\":\"error\""), std::string::npos) << swap;
    ASSERT_TRUE(z.wait_for_output("Audio backend swap complete", test_wait_ms(20000))) << z.output();
    z.signal(SIGINT);
    ASSERT_EQ(z.wait_exit(test_wait_ms(30000)), 0) << z.output();
    const LogsumRun text = logsum_run({dir.path + "/zevrad.log"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  The audio thread stopped and restarted 1 time\n"), std::string::npos) << text.out;
}

TEST(VezovePlainRun, AStopBeforeTheStationRunsIsNamedToo) {
    const Summary s =
        summarise(one_run({line_at(0.2, "info", "Event loop not started: a stop was already requested")}, 1));
    EXPECT_EQ(s->lines_no_row, 0u);
    const std::string events = events_report(s.get());
    EXPECT_EQ(events.find("(free text, no event name)"), std::string::npos) << events;
}
