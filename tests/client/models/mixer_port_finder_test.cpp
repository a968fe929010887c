// The sound card mixer model (its sides and sliders, value texts and the zeros notice) and the
// port finder's runs over successive port lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/models/levels_model.h"
#include "client/models/mixer_model.h"
#include "client/models/port_finder.h"

namespace mixer_port_finder_test {

// Both halves drive plain C style models with hand-made input and explicit times in seconds, so no
// test waits or reads a clock. The mixer tests build a JSON answer, apply it to a model held by a
// smart pointer, and read back control rows, value texts and pending sends. Within a test the same
// model takes one answer after another, so later steps rely on the state and times left by earlier
// ones. The port finder tests feed lists of port rows to a finder after pf_start and compare its
// state, found path and reason.
struct MixerDeleter {
    void operator()(cs_mixer *m) const { mixer_model_destroy(m); }
};
// Lets a unique_ptr free the levels model through its own destroy function, even when an ASSERT
// leaves the test early.
struct LevelsDeleter {
    void operator()(cs_levels *m) const { levels_model_destroy(m); }
};

// The id doubles as the label, and neither is escaped, so ids must be plain text. Extra fields in
// more are spliced in before the closing brace and must start with a comma.
std::string control(const std::string &id, int now, const std::string &more = "") {
    return "{\"id\":\"" + id + "\",\"label\":\"" + id + "\",\"has_vol\":true,\"raw_min\":0,\"raw_max\":31,\"raw_now\":" +
           std::to_string(now) + more + "}";
}

// Here more adds fields beside the control list, again with a leading comma. The list describes
// the capture side only.
std::string answer(const std::vector<std::string> &cap, bool drops = false, const std::string &more = "") {
    std::string a = "{\"hw_backend\":\"alsa\",\"hw_cap_settable\":true,\"hw_cap_drops_audio\":" +
                    std::string(drops ? "true" : "false") + more + ",\"hw_cap_controls\":[";
    for (size_t i = 0; i < cap.size(); i++) a += (i ? "," : "") + cap[i];
    return a + "]}";
}

TEST(Mixer, SidesSlidersAndTexts) {
    std::unique_ptr<cs_mixer, MixerDeleter> m(mixer_model_create());
    std::vector<std::string> many;
    for (int i = 0; i < 17; i++) many.push_back(control("c" + std::to_string(i), 10));
    many[0] = control("Capture", 0, ",\"mute_at_min\":true,\"has_db\":true,\"db_now\":-12");
    // Dropping this entry shifts the rest down by one: Capture stays at index 0, c2 lands at 1 and
    // c16 at 15.
    many[1] = control("", 5);
    cs_hw_levels_apply(m.get(), answer(many).c_str(), 10.0);
    ASSERT_TRUE(m->known);
    EXPECT_EQ(m->capture.control_count, 16) << "an empty id is skipped and the 17th control dropped";
    EXPECT_STREQ(m->capture.controls[15].id, "c16");
    char text[64];
    cs_hw_value_text(&m->capture.controls[0], text, sizeof text);
    EXPECT_STREQ(text, "0 of 31 (mute)");

    // Each case is one control and its text. A switch reads on or off even when it also claims a
    // volume, and a control without has_vol falls back to sw_on.
    struct Case {
        std::string ctl;
        const char *want;
    } cases[] = {
        {control("a", 12, ",\"has_db\":true,\"db_now\":-6.5"), "12 of 31 (-6.5 dB)"},
        {control("b", 12), "12 of 31"},
        {"{\"id\":\"s\",\"kind\":\"switch\",\"sw_on\":true,\"has_vol\":true}", "on"},
        {"{\"id\":\"n\",\"sw_on\":false}", "off"},
    };
    for (const Case &c : cases) {
        // Each answer replaces the list before it, so the case's control is at index 0.
        cs_hw_levels_apply(m.get(), answer({c.ctl}).c_str(), 20.0);
        cs_hw_value_text(&m->capture.controls[0], text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.ctl;
    }

    // A slider the operator dragged 0.3 s before the answer keeps its value and pending send.
    cs_hw_levels_apply(m.get(), answer({control("Mic", 10)}).c_str(), 30.0);
    hw_control *mic = &m->capture.controls[0];
    // The position is rounded to a whole step, 20.4 to 20, and the move time 31.0 is what protects
    // it from the answer at 31.3.
    cs_hw_slider_moved(mic, 20.4f, 31.0);
    EXPECT_TRUE(mic->pending);
    cs_hw_value_text(mic, text, sizeof text);
    EXPECT_STREQ(text, "20 of 31");
    cs_hw_levels_apply(m.get(), answer({control("Mic", 14)}).c_str(), 31.3);
    // The pointer reaches into the model's list, so it is fetched again after an answer is
    // applied.
    mic = &m->capture.controls[0];
    EXPECT_FLOAT_EQ(mic->value, 20);
    EXPECT_TRUE(mic->pending);
    int32_t raw = 0;
    // Taking the send hands over the raw value and starts the gap before the next one: 31.375 is
    // 0.075 s later and too early, 31.5 is 0.2 s later and allowed.
    ASSERT_TRUE(cs_hw_slider_take_send(mic, 31.3, &raw));
    EXPECT_EQ(raw, 20);
    // 40 lies above raw_max, so the value is held at 31.
    cs_hw_slider_moved(mic, 40, 31.35);
    EXPECT_FLOAT_EQ(mic->value, 31);
    EXPECT_FALSE(cs_hw_slider_take_send(mic, 31.375, &raw)) << "0.15 s between sends";
    EXPECT_TRUE(cs_hw_slider_take_send(mic, 31.5, &raw));
    cs_hw_slider_moved(mic, 31.4f, 31.6);
    EXPECT_FALSE(mic->pending) << "rounded back to the value sent";

    // On a side that drops audio, a drag is sent only once it pauses for 0.6 s.
    cs_hw_levels_apply(m.get(), answer({control("Mic", 10)}, true).c_str(), 40.0);
    mic = &m->capture.controls[0];
    double t = 40.0;
    // Moves come every 0.25 s from 40.0 to 41.75 with values 11 to 18, so the pause never reaches
    // 0.6 s and nothing is sent.
    for (int i = 0; i < 8; i++, t += 0.25) {
        cs_hw_slider_moved(mic, static_cast<float>(11 + i), t);
        EXPECT_FALSE(cs_hw_slider_take_send(mic, t, &raw)) << i;
    }
    // The loop leaves t at 42.0, one step past the last move, hence the 0.25 taken off. The pause
    // is counted from 41.75: 0.5 s is too short, 0.625 s is enough, and only the last value, 18,
    // goes out.
    EXPECT_FALSE(cs_hw_slider_take_send(mic, t - 0.25 + 0.5, &raw));
    EXPECT_TRUE(cs_hw_slider_take_send(mic, t - 0.25 + 0.625, &raw));
    EXPECT_EQ(raw, 18);
}

TEST(Mixer, ZerosNoticeNamesTheCaptureControlOrFallsBack) {
    std::unique_ptr<cs_mixer, MixerDeleter> m(mixer_model_create());
    std::unique_ptr<cs_levels, LevelsDeleter> lv(levels_model_create());
    char buf[600];
    // Neither model has had an answer yet, so there is no notice to give.
    EXPECT_FALSE(cs_hw_zero_notice(lv.get(), m.get(), buf, sizeof buf));
    cs_audio_levels_apply(lv.get(), "{\"rx_zero_flag\":true,\"rx_zero_ms\":12500}", 1.0);
    cs_hw_levels_apply(m.get(), answer({control("Capture", 28)}).c_str(), 1.0);
    // An ASSERT, since buf is not initialised and is read next. The 12500 ms are shown as 12 whole
    // seconds.
    ASSERT_TRUE(cs_hw_zero_notice(lv.get(), m.get(), buf, sizeof buf));
    const std::string first = "The sound card has sent only exact digital zeros for 12 s, so Zevra hears nothing. A real "
                              "input always has some noise; some cards do this when their capture level is set too high.";
    EXPECT_EQ(std::string(buf), first + " Lower the capture level: Capture is at 28 of 31. Lower it a few steps at a time "
                                        "until the receive meter moves. Zevra does not change it for you.");
    // Only a switch and an automatic gain control: the advice, else the system's settings.
    const std::vector<std::string> no_volume = {"{\"id\":\"sw\",\"kind\":\"switch\",\"has_vol\":true}",
                                                control("agc", 3, ",\"agc\":true")};
    cs_hw_levels_apply(m.get(), answer(no_volume, false, ",\"hw_cap_advice\":\"Use the radio's AF gain.\"").c_str(), 2.0);
    cs_hw_zero_notice(lv.get(), m.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), first + " Zevra cannot set this card's level here. Use the radio's AF gain.");
    // The same controls without the advice field, which brings the last fallback.
    cs_hw_levels_apply(m.get(), answer(no_volume).c_str(), 3.0);
    cs_hw_zero_notice(lv.get(), m.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), first + " Lower the card's capture level in the system's sound settings, or check that "
                                        "the radio's audio output is on.");
    // 40 bytes hold 39 characters and the terminator.
    cs_hw_zero_notice(lv.get(), m.get(), buf, 40);
    EXPECT_EQ(std::string(buf), first.substr(0, 39)) << "the second sentence only after a whole first";

