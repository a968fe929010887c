// The level store and meters: clamps, stored values that count or not, the keys for a device and
// a radio, the transmit level of one transmission (a data burst keeps its level, a tune tone
// follows it with a ramp) and the meter readings.
#include "daemon/audio/audio_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// A settings table standing for the station database; a closed one refuses everything.
struct Settings {
    // A plain map, so that a test can compare everything written in one go and notice a stray key.
    std::map<std::string, std::string> values;
    bool open = true;
};

// A missing key and a closed table both give false and leave out as it was. A value longer than
// size is cut, with its terminator kept.
bool get(void *store, const char *key, char *out, size_t size) {
    auto *s = static_cast<Settings *>(store);
    auto it = s->values.find(key);
    if (!s->open || it == s->values.end()) return false;
    std::snprintf(out, size, "%s", it->second.c_str());
    return true;
}

// A closed table refuses before it changes anything, which lets a test see a store report failure.
bool set(void *store, const char *key, const char *value) {
    auto *s = static_cast<Settings *>(store);
    if (!s->open) return false;
    s->values[key] = value;
    return true;
}

}  // namespace

// Transmit levels run from -60 to 0 dB, receive gains from -20 to 20 dB. So 3 dB becomes 0 for
// transmit and stays 3 for receive. Values that are not finite become 0 in both; infinity does not
// go to the nearer end.
TEST(AudioLevels, ClampsAndGains) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        float in, tx, rx;
    } rows[] = {{3, 0, 3}, {-75, -60, -20}, {25, 0, 20}, {nan, 0, 0}, {inf, 0, 0}, {-inf, 0, 0}, {-12.5f, -12.5f, -12.5f}};
    for (const Row &r : rows) {
        EXPECT_EQ(audio_level_clamp_tx_db(r.in), r.tx) << r.in;
        EXPECT_EQ(audio_level_clamp_rx_db(r.in), r.rx) << r.in;
    }
    // Compared exactly, since 0 dB must leave samples unchanged. The others follow 10^(dB/20): -20
    // dB gives 0.1.
    EXPECT_EQ(audio_level_db_to_gain(0.0f), 1.0f);
    EXPECT_NEAR(audio_level_db_to_gain(-20.0f), 0.1f, 1e-7f);
    EXPECT_NEAR(audio_level_db_to_gain(-6.0206f), 0.5f, 1e-5f);
    float s[3] = {1, -1, 0.5f};
    audio_level_apply(s, 3, 1.0f);
    EXPECT_EQ(s[0], 1.0f);
    audio_level_apply(s, 3, 0.5f);
    EXPECT_EQ(s[1], -0.5f);
    // A null buffer is skipped even with a count of 3.
    audio_level_apply(nullptr, 3, 0.5f);
}

// A stored text counts when all of it is a finite number; a leading space is allowed, a unit
// behind the number is not. A number out of range does count and is clamped: -75 is read as -60
// for transmit and -20 for receive.
TEST(AudioLevels, StoredValuesThatCount) {
    struct Row {
        const char *stored;
        bool counts;
        float value;
    } rows[] = {{"abc", false, 0}, {"-12dB", false, 0}, {"-12.5", true, -12.5f}, {"", false, 0},
                {"nan", false, 0}, {"inf", false, 0},   {"-75", true, -60},      {" -3", true, -3}};
    for (const Row &r : rows) {
        Settings s;
        s.values["audio_tx_level_db/alsa/hw:1,0"] = r.stored;
        // The receive key says default because the load below passes an empty capture device.
        s.values["audio_rx_gain_db/alsa/default"] = r.stored;
        // 99 is no valid level, so a result of 0 shows that the load wrote it rather than left the
        // variable alone.
        float tx = 99, rx = 99;
        audio_levels_load(get, &s, "alsa", "hw:1,0", "", &tx, &rx);
        EXPECT_EQ(tx, r.counts ? r.value : 0.0f) << r.stored;
        EXPECT_EQ(rx, r.counts ? audio_level_clamp_rx_db(r.value) : 0.0f) << r.stored;
        EXPECT_EQ(audio_tx_level_load_for(get, &s, "", "alsa", "hw:1,0", &tx), r.counts ? AUDIO_TX_FROM_DEVICE : AUDIO_TX_FROM_NONE);
    }
    float tx = 99, rx = 99;
    // Without a getter the load still sets both levels, to 0 dB.
    audio_levels_load(nullptr, nullptr, "null", "", "", &tx, &rx);
    EXPECT_EQ(tx, 0.0f);
    EXPECT_EQ(rx, 0.0f);
}

