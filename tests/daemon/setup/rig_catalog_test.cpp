// The rig catalog documents: where a listed rig file comes from, a file in two folders listed once,
// the serial-port list with the ports in use, stored and of the MeshCore radio, and the radio
// settings document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/setup/rig_catalog.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace rig_catalog_test {

namespace {

// The one rig text every file in these tests gets: three sections, each with a Command. It is
// enough for rig_usable to come out true, and because the files share it, differences between
// listed rows come from name and folder.
const char *const kCat = "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n[pmTx]\nCommand=(TX;)\n[pmRx]\nCommand=(RX;)\n";

// Destroys the arena at the end of the scope, also when a failed ASSERT leaves the test early. The
// documents built in it are held as std::string, so they don't point into the arena. Don't copy a
// holder: both copies would destroy the same arena.
struct ArenaHolder {
    arena *a = arena_create(4096);
    ~ArenaHolder() { arena_destroy(a); }
};

}  // namespace

// The index decides before the folder's name does. Index 0 is the station whatever the folder is
// called, and an index outside the list is bundled. Between those, a last path component of
// exactly rigs-updates means update, so /x/myrigs-updates at index 4 stays bundled.
TEST(RigCatalog, Origins) {
    // The entries cover an absolute path, a bare folder name and a path with backslashes, so both
    // separators have to end a component.
    const char *dirs[] = {"/data/rigs", "/data/rigs-updates", "/usr/share/zevra/rigs", "rigs-updates", "/x/myrigs-updates",
                          "C:\\z\\rigs-updates"};
    struct Case {
        int index;
        const char *origin;
    } cases[] = {{-1, "bundled"}, {0, "station"}, {1, "update"}, {2, "bundled"},
                 {3, "update"},   {4, "bundled"}, {5, "update"},  {6, "bundled"}};
    // With a count of 6, index 6 is one past the end and -1 lies before the start. Both must
    // answer without reading the array.
    for (const Case &c : cases) EXPECT_STREQ(rig_catalog_origin(c.index, dirs, 6), c.origin) << c.index;
    const char *first[] = {"rigs-updates"};
    EXPECT_STREQ(rig_catalog_origin(0, first, 1), "station") << "the first folder stays the station's";
}

TEST(RigCatalog, FileInTwoFoldersListedOnceFromTheStation) {
    TestTempDir root{"zevra-catalog"};
    const std::string station = root.path + "/rigs", shipped = root.path + "/shipped";
    mkdir(station.c_str(), 0755);
    mkdir(shipped.c_str(), 0755);
    ASSERT_TRUE(test_write_file(station + "/Radio.ini", kCat));
    ASSERT_TRUE(test_write_file(shipped + "/Radio.ini", kCat));
    ASSERT_TRUE(test_write_file(shipped + "/Other.ini", kCat));
    // The order is the precedence: the folder listed first supplies the file when both hold the
    // same name.
    const char *dirs[] = {station.c_str(), shipped.c_str()};
    std::vector<rig_file_entry> entries(8);
    const int n = rig_files_list_in(dirs, 2, entries.data(), 8);
    // Three files were written under two names, so Radio.ini counts once. The checks below rely on
    // both entries, hence the ASSERT.
    ASSERT_EQ(n, 2);
    ArenaHolder h;
    const std::string doc = rig_catalog_rigs_json(h.a, entries.data(), n, dirs, 2, true);
    // rfind from position 0 that returns 0 is a prefix test: the document must begin with this
    // text, not just contain it.
    EXPECT_EQ(doc.rfind("{\"type\":\"rig_list\",\"count\":2,\"rig_dirs\":[{\"rig_dir\":\"" + station + "\"},", 0), 0u) << doc;
    // The path shows which of the two copies was kept: the one in the station folder.
    EXPECT_NE(doc.find("\"rig_file\":\"Radio.ini\",\"rig_name\":\"Radio\",\"rig_path\":\"" + station +
                       "/Radio.ini\",\"rig_origin\":\"station\",\"rig_usable\":true,\"rig_keying\":\"\""),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\"rig_file\":\"Other.ini\",\"rig_name\":\"Other\",\"rig_path\":\"" + shipped +
                       "/Other.ini\",\"rig_origin\":\"bundled\""),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("rig_error"), std::string::npos) << "usable files carry no error";
    // An operator's list names the files, never this computer's folders.
    const std::string named = rig_catalog_rigs_json(h.a, entries.data(), n, dirs, 2, false);
    EXPECT_EQ(named.rfind("{\"type\":\"rig_list\",\"count\":2,\"rig_dirs\":[],", 0), 0u) << named;
    EXPECT_NE(named.find("\"rig_file\":\"Radio.ini\",\"rig_name\":\"Radio\",\"rig_origin\":\"station\""),
              std::string::npos)
        << named;
    // Both folders lie under the root, so this one search rules out either path anywhere in the
    // document.
    EXPECT_EQ(named.find(root.path), std::string::npos) << named;
    EXPECT_EQ(named.find("rig_path"), std::string::npos) << named;
}