    // With both lines given, hw_pb_no_control is the one returned.
    cs_hw_levels_apply(m.get(), "{\"hw_pb_no_control\":\"No mixer here.\",\"hw_cap_no_control\":\"None.\"}", 4.0);
    ASSERT_NE(cs_hw_no_control_line(m.get()), nullptr);
    EXPECT_STREQ(cs_hw_no_control_line(m.get()), "No mixer here.");
}

serial_port_row port(const char *path, const char *serial = "", const char *product = "", int iface = 0,
                     const char *device = "") {
    // Value initialised, so fields not set below are zero. Text too long for its field is cut by
    // snprintf.
    serial_port_row r{};
    snprintf(r.port_path, sizeof r.port_path, "%s", path);
    snprintf(r.usb_serial, sizeof r.usb_serial, "%s", serial);
    snprintf(r.usb_product, sizeof r.usb_product, "%s", product);
    snprintf(r.port_device, sizeof r.port_device, "%s", device);
    r.usb_iface_num = iface;
    return r;
}

// One run: the lists fed in order, then the expected end state. The path is empty unless a port
// was found, and the reason is empty unless the run failed.
struct FinderRun {
    std::vector<std::vector<serial_port_row>> lists;
    int state;
    const char *found;
    bool same;
    const char *reason;
};

