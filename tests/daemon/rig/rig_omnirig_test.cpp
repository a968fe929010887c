// The rig-file CAT backend over the scripted radio (a simulated transceiver on a socat pty pair):
// the open probes the dial and finds the radio's speed, frequencies go out as the rig file codes
// them or are refused without a byte sent, echoes are skipped, answers without the echo are read,
// power and control writes, and the wire log's records and verdicts.
#include "daemon/rig/rig_omnirig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_wire.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace {

// Status sections the radio answers wrongly: an unknown command ("?;" fails the check) and a
// command with no answer at all (only an echo, or nothing).
const char *const kOddSections =
    "\n[STATUS3]\nCommand=(ZZ;)\nReplyEnd=(;)\nValidate=(ZZ.;)\n"
    "\n[STATUS4]\nCommand=(FA00014074000;)\nReplyEnd=(;)\n";

class RigOmnirig : public ::testing::Test {
protected:
    TestTempDir rigs{"zevra-rigs"};
    ScriptedRadio radio;
    rig_control *rig = nullptr;
    int open_error = -1;

    void SetUp() override {
        log_events_start();
        rig_wire_reset_for_test();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_FALSE(fixture.empty());
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture));
        ASSERT_TRUE(test_write_file(rigs.path + "/odd.ini", fixture + kOddSections));
        // The power answer declared with the command's echo counted in its length.
        std::string echoed = fixture;
        const std::string plain = "power_read=(PC;)|6|2|3|vfText";
        const size_t at = echoed.find(plain);
        ASSERT_NE(at, std::string::npos);
        echoed.replace(at, plain.size(), "power_read=(PC;)|9|5|3|vfText");
        ASSERT_TRUE(test_write_file(rigs.path + "/echoed.ini", echoed));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    void TearDown() override {
        rig_control_close(rig);
        rig_wire_set(false);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    bool start(const std::vector<std::string> &args = {}) { return radio.start(ZEVRA_BIN_DIR, args); }
    void open(const char *ini = "scripted.ini", int baud = 9600) {
        rig_config c;
        c.kind = RIG_KIND_OMNIRIG;
        c.device = radio.port.c_str();
        c.ini = ini;
        c.baud = baud;
        rig = rig_control_open_ex(&c, &open_error);
    }
    std::string event(const char *name, const char *field) {
        const auto lines = log_events_named(name);
        return lines.empty() ? "(none)" : log_event_field(lines.back(), field);
    }
};

