// The sound device a rig file expects, from real rig and interface files in temporary rig folders:
// the audio line's card (by ALSA card name or USB id) and capture channels, the interface file a
// "via" names, the cache that follows an edited file, which device names lie on the expected card,
// and the pick of capture and playback ids from a device list.
#include "daemon/setup/audio_expect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/rig/rig_files.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// Shared head of the rig files written below; each test appends its own ;zevra: lines to it. The
// interface file box.ini is written without it.
const char *const kCat = "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n";

// Fake USB lookup handed to the matcher: a name containing CARD=Box and the exact name hw:7 both
// give 08bb:29c6; any other name returns false and leaves vid and pid as they were. The ambiguous
// pick further down needs two device names with one id.
bool usb_of(int, const char *device, uint16_t *vid, uint16_t *pid) {
    const std::string d = device;
    if (d.find("CARD=Box") == std::string::npos && d != "hw:7") return false;
    *vid = 0x08bb;
    *pid = 0x29c6;
    return true;
}

class Expect : public ::testing::Test {
protected:
    TestTempDir root{"zevra-expect"};
    std::string rigs;
    void SetUp() override {
        log_events_start();
        audio_expect_reset_for_test();
        rigs = root.path + "/rigs";
        ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((rigs + "/interfaces").c_str(), 0755), 0);
        const char *dirs[] = {rigs.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the folder list is emptied while the
        // folder under root still exists.
        rig_files_set_dirs(nullptr, 0);
        audio_expect_reset_for_test();
    }
    // The name is relative to rigs, so interfaces/box.ini needs the subfolder made in SetUp. A
    // failed ASSERT here returns from this helper only: the test is marked failed, but its body
    // runs on.
    void put(const std::string &name, const std::string &text) {
        ASSERT_TRUE(test_write_file(rigs + "/" + name, text));
    }
};

}  // namespace

TEST_F(Expect, FromTheRigFilesAudioLineOrItsInterfaceFile) {
    put("codec.ini",
        std::string(kCat) +
            ";zevra: name=My Radio\n;zevra: interface=snd|audio|audio-in,audio-out|capture_channel=left,"
            "capture_channel_b=right|alsa=CODEC|Sound|manual|inferred\n");
    // With no name= line the source falls back to the file name, usb.ini, and with no alsa= the
    // card stays empty.
    put("usb.ini", std::string(kCat) +
                       ";zevra: interface=snd|audio|audio-in|capture_channel=right|usb=08bb:29c6|s|m|"
                       "inferred\n");
    put("via.ini", std::string(kCat) + ";zevra: via=box.ini|the box carries the audio\n");
    put("interfaces/box.ini",
        ";zevra: name=Sound Box\n;zevra: interface=audio|audio|audio-in|capture_channel=left|"
        "usb=08bb:29c6,alsa=Box|x|y|inferred\n");
    // The interface file named here is never written, so the rig counts as having no known
    // expectation.
    put("none.ini", std::string(kCat) + ";zevra: via=missing.ini|nowhere\n");
    const std::string full_path = rigs + "/via.ini";
    // A vid or pid of -1 means no USB id; a channel is 1 for left, 2 for right and 0 for none.
    struct Row {
        const char *rig_ini;
        bool known;
        int vid, pid;
        const char *card, *source;
        int channel, channel_b;
    } rows[] = {
        {"codec.ini", true, -1, -1, "CODEC", "My Radio", 1, 0},
        {"usb.ini", true, 0x08bb, 0x29c6, "", "usb.ini", 2, 0},
        {"via.ini", true, 0x08bb, 0x29c6, "Box", "Sound Box", 1, 0},
        {full_path.c_str(), true, 0x08bb, 0x29c6, "Box", "Sound Box", 1, 0},
        {"none.ini", false, -1, -1, "", "", 0, 0},
        {"absent.ini", false, -1, -1, "", "", 0, 0},
        {"", false, -1, -1, "", "", 0, 0},
    };
    for (const Row &r : rows) {
        audio_expectation e;
        // The fields are checked on the false rows too: a rig without an expectation must leave no
        // id, card, source or channel behind.
        EXPECT_EQ(audio_expect_for_rig(r.rig_ini, &e), r.known) << r.rig_ini;
        EXPECT_EQ(e.usb_vid, r.vid) << r.rig_ini;
        EXPECT_EQ(e.usb_pid, r.pid) << r.rig_ini;
        EXPECT_STREQ(e.card, r.card) << r.rig_ini;
        EXPECT_STREQ(e.source, r.source) << r.rig_ini;
        EXPECT_EQ(e.capture_channel, r.channel) << r.rig_ini;
        EXPECT_EQ(e.capture_channel_b, r.channel_b) << r.rig_ini;
    }
}

