// About this build and the pre-release notice as the operator meets them: the real zevra-client
// under the test's own X server. Against a real release-channel zevrad (the test build, its
// update server on a port where nothing listens): the notice opens by itself while unanswered;
// asked for, "Turn telemetry off" asks and "Go back" returns, "Accept" acknowledges it at the
// station and only "Close" is left; About shows the station's build and a failed update check in
// dark red. Against the scripted daemon: a daemon that never answers the release status,
// telemetry that this build does not use, the two presses of "Delete kept recordings", the
// notice's rules and its confirmed turn-off, the emergency broadcast window, and the report
// window drawing the station's preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace about_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

constexpr uint32_t kDarkRed = 0xB02020;

const char kHash[] = "0123456789abcdef0123456789abcdef01234567";

// A client of its own on an X server, opened on what --nav names (nothing when empty).
struct Client {
    TestTempDir dir{"zevra-about-desk"};
    TestChild c;
    std::string log, display;
    // A solo run shows only the windows it names: the notice opens by itself only without it.
    bool start(const std::string &x, uint16_t port, const std::string &nav, bool solo = true) {
        display = x;
        log = dir.path + "/text.log";
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                         STATION_PAIR_PASSWORD, "--text-log", log};
        if (solo) args.push_back("--solo");
        if (!nav.empty()) args.insert(args.end(), {"--nav", nav});
        return client_road::start_client(&c, dir, display, args);
    }
    bool click(int x, int y) { return client_road::click(display, dir.path, x, y); }
    // The notice's red icon on the first taskbar button.
    bool notice_in_taskbar() { return shows(0xB02020, 84, 772, 100, 790); }
    bool shot(XwdShot *s) { return xwd_window_shot(display, "Zevra Client", dir.path, s) && s->w == 1280; }
    // Whether some pixel of the rectangle has the colour.
    bool shows(uint32_t colour, int x0, int y0, int x1, int y1) {
        XwdShot s;
        if (!shot(&s)) return false;
        for (int y = y0; y < y1 && y < s.h; y++)
            for (int x = x0; x < x1 && x < s.w; x++)
                if (s.at(x, y) == colour) return true;
        return false;
    }
};

// ---- against a real station ----

struct Road {
    TestTempDir dir{"zevra-about-road"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

class AboutRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
        const uint16_t nowhere = test_free_udp_port();
        TestChildOptions o;
        o.env = {"ZEVRA_TEST_CHANNEL=stable", "ZEVRA_TEST_VERSION=9.1.2", std::string("ZEVRA_TEST_GIT_HASH=") + kHash,
                 "ZEVRA_TEST_UPDATE_BASE_URL=https://127.0.0.1:" + std::to_string(nowhere),
                 "XDG_CONFIG_HOME=" + g->dir.path + "/config"};
        ASSERT_TRUE(g->z.start_with(ZEVRA_BIN_DIR "/zevrad_testbuild", g->dir.path + "/d",
                                    {"--port", std::to_string(g->port), "--local-only", "--ws", "0", "--callsign",
                                     "N0AAA", "--audio", "null", "--password", STATION_PAIR_PASSWORD},
                                    o));
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

TEST_F(AboutRoad, TheNoticeAsksOnceAndAcceptIsSent) {
    ASSERT_NE(g->op.cmd("\"command\":\"get_field_telemetry_status\"").find("\"notice_acknowledged\":false"),
              std::string::npos);
    {
        // Unanswered, the notice opens by itself on connecting (beside the windows a desktop opens).
        Client first;
        ASSERT_TRUE(first.start(g->x.name(), g->port, "", false));
        ASSERT_TRUE(wait_for([&] {
            return log_has(first.log, "PRE-RELEASE SOFTWARE. DO NOT RELY ON ZEVRA FOR SAFETY.") &&
                   log_has(first.log, "Accept = I have read this and agree to send reports.");
        })) << first.c.errors() << test_read_file(first.log);
        EXPECT_TRUE(wait_for([&] { return first.notice_in_taskbar(); }));
    }
    // Asked for, it opens at its question.
    Client cl;
    ASSERT_TRUE(cl.start(g->x.name(), g->port, "notice"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Accept") && log_has(cl.log, "Turn telemetry off"); }))
        << cl.c.errors() << test_read_file(cl.log);
    // "Turn telemetry off" asks first; "Go back" returns to the question.
    ASSERT_TRUE(cl.click(828, 541));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Turn telemetry off?") && log_has(cl.log, "Go back"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(650, 541));
    // Back at the question, "Accept" acknowledges the notice at the station.
    ASSERT_TRUE(cl.click(635, 541));
    ASSERT_TRUE(wait_for([&] {
        return g->op.cmd("\"command\":\"get_field_telemetry_status\"").find("\"notice_acknowledged\":true") !=
               std::string::npos;
    })) << test_read_file(cl.log);
    // Nothing more to answer: the window asked for stays, with "Close" alone.
    EXPECT_TRUE(wait_for([&] { return log_has(cl.log, "Close"); })) << test_read_file(cl.log);
}

TEST_F(AboutRoad, AboutShowsTheStationsBuildAndAFailedCheck) {
    // The notice answered: About alone opens.
    ASSERT_NE(g->op.cmd("\"command\":\"set_field_telemetry\",\"acknowledge_notice\":true").find("telemetry"),
              std::string::npos);
    Client cl;
    ASSERT_TRUE(cl.start(g->x.name(), g->port, "about"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Release channel") && log_has(cl.log, kHash); }))
        << cl.c.errors() << test_read_file(cl.log);
    for (const char *row : {"Version", "Git hash", "Platform", "Log file", "9.1.2", "stable", "linux-"})
        EXPECT_TRUE(log_has(cl.log, row)) << row;
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Check for updates"); }));
    EXPECT_FALSE(log_has(cl.log, "The update could not be installed"));
    ASSERT_TRUE(cl.click(165, 403));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Update check started"); })) << test_read_file(cl.log);
    // The check fails against nothing: its row reads the time, FAILED and the error, in dark red.
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, " UTC, FAILED - "); }, 90000)) << test_read_file(cl.log);
    EXPECT_TRUE(wait_for([&] { return cl.shows(kDarkRed, 70, 64, 630, 684); }));
}

// ---- against the scripted daemon ----

struct Scripted {
    TestTempDir dir{"zevra-about-scripted"};
    Xvfb x;
};
Scripted *gs = nullptr;

class AboutScripted : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gs = new Scripted;
        ASSERT_TRUE(gs->x.start(gs->dir.path, "1280x800x24"));
    }
    static void TearDownTestSuite() {
        delete gs;
        gs = nullptr;
    }
    ScriptedStation st;
    Client cl;
    void SetUp() override {
        st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"administrator\"}";
        st.answers["get_release_status"] =
            "{\"type\":\"release_status\",\"build_version\":\"9.1.2\",\"build_channel\":\"stable\"}";
    }
    bool start(const std::string &nav, bool solo = true) {
        st.start();
        return cl.start(gs->x.name(), st.fake.port, nav, solo);
    }
};

