// The serial port over socat pseudo-terminals: which paths open and with which error, the lock
// against a second open, long names kept whole, reads that keep their deadline, failures logged
// once per burst. Through a recording line driver: the line plan, the order of drives at open,
// keying, speed changes and the safe state. On a pty the real driver has no modem lines: a key-up
// is refused, and the port is still there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_serial.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"

namespace {

rig_serial_params params(const std::string &device, int baud, int ptt_line = RIG_PTT_NONE) {
    rig_serial_params p;
    p.device = device.c_str();
    p.baud = baud;
    p.ptt_line = ptt_line;
    return p;
}

class RigSerial : public ::testing::Test {
protected:
    SocatPair pty;
    void SetUp() override {
        ASSERT_TRUE(pty.start()) << pty.socat.output();
        log_events_start();
    }
    void TearDown() override { rig_serial_set_line_driver(nullptr); }
};

TEST_F(RigSerial, WhatOpensAndWhatIsRefused) {
    int error = -1;
    rig_serial_params p = params(pty.port, 4800);
    rig_serial *s = rig_serial_open(&p, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(log_events_named("rig_serial_open").size(), 1u);
    EXPECT_EQ(log_event_int(log_events_named("rig_serial_open")[0], "baud"), 4800);
    EXPECT_EQ(log_event_field(log_events_named("rig_serial_open")[0], "exclusive"), "true");
    // A second open of the same port while the first holds it.
    EXPECT_EQ(rig_serial_open(&p, &error), nullptr);
    EXPECT_EQ(error, RIG_ERR_BUSY);
    rig_serial_close(s);

    TestTempDir dir("zevra-rig-serial");
    const std::string file = dir.path + "/plain-file";
    ASSERT_TRUE(test_write_file(file, "not a tty"));
    struct refusal {
        std::string device;
        int baud;
        int code;
    } cases[] = {{pty.port, 300, RIG_ERR_BAUD},
                 {dir.path + "/no-such-port", 9600, RIG_ERR_NO_DEVICE},
                 {"", 9600, RIG_ERR_NO_DEVICE},
                 {file, 9600, RIG_ERR_NOT_A_TTY},
                 {"/dev/null", 9600, RIG_ERR_NOT_A_TTY}};
    for (const refusal &c : cases) {
        rig_serial_params q = params(c.device, c.baud);
        EXPECT_EQ(rig_serial_open(&q, &error), nullptr) << c.device;
        EXPECT_EQ(error, c.code) << c.device;
    }
    bool baud_logged = false;
    for (const std::string &e : log_events_named("rig_serial_error"))
        baud_logged = baud_logged || (log_event_text(e, "text") == "unsupported baud" && log_event_int(e, "baud") == 300);
    EXPECT_TRUE(baud_logged);
    // Nothing was opened for the file: it is unchanged and the port opens again.
    EXPECT_EQ(test_read_file(file), "not a tty");
    s = rig_serial_open(&p, &error);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(rig_serial_set_baud(s, 300), -1);
    EXPECT_EQ(rig_serial_baud(s), 4800);
    rig_serial_close(s);
}

// A link name of 90 characters opens under that name and is logged whole.
TEST_F(RigSerial, LongNameKeptWhole) {
    std::string name = pty.dir.path + "/usb-Zevra_Radio_Interface_";
    while (name.size() < 90) name += "X";
    ASSERT_EQ(symlink(pty.port.c_str(), name.c_str()), 0);
    rig_serial_params p = params(name, 9600);
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(rig_serial_device(s)), name);
    EXPECT_EQ(log_event_text(log_events_named("rig_serial_open")[0], "dev"), name);
    rig_serial_close(s);
}

TEST_F(RigSerial, ReadsKeepTheirDeadline) {
    rig_serial_params p = params(pty.port, 9600);
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t buf[16];
    EXPECT_EQ(rig_serial_read(s, buf, 0, 500), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig_serial_read(s, buf, sizeof buf, 150), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    ASSERT_TRUE(pty.send("FA00007074000;"));
    EXPECT_EQ(rig_serial_read_until(s, buf, sizeof buf, ';', 2000), 14);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 14), "FA00007074000;");
    ASSERT_TRUE(pty.send("abc"));
    EXPECT_EQ(rig_serial_wait_input(s, 2000), 1);
    EXPECT_EQ(rig_serial_read(s, buf, 3, 2000), 3);
    EXPECT_EQ(rig_serial_write(s, reinterpret_cast<const uint8_t *>("FA;"), 3), 0);
    rig_serial_close(s);
}