TEST_F(Expect, TheCacheFollowsAnEditedFile) {
    put("r.ini", std::string(kCat) +
                     ";zevra: interface=snd|audio|audio-in|capture_channel=left|alsa=A|s|m|inferred\n");
    audio_expectation e;
    ASSERT_TRUE(audio_expect_for_rig_cached("r.ini", &e));
    EXPECT_STREQ(e.card, "A");
    // This text is three bytes longer than the first (right for left, Bee for A), so the two
    // versions differ in size even if both writes get the same timestamp.
    put("r.ini", std::string(kCat) +
                     ";zevra: interface=snd|audio|audio-in|capture_channel=right|alsa=Bee|s|m|inferred\n");
    ASSERT_TRUE(audio_expect_for_rig_cached("r.ini", &e));
    EXPECT_STREQ(e.card, "Bee");
    EXPECT_EQ(e.capture_channel, 2);
    EXPECT_FALSE(audio_expect_for_rig_cached("gone.ini", &e));
}

TEST(ExpectMatch, DeviceNamesOnTheExpectedCard) {
    audio_expectation by_name;
    text_copy(by_name.card, sizeof by_name.card, "CODEC");
    audio_expectation by_usb;
    by_usb.usb_vid = 0x08bb;
    by_usb.usb_pid = 0x29c6;
    struct Row {
        const audio_expectation *e;
        const char *device;
        bool expected;
    } rows[] = {
        {&by_name, "plughw:CARD=codec,DEV=0", true},
        {&by_name, "hw:CARD=CODEC", true},
        {&by_name, "hw:CARD=CODEC2,DEV=0", false},
        {&by_name, "hw:CARD=COD,DEV=0", false},
        {&by_name, "hw:1", false},
        {&by_name, "default", false},
        {&by_usb, "hw:7", true},
        {&by_usb, "plughw:CARD=Box,DEV=0", true},
        {&by_usb, "hw:CARD=CODEC", false},
        {&by_usb, "", false},
    };
    // A card name matches whole and in any case: codec fits CODEC, while CODEC2 and COD do not,
    // and hw:1 carries no name to compare. With only a USB id the name counts for nothing: hw:7
    // matches through usb_of, and CARD=CODEC fails because usb_of gives no id for it.
    for (const Row &r : rows)
        EXPECT_EQ(audio_expect_matches(r.e, AUDIO_BACKEND_ALSA, r.device, usb_of), r.expected) << r.device;
}

TEST(ExpectPick, PlughwBeforeHwOnOneCard) {
    // Direction 1 is capture, 2 is playback and 3 is both.
    auto dev = [](const char *id, int direction) {
        audio_device_info d{};
        text_copy(d.id, sizeof d.id, id);
        text_copy(d.name, sizeof d.name, id);
        d.direction = direction;
        return d;
    };
    audio_expectation e;
    text_copy(e.card, sizeof e.card, "CODEC");
    char cap[128], pb[128];
    const std::vector<audio_device_info> list = {dev("default", 3), dev("hw:CARD=CODEC,DEV=0", 3),
                                                 dev("plughw:CARD=CODEC,DEV=0", 1),
                                                 dev("front:CARD=CODEC,DEV=0", 2)};
    // For capture both hw (3) and plughw (1) qualify, and plughw wins although it is listed later.
    // For playback plughw is out, leaving hw (3) and front (2), and hw wins. The default device is
    // not on the card, so its first place in the list does not help it.
    EXPECT_EQ(audio_expect_pick(&e, AUDIO_BACKEND_ALSA, list.data(), int(list.size()), usb_of, cap,
                                sizeof cap, pb, sizeof pb),
              0);
    EXPECT_STREQ(cap, "plughw:CARD=CODEC,DEV=0");
    EXPECT_STREQ(pb, "hw:CARD=CODEC,DEV=0");
    // The same USB id on two cards: no pick.
    audio_expectation usb;
    usb.usb_vid = 0x08bb;
    usb.usb_pid = 0x29c6;
    const std::vector<audio_device_info> two = {dev("hw:7", 3), dev("plughw:CARD=Box,DEV=0", 3)};
    EXPECT_EQ(
        audio_expect_pick(&usb, AUDIO_BACKEND_ALSA, two.data(), 2, usb_of, cap, sizeof cap, pb, sizeof pb),
        -1);
    // The buffer still held the plughw name from the first pick, so this shows that a failed pick
    // empties it.
    EXPECT_STREQ(cap, "");
    const std::vector<audio_device_info> none = {dev("default", 3)};
    EXPECT_EQ(
        audio_expect_pick(&e, AUDIO_BACKEND_ALSA, none.data(), 1, usb_of, cap, sizeof cap, pb, sizeof pb),
        -1);
}
