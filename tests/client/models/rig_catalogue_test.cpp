// The rig file catalogue and serial ports as the station lists them: the search over names and
// files, the keying line's exact words, the labels and what choosing a file means, and the role of
// each serial port of a USB device that offers two.
#include "client/models/rig_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rig_catalogue_test {
namespace {

// Drives the catalogue parsers and the functions that turn parsed rows into user-facing words,
// from JSON text to exact strings. Rows parsed from this constant feed the first two tests: one
// checks searching and labels, the other pairs a row with serial ports to work out each port's
// role. The third test parses the facts of a single file and checks the line made from each group,
// then steps through a page's request mask. Rows are addressed by index, so the order of entries
// here fixes many of the expectations.
const char *const kCatalogue =
    "{\"type\":\"rig_files\",\"rig_files\":["
    "{\"rig_file\":\"IC-7300.ini\",\"rig_name\":\"IC-7300\",\"rig_usable\":true,\"audio_data\":true,"
    "\"rig_cat_iface\":0,\"rig_key_iface\":1,\"rig_origin\":\"station\"},"
    "{\"rig_file\":\"\",\"rig_name\":\"skipped\"},"
    "{\"rig_file\":\"FT-817.ini\",\"rig_name\":\"FT-817\",\"rig_usable\":true,\"rig_fm_class\":\"slow_hear\"},"
    "{\"rig_file\":\"line-rts.ini\",\"rig_name\":\"\",\"rig_usable\":true,\"rig_keying\":\"rts\"},"
    "{\"rig_file\":\"line-up.ini\",\"rig_name\":\"Upper\",\"rig_usable\":true,\"rig_keying\":\"RTS\"},"
    "{\"rig_file\":\"odd.ini\",\"rig_name\":\"Odd\",\"rig_unsupported\":\"it speaks only CI-V over LAN\","
    "\"rig_unsupported_fix\":\"a USB cable\"},"
    "{\"rig_file\":\"broken.ini\",\"rig_name\":\"Broken\"}]}";

// Gives the parser the full capacity, then trims the vector to the count it returned. Seven
// entries go in and six come out, so index 1 is FT-817, not the entry with the empty file name.
std::vector<rig_file_row> catalogue() {
    std::vector<rig_file_row> rows(RIG_FILES_MAX);
    const int n = cs_rig_files_parse(kCatalogue, rows.data(), RIG_FILES_MAX);
    // A negative count becomes an empty list here, because converting it straight to size_t would
    // ask for a huge resize.
    rows.resize(n < 0 ? 0 : size_t(n));
    return rows;
}

TEST(RigCatalogue, TheListTheSearchAndTheLabels) {
    const std::vector<rig_file_row> rows = catalogue();
    ASSERT_EQ(rows.size(), 6u);  // the row without a file does not count
    // An empty rig_name falls back to the file name, so the row still has something to show and to
    // search.
    EXPECT_STREQ(rows[2].name, "line-rts.ini");
    EXPECT_EQ(rows[2].keying, 1);
    EXPECT_EQ(rows[3].keying, 0);  // "RTS" in upper case is no keying line
    EXPECT_TRUE(rows[1].slow);
    // An absent interface number is -1, because 0 is a real interface: row 0 has its CAT port
    // there.
    EXPECT_EQ(rows[1].cat_iface, -1);
    struct Search {
        const char *text;
        std::vector<int> found;
    };
    // Each word must occur somewhere in the name or file, in any order and any letter case. ".ini
    // line" finds rows 2 and 3 through line-rts.ini and line-up.ini, while "zz" empties a search
    // that "ic 73" alone would satisfy. Text with no words keeps the whole list in its order.
    const Search searches[] = {
        {"ic 73", {0}},      {"IC 73 zz", {}},  {"", {0, 1, 2, 3, 4, 5}}, {"  ", {0, 1, 2, 3, 4, 5}},
        {".ini line", {2, 3}}, {"odd", {4}},
    };
    for (const Search &s : searches) {
        int out[RIG_FILES_MAX];
        const int n = rig_filter(rows.data(), int(rows.size()), s.text, out, RIG_FILES_MAX);
        EXPECT_EQ(std::vector<int>(out, out + n), s.found) << "'" << s.text << "'";
    }
    char buf[400];
    // One label per row, in row order. Row 3 reads like an ordinary radio because its upper-case
    // "RTS" gave no keying line. Rows 4 and 5 both lack rig_usable, but only row 4 carries a
    // reason, hence "not supported" against "cannot be used".
    const std::string labels[] = {"IC-7300 (yours) - sets the data mode", "FT-817 - set the mode on the radio",
                                  "line-rts.ini - no CAT, keyed by a line", "Upper - set the mode on the radio",
                                  "Odd - not supported", "Broken - cannot be used"};
    for (size_t i = 0; i < rows.size(); i++) {
        rig_file_label(&rows[i], buf, sizeof buf);
        EXPECT_EQ(buf, labels[i]);
    }
    // Being unusable is not enough to mute a row: row 4, which can explain itself, stays unmuted.
    EXPECT_TRUE(rig_file_muted(&rows[5]));
    EXPECT_FALSE(rig_file_muted(&rows[4]));
    rig_choice_words(&rows[4], buf, sizeof buf);
    EXPECT_STREQ(buf, "Zevra cannot use this radio: it speaks only CI-V over LAN. What would make it work: a USB cable "
                      "Choosing it sets nothing: your station keeps its present radio settings.");
    rig_choice_words(&rows[2], buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("with the RTS line"), std::string::npos);
    // The lookup ignores letter case and returns a pointer into the caller's array, so the result
    // lives only as long as the rows do.
    EXPECT_EQ(rig_file_find(rows.data(), int(rows.size()), "ic-7300.INI"), &rows[0]);
    rig_tested_words("bench", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Tested with Zevra on the bench.");
    // An unknown level falls back to the "nobody has said" sentence, and the second argument does
    // not appear in it.
    rig_tested_words("lab", "x", buf, sizeof buf);
    EXPECT_STREQ(buf, "Nobody has said how far this file is tested.");
}

// A role is worked out by comparing the port's USB interface number with the cat_iface and
// key_iface of the chosen file. The first two ports share one product and serial number and differ
// in interface, as one device with two ports does.
TEST(RigCatalogue, EachPortOfATwoPortDeviceSaysItsRole) {
    const char *ports_json =
        "{\"serial_ports\":["
        "{\"port_path\":\"/dev/serial/by-id/usb-IC7300-if00\",\"port_device\":\"/dev/ttyUSB0\","
        "\"usb_product\":\"IC-7300\",\"usb_serial\":\"A1\",\"usb_iface_num\":0,\"port_usage\":\"configured\"},"
        "{\"port_path\":\"/dev/serial/by-id/usb-IC7300-if01\",\"port_device\":\"/dev/ttyUSB1\","
        "\"usb_product\":\"IC-7300\",\"usb_serial\":\"A1\",\"usb_iface_num\":1},"
        "{\"port_path\":\"/dev/ttyS0\",\"port_found\":false},"
        "{\"port_path\":\"\"}]}";
    serial_port_row ports[RIG_PORTS_MAX];
    const int n = cs_serial_ports_parse(ports_json, ports, RIG_PORTS_MAX);
    // Four entries give three ports, because the one with an empty path is dropped.
    ASSERT_EQ(n, 3);
    EXPECT_TRUE(ports[2].missing);
    const std::vector<rig_file_row> rows = catalogue();
    // A copy of row 0 without a key interface. Port 1 then matches neither number and can only be
    // called "not the CAT port".
    rig_file_row no_key = rows[0];
    no_key.key_iface = -1;
    char buf[300];
    rig_port_label_for(&ports[0], &rows[0], ports, n, buf, sizeof buf);
    EXPECT_STREQ(buf, "IC-7300, interface 0 (ttyUSB0) (configured) - the CAT port");
    rig_port_label_for(&ports[1], &rows[0], ports, n, buf, sizeof buf);
    EXPECT_STREQ(buf, "IC-7300, interface 1 (ttyUSB1) - the key-line port");
    rig_port_label_for(&ports[1], &no_key, ports, n, buf, sizeof buf);
    EXPECT_STREQ(buf, "IC-7300, interface 1 (ttyUSB1) - not the CAT port");
    // The count of 1 hides the second port from the function, so there is nothing to tell this one
    // apart from.
    rig_port_label_for(&ports[0], &rows[0], ports, 1, buf, sizeof buf);  // alone: no role
    EXPECT_STREQ(buf, "IC-7300, interface 0 (ttyUSB0) (configured)");
    // With no USB product or interface known, the label is the bare path.
    rig_port_label(&ports[2], buf, sizeof buf);
    EXPECT_STREQ(buf, "/dev/ttyS0");
    EXPECT_TRUE(rig_port_is_radios(&ports[0]));
    rig_config c{};
    // A configuration without rig_kind is refused.
    EXPECT_FALSE(cs_rig_config_parse("{\"rig_device\":\"x\"}", &c));
    ASSERT_TRUE(cs_rig_config_parse("{\"rig_kind\":\"omnirig\",\"rig_serial_dtr\":\"HIGH\",\"rig_ptt_line\":1}", &c));
    // The line state is read in any letter case, unlike rig_keying above: "HIGH" gives 2, and the
    // absent RTS setting gives 0.
    EXPECT_EQ(c.serial_dtr, 2);
    EXPECT_EQ(c.serial_rts, 0);
    EXPECT_EQ(c.ptt_line, 1);
}

TEST(RigCatalogue, TheFactsOfOneFileAndTheirLines) {
    auto *info = new rig_info{};
    const char *answer =
        "{\"type\":\"rig_file_info\",\"rig_file\":\"IC-7300.ini\",\"rig_name\":\"IC-7300\",\"rig_usable\":true,"
        "\"rig_fm_class\":\"slow_hear\",\"timings\":[{\"tm_what\":\"key_to_rf\",\"tm_range\":\"120..180\",\"tm_n\":1,"
        "\"tm_cond\":\"USB, 10 W\"},{\"tm_what\":\"squelch_tail\",\"tm_median\":\"90\",\"tm_range\":\"80..95\","
        "\"tm_n\":4,\"tm_cond\":\"FM\"}],\"carriers\":[{\"cr_what\":\"tx_drift\",\"cr_range\":\"-1..2\",\"cr_n\":3,"
        "\"cr_cond\":\"cold start\"}],\"interfaces\":[{\"ifc_id\":\"cat\",\"ifc_kind\":\"cat-serial\",\"ifc_baud\":"
        "115200,\"ifc_usbid\":\"10c4:ea60\",\"ifc_ifnum\":0,\"ifc_text\":\"CI-V over USB\"},{\"ifc_id\":\"snd\","
        "\"ifc_kind\":\"audio\",\"ifc_alsa\":\"CODEC\",\"ifc_text\":\"the radio's sound card\"}],"
        "\"interface_rules\":[{\"rule_a\":\"cat\",\"rule_b\":\"lan1\",\"rule_why\":\"one CI-V bus\","
        "\"rule_conf\":\"measured\"}],\"af_curves\":[{\"af_dir\":\"tx\",\"af_mode\":\"USB-D\","
        "\"af_points\":\"300:-3,1000:0,2700:-6\",\"af_conf\":\"manual-verified\"}]}";
    ASSERT_TRUE(cs_rig_info_parse(answer, info));
    EXPECT_TRUE(info->valid);
    EXPECT_TRUE(info->slow);
    ASSERT_EQ(info->timing_count, 2);
    char buf[400];
    // No median was sent, so the range itself is the figure, and a count of 1 reads "run". The
    // next timing has a median, which leads while its range moves into the brackets.
    rig_timing_line(&info->timings[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "Key line or command to RF, USB, 10 W: 120 to 180 ms (1 run)");
    rig_timing_line(&info->timings[1], buf, sizeof buf);
    EXPECT_STREQ(buf, "Squelch tail (noise after the carrier), FM: 90 ms (80 to 95, 4 runs)");
    rig_carrier_line(&info->carriers[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "Transmit carrier drift while keyed, cold start: -1 to 2 Hz per second (3 runs)");
    rig_iface_line(&info->ifaces[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "CAT port (115200 baud, USB 10c4:ea60, interface 0): CI-V over USB");
    rig_iface_line(&info->ifaces[1], buf, sizeof buf);
    EXPECT_STREQ(buf, "USB audio (sound card \"CODEC\"): the radio's sound card");
    // The rule names interfaces by id, and info is passed so that they can be looked up: "cat"
    // becomes "the CAT port", while "lan1" is not among the parsed interfaces and is printed as it
    // stands.
    rig_iface_rule_line(info, &info->rules[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "Not at the same time: the CAT port and lan1. one CI-V bus (measured on the bench)");
    rig_af_heading(&info->curves[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "Transmit audio, USB-D (from the maker's manual)");
    // Gains are printed with their sign, so a point of "1000:0" reads "+0 dB".
    rig_af_points_words(info->curves[0].points, buf, sizeof buf);
    EXPECT_STREQ(buf, "300 Hz -3 dB, 1000 Hz +0 dB, 2700 Hz -6 dB");
    // Another type leaves the facts; an empty file name resets them and says no.
    EXPECT_FALSE(cs_rig_info_parse("{\"type\":\"rig_files\",\"rig_file\":\"x.ini\"}", info));
    EXPECT_TRUE(info->valid);
    EXPECT_FALSE(cs_rig_info_parse("{\"type\":\"rig_file_info\",\"rig_file\":\"\"}", info));
    EXPECT_FALSE(info->valid);
    EXPECT_EQ(info->timing_count, 0);
    delete info;

    // A page's requests go out once each; one the queue refused is asked again next time.
    static int refusals = 1;
    // The first request is accepted whenever it is made. The second is refused once: refusals is 1
    // at the first call, which fails the test and leaves 0, and 0 passes at the next call.
    const rig_entry_ask asks[] = {[](client_state *) { return true; },
                                  [](client_state *) { return refusals-- <= 0; }};
    uint32_t mask = 0;
    // Each accepted request sets the bit of its index. After this call only bit 0 is set, so the
    // page is not finished; the next call adds bit 1, making 3.
    EXPECT_FALSE(rig_entry_asks(&mask, asks, 2, nullptr));
    EXPECT_EQ(mask, 1u);
    EXPECT_TRUE(rig_entry_asks(&mask, asks, 2, nullptr));
    EXPECT_EQ(mask, 3u);
    // With no requests to make the page is finished at once, and the null table is acceptable
    // because the count is 0.
    EXPECT_TRUE(rig_entry_asks(&mask, nullptr, 0, nullptr));
}

}  // namespace
}  // namespace rig_catalogue_test
