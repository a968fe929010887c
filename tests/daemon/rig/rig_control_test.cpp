// The rig facade: the name tables and open error texts, opening by kind (none, the test rig, a
// keying line on a serial port, the rig-file kind not built yet), the keying tier a rig gets, the
// speed search steps and the frequency probe.
#include <gtest/gtest.h>

#include <string>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_serial.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"

namespace {

TEST(RigNames, KindsTiersAndModesByTable) {
    struct kind_case {
        const char *text;
        int kind;
    } kinds[] = {{"dummy", RIG_KIND_DUMMY}, {"TEST", RIG_KIND_DUMMY},      {"ptt", RIG_KIND_PTT_SERIAL},
                 {"Serial", RIG_KIND_PTT_SERIAL}, {"ptt-serial", RIG_KIND_PTT_SERIAL}, {"ini", RIG_KIND_OMNIRIG},
                 {"omnirig", RIG_KIND_OMNIRIG}, {"", RIG_KIND_NONE}, {"radio", RIG_KIND_NONE}, {nullptr, RIG_KIND_NONE}};
    for (const kind_case &c : kinds) EXPECT_EQ(rig_kind_parse(c.text), c.kind) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(rig_kind_name(RIG_KIND_PTT_SERIAL), "ptt-serial");
    EXPECT_STREQ(rig_kind_name(7), "none");
    EXPECT_STREQ(rig_key_tier_name(RIG_TIER_CAT_VALIDATED), "cat-validated");
    EXPECT_STREQ(rig_key_tier_name(-1), "vox");
    struct mode_case {
        const char *text;
        uint32_t mode;
    } modes[] = {{"DATA_USB", 8}, {"cw-r", 4}, {"usb ", 0},   {"usb", 2},     {"PKT-U", 8},   {"dig-l", 7},
                 {"pkt-fm", 9},   {"data-fm", 9}, {"cwr", 4}, {"unknown", 0}, {nullptr, 0}, {"data-usb-extra-long", 0}};
    for (const mode_case &c : modes) EXPECT_EQ(rig_mode_parse(c.text), c.mode) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(rig_mode_name(8), "data-usb");
    EXPECT_STREQ(rig_mode_name(10), "unknown");
}

TEST(RigOpenErrors, NamesAndTextsWithTheDevice) {
    EXPECT_STREQ(rig_open_error_name(RIG_ERR_BUSY), "BUSY");
    EXPECT_STREQ(rig_open_error_name(99), "UNKNOWN");
    EXPECT_EQ(std::string(rig_open_error_str(RIG_ERR_NO_DEVICE, "/dev/ttyUSB0")).rfind("/dev/ttyUSB0 does not exist", 0), 0u);
    EXPECT_EQ(std::string(rig_open_error_str(RIG_ERR_PERMISSION, "/dev/ttyS1")),
              "permission denied on /dev/ttyS1 -- add your user to the dialout group");
    EXPECT_EQ(std::string(rig_open_error_str(RIG_ERR_BUSY, nullptr)).rfind("the rig device is busy", 0), 0u);
    EXPECT_STREQ(rig_open_error_str(RIG_ERR_BACKEND, "x"), "the rig backend could not be created -- see the daemon log");
    EXPECT_STREQ(rig_open_error_str(42, "x"), "unknown rig error");
    rig_error_wrong_port_detail(1, "Audio CODEC", 0, "");
    EXPECT_EQ(std::string(rig_open_error_str(RIG_ERR_WRONG_PORT, "/dev/ttyACM1")),
              "/dev/ttyACM1 is the radio's interface 1 (Audio CODEC); its CAT is on interface 0. Choose that port.");
    // Four texts stay valid; the fifth call reuses the first buffer.
    const char *first = rig_open_error_str(RIG_ERR_NO_DEVICE, "first");
    const std::string kept = first;
    rig_open_error_str(RIG_ERR_OPEN, "b");
    rig_open_error_str(RIG_ERR_BACKEND, "c");
    rig_open_error_str(RIG_ERR_BUSY, "d");
    EXPECT_EQ(std::string(first), kept);
    rig_open_error_str(RIG_ERR_NO_DEVICE, "fifth");
    EXPECT_NE(std::string(first), kept);
}

TEST(RigOpen, KindsWithoutPorts) {
    log_events_start();
    int error = -1;
    rig_control *none = rig_control_open_ex(nullptr, &error);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rig_control_key(none, true), 1);
    EXPECT_STREQ(rig_control_backend_name(none), "none");
    EXPECT_EQ(rig_control_caps(none), 0u);
    rig_control_close(none);

