// The Bluetooth LE backend against BlueZ stood in for by python-dbusmock on a private bus: a scan
// lists the MeshCore boards, an open subscribes to the UART service (pairing with a PIN when
// asked), written frames reach RX as bare payloads, TX changes come out as frames, a lost
// connection fails the stream, the open's refusals, and the link connecting to the scripted
// companion radio behind the mock board.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/meshcore/mc_ble.h"
#include "daemon/meshcore/mc_link.h"
#include "tests/support/ble_mock_run.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace mc_ble_bluez_test {

namespace {

#define NEED_MOCK()                                 \
    do {                                            \
        const std::string why = BleMock::missing(); \
        if (!why.empty()) GTEST_SKIP() << why;      \
    } while (0)

bool wait_until(const std::function<bool()> &done, int ms = test_wait_ms(20000)) {
    const uint64_t until = platform_raw_ms() + uint64_t(ms);
    while (!done()) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}

std::string hex(const std::vector<uint8_t> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
    return s;
}

// Everything the transport has within the wait (one read after a wait).
std::vector<uint8_t> read_some(mc_transport *t) {
    std::vector<uint8_t> out(512);
    if (t->ops->wait(t, test_wait_ms(10000)) != 1) return {};
    const int n = t->ops->read(t, out.data(), out.size(), 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

TEST(McBleBluez, ScanListsTheMeshCoreBoards) {
    NEED_MOCK();
    BleMock mock;
    ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR));
    EXPECT_STREQ(mc_ble_backend(), "BlueZ");
    std::atomic<bool> keep{true};
    mc_ble_device found[8];
    char text[200] = "";
    const int n = mc_ble_scan(1, found, 8, &keep, text, sizeof text);
    ASSERT_EQ(n, 2) << text << "\n" << mock.output();
    EXPECT_STREQ(found[0].address, BleMock::kBoard);
    EXPECT_STREQ(found[0].name, "MeshCore-Zevra");
    EXPECT_TRUE(found[0].paired);
    EXPECT_TRUE(found[0].rssi_known);
    EXPECT_EQ(found[0].rssi, -79);
    EXPECT_STREQ(found[1].address, "C0:FF:EE:00:00:02");
    EXPECT_STREQ(found[1].name, "MeshCore board");  // nameless, known by its service
    EXPECT_FALSE(found[1].paired);
    // Discovery ran and was stopped again.
    EXPECT_NE(mock.output().find("StartDiscovery"), std::string::npos);
    EXPECT_NE(mock.output().find("StopDiscovery"), std::string::npos);
    // A cleared keep-going flag ends the scan.
    keep = false;
    EXPECT_EQ(mc_ble_scan(1, found, 8, &keep, text, sizeof text), -1);
    EXPECT_STREQ(text, "stopped");
}

// A board advertising a name with control bytes is listed with them shown as '?', so a client
// printing the list cannot be driven by escape sequences heard over the air.
TEST(McBleBluez, ScanShowsAControlByteNameAsPrintableText) {
    NEED_MOCK();
    BleMock mock;
    ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR, {"--name", "MeshCore-\x1b[2J\x07Zevra\x7f"}));
    std::atomic<bool> keep{true};
    mc_ble_device found[8];
    char text[200] = "";
    ASSERT_EQ(mc_ble_scan(1, found, 8, &keep, text, sizeof text), 2) << text << "\n" << mock.output();
    EXPECT_STREQ(found[0].address, BleMock::kBoard);
    EXPECT_STREQ(found[0].name, "MeshCore-?[2J?Zevra?");
}

TEST(McBleBluez, FramesBothWaysAndALostBoardFailsTheStream) {
    NEED_MOCK();
    for (const char *loss : {"disconnect", "remove", "vanish"}) {
        SCOPED_TRACE(loss);
        BleMock mock;
        ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR));
        std::atomic<bool> keep{true};
        char text[200] = "";
        // Either case of the address finds the board.
        mc_transport *t = mc_ble_open("c0:ff:ee:00:00:01", nullptr, &keep, text, sizeof text);
        ASSERT_NE(t, nullptr) << text << "\n" << mock.output();
        ASSERT_TRUE(mock.wait_count("notify on", 1, test_wait_ms(10000)));
        // A station frame reaches RX as its bare payload.
        const std::vector<uint8_t> frame = {'<', 4, 0, 0x16, 0x01, 0x02, 0xfe};
        ASSERT_EQ(t->ops->write(t, frame.data(), frame.size()), 0);
        ASSERT_TRUE(mock.wait_count("rx ", 1, test_wait_ms(10000))) << mock.output();
        EXPECT_EQ(mock.lines("rx ")[0], "160102fe");
        // A TX change reaches the link as one frame.
        ASSERT_TRUE(mock.control("tx 0c48656c6c6f"));
        EXPECT_EQ(hex(read_some(t)), "3e06000c48656c6c6f");
        // Losing the board fails the stream; a later write does not pretend to succeed.
        ASSERT_TRUE(mock.control(loss));
        EXPECT_TRUE(wait_until([&] { return t->ops->wait(t, 100) < 0; }));
        t->ops->close(t);
        // Closing a board still there stops its notifications.
        if (std::string(loss) == "disconnect") {
            EXPECT_TRUE(mock.wait_count("notify off", 1, test_wait_ms(10000)));
        }
    }
}