// A read that gave up owes its answer: when it comes before the next command's, it is dropped and
// the next answer is taken. A command the radio never answers costs at most one more read: the
// answer dropped as its own may have been the next command's, and after that read nothing more is
// owed, so every answer that follows counts.
TEST_F(RigSerial, AnAnswerGivenUpOnIsDroppedOnceAndNoMore) {
    rig_serial_params p = params(pty.port, 9600);
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t buf[32];
    const std::string fa = "FA00007074000;", ifa = "IF00007074000     000000;";
    EXPECT_EQ(rig_serial_read_until(s, buf, sizeof buf, ';', 300), 0);
    ASSERT_TRUE(pty.send(fa + ifa));  // the late answer, then the next command's
    ASSERT_EQ(rig_serial_read_until(s, buf, sizeof buf, ';', 300), int(ifa.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), ifa.size()), ifa);
    EXPECT_EQ(log_events_named("rig_serial_late_answer_dropped").size(), 1u);

    EXPECT_EQ(rig_serial_read_until(s, buf, sizeof buf, ';', 300), 0);  // never answered
    int lost = 0;
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(pty.send(ifa));
        const int n = rig_serial_read_until(s, buf, sizeof buf, ';', 300);
        if (i == 0 && n == 0) {
            lost++;
            continue;
        }
        EXPECT_EQ(n, int(ifa.size())) << "answer " << i;
    }
    EXPECT_LE(lost, 1);
    rig_serial_close(s);
}

// Ten identical failures on one thread make two lines: the first and the tenth.
TEST_F(RigSerial, RepeatedFailuresLoggedOncePerBurst) {
    const std::string missing = pty.dir.path + "/gone";
    for (int i = 0; i < 10; i++) {
        rig_serial_params p = params(missing, 9600);
        EXPECT_EQ(rig_serial_open(&p, nullptr), nullptr);
    }
    const auto lines = log_events_named("rig_serial_error");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_event_int(lines[0], "repeats"), 1);
    EXPECT_EQ(log_event_int(lines[1], "repeats"), 10);
}

// The plan of the two outputs: receive/transmit states per port role, keying line, declarations
// and overrides, as rows.
TEST(RigLinePlan, TableOfPlans) {
    struct row {
        int role, ptt, handshake, dtr_decl, rts_decl, dtr_ovr, rts_ovr;
        bool invert;
        const char *dtr, *rts;  // receive/transmit
        bool flow;
    } rows[] = {
        {RIG_PORT_KEY_ONLY, RIG_PTT_RTS, 1, 2, 2, 2, 2, false, "low/low", "low/high", false},
        {RIG_PORT_KEY_ONLY, RIG_PTT_DTR, 0, 0, 0, 0, 2, false, "low/high", "low/low", false},
        {RIG_PORT_KEY_ONLY, RIG_PTT_RTS, 0, 0, 0, 0, 0, true, "low/low", "high/low", false},
        {RIG_PORT_SHARED, RIG_PTT_RTS, 0, 0, 0, 0, 0, false, "low/low", "low/high", false},
        {RIG_PORT_SHARED, RIG_PTT_RTS, 0, 2, 0, 0, 0, false, "high/high", "low/high", false},
        {RIG_PORT_SHARED, RIG_PTT_RTS, 0, 0, 0, 0, 0, true, "low/low", "high/low", false},
        {RIG_PORT_SHARED, RIG_PTT_DTR, 1, 0, 0, 0, 0, false, "low/high", "flow/flow", true},
        {RIG_PORT_SHARED, RIG_PTT_DTR, 1, 0, 0, 0, 0, true, "high/low", "flow/flow", true},
        {RIG_PORT_SHARED, RIG_PTT_DTR, 1, 0, 0, 0, 2, false, "low/high", "high/high", false},
        {RIG_PORT_PLAIN, RIG_PTT_NONE, 0, 0, 3, 2, 0, false, "high/high", "leave/leave", false},
        {RIG_PORT_PLAIN, RIG_PTT_NONE, 1, 0, 0, 0, 1, false, "low/low", "low/low", false},
    };
    for (const row &r : rows) {
        rig_line_plan p{};
        p.port_role = r.role;
        p.ptt_line = r.ptt;
        p.declared_handshake = r.handshake;
        p.declared_dtr = r.dtr_decl;
        p.declared_rts = r.rts_decl;
        p.dtr_override = r.dtr_ovr;
        p.rts_override = r.rts_ovr;
        p.invert = r.invert;
        rig_line_plan_compute(&p, true);
        const std::string dtr = std::string(rig_line_state_name(p.dtr_rx)) + "/" + rig_line_state_name(p.dtr_tx);
        const std::string rts = std::string(rig_line_state_name(p.rts_rx)) + "/" + rig_line_state_name(p.rts_tx);
        EXPECT_EQ(dtr, r.dtr) << "row " << (&r - rows);
        EXPECT_EQ(rts, r.rts) << "row " << (&r - rows);
        EXPECT_EQ(p.handshake, r.flow) << "row " << (&r - rows);
    }
    // RTS keying on the CAT port refuses a declared handshake.
    rig_line_plan p{};
    p.port_role = RIG_PORT_SHARED;
    p.ptt_line = RIG_PTT_RTS;
    p.declared_handshake = 1;
    rig_line_plan_compute(&p, true);
    EXPECT_TRUE(p.refused);
    EXPECT_FALSE(p.handshake);
    EXPECT_EQ(std::string(rig_line_state_name(p.rts_rx)) + "/" + rig_line_state_name(p.rts_tx), "low/high");
    // Lowered: every line but the keying line low, no handshake.
    rig_line_plan q{};
    q.port_role = RIG_PORT_SHARED;
    q.ptt_line = RIG_PTT_DTR;
    q.declared_rts = 2;
    q.declared_handshake = 1;
    q.rts_override = 2;
    q.lowered = true;
    rig_line_plan_compute(&q, true);
    EXPECT_FALSE(q.handshake);
    EXPECT_EQ(q.dtr_tx, RIG_LINE_HIGH);
    EXPECT_EQ(q.rts_rx, RIG_LINE_LOW);
    EXPECT_EQ(q.rts_tx, RIG_LINE_LOW);
}

