// USB Audio Class level controls: descriptor parsing, step arithmetic, and reading and writing
// controls of a fake chip answering class requests.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "daemon/audio/card_mixer.h"
#include "daemon/audio/usb_uac.h"

namespace {

// A headset chip: microphone -> feature 2 (mute and volume on the master, automatic gain on
// channel 1) -> USB streaming; USB streaming -> feature 5 (volume on channels 1 and 2) -> speaker.
std::vector<uint8_t> headset(uint8_t protocol = 0) {
    // The first byte of a row is its own length, by which the parser finds the next row, so a row
    // that grows or shrinks needs that byte changed too.
    return {
        9,    0x02, 0,    0,    0,    0,    0,    0,    0,              // configuration
        9,    0x04, 0,    0,    0,    1,    1,    protocol, 0,        // audio control interface
        9,    0x24, 1,    0,    1,    0,    0,    0,    0,              // header
        12,   0x24, 2,    1,    0x01, 0x02, 0,    1,    0,    0, 0, 0,  // input terminal 1: microphone
        9,    0x24, 6,    2,    1,    1,    0x03, 0x40, 0,              // feature unit 2
        9,    0x24, 3,    3,    0x01, 0x01, 0,    2,    0,              // output terminal 3: streaming
        12,   0x24, 2,    4,    0x01, 0x01, 0,    2,    0,    0, 0, 0,  // input terminal 4: streaming
        10,   0x24, 6,    5,    4,    1,    0x00, 0x02, 0x02, 0,        // feature unit 5
        9,    0x24, 3,    6,    0x01, 0x03, 0,    5,    0,              // output terminal 6: speaker
        9,    0x04, 1,    0,    1,    1,    2,    0,    0,              // audio streaming interface 1
        9,    0x04, 2,    0,    1,    1,    2,    0,    0,              // audio streaming interface 2
        9,    0x04, 1,    1,    1,    1,    2,    0,    0,              // interface 1, alternate 1
    };
}

// Answers class requests from a table of controls keyed by (unit, selector, channel, request).
struct FakeChip {
    std::map<std::tuple<int, int, int, int>, int> values;
    // Accepted writes in order, as "unit/selector/channel=value".
    std::vector<std::string> writes;
    // When not 0, requests fail with this errno.
    int fail_errno = 0;
    int keep_offset = 0;  // what a written level reads back off by

