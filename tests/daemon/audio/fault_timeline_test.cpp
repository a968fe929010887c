// The hardware fault timeline: the transmit window, incidents, the event ring, statistics, the
// binomial tail and the fault verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/json.h"
#include "daemon/audio/audio_health_verdict.h"
#include "daemon/audio/fault_timeline.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace fault_timeline_test {

namespace {

// These tests drive the fault timeline through its C functions with made-up times, so no test
// waits. Key changes and the radio context go in first, then faults, because a fault takes its
// transmit flag, frequency and drive from what was set before it. The statistics and verdicts are
// worked out from the same timeline at a time passed in by the caller. Scene builds longer
// histories and moves its own clock so that incidents do not merge. The last group renders a
// timeline to JSON text and compares the pieces.
struct TimelineDeleter {
    void operator()(fault_timeline *t) const { ft_destroy(t); }
};
using Timeline = std::unique_ptr<fault_timeline, TimelineDeleter>;

// Two separate clocks, both in milliseconds: windows, tails and gaps are counted on the one
// starting at kT0, while kWall is only stored with an event and printed. That is why many calls
// can pass the same wall time for different moments.
constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kWall = 1700000000000ull;

TEST(FaultTimeline, TransmitWindow) {
    struct Case {
        uint64_t second_key_down_after_up;
        double window_ms;
    };
    // The transmit window runs on for 1000 ms after key-up. Keying again 300 ms after key-up falls
    // inside that tail, so the time is counted once, from 100 to 900: 800 ms. Keying again after
    // 5000 ms closes the first window in full: 500 ms keyed plus the 1000 ms tail.
    for (const Case &c : {Case{300, 800.0}, Case{5000, 1500.0}}) {
        Timeline t(ft_create(kT0));
        ft_key(t.get(), false, kT0 + 10);  // a key-up before any key-down is ignored
        EXPECT_FALSE(t->key_seen);
        ft_key(t.get(), true, kT0 + 100);
        ft_key(t.get(), false, kT0 + 600);
        ft_key(t.get(), true, kT0 + 600 + c.second_key_down_after_up);
        EXPECT_DOUBLE_EQ(t->tx_window_ms, c.window_ms) << c.second_key_down_after_up;
    }
}

TEST(FaultTimeline, FaultsInTheTransmitTail) {
    Timeline t(ft_create(kT0));
    ft_key(t.get(), true, kT0);
    ft_key(t.get(), false, kT0 + 2000);
    // Exactly 1000 ms after key-up still counts as transmit, one millisecond more does not. The
    // event keeps the two facts apart: tx is true in the tail while keyed is already false.
    // since_key_ms counts from the last key change, here the key-up at 2000, not from the
    // key-down.
    const fault_event in = ft_note(t.get(), FAULT_AUDIO_XRUN, 3, kT0 + 3000, kWall);
    EXPECT_TRUE(in.tx);
    EXPECT_FALSE(in.keyed);
    EXPECT_EQ(in.since_key_ms, 1000);
    EXPECT_EQ(in.detail, 3u);
    const fault_event out = ft_note(t.get(), FAULT_AUDIO_XRUN, 0, kT0 + 3001, kWall);
    EXPECT_FALSE(out.tx);
    // The second index is the side: 1 for transmit, 0 for receive.
    EXPECT_EQ(t->counts[FAULT_AUDIO_XRUN][1], 1u);
    EXPECT_EQ(t->counts[FAULT_AUDIO_XRUN][0], 1u);
    EXPECT_EQ(t->incidents_total, 0u);  // soft kinds start no incident

    Timeline fresh(ft_create(kT0));
    // With no key seen yet there is no time to measure from, and -1 says so; 0 would mean a fault
    // at the very moment of a key change.
    EXPECT_EQ(ft_note(fresh.get(), FAULT_CAT_TIMEOUT, 0, kT0 + 5, kWall).since_key_ms, -1);
    // 22 is not a known kind. The call hands back an all-zero event and leaves the timeline alone,
    // so events_total still holds only the CAT timeout. The memcmp covers the whole struct,
    // padding included.
    const fault_event none = ft_note(fresh.get(), 22, 1, kT0, kWall);
    const fault_event zero{};
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
    EXPECT_EQ(fresh->events_total, 1u);
    EXPECT_EQ(ft_note(nullptr, 0, 0, 0, 0).wall_ms, 0u);
}

TEST(FaultTimeline, Incidents) {
    struct Case {
        const char *name;
        int first, second;
        uint64_t gap_ms;
        bool key_between;  // the station starts transmitting between the two faults
        // rx_audio and rx_cat count incidents that touched that side, at most once per side for
        // each incident. One incident can feed both or neither, so their sum need not match
        // incidents_rx.
        uint32_t incidents_rx, incidents_tx, rx_audio, rx_cat;
    };
    const Case cases[] = {
        {"3000 ms apart: one", FAULT_AUDIO_DEVICE_LOST, FAULT_AUDIO_DEVICE_LOST, 3000, false, 1, 0, 1, 0},
        {"3001 ms apart: two", FAULT_AUDIO_DEVICE_LOST, FAULT_AUDIO_DEVICE_LOST, 3001, false, 2, 0, 2, 0},
        {"CAT then audio: both sides", FAULT_CAT_TIMEOUT, FAULT_AUDIO_DEVICE_LOST, 2000, false, 1, 0, 1, 1},
        {"stays a receive incident", FAULT_CAT_IO_ERROR, FAULT_CAT_PORT_LOST, 1000, true, 1, 0, 0, 1},
        {"kernel reset feeds no side", FAULT_KERNEL_USB_RESET, FAULT_KERNEL_USB_RESET, 10000, false, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t(ft_create(kT0));
        ft_note(t.get(), c.first, 0, kT0 + 100, kWall);
        // The side is settled by the first fault of an incident. Keying at 200 does not turn the
        // incident begun at 100 into a transmit one, though its second fault at 1100 comes while
        // keyed.
        if (c.key_between) ft_key(t.get(), true, kT0 + 200);
        ft_note(t.get(), c.second, 0, kT0 + 100 + c.gap_ms, kWall + c.gap_ms);
        EXPECT_EQ(t->incidents_rx, c.incidents_rx);
        EXPECT_EQ(t->incidents_tx, c.incidents_tx);
        EXPECT_EQ(t->rx_audio, c.rx_audio);
        EXPECT_EQ(t->rx_cat, c.rx_cat);
        EXPECT_EQ(t->tx_audio + t->tx_cat, 0u);
    }
}

TEST(FaultTimeline, EventRingContextAndBands) {
    Timeline t(ft_create(kT0));
    ft_set_context(t.get(), 14074000, true, -12.25f);
    // -12.25 dBFS is -122.5 in tenths and is kept as -122, not -123.
    EXPECT_EQ(t->drive_dbfs_x10, -122);
    // The ring holds 256 events, so the 257th overwrites slot 0 and slot 1 is then the oldest.
    // events_total goes on counting past the size of the ring.
    for (uint32_t i = 0; i < 257; i++) ft_note(t.get(), FAULT_AUDIO_REOPENED, i, kT0 + i, kWall + i);
    EXPECT_EQ(t->events_total, 257u);
    EXPECT_EQ(t->events[0].detail, 256u);
    EXPECT_EQ(t->events[1].detail, 1u);
    EXPECT_EQ(t->events[0].freq_hz, 14074000u);
    // The false flag marks the drive as not known, and the -3.0 passed beside it is dropped.
    ft_set_context(t.get(), 0, false, -3.0f);
    EXPECT_EQ(ft_note(t.get(), FAULT_AUDIO_XRUN, 0, kT0, kWall).drive_dbfs_x10, FT_DRIVE_UNKNOWN);

    struct BandCase {
        uint64_t hz;
        const char *band;
    };
    // The upper edge belongs to the band: 14350000 Hz is still 20m, one hertz more is in no band.
    // A frequency of 0, meaning none was set, gives an empty name too.
    for (const BandCase &b : {BandCase{14350000, "20m"}, BandCase{14350001, ""}, BandCase{1800000, "160m"},
                              BandCase{450000000, "70cm"}, BandCase{0, ""}})
        EXPECT_STREQ(ft_band_of_hz(b.hz), b.band) << b.hz;
    EXPECT_STREQ(ft_kind_name(16), "kernel_usb_reset");
    EXPECT_STREQ(ft_kind_name(22), "unknown");
    EXPECT_TRUE(ft_kind_hard(FAULT_USB_CAT_GONE));
    EXPECT_FALSE(ft_kind_hard(FAULT_AUDIO_XRUN));
    EXPECT_TRUE(ft_kind_audio(FAULT_AUDIO_TX_UNDERRUN));
    EXPECT_FALSE(ft_kind_audio(FAULT_KERNEL_USB_RESET));
}

TEST(FaultStats, BinomialTail) {
    struct Case {
        int32_t k, n;
        double p, tail;
    };
    // The tail is the chance of k or more hits in n tries. k = 0 is certain and k above n
    // impossible, whatever p is. For 12 of 15 at one half the sum is (455 + 105 + 15 + 1) / 32768
    // = 0.017578125.
    const Case cases[] = {{0, 0, 0.3, 1.0}, {3, 2, 0.5, 0.0}, {1, 1, 0.25, 0.25}, {3, 3, 0.1, 0.001},
                          {1, 5, 0.0, 0.0}, {2, 5, 1.0, 1.0}, {12, 15, 0.5, 0.017578125}};
    for (const Case &c : cases) EXPECT_NEAR(ft_binom_tail(c.k, c.n, c.p), c.tail, 1e-9) << c.k << " " << c.n;
    // Against the sum of the terms written out, over large and lopsided cases.
    struct Wide {
        int32_t k, n;
        double p;
    };
    for (const Wide &c : {Wide{10, 1000, 0.01}, Wide{1, 1000, 0.5}, Wide{990, 1000, 0.5}, Wide{3, 100000, 1e-6},
                          Wide{600, 1000, 0.3}}) {
        // Each term is built from logarithms, since the factorial of 1000 does not fit a double.
        // log1p keeps its precision for a p as small as 1e-6. Rounding can carry the sum just past
        // 1, hence the min in the comparison.
        double direct = 0.0;
        for (int32_t i = c.k; i <= c.n; i++)
            direct += std::exp(std::lgamma(c.n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(c.n - i + 1.0) +
                               i * std::log(c.p) + (c.n - i) * std::log1p(-c.p));
        EXPECT_NEAR(ft_binom_tail(c.k, c.n, c.p), std::min(direct, 1.0), 1e-12 + 1e-9 * direct) << c.k << " " << c.n;
    }
}

// A timeline one hour old whose transmit window is the given seconds, with incidents noted at the
// given frequencies while keyed (tx) or while receiving (rx), each its own incident.
struct Scene {
    Timeline t{ft_create(kT0)};
    uint64_t now = kT0;
    // One call takes 9000 ms: 4000 keyed and 5000 idle. With the 1000 ms tail it adds 5000 ms of
    // transmit window. The next fault comes 9000 ms after this one, beyond the 3000 ms that would
    // join them, and after the tail has run out.
    void tx_incident(uint64_t hz, float drive = -10.0f, int kind = FAULT_AUDIO_DEVICE_LOST) {
        ft_set_context(t.get(), hz, true, drive);
        ft_key(t.get(), true, now);
        ft_note(t.get(), kind, 0, now + 1, kWall + now);
        now += 4000;
        ft_key(t.get(), false, now);
        now += 5000;
    }
    // 5000 ms between faults keeps each one its own incident. Called after tx_incident it also
    // lies outside the transmit tail, so it counts as receive.
    void rx_incident(int kind = FAULT_CAT_TIMEOUT) {
        ft_note(t.get(), kind, 0, now, kWall + now);
        now += 5000;
    }
    void keyed_for(uint64_t ms) {
        ft_key(t.get(), true, now);
        now += ms;
        ft_key(t.get(), false, now);
        now += 5000;
    }
};

TEST(FaultStats, TransmitIncidentsVerdict) {
    Scene s;
    for (int i = 0; i < 3; i++) s.tx_incident(14074000);
    // The three incidents bring 15 s of window, and this call brings 20 s keyed plus 1 s of tail.
    // 36 s of 3600 is a share of 0.01, so the chance that all three incidents fall in it is 0.01
    // cubed, or 1e-6.
    s.keyed_for(36000 - 3 * 5000 - 1000);  // 36 s of transmit window in all, tails included
    const uint64_t at = kT0 + 3600000;
    fault_stats st;
    ft_stats(s.t.get(), at, &st);
    EXPECT_NEAR(st.tx_s, 36.0, 0.01);
    EXPECT_NEAR(st.tx_s + st.rx_s, 3600.0, 1e-6);
    EXPECT_NEAR(st.p_value, 1e-6, 1e-8);
    EXPECT_STREQ(st.band, "20m");
    audio_health_verdict v[3];
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 3), 1);
    EXPECT_STREQ(v[0].key, "faults_during_transmit");
    EXPECT_EQ(v[0].severity, AUDIO_VERDICT_WARNING);
    EXPECT_EQ(v[0].held, 3);
    EXPECT_STREQ(v[0].hint,
                 "The audio device dropped 3 times while transmitting and never while receiving, all on 20m: likely "
                 "RF getting into the USB cable (try ferrite chokes, lower power, cable routing).");
    EXPECT_NE(std::string(v[0].evidence).find("\"band\":\"20m\",\"drive_dbfs\":-10.0}"), std::string::npos)
        << v[0].evidence;

    // The same 36 s window with only two incidents gives a chance of 1e-4, and still no verdict.
    Scene two;
    for (int i = 0; i < 2; i++) two.tx_incident(14074000);
    two.keyed_for(36000 - 2 * 5000 - 1000);
    EXPECT_EQ(ft_verdicts(two.t.get(), at, v, 3), 0);
}

TEST(FaultStats, BandAndDriveOfTransmitIncidents) {
    struct Case {
        std::initializer_list<uint64_t> hz;
        const char *band;
    };
    // Three of four incidents on one band are enough to name it, three of five are not. The two 7
    // MHz frequencies lie in the same band.
    for (const Case &c : {Case{{14074000, 14074000, 14074000, 7074000}, "20m"},
                          Case{{14074000, 14074000, 14074000, 7074000, 7100000}, ""}}) {
        Scene s;
        for (uint64_t hz : c.hz) s.tx_incident(hz);
        fault_stats st;
        ft_stats(s.t.get(), s.now, &st);
        EXPECT_STREQ(st.band, c.band);
    }
    Scene d;
    for (float drive : {-16.0f, -10.0f, -14.0f, -12.0f}) d.tx_incident(7074000, drive);
    fault_stats st;
    ft_stats(d.t.get(), d.now, &st);
    ASSERT_TRUE(st.drive_known);
    // Sorted, the drives are -16, -14, -12 and -10, and the result is the upper of the two middle
    // values. Their mean would be -13.
    EXPECT_FLOAT_EQ(st.drive_dbfs, -12.0f);
}

TEST(FaultStats, ReceiveIncidentsMakeUsbUnstable) {
    // 12 transmit and 3 receive incidents with half the hour keyed: p about 0.0176, no RF verdict.
    Scene s;
    for (int i = 0; i < 12; i++) s.tx_incident(0);
    for (int i = 0; i < 3; i++) s.rx_incident();
    // Twelve incidents give 60 s of window and this call the remaining 1740 s, tail included, so
    // half of the hour is transmit.
    s.keyed_for(1800000 - 12 * 5000 - 1000);
    const uint64_t at = kT0 + 3600000;
    fault_stats st;
    ft_stats(s.t.get(), at, &st);
    EXPECT_NEAR(st.tx_s, 1800.0, 0.01);
    EXPECT_NEAR(st.p_value, 0.0176, 0.0001);
    audio_health_verdict v[3];
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 3), 1);
    EXPECT_STREQ(v[0].key, "usb_unstable");
    EXPECT_STREQ(v[0].evidence, "{\"incidents_rx_24h\":3,\"incidents_tx\":12,\"rx_audio\":0,\"rx_cat\":3}");

    // The oldest receive incident ages out one millisecond after a day.
    Scene rx;
    for (int i = 0; i < 3; i++) rx.rx_incident();
    const uint64_t first_rx = rx.t->rx_incident_ms[0];
    // Three receive incidents within a day raise the verdict. At exactly 86400000 ms the first
    // still counts; after that two are left, too few.
    EXPECT_EQ(ft_verdicts(rx.t.get(), first_rx + 86400000, v, 3), 1);
    EXPECT_EQ(ft_verdicts(rx.t.get(), first_rx + 86400001, v, 3), 0);
}