TEST_F(RigOmnirig, OpenProbesTheDialAndNeverSendsTheInitCommands) {
    ASSERT_TRUE(start()) << radio.output();
    open();
    ASSERT_NE(rig, nullptr) << open_error;
    EXPECT_EQ(open_error, 0);
    ASSERT_FALSE(radio.commands().empty());
    EXPECT_EQ(radio.commands()[0].text, "FA;");
    EXPECT_EQ(event("rig_baud_detected", "how"), "start");
    EXPECT_EQ(event("rig_baud_detected", "baud"), "9600");
    EXPECT_EQ(event("rig_control_open", "backend"), "omnirig");
    EXPECT_EQ(event("rig_control_open", "key_tier"), "cat-writeonly");
    EXPECT_STREQ(rig_control_backend_name(rig), "omnirig");
    const uint32_t caps = rig_control_caps(rig);
    for (uint32_t bit : {0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x20u, 0x80u, 0x100u, 0x200u, 0x400u, 0x800u, 0x1000u, 0x4000u,
                         0x40000u})
        EXPECT_TRUE(caps & bit) << std::hex << bit;
    EXPECT_FALSE(caps & 0x8000u);  // no sides
    uint64_t hz = 0;
    ASSERT_EQ(rig_control_get_freq(rig, &hz), 0);
    EXPECT_EQ(hz, 14074000u);
    ASSERT_TRUE(rig_control_key(rig, true));
    bool on = false;
    ASSERT_EQ(rig_control_get_ptt(rig, &on), 0);
    EXPECT_TRUE(on);
    ASSERT_TRUE(rig_control_key(rig, false));
    ASSERT_EQ(rig_control_get_ptt(rig, &on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(radio.count("AI0;"), 0u) << radio.joined();
    EXPECT_EQ(radio.joined().find("FA;TX;IF;RX;IF;"), radio.joined().size() - 15) << radio.joined();
}

// The radio answers only at 38400 Bd: the open sweeps the speeds and finds it.
TEST_F(RigOmnirig, OpenSweepsToTheRadiosSpeed) {
    // The speeds it does not answer at wait out the read time: a short one.
    const TestEnv env{{"ZEVRA_RIG_READ_MS", "100"}};
    ASSERT_TRUE(start({"--baud", "38400"})) << radio.output();
    open("scripted.ini", 9600);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(open_error, 0);
    EXPECT_EQ(event("rig_baud_detected", "how"), "sweep");
    EXPECT_EQ(event("rig_baud_detected", "baud"), "38400");
    EXPECT_EQ(rig_control_cat_baud(rig), 38400);
    EXPECT_GE(radio.count("FA;"), 2u);
}

TEST_F(RigOmnirig, SilentRadioOpensWithoutAnAnswer) {
    const TestEnv env{{"ZEVRA_RIG_READ_MS", "50"}};  // every read waits out the read time
    ASSERT_TRUE(start({"--silent"})) << radio.output();
    open();
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(open_error, RIG_ERR_NO_RESPONSE);
    EXPECT_EQ(log_events_named("rig_cat_no_response").size(), 1u);
    EXPECT_TRUE(rig_control_cat_silent(rig));
}

TEST_F(RigOmnirig, FrequenciesAsTheFileCodesThemOrRefused) {
    ASSERT_TRUE(start()) << radio.output();
    open();
    ASSERT_NE(rig, nullptr);
    ASSERT_EQ(rig_control_set_freq(rig, 14074000), 0);
    ASSERT_TRUE(radio.wait_command("FA00014074000;"));
    const size_t before = radio.commands().size();
    EXPECT_NE(rig_control_set_freq(rig, 60000000), 0);
    const auto refused = log_events_named("rig_freq_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(log_event_field(refused[0], "why"),
              "this rig file covers only those frequencies: its frequency command cannot carry this one, so nothing "
              "was sent");
    EXPECT_EQ(log_event_field(refused[0], "covers"), "1.8 to 30 MHz, 50 to 54 MHz");
    // The next exchange is the next thing the radio hears.
    uint64_t hz = 0;
    ASSERT_EQ(rig_control_get_freq(rig, &hz), 0);
    const auto cmds = radio.commands();
    ASSERT_EQ(cmds.size(), before + 1);
    EXPECT_EQ(cmds.back().text, "FA;");
    ASSERT_EQ(rig_control_set_mode(rig, RIG_MODE_DATA_USB, 0), 0);
    ASSERT_TRUE(radio.wait_command("MD9;"));
    uint32_t mode = 0;
    int passband = -1;
    ASSERT_EQ(rig_control_get_mode(rig, &mode, &passband), 0);
    EXPECT_EQ(mode, uint32_t(RIG_MODE_DATA_USB));
    EXPECT_EQ(passband, 0);
}

// A fixed-length power answer declared with the command's echo: with the echo it fills the
// length; without it, it is the length less the command and the value sits that much earlier,
// and it is taken as it comes, without waiting out the read's time-out for bytes that never come.
TEST_F(RigOmnirig, EchoSkippedAndAnswersWithoutItRead) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        ScriptedRadio r;
        ASSERT_TRUE(r.start(ZEVRA_BIN_DIR, echo ? std::vector<std::string>{"--echo"} : std::vector<std::string>{}))
            << r.output();
        rig_config c;
        c.kind = RIG_KIND_OMNIRIG;
        c.device = r.port.c_str();
        c.ini = "echoed.ini";
        int err = -1;
        rig_control *g = rig_control_open_ex(&c, &err);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(err, 0);
        uint64_t hz = 0;
        ASSERT_EQ(rig_control_get_freq(g, &hz), 0);
        EXPECT_EQ(hz, 14074000u);
        double watts = 0;
        rig_wire_counts before{}, after{};
        rig_wire_health(&before);
        rig_trace_record trace{};
        rig_trace_begin(&trace);
        ASSERT_EQ(rig_control_get_power(g, &watts), 0);
        rig_trace_end();
        rig_wire_health(&after);
        EXPECT_EQ(watts, 50.0);
        EXPECT_EQ(after.valid, before.valid + 1);
        for (int i = 0; i < trace.count; i++) EXPECT_NE(trace.entries[i].kind, RIG_TRACE_WAITED) << i;
        EXPECT_EQ(rig_control_last_read_no_echo(g), !echo);
        char words[48];
        ASSERT_EQ(rig_control_power_answer(g, words, sizeof words), 0);
        EXPECT_STREQ(words, echo ? "PC;PC050;" : "PC050;");
        rig_control_close(g);
        r.stop();
    }
}