TEST(PortFinder, RunsOverPortLists) {
    const serial_port_row a = port("/dev/serial/by-id/usb-A", "S1", "CP2102", 0, "ttyUSB0");
    const serial_port_row b = port("/dev/serial/by-id/usb-B", "S2", "FT232", 0, "ttyUSB1");
    const serial_port_row c_same = port("/dev/serial/by-id/usb-C", "S1", "CP2102", 0, "ttyUSB2");
    // No serial or product to compare. While a device is awaited such a port is accepted as the
    // same one, unless a port with the matching serial appears beside it.
    const serial_port_row c_bare = port("/dev/ttyACM0");
    // Shares the product name with the first port but not the serial, which is enough to reject
    // it.
    const serial_port_row c_other = port("/dev/serial/by-id/usb-D", "S9", "CP2102", 0, "ttyUSB3");
    const serial_port_row d = port("/dev/ttyACM1");
    const FinderRun runs[] = {
        {{{a, b}, {b}, {b, c_same}}, PF_FOUND, "/dev/serial/by-id/usb-C", true, ""},
        {{{a, b}, {b}, {b, c_bare}}, PF_FOUND, "/dev/ttyACM0", true, ""},
        {{{a, b}, {b}, {b, c_other}}, PF_FAILED, "", false, "A different device appeared from the one that went away."},
        {{{a, b}, {b}, {b, c_bare, c_same}}, PF_FOUND, "/dev/serial/by-id/usb-C", true, ""},
        {{{a}, {a, c_bare, d}}, PF_FAILED, "", false, "More than one new port appeared at once."},
        {{{a, b}, {}}, PF_FAILED, "", false, "More than one port went away at once."},
        {{{a}, {a, d}}, PF_FOUND, "/dev/ttyACM1", false, ""},
        {{{a, b}, {b, c_same}}, PF_FOUND, "/dev/serial/by-id/usb-C", true, ""},
        {{{a, b}, {b, d}}, PF_FAILED, "", false, "One port went away and another appeared at the same moment."},
        {{{a, b}, {b}, {}}, PF_FAILED, "", false, "Another port went away while we waited for the device to come back."},
        {{{a, b}, {a, b}}, PF_WATCHING, "", false, ""},
    };
    int k = 0;
    for (const FinderRun &r : runs) {
        port_finder f{};
        pf_start(&f, 0);
        double t = 1;
        // The first list is only the baseline; changes are judged from the second on. Times run 1,
        // 2, 3, far below the one minute limit.
        for (const auto &list : r.lists) pf_feed(&f, list.data(), static_cast<int>(list.size()), t++);
        EXPECT_EQ(f.state, r.state) << "run " << k;
        EXPECT_STREQ(f.found.path, r.found) << "run " << k;
        EXPECT_EQ(f.found_same, r.same) << "run " << k;
        EXPECT_STREQ(f.reason, r.reason) << "run " << k;
        k++;
    }
}