// A store writes the device's key, and with a radio also that radio's level for the device and how
// it was set. The radio is known by its file name without folders, so both path styles lead to the
// same MyRig.ini keys. -75 is clamped before it is written, as -60.00.
TEST(AudioLevels, StoreWritesTheKeysOfDeviceAndRadio) {
    struct Row {
        const char *rig_file;
        bool tune;
        std::map<std::string, std::string> written;
        int origin;
    } rows[] = {
        {"", false, {{"audio_tx_level_db/null/default", "-60.00"}}, AUDIO_TX_FROM_DEVICE},
        {"C:\\rigs\\MyRig.ini", false,
         {{"audio_tx_level_db/null/default", "-60.00"},
          {"audio_tx_level_radio/MyRig.ini/null/default", "-60.00"},
          {"audio_tx_level_radio_how/MyRig.ini/null/default", "slider"}},
         AUDIO_TX_FROM_RADIO},
        {"/x/MyRig.ini", true,
         {{"audio_tx_level_db/null/default", "-60.00"},
          {"audio_tx_level_radio/MyRig.ini/null/default", "-60.00"},
          {"audio_tx_level_radio_how/MyRig.ini/null/default", "tune"}},
         AUDIO_TX_FROM_RADIO_TUNE},
    };
    for (const Row &r : rows) {
        Settings s;
        EXPECT_TRUE(audio_tx_level_store_for(set, &s, r.rig_file, "null", "", -75.0f, r.tune)) << r.rig_file;
        EXPECT_EQ(s.values, r.written) << r.rig_file;
        float out = 1;
        // The radio's level goes before the device's when both are stored, and the origin tells a
        // tuned level from one set by the slider.
        EXPECT_EQ(audio_tx_level_load_for(get, &s, r.rig_file, "null", "", &out), r.origin) << r.rig_file;
        EXPECT_EQ(out, -60.0f);
        const char *const names[] = {"none", "device", "radio", "radio_tune"};
        // Indexing by origin ties the constants to 0 to 3 in the order of these names.
        EXPECT_STREQ(audio_tx_from_name(r.origin), names[r.origin]);
    }
    Settings s;
    // An empty backend is filed under auto and an empty device under default. 25 and 3 dB are
    // clamped to the ends of their own ranges.
    EXPECT_TRUE(audio_levels_store(set, &s, "rx", "", "", 25.0f));
    EXPECT_TRUE(audio_levels_store(set, &s, "tx", "alsa", "hw:1", 3.0f));
    EXPECT_EQ(s.values, (std::map<std::string, std::string>{{"audio_rx_gain_db/auto/default", "20.00"},
                                                            {"audio_tx_level_db/alsa/hw:1", "0.00"}}));
    s.open = false;
    EXPECT_FALSE(audio_tx_level_store_for(set, &s, "MyRig.ini", "null", "", -3.0f, false));
    EXPECT_FALSE(audio_levels_store(set, &s, "rx", "null", "", -3.0f));
    // A radio stored elsewhere is not this radio's level; a key too long is neither written nor read.
    Settings other;
    other.values["audio_tx_level_radio/Other.ini/null/default"] = "-7";
    float out = 1;
    EXPECT_EQ(audio_tx_level_load_for(get, &other, "MyRig.ini", "null", "", &out), AUDIO_TX_FROM_NONE);
    // With nothing found the level is still set, to 0, so the 1 from before cannot be taken for a
    // stored value.
    EXPECT_EQ(out, 0.0f);
    const std::string long_device(330, 'd');
    Settings big;
    EXPECT_FALSE(audio_levels_store(set, &big, "tx", "null", long_device.c_str(), -3.0f));
    EXPECT_TRUE(big.values.empty());
    // A number outside the known origins gets a name too, so a caller never has to handle a
    // missing one.
    EXPECT_STREQ(audio_tx_from_name(7), "none");
}

// The name starts after the last separator of either kind, as a/b\c.ini shows. A path that ends in
// a separator and a null path both give an empty name.
TEST(AudioLevels, RadioNameWithoutFolders) {
    const std::pair<const char *, std::string> rows[] = {
        {"C:\\rigs\\MyRig.ini", "MyRig.ini"}, {"/x/MyRig.ini", "MyRig.ini"}, {"MyRig.ini", "MyRig.ini"},
        {"a/b\\c.ini", "c.ini"},             {"/x/", ""},                   {nullptr, ""},
    };
    for (const auto &[in, want] : rows) {
        char buf[200];
        audio_level_radio_name(in, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), want) << (in ? in : "(null)");
    }
    char buf[200];
    // The name has a limit of its own: 159 characters are kept although the buffer has room for
    // 199.
    audio_level_radio_name(std::string(300, 'r').c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf).size(), 159u);
}