TEST_F(RigOmnirig, PowerAndControlWrites) {
    ASSERT_TRUE(start()) << radio.output();
    open();
    ASSERT_NE(rig, nullptr);
    // A 3-digit text field carries no fraction: nothing is sent.
    const size_t before = radio.commands().size();
    EXPECT_NE(rig_control_set_power(rig, 12.5), 0);
    EXPECT_EQ(radio.commands().size(), before);
    ASSERT_EQ(rig_control_set_power(rig, 50), 0);
    ASSERT_TRUE(radio.wait_command("PC050;"));
    double min = 0;
    ASSERT_EQ(rig_control_set_power_min(rig, &min), 0);
    EXPECT_EQ(min, 5.0);
    ASSERT_TRUE(radio.wait_command("PC005;"));

    rig_control_decl decl[4];
    ASSERT_EQ(rig_control_control_decl(rig, decl, 4), 1);
    EXPECT_STREQ(decl[0].name, "tune");
    EXPECT_TRUE(decl[0].transmits);
    EXPECT_TRUE(decl[0].has_stop);
    EXPECT_EQ(rig_control_control_write(rig, 0, 7), -1);
    // A write is followed by 80 ms and a flush of what the radio said meanwhile.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(rig_control_control_write(rig, 0, 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
    ASSERT_TRUE(radio.wait_command("AC111;"));
    EXPECT_EQ(rig_control_control_stop(rig, 0), 0);
    ASSERT_TRUE(radio.wait_command("AC110;"));
    EXPECT_EQ(rig_control_control_stop(rig, 3), -1);

    rig_settings_decl *settings = new rig_settings_decl;
    EXPECT_EQ(rig_control_settings_decl(rig, settings), 1);
    EXPECT_EQ(settings->auto_count, 1);
    EXPECT_STREQ(settings->setups[0].name, "usb_input");
    EXPECT_EQ(settings->setups[0].tables[0].count, 2);
    delete settings;
    double v = -1;
    ASSERT_EQ(rig_control_read_setting(rig, 0, &v), 0);  // the auto: DSP width
    EXPECT_EQ(v, 5.0);
    ASSERT_EQ(rig_control_write_setting(rig, 1, 0), 0);  // the setup: data input
    ASSERT_TRUE(radio.wait_command("EX0640;"));
    EXPECT_EQ(rig_control_id_check(rig), 1);
    char fw[16];
    ASSERT_EQ(rig_control_firmware_read(rig, fw, sizeof fw), 0);
    EXPECT_STREQ(fw, "1.23");
    double alc = -1, swr = -1;
    ASSERT_EQ(rig_control_read_meter(rig, 0, &alc), 0);
    EXPECT_EQ(alc, 12.0);
    ASSERT_EQ(rig_control_read_meter(rig, 2, &swr), 0);
    EXPECT_DOUBLE_EQ(swr, 1.5);  // raw 30 on the table 0:1, 30:1.5, 100:3
}

