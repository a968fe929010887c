// Port enumeration over a fixture device tree: a USB adapter with two interfaces, an ACM port and
// a port without a device behind it; lookup with the sibling interface, the identity that finds a
// device again under another name, and the replacement of the same kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemon/rig/rig_port.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/test_temp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kDual0 = "usb-FTDI_Dual_RS232_A1B2-if00-port0";
constexpr const char *kDual1 = "usb-FTDI_Dual_RS232_A1B2-if01-port0";
constexpr const char *kRadio = "usb-Acme_Radio_CAT_SER1-if00";

// The fixture: the USB adapter with two interfaces, the radio's ACM port, a built-in port.
struct Tree : SysTree {
    Tree() {
        usb_device("1-2", "FTDI", "Dual RS232", "A1B2");
        tty("ttyUSB0", "1-2", "1-2:1.0", "00", "", true, kDual0);
        tty("ttyUSB1", "1-2", "1-2:1.1", "01", "", true, kDual1);
        usb_device("1-3", "Acme", "Radio CAT", "SER1");
        tty("ttyACM0", "1-3", "1-3:1.0", "00", "CAT", false, kRadio);
        // A class entry without a device link is not listed.
        fs::create_directories(sys + "/class/tty/ttyS5");
    }
};

TEST(RigPort, ListsPortsWithTheirUsbFacts) {
    Tree t;
    rig_port_info list[8];
    const int n = rig_port_list(list, 8);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(rig_port_list(list, 0), 0);
    const rig_port_info *acm = nullptr;
    for (int i = 0; i < n; i++)
        if (std::string(list[i].port_device) == t.dev + "/ttyACM0") acm = &list[i];
    ASSERT_NE(acm, nullptr);
    EXPECT_EQ(std::string(acm->port_path), t.by_id(kRadio));
    EXPECT_STREQ(acm->usb_serial, "SER1");
    EXPECT_STREQ(acm->usb_product, "Radio CAT");
    EXPECT_STREQ(acm->usb_maker, "Acme");
    EXPECT_STREQ(acm->usb_iface, "CAT");
    EXPECT_EQ(acm->usb_iface_num, 0);
    EXPECT_EQ(acm->usb_vid, 0x0403u);
    EXPECT_STREQ(acm->usb_permission, "");
}

TEST(RigPort, LookupFindsTheSiblingInterface) {
    Tree t;
    rig_port_info match, sibling;
    ASSERT_EQ(rig_port_lookup(t.by_id(kDual1).c_str(), 0, &match, &sibling), 1);
    EXPECT_EQ(match.usb_iface_num, 1);
    EXPECT_EQ(std::string(sibling.port_device), t.dev + "/ttyUSB0");
    EXPECT_EQ(sibling.usb_iface_num, 0);
    // By its device node too; no sibling asked for.
    ASSERT_EQ(rig_port_lookup((t.dev + "/ttyUSB1").c_str(), -1, &match, &sibling), 1);
    EXPECT_EQ(std::string(match.port_path), t.by_id(kDual1));
    EXPECT_EQ(sibling.usb_iface_num, -1);
    EXPECT_EQ(rig_port_lookup("", 0, &match, nullptr), 0);
    EXPECT_EQ(rig_port_lookup((t.dev + "/ttyUSB9").c_str(), 0, &match, nullptr), 0);
    EXPECT_TRUE(rig_port_same(t.by_id(kRadio).c_str(), (t.dev + "/ttyACM0").c_str()));
    EXPECT_FALSE(rig_port_same(t.by_id(kRadio).c_str(), (t.dev + "/ttyUSB0").c_str()));
    EXPECT_FALSE(rig_port_same("", ""));
}

// The identity follows the USB serial number: after the device comes back on another node it is
// found under its present name.
TEST(RigPort, IdentityAfterARename) {
    Tree t;
    rig_port_identity id;
    ASSERT_EQ(rig_port_capture(t.by_id(kRadio).c_str(), &id), 1);
    EXPECT_TRUE(rig_port_is_stable(&id));
    EXPECT_STREQ(id.serial, "SER1");
    EXPECT_EQ(id.pid, 0x6010u);
    t.remove_tty("ttyACM0", kRadio);
    char name[256];
    EXPECT_EQ(rig_port_resolve(&id, name, sizeof name), 0);
    t.tty("ttyACM3", "1-3", "1-3:1.0", "00", "CAT", false, kRadio);
    ASSERT_EQ(rig_port_resolve(&id, name, sizeof name), 1);
    EXPECT_EQ(std::string(name), t.by_id(kRadio));
    EXPECT_TRUE(rig_port_same(name, (t.dev + "/ttyACM3").c_str()));
    // A bare name has no identity: it resolves to itself.
    rig_port_identity bare;
    EXPECT_EQ(rig_port_capture("/dev/ttyS0", &bare), 0);
    EXPECT_EQ(rig_port_resolve(&bare, name, sizeof name), 1);
    EXPECT_STREQ(name, "/dev/ttyS0");
}

TEST(RigPort, ReplacementOfTheSameKind) {
    Tree t;
    t.usb_device("1-4", "Acme", "Radio CAT", "SER2");
    t.tty("ttyACM1", "1-4", "1-4:1.0", "00", "CAT", false, "usb-Acme_Radio_CAT_SER2-if00");
    rig_port_info list[8];
    const int n = rig_port_list(list, 8);
    int count = -1;
    const int found = rig_port_replacement(t.by_id(kRadio).c_str(), list, n, &count);
    ASSERT_GE(found, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(list[found].port_path), t.by_id("usb-Acme_Radio_CAT_SER2-if00"));
    // Names without a kind: a bare node, and a by-id name without a serial part.
    EXPECT_EQ(rig_port_replacement("/dev/ttyS0", list, n, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rig_port_replacement("/dev/serial/by-id/usb-NoSerial", list, n, &count), -1);
}

}  // namespace