TEST(PortFinder, GivesUpAfterAMinuteAndFollowsAMovedPort) {
    const serial_port_row a = port("/dev/serial/by-id/usb-A", "S1", "CP2102", 0, "ttyUSB0");
    port_finder f{};
    pf_start(&f, 0);
    const serial_port_row both[] = {a, port("/dev/ttyS0")};
    pf_feed(&f, both, 2, 1);
    // Starting at both + 1 leaves out the first row, so the USB port has gone away at time 5.
    pf_feed(&f, both + 1, 1, 5);
    ASSERT_EQ(f.state, PF_AWAITING);
    // The minute runs from the removal at 5, not from the start at 0, so it ends at 65. pf_tick
    // returns true on the call that gives up.
    EXPECT_FALSE(pf_tick(&f, 64.5));
    EXPECT_TRUE(pf_tick(&f, 65));
    EXPECT_EQ(f.state, PF_GAVE_UP);
    EXPECT_FALSE(pf_active(&f));

    // The same finder is started again after giving up. Its new baseline lacks the USB port, which
    // then counts as the new one.
    pf_start(&f, 100);
    pf_feed(&f, both + 1, 1, 101);
    pf_feed(&f, both, 2, 102);
    ASSERT_EQ(f.state, PF_FOUND);
    EXPECT_FALSE(pf_tick(&f, 1000)) << "a find never times out";
    // The found path is gone, but another row has the same port_device, ttyUSB0. That alone links
    // them, as this row has no serial or product.
    const serial_port_row moved[] = {port("/dev/ttyS0"), port("/dev/serial/by-path/pci-usb-0:2", "", "", 0, "ttyUSB0")};
    EXPECT_TRUE(pf_refine(&f, moved, 2));
    EXPECT_STREQ(f.found.path, "/dev/serial/by-path/pci-usb-0:2");
    // The path already matches, so a second call reports no change.
    EXPECT_FALSE(pf_refine(&f, moved, 2));
    pf_cancel(&f);
    EXPECT_EQ(f.state, PF_IDLE);
}

}  // namespace mixer_port_finder_test