TEST(FaultStats, Overruns) {
    // Overruns while keyed for 60 s of an hour, and often while receiving.
    Scene s;
    ft_key(s.t.get(), true, s.now);
    for (int i = 0; i < 12; i++) ft_note(s.t.get(), FAULT_AUDIO_XRUN, 0, s.now + i, kWall);
    ft_key(s.t.get(), false, s.now + 60000);
    // The key-up was at 60000, so the jump to 70000 leaves the tail behind and the overruns noted
    // next count as receive.
    s.now += 70000;
    audio_health_verdict v[3];
    const uint64_t at = kT0 + 3600000;
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 3), 1);
    EXPECT_STREQ(v[0].key, "xruns_during_transmit");
    EXPECT_EQ(v[0].severity, AUDIO_VERDICT_NOTICE);
    for (int i = 0; i < 30; i++) ft_note(s.t.get(), FAULT_AUDIO_XRUN, 0, s.now + 2000 + i, kWall);
    // The order is fixed: the transmit verdict stays in front when the receive one joins it.
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 3), 2);
    EXPECT_STREQ(v[1].key, "xruns_frequent");
    EXPECT_NE(std::string(v[1].evidence).find("\"xruns_rx\":30,"), std::string::npos) << v[1].evidence;

    // 899 s of receive exposure never gives "xruns_frequent".
    Timeline young(ft_create(kT0));
    for (int i = 0; i < 100; i++) ft_note(young.get(), FAULT_AUDIO_XRUN, 0, kT0 + i, kWall);
    EXPECT_EQ(ft_verdicts(young.get(), kT0 + 899000, v, 3), 0);
    EXPECT_EQ(ft_verdicts(young.get(), kT0 + 900000, v, 3), 1);
}