    static bool transfer(void *ctx, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                         uint16_t length) {
        auto *c = static_cast<FakeChip *>(ctx);
        // Tested before anything is recorded, so a failing chip leaves writes empty.
        if (c->fail_errno) {
            errno = c->fail_errno;
            return false;
        }
        const int unit = index >> 8, sel = value >> 8, ch = value & 0xff;
        // 0x21 marks a class request that sends data to the chip; other types are answered as
        // reads.
        if (type == 0x21) {
            // Two bytes are a signed little-endian level and need the cast: -1024 arrives as
            // 0xFC00, which would otherwise read as 64512. A single byte is a switch.
            const int v = length == 2 ? static_cast<int16_t>(data[0] | data[1] << 8) : data[0];
            c->writes.push_back(std::to_string(unit) + "/" + std::to_string(sel) + "/" + std::to_string(ch) + "=" +
                                std::to_string(v));
            // Stored under 0x81, the request for the current value, so a later read sees the
            // write. The offset applies to selector 2, the volume, and not to switches.
            c->values[{unit, sel, ch, 0x81}] = v + (sel == 2 ? c->keep_offset : 0);
            return true;
        }
        const auto it = c->values.find({unit, sel, ch, request});
        if (it == c->values.end()) {
            // A control absent from the table behaves like a stalled request, which is reported as
            // EPIPE.
            errno = EPIPE;
            return false;
        }
        data[0] = static_cast<uint8_t>(it->second & 0xff);
        if (length == 2) data[1] = static_cast<uint8_t>((it->second >> 8) & 0xff);
        return true;
    }
};

// Requests 0x81 to 0x84 ask for the current value, minimum, maximum and step size. Levels count in
// 1/256 dB, so the speaker runs from -24 to 0 dB. It has no step size entry, so asking for one
// stalls, and its channel 2 cannot be read until it has been written.
FakeChip headset_chip() {
    FakeChip c;
    c.values = {{{2, 2, 0, 0x82}, -32768}, {{2, 2, 0, 0x83}, 6144}, {{2, 2, 0, 0x81}, -32768},
                {{2, 2, 0, 0x84}, 256},    {{2, 1, 0, 0x81}, 0},    {{2, 7, 1, 0x81}, 1},
                {{5, 2, 1, 0x82}, -6144},  {{5, 2, 1, 0x83}, 0},    {{5, 2, 1, 0x81}, -3072}};
    return c;
}

TEST(UsbUac, FeaturesOfAHeadset) {
    const auto blob = headset();
    uac_feature_list l;
    ASSERT_TRUE(usb_uac_features(blob.data(), blob.size(), &l));
    EXPECT_EQ(l.version, 1);
    ASSERT_EQ(l.count, 2);
    const uac_feature &mic = l.features[0];
    EXPECT_EQ(mic.unit, 2);
    EXPECT_EQ(mic.side, UAC_SIDE_CAPTURE);
    EXPECT_STREQ(mic.name, "Mic");
    EXPECT_EQ(mic.volume.count, 1);
    // Channel 0 is the master, which covers all channels at once.
    EXPECT_EQ(mic.volume.channel[0], 0);
    EXPECT_EQ(mic.mute.count, 1);
    ASSERT_EQ(mic.agc.count, 1);
    EXPECT_EQ(mic.agc.channel[0], 1);
    const uac_feature &spk = l.features[1];
    EXPECT_EQ(spk.side, UAC_SIDE_PLAYBACK);
    EXPECT_STREQ(spk.name, "Speaker") << "a streaming input takes the output terminal's name";
    EXPECT_EQ(spk.volume.count, 2);
    EXPECT_EQ(spk.mute.count, 0);
    uint8_t numbers[4];
    // The blob has four interface rows, but alternate 1 of interface 1 is not counted again.
    ASSERT_EQ(usb_uac_audio_interfaces(blob.data(), blob.size(), numbers, 4), 3);
    EXPECT_EQ(numbers[2], 2);

    const auto v2 = headset(0x20);
    // The version is still reported for a protocol whose units are not parsed, and the list left
    // from the call before is emptied.
    EXPECT_FALSE(usb_uac_features(v2.data(), v2.size(), &l));
    EXPECT_EQ(l.version, 2);
    EXPECT_EQ(l.count, 0);
    // Truncated and broken blobs stop the walk without reading past the end.
    for (size_t cut : {size_t{8}, size_t{20}, size_t{44}, blob.size() - 1}) {
        // Copies just the bytes kept, so a read past the cut leaves the vector and does not land
        // in the rest of blob. The cut at 44, for example, falls inside feature unit 2, which
        // spans bytes 39 to 47.
        std::vector<uint8_t> part(blob.begin(), blob.begin() + static_cast<long>(cut));
        usb_uac_features(part.data(), part.size(), &l);
        EXPECT_LE(l.count, 2);
    }
    std::vector<uint8_t> zero_len = blob;
    // Two rows of 9 bytes come first, so this is the length byte of the header row. A length of 0
    // would keep a walk on the same row for ever.
    zero_len[9 + 9] = 0;
    EXPECT_FALSE(usb_uac_features(zero_len.data(), zero_len.size(), &l));
}

TEST(UsbUac, StepArithmetic) {
    // With a step size of 0, a span of 6144 is divided into steps of 256, giving 24, while a span
    // of 100 gets steps of 1.
    EXPECT_EQ(usb_uac_steps(-6144, 0, 0), 24);
    EXPECT_EQ(usb_uac_steps(0, 100, 0), 100);
    EXPECT_EQ(usb_uac_steps(0, 0, 0), 0);
    // 100 / 30 is rounded up to 4, so that the last step reaches the maximum.
    EXPECT_EQ(usb_uac_steps(-100, 0, 30), 4);
    // Step 30 lies beyond the 24 there are and is held at the maximum.
    EXPECT_EQ(usb_uac_step_to_raw(-6144, 0, 256, 30), 0);
    EXPECT_EQ(usb_uac_step_to_raw(-6144, 0, 256, 2), -5632);
    // -12.4 dB is about -3174 raw, 11.6 steps above the minimum, and rounds to 12.
    EXPECT_EQ(usb_uac_db_to_step(-6144, 0, 256, -12.4), 12);
    const struct {
        int raw, step;
    } rows[] = {{-7000, 0}, {-6144, 0}, {-6016, 0}, {-6015, 1}, {-128, 23}, {-127, 24}, {5, 24}};
    for (const auto &r : rows) EXPECT_EQ(usb_uac_raw_to_step(-6144, 0, 256, r.raw), r.step) << r.raw;
}

TEST(UsbUac, ElementsFromTheChip) {
    const auto blob = headset();
    FakeChip chip = headset_chip();
    // The order matters: the features must be in dev before usb_uac_read can ask the chip for
    // their values, and the elements are built from both.
    usb_uac_device dev{.transfer = FakeChip::transfer, .ctx = &chip, .features = {}, .state = {}};
    ASSERT_TRUE(usb_uac_features(blob.data(), blob.size(), &dev.features));
    ASSERT_TRUE(usb_uac_read(&dev));
    mixer_element e[8];
    uac_elem_map map[8];
    // Volume and mute of a unit share one element, while automatic gain gets its own: two for the
    // microphone unit and one for the speaker.
    ASSERT_EQ(usb_uac_elems(&dev, e, map, 8), 3);
    EXPECT_STREQ(e[0].name, "Mic");
    EXPECT_TRUE(e[0].capture.has_vol);
    // From -32768 to 6144 is 38912, or 152 steps of 256.
    EXPECT_EQ(e[0].capture.raw_max, 152);
    EXPECT_EQ(e[0].capture.raw_now, 0);
    EXPECT_TRUE(e[0].capture.min_is_mute);
    // A raw minimum of -32768 means silence, not a level, and is shown as -99999. The next step,
    // -32512, is the first real level at -127 dB.
    EXPECT_EQ(e[0].capture.db_min, -99999.0f);
    EXPECT_EQ(e[0].capture.db_now, -99999.0f);
    EXPECT_EQ(e[0].capture.db_first_above, -127.0f);
    EXPECT_TRUE(e[0].capture.has_sw);
    // The chip stores mute as 0, and the element turns it round: not muted is switched on.
    EXPECT_TRUE(e[0].capture.sw_on);
    EXPECT_STREQ(e[1].name, "Auto Gain Control");
    EXPECT_TRUE(map[1].agc);
    EXPECT_TRUE(e[1].capture.sw_on);
    EXPECT_STREQ(e[2].name, "Speaker");
    EXPECT_EQ(e[2].playback.raw_max, 24);
    EXPECT_EQ(e[2].playback.raw_now, 12);
    // An index into the feature list, not the unit number, which is 5 here.
    EXPECT_EQ(map[2].feature, 1);
    EXPECT_EQ(usb_uac_elems(&dev, e, map, 2), 2) << "stops at the capacity";
    // Through the card mixer core: the microphone shows its scale from the first audible step.
    card_level_view v{};
    struct Ctx {
        mixer_element *e;
        // Building the elements again here also restores the full list after the call with room
        // for two.
        int n;
    } ctx{e, usb_uac_elems(&dev, e, map, 8)};
    const mixer_ops ops{.count = [](void *c) { return static_cast<Ctx *>(c)->n; },
                        .get =
                            [](void *c, int i, mixer_element *out) {
                                *out = static_cast<Ctx *>(c)->e[i];
                                return true;
                            },
                        .set_raw = nullptr,
                        .set_db = nullptr,
                        .set_switch = nullptr};
    // Asks for the capture side, so the microphone and its automatic gain are listed and the
    // speaker is left out.
    ASSERT_EQ(am_build(&ops, &ctx, AM_SIDE_CAPTURE, &v), 2);
    EXPECT_STREQ(v.controls[0].id, "capture:Mic,0");
    EXPECT_EQ(v.controls[0].db_min, -127.0f);
    EXPECT_TRUE(v.controls[1].agc);
}

TEST(UsbUac, Writes) {
    const auto blob = headset();
    struct Case {
        const char *name;
        // Index into the feature list: 0 is the microphone, 1 the speaker.
        int feature;
        char what;  // v volume, m mute, a automatic gain
        int value;
        int fail_errno, keep_offset;
        const char *error;  // "" on success
        std::vector<std::string> writes;
    } cases[] = {
        {"volume on both channels", 1, 'v', -1024, 0, 0, "", {"5/2/1=-1024", "5/2/2=-1024"}},
        {"volume not kept", 1, 'v', -1024, 0, 256, "the chip did not keep the level of Speaker (asked -1024, read -768)",
         {"5/2/1=-1024", "5/2/2=-1024"}},
        {"volume kept within a step", 1, 'v', -1024, 0, 255, "", {"5/2/1=-1024", "5/2/2=-1024"}},
        {"mute", 0, 'm', 1, 0, 0, "", {"2/1/0=1"}},
        {"automatic gain", 0, 'a', 0, 0, 0, "", {"2/7/1=0"}},
        {"no mute", 1, 'm', 1, 0, 0, "Speaker has no mute", {}},
        {"no automatic gain", 1, 'a', 1, 0, 0, "Speaker has no automatic gain control", {}},
        {"unplugged", 0, 'v', 0, ENODEV, 0, "the chip refused the level of Mic: the card was unplugged", {}},
        {"stalled", 0, 'm', 1, EPIPE, 0, "the chip refused to switch Mic: the chip stalled the request", {}},
        {"no permission", 0, 'v', 0, EACCES, 0, "the chip refused the level of Mic: the app has no permission for the card",
         {}},
        {"other error", 0, 'a', 1, EIO, 0, "the chip refused to switch Mic: error 5", {}},
    };
    for (const Case &c : cases) {
        FakeChip chip = headset_chip();
        // Gives the speaker a step size, which is the tolerance for a level read back: 256 off is
        // an error, with -1024 read as -768, while 255 off passes.
        chip.values[{5, 2, 1, 0x84}] = 256;
        chip.fail_errno = c.fail_errno;
        chip.keep_offset = c.keep_offset;
        usb_uac_device dev{.transfer = FakeChip::transfer, .ctx = &chip, .features = {}, .state = {}};
        ASSERT_TRUE(usb_uac_features(blob.data(), blob.size(), &dev.features));
        char error[160] = "";
        int back = 0;
        const bool ok = c.what == 'v'
                            ? usb_uac_write_volume(&dev, c.feature, c.value, &back, error, sizeof error)
                            : usb_uac_write_flag(&dev, c.feature, c.what == 'a' ? UAC_FLAG_AGC : UAC_FLAG_MUTE,
                                                 c.value != 0, error, sizeof error);
        // An empty error text stands for success, so the result and the message have to agree.
        EXPECT_EQ(ok, c.error[0] == '\0') << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
        EXPECT_EQ(chip.writes, c.writes) << c.name;
    }
    usb_uac_device gone{};
    ASSERT_TRUE(usb_uac_features(blob.data(), blob.size(), &gone.features));
    // This device has features but no transfer function, and reading reports failure without
    // calling it.
    EXPECT_FALSE(usb_uac_read(&gone));
    char error[100];
    EXPECT_FALSE(usb_uac_hold(error, sizeof error));
    EXPECT_STREQ(error, "setting a USB sound chip's levels is not available on this system");
}

}  // namespace