// With the wire log on: the bytes each way, one verdict per exchange, and the health of a window.
TEST_F(RigOmnirig, WireLogRecordsBytesVerdictsAndHealth) {
    ASSERT_TRUE(start({"--echo"})) << radio.output();
    rig_wire_set(true);
    open("odd.ini");
    ASSERT_NE(rig, nullptr);
    rig_wire_tick(1000);
    log_events_clear();
    char reply[128];
    EXPECT_GT(rig_control_status_query(rig, 0, reply, sizeof reply), 0);  // FA;: valid after its echo
    EXPECT_GT(rig_control_status_query(rig, 2, reply, sizeof reply), 0);  // ZZ;: "?;" is invalid
    EXPECT_EQ(rig_control_status_query(rig, 3, reply, sizeof reply), 0);  // only the echo comes
    kill(radio.child.pid, SIGUSR2);  // silent from now on
    ASSERT_TRUE(radio.child.wait_for_output("silent=1"));
    EXPECT_EQ(rig_control_status_query(rig, 0, reply, sizeof reply), 0);  // nothing comes
    const auto verdicts = log_events_named("cat_verdict");
    ASSERT_EQ(verdicts.size(), 4u);
    const char *want[] = {"valid", "invalid", "echo", "timeout"};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(log_event_field(verdicts[i], "verdict"), want[i]) << i;
    EXPECT_EQ(log_event_field(verdicts[0], "echo_skipped"), "true");
    EXPECT_EQ(log_event_field(verdicts[0], "cmd"), "FA;");
    EXPECT_GE(log_events_named("cat_wire").size(), 7u);  // 4 written, 3 answered (with their echoes)
    rig_wire_tick(6000);
    EXPECT_TRUE(log_events_named("cat_health").empty());
    rig_wire_tick(11000);
    const auto health = log_events_named("cat_health");
    ASSERT_EQ(health.size(), 1u);
    EXPECT_EQ(log_event_field(health[0], "verdict"), "degraded");
    EXPECT_EQ(log_event_int(health[0], "valid"), 1);
    EXPECT_EQ(log_event_int(health[0], "invalid"), 1);
    EXPECT_EQ(log_event_int(health[0], "echoes"), 1);
    EXPECT_EQ(log_event_int(health[0], "timeouts"), 1);
}

}  // namespace

namespace {

// Which rig file an open reads: only one in the rig-file folders. A line-keyed radio reads its
// file for the facts (its CAT port is not opened); a path outside the folders is not found.
TEST_F(RigOmnirig, OpensReadOnlyRigFilesOfTheFolders) {
    ASSERT_TRUE(start()) << radio.output();
    TestTempDir outside{"zevra-outside"};
    ASSERT_TRUE(test_write_file(outside.path + "/scripted.ini", test_read_file(rigs.path + "/scripted.ini")));
    ASSERT_TRUE(test_write_file(rigs.path + "/keyer.ini",
                                ";zevra: keying=line|dtr|measured\n;zevra: interface=key|key-serial|dtr|-|-|the key "
                                "line|manual|measured\n"));
    struct row {
        int kind;
        std::string ini;
        int error;
        const char *event;
    } rows[] = {
        {RIG_KIND_OMNIRIG, outside.path + "/scripted.ini", RIG_ERR_INI_NOT_FOUND, "rig_file_not_found"},
        {RIG_KIND_OMNIRIG, rigs.path + "/../" + rigs.path.substr(rigs.path.rfind('/') + 1) + "/scripted.ini", 0,
         "rig_control_open"},
        {RIG_KIND_OMNIRIG, "nowhere.ini", RIG_ERR_INI_NOT_FOUND, "rig_file_not_found"},
        {RIG_KIND_OMNIRIG, "keyer.ini", RIG_ERR_KEYING_ONLY, "rig_file_rejected"},
        {RIG_KIND_PTT_SERIAL, "keyer.ini", 0, "rig_file_facts_applied"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ini);
        log_events_clear();
        rig_config c;
        c.kind = r.kind;
        c.device = radio.port.c_str();
        c.ini = r.ini.c_str();
        c.ptt_line = r.kind == RIG_KIND_PTT_SERIAL ? 2 : 0;
        int err = -1;
        rig_control *g = rig_control_open_ex(&c, &err);
        EXPECT_EQ(err, r.error);
        EXPECT_EQ(g != nullptr, r.error == 0);
        EXPECT_EQ(log_events_named(r.event).size(), 1u);
        if (r.kind == RIG_KIND_PTT_SERIAL) {
            const auto facts = log_events_named("rig_file_facts_applied");
            ASSERT_EQ(facts.size(), 1u);
            EXPECT_EQ(log_event_field(facts[0], "file_read"), "true");
            EXPECT_EQ(log_event_int(facts[0], "interfaces"), 1);
        }
        rig_control_close(g);
    }
}

}  // namespace