TEST(RigCatalog, PortsInUseStoredAndMeshCore) {
    // Six places of storage against the limit of 4 passed below: a refused row is the work of the
    // limit, and a write past it would still land inside the vector.
    std::vector<rig_port_info> ports(6);
    // Fills a row as a port that was found. The interface number 0 sets it apart from a row the
    // merge adds itself, which gets -1.
    auto present = [&](int i, const char *path, const char *dev) {
        ports[i] = {};
        std::snprintf(ports[i].port_path, sizeof ports[i].port_path, "%s", path);
        std::snprintf(ports[i].port_device, sizeof ports[i].port_device, "%s", dev);
        ports[i].usb_iface_num = 0;
    };
    present(0, "/dev/serial/by-id/usb-Radio-if00", "/dev/ttyUSB0");
    present(1, "/dev/ttyS0", "/dev/ttyS0");
    // The first name equals the device of row 0, not its path, so the merge has to compare both
    // fields.
    const char *in_use[] = {"/dev/ttyUSB0", ""};
    // The first path is already row 0 and adds nothing. The second matches no row and is appended
    // as missing, which takes the count from 2 to 3.
    const char *configured[] = {"/dev/serial/by-id/usb-Radio-if00", "/dev/ttyACM9"};
    int n = rig_catalog_ports_merge(ports.data(), 2, 4, in_use, 2, configured, 2);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(ports[0].port_usage, "in_use") << "in use by its device name, not overwritten by configured";
    EXPECT_STREQ(ports[1].port_usage, "");
    EXPECT_STREQ(ports[2].port_path, "/dev/ttyACM9");
    EXPECT_STREQ(ports[2].port_device, "ttyACM9");
    EXPECT_STREQ(ports[2].port_usage, "configured");
    EXPECT_TRUE(ports[2].port_missing);
    EXPECT_EQ(ports[2].usb_iface_num, -1);
    // The MeshCore radio on the CAT port keeps "in_use"; on another port it is marked.
    n = rig_catalog_ports_mark(ports.data(), n, 4, "/dev/ttyUSB0", "meshcore");
    EXPECT_STREQ(ports[0].port_usage, "in_use");
    n = rig_catalog_ports_mark(ports.data(), n, 4, "/dev/ttyS0", "meshcore");
    EXPECT_STREQ(ports[1].port_usage, "meshcore");
    // A port not yet in the list is appended, 3 + 1 = 4, and so fills the last place under the
    // limit.
    n = rig_catalog_ports_mark(ports.data(), n, 4, "/dev/ttyACM1", "meshcore");
    ASSERT_EQ(n, 4);
    EXPECT_EQ(rig_catalog_ports_mark(ports.data(), n, 4, "/dev/ttyACM2", "meshcore"), 4) << "no room: not added";
    ArenaHolder h;
    const std::string doc = rig_catalog_ports_json(h.a, ports.data(), n);
    EXPECT_EQ(doc.rfind("{\"type\":\"port_list\",\"count\":4,\"serial_ports\":[{\"port_path\":\"/dev/serial/by-id/usb-Radio-if00\"", 0),
              0u)
        << doc;
    // The field port_missing goes out inverted, as port_found false.
    EXPECT_NE(doc.find("\"port_path\":\"/dev/ttyACM9\",\"port_device\":\"ttyACM9\",\"usb_product\":\"\",\"usb_maker\":\"\","
                       "\"usb_serial\":\"\",\"usb_iface\":\"\",\"usb_iface_num\":-1,\"port_usage\":\"configured\","
                       "\"port_found\":false,\"usb_permission\":\"\""),
              std::string::npos)
        << doc;
}

TEST(RigCatalog, SettingsDocumentOfNoRadio) {
    auto view = std::make_unique<rig_settings_view>();
    *view = {};
    std::string doc;
    // The view holds nothing but defaults, and the document must still carry each of these keys,
    // with empty lists instead of left-out ones.
    ASSERT_TRUE(rig_catalog_settings_json(view.get(), "event", true, &doc));
    EXPECT_EQ(doc.rfind("{\"type\":\"event\",\"stream\":\"rig_settings\",\"settings_state\":", 0), 0u) << doc;
    for (const char *part : {"\"consent_answer\":\"ask\"", "\"setup_settings\":[]", "\"auto_settings\":[]",
                             "\"manual_settings\":[]", "\"howto\":[]", "\"mode_now\":\"\""})
        EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
    // With the flag false the given name is the document's type and there is no stream key. The
    // same string is passed again, so finding no stream also shows that the earlier text was
    // replaced.
    ASSERT_TRUE(rig_catalog_settings_json(view.get(), "rig_settings", false, &doc));
    EXPECT_EQ(doc.find("\"stream\""), std::string::npos);
}

}  // namespace rig_catalog_test