TEST(McBleBluez, OpenRefusalsAndPairing) {
    NEED_MOCK();
    const std::string mtu_text =
        "the board's Bluetooth link carries 100 bytes a packet (MTU), fewer than the 179 a MeshCore frame "
        "needs";
    struct row {
        std::vector<std::string> args;
        const char *address, *pin;
        std::string text;     // empty: it opens
        const char *passkey;  // what the agent answered, or null when it was not asked
    } rows[] = {
        {{},
         "C0:FF:EE:00:00:77",
         nullptr,
         "BlueZ does not list this board: scan for it, or pair it with bluetoothctl first (it shows its PIN "
         "on its screen)",
         nullptr},
        {{"--no-service"},
         BleMock::kBoard,
         nullptr,
         "BlueZ lists the board but not its MeshCore companion service (is it flashed with a Bluetooth "
         "companion image, "
         "and connected?)",
         nullptr},
        {{"--mtu", "100"}, BleMock::kBoard, nullptr, mtu_text, nullptr},
        {{"--pin", "123456"},
         BleMock::kBoard,
         "654321",
         "BlueZ refused the board (not paired yet, or the PIN was wrong): give its PIN or pair it with "
         "bluetoothctl "
         "first (it shows its PIN on its screen)",
         "654321"},
        {{"--pin", "012345"}, BleMock::kBoard, "012345", "", "012345"},
        {{}, "AA:BB:CC:DD:EE", nullptr, "not a Bluetooth address: AA:BB:CC:DD:EE", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        BleMock mock;
        ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR, r.args));
        log_events_start();
        std::atomic<bool> keep{true};
        char text[200] = "";
        mc_transport *t = mc_ble_open(r.address, r.pin, &keep, text, sizeof text);
        EXPECT_EQ(text, r.text) << mock.output();
        EXPECT_EQ(t != nullptr, r.text.empty());
        if (r.passkey) {
            ASSERT_EQ(mock.lines("agent passkey ").size(), 1u);
            EXPECT_EQ(mock.lines("agent passkey ")[0], r.passkey);
        } else {
            EXPECT_TRUE(mock.lines("agent passkey ").empty());
        }
        if (t) {
            const auto ev = log_events_named("meshcore_ble_connected");
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(log_event_field(ev[0], "paired_now"), "true");
            // The PIN stays out of the log.
            EXPECT_EQ(log_events_saying(r.pin), 0u);
            t->ops->close(t);
        }
    }
    // A cleared keep-going flag ends the open; BlueZ gone from the bus, and no bus at all, are said so.
    BleMock mock;
    ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR));
    std::atomic<bool> keep{false};
    char text[200] = "";
    EXPECT_EQ(mc_ble_open(BleMock::kBoard, nullptr, &keep, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "stopped");
    keep = true;
    ASSERT_TRUE(mock.control("vanish"));
    ASSERT_TRUE(wait_until([&] {
        mc_transport *t = mc_ble_open(BleMock::kBoard, nullptr, &keep, text, sizeof text);
        if (t) t->ops->close(t);
        return std::string(text) == "BlueZ is not running";
    })) << text;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + mock.dir.path + "/no-bus").c_str(), 1);
    EXPECT_EQ(mc_ble_open(BleMock::kBoard, nullptr, &keep, text, sizeof text), nullptr);
    EXPECT_EQ(std::string(text).rfind("BlueZ is not reachable: no system bus (", 0), 0u) << text;
    EXPECT_EQ(mc_ble_scan(1, nullptr, 0, &keep, text, sizeof text), -1);
    EXPECT_EQ(std::string(text).rfind("BlueZ is not reachable: no system bus (", 0), 0u) << text;
}

TEST(McBleBluez, LinkConnectsToTheRadioBehindTheBoard) {
    NEED_MOCK();
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"}));
    BleMock mock;
    ASSERT_TRUE(mock.start(ZEVRA_SOURCE_DIR, {"--bridge", radio.port}));
    log_events_start();
    mc_link *link = mc_link_create_ex("ble:C0:FF:EE:00:00:01", nullptr, nullptr, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(wait_until([] { return !log_events_named("meshcore_connected").empty(); }))
        << "radio:\n"
        << radio.output() << "\nmock:\n"
        << mock.output();
    mc_status st;
    mc_link_status(link, &st);
    EXPECT_TRUE(st.connected);
    EXPECT_STREQ(st.name, "Base");
    EXPECT_STREQ(st.firmware, "v1.0-scripted");
    mc_link_destroy(link);
}

}  // namespace

}  // namespace mc_ble_bluez_test