    rig_config dummy;
    dummy.kind = RIG_KIND_DUMMY;
    rig_control *rig = rig_control_open_ex(&dummy, &error);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig_control_key_tier(rig), RIG_TIER_CAT_WRITEONLY);
    EXPECT_TRUE(rig_control_has_ptt_read(rig));
    EXPECT_EQ(rig_control_caps(rig), 0x3ffu);
    EXPECT_EQ(log_events_named("rig_control_dummy").size(), 1u);
    EXPECT_EQ(rig_control_key(rig, true), 1);
    bool on = false;
    EXPECT_EQ(rig_control_get_ptt(rig, &on), 0);
    EXPECT_TRUE(on);
    // Closing unkeys through the backend.
    rig_backend *b = rig_control_backend_for_test(rig);
    char writes[64];
    rig_dummy_writes(b, writes, sizeof writes);
    EXPECT_STREQ(writes, "key");
    rig_control_close(rig);

    // A rig-file radio whose file lies in no rig-file folder does not open, nor one without a port.
    rig_config omni;
    omni.kind = RIG_KIND_OMNIRIG;
    omni.device = "/dev/ttyUSB0";
    omni.ini = "/tmp/x.ini";
    EXPECT_EQ(rig_control_open_ex(&omni, &error), nullptr);
    EXPECT_EQ(error, RIG_ERR_INI_NOT_FOUND);
    omni.device = nullptr;
    EXPECT_EQ(rig_control_open_ex(&omni, &error), nullptr);
    EXPECT_EQ(error, RIG_ERR_NO_DEVICE);

    rig_config no_port;
    no_port.kind = RIG_KIND_PTT_SERIAL;
    EXPECT_EQ(rig_control_open_ex(&no_port, &error), nullptr);
    EXPECT_EQ(error, RIG_ERR_NO_DEVICE);
    const auto incomplete = log_events_named("rig_setup_incomplete");
    ASSERT_EQ(incomplete.size(), 2u);
    EXPECT_EQ(log_event_text(incomplete[0], "kind"), "omnirig");
    EXPECT_EQ(log_event_text(incomplete[1], "kind"), "ptt-serial");
    for (const std::string &e : incomplete) EXPECT_EQ(log_event_text(e, "missing"), "port");
}

// A keying line on a serial port: RTS keys it (tier line), no line leaves it to VOX, and naming
// the same port for the key line opens it once.
TEST(RigOpen, KeyingLineOnASerialPort) {
    SocatPair pty;
    ASSERT_TRUE(pty.start());
    RecordingDriver::install();
    log_events_start();
    rig_config c;
    c.kind = RIG_KIND_PTT_SERIAL;
    c.device = pty.port.c_str();
    c.ptt_line = RIG_PTT_RTS;
    c.ptt_device = pty.port.c_str();
    int error = -1;
    rig_control *rig = rig_control_open_ex(&c, &error);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rig_control_key_tier(rig), RIG_TIER_LINE);
    EXPECT_EQ(rig_control_key_port(rig), nullptr);
    EXPECT_EQ(rig_control_caps(rig), uint32_t(RIG_CAP_KEY));
    EXPECT_STREQ(rig_control_backend_name(rig), "ptt-serial");
    RecordingDriver::clear();
    EXPECT_EQ(rig_control_key(rig, true), 1);
    EXPECT_EQ(RecordingDriver::text(), "D0 R1");
    ASSERT_EQ(log_events_named("rig_control_open").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("rig_control_open")[0], "key_tier"), "line");
    rig_control_close(rig);
    EXPECT_EQ(RecordingDriver::text(), "D0 R1 D0 R0 D0 R0");  // unkeyed at close, then dropped with the port

    c.ptt_line = RIG_PTT_NONE;
    c.ptt_device = nullptr;
    rig = rig_control_open_ex(&c, &error);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig_control_key_tier(rig), RIG_TIER_VOX);
    RecordingDriver::clear();
    EXPECT_EQ(rig_control_key(rig, true), 1);
    EXPECT_EQ(RecordingDriver::text(), "");  // nothing touches the port
    rig_control_close(rig);
    rig_serial_set_line_driver(nullptr);
}

// The RTS handshake of a rig file cannot go with RTS keying on the same port.
TEST(RigOpen, FileLinesRefusedWhenRtsKeysTheCatPort) {
    SocatPair pty;
    ASSERT_TRUE(pty.start());
    RecordingDriver::install();
    rig_serial_params p;
    p.device = pty.port.c_str();
    p.baud = 9600;
    p.ptt_line = RIG_PTT_RTS;
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rig_control_apply_file_lines(s, 1, 0, 0), RIG_ERR_LINES);
    EXPECT_EQ(rig_serial_plan(s)->handshake, false);
    EXPECT_EQ(rig_control_apply_file_lines(s, 0, 2, 0), 0);
    rig_serial_close(s);
    rig_serial_set_line_driver(nullptr);
}

TEST(RigBaud, SearchStepsFromABase) {
    struct step_case {
        int base, step, speed;
    } cases[] = {{4800, 0, 4800},  {4800, 1, 9600},   {4800, 2, 19200}, {4800, 5, 115200}, {4800, 6, -1},
                 {9600, 1, 4800},  {9600, 5, 115200}, {9600, 6, -1},    {9600, -1, -1},    {0, 0, -1}};
    for (const step_case &c : cases) EXPECT_EQ(rig_baud_candidate(c.base, c.step), c.speed) << c.base << "/" << c.step;
}

// Two plausible readings within 1000 Hz answer the probe; a silent radio does not.
TEST(RigBaud, FrequencyProbe) {
    rig_config c;
    c.kind = RIG_KIND_DUMMY;
    rig_control *rig = rig_control_open(&c);
    rig_backend *b = rig_control_backend_for_test(rig);
    EXPECT_FALSE(rig_control_freq_probe(rig));  // 0 Hz is not a dial
    ASSERT_EQ(rig_control_set_freq(rig, 7074000), 0);
    EXPECT_TRUE(rig_control_freq_probe(rig));
    rig_dummy_set_silent(b, true);
    EXPECT_FALSE(rig_control_freq_probe(rig));
    rig_control_close(rig);
}

}  // namespace