// The gain moves by 1/240 per sample, so from 1.0 to 0.5 takes about 120 samples. The return value
// is the length of the ramp, and live carries the gain into the next block.
TEST(AudioLevels, RampReachesItsTargetAndHoldsIt) {
    std::vector<float> s(300, 1.0f);
    float live = 1.0f;
    const size_t ramped = audio_live_gain_apply(s.data(), s.size(), &live, 0.5f);
    EXPECT_NEAR(static_cast<double>(ramped), 120.0, 1.0);
    // Exact, not near: the ramp ends on the target itself, so a following block starts without a
    // rest to catch up.
    EXPECT_EQ(live, 0.5f);
    for (size_t i = 1; i < ramped; i++) EXPECT_LT(s[i], s[i - 1]) << i;
    for (size_t i = ramped; i < s.size(); i++) ASSERT_EQ(s[i], 0.5f) << i;
    // Up from silence: 240 samples for a full swing.
    std::vector<float> up(300, 1.0f);
    float g = 0.0f;
    EXPECT_NEAR(static_cast<double>(audio_live_gain_apply(up.data(), up.size(), &g, 1.0f)), 240.0, 1.0);
    EXPECT_EQ(up.back(), 1.0f);
    // With no samples or no gain to carry, nothing is ramped and 0 is returned.
    EXPECT_EQ(audio_live_gain_apply(nullptr, 4, &g, 0.5f), 0u);
    EXPECT_EQ(audio_live_gain_apply(up.data(), 4, nullptr, 0.5f), 0u);
}

// A data burst keeps the level it began with; a tune tone follows a change at once.
TEST(AudioLevels, BurstKeepsItsLevelATuneToneFollows) {
    audio_tx_level_state st;
    audio_tx_level_begin(&st, -20.0f);
    std::vector<float> block(512, 1.0f);
    // -1 means that the block has no tune tone: the wanted -6 dB is passed in but the burst stays
    // at -20 dB, a gain of 0.1.
    audio_tx_level_apply(&st, block.data(), block.size(), -1, -6.0f);
    for (float v : block) ASSERT_NEAR(v, 0.1f, 1e-6f);
    EXPECT_EQ(st.changes, 0u);
    // The tone starts at 100: before it the burst gain, from it a ramp towards -6 dB.
    std::fill(block.begin(), block.end(), 1.0f);
    audio_tx_level_apply(&st, block.data(), block.size(), 100, -6.0f);
    for (size_t i = 0; i < 100; i++) ASSERT_NEAR(block[i], 0.1f, 1e-6f) << i;
    EXPECT_GT(block[101], 0.1f);
    // The ramp from 0.1 to about 0.5 takes some 96 samples, well within the 412 that follow the
    // tone's start.
    EXPECT_NEAR(block.back(), audio_level_db_to_gain(-6.0f), 1e-6f);
    EXPECT_EQ(st.changes, 1u);
    EXPECT_EQ(st.last_db, -6.0f);
    // The starting level is kept beside the last one, so both ends of the change can be reported.
    EXPECT_EQ(st.begin_db, -20.0f);
    // A tone_from past the block is no tone.
    std::fill(block.begin(), block.end(), 1.0f);
    // An index equal to the block size is already past it. The gain falls back to the burst's 0.1
    // and not to the tone's last level, and -3 dB is not counted as a change.
    audio_tx_level_apply(&st, block.data(), block.size(), 512, -3.0f);
    EXPECT_NEAR(block[511], 0.1f, 1e-6f);
    EXPECT_EQ(st.changes, 1u);
}

// RMS is scaled so that a full-scale sine reads 0 dBFS, 3.01 dB above the plain value. For loud
// the mean square is 5.728 / 5 = 1.146, or 0.59 dB, which gives 3.60; its peak of 1.5 reads 3.52.
// Silence stops at -120.
TEST(AudioLevels, MeterReadings) {
    std::vector<float> zeros(1200, 0.0f), sine(1200), loud = {1.5f, -1.2f, 0.999f, 1.0f, 0.2f};
    // Twelve samples a cycle, so a sample falls on the crest and the peak really reaches 1.0.
    for (size_t i = 0; i < sine.size(); i++) sine[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 12000.0));
    struct Row {
        const std::vector<float> *s;
        // A negative threshold turns counting off; taken literally, every sample would be over it.
        // With 1.000001 the 1.5 and the -1.2 count, by magnitude, and 1.0 itself does not.
        float threshold;
        float peak, rms;
        uint32_t over;
    } rows[] = {
        {&zeros, -1.0f, -120.0f, -120.0f, 0},
        {&sine, -1.0f, 0.0f, 0.0f, 0},
        {&loud, 1.000001f, 3.52f, 3.60f, 2},
    };
    for (const Row &r : rows) {
        audio_meter m;
        audio_meter_add(&m, r.s->data(), r.s->size(), r.threshold);
        const audio_meter_reading got = audio_meter_read(&m);
        EXPECT_NEAR(got.peak_dbfs, r.peak, 0.01f);
        EXPECT_NEAR(got.rms_dbfs, r.rms, 0.01f);
        EXPECT_EQ(got.over, r.over);
        EXPECT_EQ(got.samples, r.s->size());
    }
    // A meter that was fed nothing reads the floor and does not divide by its zero samples.
    audio_meter empty;
    const audio_meter_reading none = audio_meter_read(&empty);
    EXPECT_EQ(none.peak_dbfs, -120.0f);
    EXPECT_EQ(none.samples, 0u);
    // This count includes the threshold itself: 1.5, -1.2, 0.999 and 1.0.
    EXPECT_EQ(audio_meter_count_at_or_above(loud.data(), loud.size(), 0.999f), 4u);
}