// The drives through the line driver: the plan's receive states right after open() and again after
// the line settings; keying; each speed change back to receive; the safe state.
TEST_F(RigSerial, DrivesInOrder) {
    RecordingDriver::install();
    rig_serial_params p = params(pty.port, 9600, RIG_PTT_RTS);
    p.dtr_override = 2;
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RecordingDriver::text(), "D1 R0 D1 R0");
    RecordingDriver::clear();
    EXPECT_EQ(rig_serial_set_ptt_line(s, true), 0);
    EXPECT_EQ(RecordingDriver::text(), "D1 R1");
    RecordingDriver::clear();
    EXPECT_EQ(rig_serial_set_baud(s, 19200), 0);
    EXPECT_EQ(RecordingDriver::text(), "D1 R0");
    EXPECT_FALSE(rig_serial_plan(s)->keyed);
    RecordingDriver::clear();
    EXPECT_TRUE(rig_serial_lines_safe(s));  // DTR was up
    EXPECT_EQ(RecordingDriver::text(), "D0 R0");
    ASSERT_EQ(log_events_named("rig_serial_lines_lowered").size(), 1u);
    RecordingDriver::clear();
    rig_serial_lines_restore(s);
    EXPECT_EQ(RecordingDriver::text(), "D1 R0");
    // A declared handshake: RTS keys this port, so it is refused and nothing changes.
    RecordingDriver::clear();
    EXPECT_EQ(rig_serial_set_file_lines(s, 1, 0, 0), -1);
    EXPECT_EQ(RecordingDriver::text(), "");
    EXPECT_STREQ(rig_serial_lines_refusal(s, 1), RIG_RTS_REFUSAL);
    rig_serial_close(s);

    // An inverted DTR key line is high while receiving: driven high at once, and on close.
    RecordingDriver::clear();
    rig_serial_params inv = params(pty.port, 9600, RIG_PTT_DTR);
    inv.invert = true;
    s = rig_serial_open(&inv, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RecordingDriver::text(), "D1 R0 D1 R0");
    RecordingDriver::clear();
    rig_serial_set_ptt_line(s, true);
    EXPECT_EQ(RecordingDriver::text(), "R0 D0");
    RecordingDriver::clear();
    rig_serial_close(s);
    EXPECT_EQ(RecordingDriver::text(), "R0 D1");
}

// A pty has no modem lines: the real driver's ENOTTY refuses the key-up without calling the port
// gone, and the port still answers its probe.
TEST_F(RigSerial, PtyHasNoLinesButIsThere) {
    rig_serial_params p = params(pty.port, 9600, RIG_PTT_RTS);
    rig_serial *s = rig_serial_open(&p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rig_serial_set_ptt_line(s, true), -1);
    EXPECT_EQ(rig_serial_line_error(s), ENOTTY);
    EXPECT_FALSE(rig_io_errno_is_gone(rig_serial_line_error(s)));
    EXPECT_EQ(rig_serial_probe(s), 0);
    // Its other end gone: the port has hung up.
    pty.socat.stop();
    EXPECT_TRUE(rig_io_errno_is_gone(rig_serial_probe(s)));
    rig_serial_close(s);
}

TEST(RigSerialErrors, OpenErrnoCodes) {
    struct row {
        int err, code;
    } rows[] = {{ENOENT, RIG_ERR_NO_DEVICE}, {ENODEV, RIG_ERR_NO_DEVICE}, {ENXIO, RIG_ERR_NO_DEVICE},
                {EACCES, RIG_ERR_PERMISSION}, {EPERM, RIG_ERR_PERMISSION}, {EBUSY, RIG_ERR_BUSY},
                {ENOTTY, RIG_ERR_NOT_A_TTY},  {EINVAL, RIG_ERR_OPEN}};
    for (const row &r : rows) EXPECT_EQ(rig_serial_open_errno_code(r.err), r.code) << r.err;
    for (int gone : {EIO, ENXIO, ENODEV}) EXPECT_TRUE(rig_io_errno_is_gone(gone));
    for (int here : {0, ENOTTY, EAGAIN, EACCES}) EXPECT_FALSE(rig_io_errno_is_gone(here));
}

}  // namespace