TEST(FaultStats, CapacityOfOne) {
    Scene s;
    ft_key(s.t.get(), true, s.now);
    // 4000 ms apart, these are three incidents within one key-down. The overruns below are of a
    // soft kind and add none.
    for (int i = 0; i < 3; i++) ft_note(s.t.get(), FAULT_CAT_TIMEOUT, 0, s.now + i * 4000, kWall);
    for (int i = 0; i < 12; i++) ft_note(s.t.get(), FAULT_AUDIO_XRUN, 0, s.now + 20000 + i, kWall);
    ft_key(s.t.get(), false, s.now + 36000);
    audio_health_verdict v[3];
    const uint64_t at = kT0 + 3600000;
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 3), 2);
    EXPECT_STREQ(v[1].key, "xruns_during_transmit");
    // With room for one verdict the first in order is kept, and the return value is the number
    // written, not the number found.
    ASSERT_EQ(ft_verdicts(s.t.get(), at, v, 1), 1);
    EXPECT_STREQ(v[0].key, "faults_during_transmit");
    EXPECT_EQ(ft_verdicts(nullptr, at, v, 3), 0);
    EXPECT_EQ(ft_verdicts(s.t.get(), at, v, 0), 0);
}

}  // namespace

namespace {

// ft_render writes one member with a trailing comma, not a whole JSON object, so the text is
// compared as it stands. It is copied out before the builder is freed.
std::string render(const fault_timeline *t, uint64_t now) {
    json_builder b;
    json_builder_create(&b, 65536);
    ft_render(t, now, &b);
    const char *text = json_builder_finish(&b);
    std::string out = text ? text : "";
    json_builder_free(&b);
    return out;
}

TEST(FaultReport, FreshMissingAndFull) {
    EXPECT_EQ(render(nullptr, 0), "\"fault_timeline\":{},");
    Timeline t(ft_create(kT0));
    EXPECT_EQ(render(t.get(), kT0 + 12345),
              "\"fault_timeline\":{\"keyed_now\":false,\"tx_exposure_s\":0.000,\"rx_exposure_s\":12.345,"
              "\"incidents_tx\":0,\"incidents_rx\":0,\"p_value_tx\":1.000,\"events_total\":0,\"counts\":{},"
              "\"event_fields\":[\"wall_ms\",\"kind\",\"keyed\",\"tx\",\"since_key_ms\",\"freq_hz\",\"drive_dbfs\","
              "\"detail\"],\"events\":[]},");
    for (uint32_t i = 0; i < 300; i++) {
        // An event keeps the context of its own moment. Those before 298 show frequency 0 and
        // drive null, and only the last two carry the values set here.
        if (i == 298) ft_set_context(t.get(), 7074000, true, -12.3f);
        ft_note(t.get(), i == 299 ? FAULT_CAT_TIMEOUT : FAULT_AUDIO_XRUN, i == 299 ? 2147483648u : i, kT0 + 100 + i,
                kWall + i);
    }
    const std::string text = render(t.get(), kT0 + 20000);
    EXPECT_NE(text.find("\"events_total\":300,"), std::string::npos);
    EXPECT_NE(text.find("\"counts\":{\"audio_xrun\":{\"rx\":299,\"tx\":0},\"cat_timeout\":{\"rx\":1,\"tx\":0}},"),
              std::string::npos)
        << text;
    // The report lists the newest 64 events, oldest first: of 0 to 299 it starts at 236, although
    // the ring holds more.
    EXPECT_NE(text.find("\"events\":[[1700000000236,\"audio_xrun\",false,false,-1,0,null,236],"),
              std::string::npos);
    // The detail is printed as a signed 32-bit number, so 2147483648 comes out as -2147483648.
    EXPECT_NE(text.find("[1700000000298,\"audio_xrun\",false,false,-1,7074000,-12.3,298],"
                        "[1700000000299,\"cat_timeout\",false,false,-1,7074000,-12.3,-2147483648]]},"),
              std::string::npos)
        << text;
}

}  // namespace

}  // namespace fault_timeline_test