TEST_F(AboutScripted, ADaemonThatNeverAnswersLeavesTheNoInformationText) {
    st.silent.insert("get_release_status");
    ASSERT_TRUE(start("about"));
    ASSERT_TRUE(wait_for([&] { return !st.named("get_release_status").empty(); })) << cl.c.errors();
    EXPECT_TRUE(wait_for([&] {
        return log_has(cl.log, "No release information from the daemon yet. (A daemon older than the pre-release "
                               "system cannot answer.)");
    })) << test_read_file(cl.log);
    EXPECT_FALSE(log_has(cl.log, "Release channel"));
}

TEST_F(AboutScripted, ExemptTelemetryAndTheTwoPressesOfDelete) {
    st.answers["get_field_telemetry_status"] =
        "{\"type\":\"telemetry_status\",\"telemetry_state\":\"exempt\",\"install_id\":\"abc\","
        "\"clip_recording_available\":true,\"clip_recording\":true,\"clips_kept\":3}";
    ASSERT_TRUE(start("about"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Not used by this build"); })) << test_read_file(cl.log);
    EXPECT_FALSE(log_has(cl.log, "Installation id"));
    EXPECT_FALSE(log_has(cl.log, "Snapshots"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Delete kept recordings"); }));
    ASSERT_TRUE(cl.click(557, 527));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Delete them now? Click again"); })) << test_read_file(cl.log);
    EXPECT_TRUE(st.named("delete_captures").empty());
    ASSERT_TRUE(cl.click(557, 527));
    ASSERT_TRUE(wait_for([&] { return !st.named("delete_captures").empty(); }));
    EXPECT_EQ(fake_command_args(st.named("delete_captures")[0]), "{}") << st.named("delete_captures")[0];
}

TEST_F(AboutScripted, TheUpdateBlockByWhatTheStationSays) {
    struct Case {
        const char *status;
        std::vector<std::string> shown, not_lines;
    } cases[] = {
        // A copy installed by hand is pointed at the download page.
        {"\"update_available\":true,\"newest_version\":\"9.2.0\",\"update_installs_here\":false",
         {"A newer Zevra release 9.2.0 is out. Zevra does not install it by itself: press the button to open the "
          "download page.",
          "Open the download page", "This copy is installed by hand: download the file for this computer and install it over this one."},
         {"Update now"}},
        // While a job runs: the sentence and its progress, no button.
        {"\"update_available\":true,\"newest_version\":\"9.2.0\",\"update_installs_here\":true,"
         "\"update_phase\":\"installing\"",
         {"Installing the new release..."},
         {"Update now", "Open the download page"}},
        // Installed with no message: only the sentence about starting again.
        {"\"update_result\":\"installed\"", {"An installed update runs after Zevra is stopped and started again."}, {}},
    };
    st.start();
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> lock(st.mu);
            st.answers["get_release_status"] = std::string("{\"type\":\"release_status\",\"build_version\":\"9.1.2\",") + c.status + "}";
        }
        Client one;
        ASSERT_TRUE(one.start(gs->x.name(), st.fake.port, "about"));
        ASSERT_TRUE(wait_for([&] { return log_has(one.log, "Check for updates"); })) << test_read_file(one.log);
        // A wrapped sentence is logged line by line: read the log as one text.
        std::string text = test_read_file(one.log);
        std::replace(text.begin(), text.end(), '\n', ' ');
        for (const std::string &t : c.shown) EXPECT_NE(text.find(t), std::string::npos) << c.status << ": " << t;
        for (const std::string &t : c.not_lines) EXPECT_FALSE(client_road::log_has_line(one.log, t)) << c.status << ": " << t;
    }
}

TEST_F(AboutScripted, TheNoticeDrawsItsRulesAndTurnsTelemetryOff) {
    st.answers["get_prerelease_notice"] =
        "{\"type\":\"prerelease_notice\",\"release_build\":true,\"text\":\"First part\\n====\\n==\\nLast part\"}";
    st.answers["get_field_telemetry_status"] =
        "{\"type\":\"telemetry_status\",\"telemetry_state\":\"on\",\"notice_acknowledged\":false}";
    st.answers["set_field_telemetry"] =
        "{\"type\":\"telemetry_status\",\"telemetry_state\":\"off\",\"notice_acknowledged\":false}";
    ASSERT_TRUE(start("notice"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Last part") && log_has(cl.log, "Accept"); }))
        << test_read_file(cl.log);
    EXPECT_TRUE(client_road::log_has_line(cl.log, "=="));
    EXPECT_FALSE(client_road::log_has_line(cl.log, "===="));
    // Off after its confirmation: {"enabled":false}, and the window closes itself.
    ASSERT_TRUE(cl.click(828, 541));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Turn telemetry off?"); }));
    ASSERT_TRUE(cl.click(813, 541));
    ASSERT_TRUE(wait_for([&] { return !st.named("set_field_telemetry").empty(); }));
    EXPECT_EQ(fake_command_args(st.named("set_field_telemetry")[0]), "{\"enabled\":false}") << st.named("set_field_telemetry")[0];
    // Telemetry off: no question is left, only "Close".
    EXPECT_TRUE(wait_for([&] { return log_has(cl.log, "Close"); })) << test_read_file(cl.log);
}

TEST_F(AboutScripted, TheReportWindowShowsTheStationsPreview) {
    st.answers["submit_feedback"] =
        "{\"type\":\"feedback_preview\",\"bytes\":0,\"note_ok\":true,\"report_route\":\"telemetry\","
        "\"route_sends\":false,\"route_words\":\"The project cannot be reached from here now.\","
        "\"attachments\":[{\"part_id\":\"snapshot\",\"offered\":true,\"part_words\":\"Counters.\"},"
        "{\"part_id\":\"journal\",\"offered\":true,\"ticked\":true,\"part_words\":\"The last hour.\"},"
        "{\"part_id\":\"audio\",\"offered\":false,\"part_words\":\"None kept.\"}],"
        "\"text\":\"\",\"attach_text\":\"journal: 3 lines\\n====\\nend\"}";
    ASSERT_TRUE(start("feedback"));
    ASSERT_TRUE(wait_for([&] { return !st.named("submit_feedback").empty(); })) << test_read_file(cl.log);
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "The project cannot be reached from here now."); }))
        << test_read_file(cl.log);
    for (const char *t : {"Your note", "What goes with it", "Always: Station snapshot", "Journal and messages",
                          "Recorded radio audio", "How it goes", "Preview", "(no note)",
                          "Attachments exactly as they will be sent", "journal: 3 lines",
                          "Write a note first (or tick a CAT profile report to send)."})
        EXPECT_TRUE(log_has(cl.log, t)) << t;
    EXPECT_EQ(fake_command_args(st.named("submit_feedback")[0]).find("\"confirm\""), std::string::npos);
}

TEST_F(AboutScripted, TheBroadcastWindowNamesTheStoppedMessage) {
    ASSERT_TRUE(start(""));
    ASSERT_TRUE(wait_for([&] { return !st.named("subscribe").empty(); })) << cl.c.errors();
    st.push("{\"stream\":\"emergency\",\"type\":\"own_tx_aborted\",\"aborted_id\":42}");
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Message 42 aborted to transmit emergency broadcast."); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(867, 543));
    EXPECT_TRUE(wait_for([&] {
        XwdShot now;
        return cl.shot(&now) && now.at(500, 300) == vst_classic.desktop;
    }));
}

}  // namespace

}  // namespace about_road_test
