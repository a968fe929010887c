// The audio health monitor made without a worker and stepped: the feed ring, faults and their log
// folding, the announce lanes, the decisions with withholding and telling, and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_health_internal.h"
#include "tests/support/log_events.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace audio_health_test {

namespace {

// Keeps what the monitor tells the user, in call order, as pairs of level and text. The user
// pointer handed to notify has to be the Told itself, and a call under another source name fails
// the running test.
struct Told {
    std::vector<std::pair<int, std::string>> notes;
    static void notify(void *user, int level, const char *source, const char *text) {
        EXPECT_STREQ(source, "audio_health");
        static_cast<Told *>(user)->notes.emplace_back(level, text);
    }
};

// Nothing runs on its own here: without a worker, work is done when a test calls in, so state can
// be read between calls. The monitor is given the address of told, so a Monitor must stay where it
// was made. The destructor body runs before the members go, which leaves told alive during
// audio_health_destroy.
struct Monitor {
    Told told;
    audio_health *h = nullptr;
    explicit Monitor(bool real = false, bool chosen = true) {
        audio_health_config c;
        c.real_device = real;
        c.device_chosen = chosen;
        c.notify = Told::notify;
        c.user = &told;
        c.no_worker = true;
        // The path names no file, so kernel messages of the host cannot slip into the results.
        c.usb_kmsg_path = "/nonexistent/kmsg";
        h = audio_health_create(&c);
    }
    ~Monitor() { audio_health_destroy(h); }
    // Both are running counts, not ring indexes: a full ring reads 128 and not 0. The unsigned
    // difference stays right when the counts wrap.
    uint32_t waiting() const { return h->ring_write.load() - h->ring_read.load(); }
};

// Repeats 0.0 to 0.6 every seven samples, so the blocks are not silence.
std::vector<float> tone(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) v[i] = 0.1f * static_cast<float>(i % 7);
    return v;
}

// Follows the ring through filling, draining and overflowing. A feed is cut into blocks of at most
// 512 samples, and a short block is not topped up by the next call: 100 samples and then 1536 make
// 1 + 3 blocks.
TEST(AudioHealth, FeedRingBlocksAndDrops) {
    Monitor m;
    ASSERT_NE(m.h, nullptr);
    const std::vector<float> x = tone(1536);
    audio_health_rx(m.h, x.data(), 100, false);
    audio_health_rx(m.h, x.data(), 1536, true);
    ASSERT_EQ(m.waiting(), 4u);
    for (int i = 1; i <= 3; i++) {
        const health_feed_block &b = m.h->ring[i];
        EXPECT_EQ(b.type, FEED_RX);
        EXPECT_EQ(b.flag, 1);
        EXPECT_EQ(b.count, 512);
        // The position is the running receive count at the block's end: 100 + 512 = 612 for the
        // first full block, then 1124 and 1636.
        EXPECT_EQ(b.position, 100u + 512u * i);
    }
    // Four waiting blocks count as behind; the calls after the step show that three do not.
    EXPECT_TRUE(audio_health_behind(m.h));
    audio_health_step(m.h, false);
    EXPECT_EQ(m.waiting(), 0u);
    audio_health_rx(m.h, x.data(), 3 * 512, false);
    EXPECT_FALSE(audio_health_behind(m.h));  // 3 waiting
    audio_health_rx(m.h, x.data(), 1, false);
    EXPECT_TRUE(audio_health_behind(m.h));
    audio_health_step(m.h, false);

    // A key-down, then a full ring: the 129th block is lost.
    audio_health_key_down(m.h);
    // Drains the key-down first, so the ring is empty when the next lines fill it to exactly 128:
    // one transmit block and 127 receive blocks.
    audio_health_step(m.h, false);
    EXPECT_TRUE(m.h->key_down_seen);
    audio_health_tx(m.h, x.data(), 512, false);
    for (int i = 0; i < 127; i++) audio_health_rx(m.h, x.data(), 512, true);
    EXPECT_EQ(m.waiting(), 128u);
    // Taken just before the overflow, to tell the count of samples fed from the count of samples
    // kept.
    const uint64_t before = m.h->rx_total;
    audio_health_rx(m.h, x.data(), 512, false);
    EXPECT_EQ(audio_health_feed_drops(m.h), 1u);
    EXPECT_EQ(m.h->rx_total, before + 512);  // the running count still moves
    audio_health_step(m.h, false);           // the pass sees the drop first, then drains
    audio_analysis_summary s;
    aa_summary(m.h->analysis, &s);
    EXPECT_EQ(s.discontinuities, 1);
    EXPECT_EQ(s.bursts_total, 0);  // the open transmission was ended, not aired
    // The loss may have hidden a key-up, so the key state is dropped along with the open
    // transmission.
    EXPECT_FALSE(m.h->key_down_seen);
    // The ring's samples alone take 128 * 512 * 4 = 262144 bytes, so a total at or below that
    // would have left something out.
    EXPECT_EQ(audio_health_memory(m.h) > 128 * 512 * sizeof(float), true);
    EXPECT_EQ(audio_health_memory(nullptr), 0u);
}

// The callbacks count their calls through the user pointer, so the test sees which tasks a step
// ran. A forced step runs them whatever their periods say, and the plain step right after it finds
// none of them due.
TEST(AudioHealth, ForcedStepRunsEveryPeriodicTask) {
    struct Calls {
        int passband = 0, dial = 0, rig = 0;
    } calls;
    audio_health_config c;
    c.no_worker = true;
    c.user = &calls;
    c.usb_kmsg_path = "/nonexistent/kmsg";
    c.dial_hz = [](void *u) -> uint64_t {
        static_cast<Calls *>(u)->dial++;
        return 14074000;
    };
    // The port named here is what the USB text reports as configured further down.
    c.rig_device = [](void *u, char *buf, size_t size) {
        static_cast<Calls *>(u)->rig++;
        std::snprintf(buf, size, "/dev/ttyUSB0");
    };
    // Fills in the upper edge and returns true; the 2700 Hz must then turn up in the analysis
    // summary, which proves that the step hands the passband on.
    c.rig_passband = [](void *u, rig_passband_info *out) {
        static_cast<Calls *>(u)->passband++;
        out->known = 1;
        out->hi_hz = 2700.0f;
        return true;
    };
    audio_health *h = audio_health_create(&c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(calls.passband + calls.dial + calls.rig, 0);  // nothing before a step
    // Zero means that no decision has been made yet.
    EXPECT_EQ(h->decided_wall_ms, 0u);
    audio_health_step(h, true);
    EXPECT_EQ(calls.passband, 1);
    EXPECT_EQ(calls.dial, 1);
    EXPECT_EQ(calls.rig, 1);
    EXPECT_NE(h->decided_wall_ms, 0u);
    EXPECT_EQ(h->faults->freq_hz, 14074000u);
    EXPECT_NE(std::string(h->usb_text).find("\"configured\":true"), std::string::npos) << h->usb_text;
    audio_analysis_summary s;
    aa_summary(h->analysis, &s);
    EXPECT_EQ(s.rig.hi_hz, 2700.0f);
    audio_health_step(h, false);  // within the periods: nothing again
    EXPECT_EQ(calls.passband, 1);
    EXPECT_EQ(calls.rig, 1);
    audio_health_destroy(h);
}

// Folding holds back repeats of a fault in the log but not in the counts. Five quick xruns give
// one line with four folded, while both CAT timeouts get a line of their own: 1 + 2 = 3 lines.
TEST(AudioHealth, FaultsAreFoldedInTheLog) {
    log_events_start();
    Monitor m;
    for (int i = 0; i < 5; i++) audio_health_fault(m.h, FAULT_AUDIO_XRUN, 1);
    audio_health_fault(m.h, FAULT_CAT_TIMEOUT, 0);
    audio_health_fault(m.h, FAULT_CAT_TIMEOUT, 0);
    std::vector<std::string> lines = log_events_named("hw_fault_event");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(log_event_text(lines[0], "kind"), "audio_xrun");
    EXPECT_EQ(log_event_int(lines[0], "folded"), 0);
    EXPECT_EQ(log_event_text(lines[1], "kind"), "cat_timeout");
    EXPECT_EQ(log_event_int(lines[2], "folded"), 0);
    // No key-up has happened yet, which is logged as -1 and not as a time of 0.
    EXPECT_EQ(log_event_int(lines[0], "since_unkey_ms"), -1);

    // Ten seconds later the next one carries the four folded before it.
    const int64_t offset = platform_wall_offset_ms();
    // Moves the wall clock instead of sleeping: 10001 ms is just past the ten seconds of folding.
    // The offset is put back straight after the fault, because it belongs to no monitor and would
    // shift the clock for later code too.
    platform_wall_offset_set(offset + 10001);
    audio_health_fault(m.h, FAULT_AUDIO_XRUN, 1);
    platform_wall_offset_set(offset);
    lines = log_events_named("hw_fault_event");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(log_event_int(lines[3], "folded"), 4);
    // 5 + 1 faults: the count includes those that had no line.
    EXPECT_EQ(m.h->faults->counts[FAULT_AUDIO_XRUN][0], 6u);

    // The number passed with a fault is put into words by its kind: for a failed key 1 reads
    // key_down and 0 reads key_up, while a short write keeps its number.
    struct Detail {
        int kind;
        uint32_t detail;
        const char *text;
    };
    for (const Detail &d : {Detail{FAULT_CAT_KEY_FAILED, 1, "key_down"}, Detail{FAULT_CAT_KEY_FAILED, 0, "key_up"},
                            Detail{FAULT_AUDIO_SHORT_WRITE, 37, "37"}}) {
        // Clearing in each round lets the size check demand exactly one line. The two key failures
        // follow each other at once and still get a line each, so this kind is not folded.
        log_events_clear();
        audio_health_fault(m.h, d.kind, d.detail);
        lines = log_events_named("hw_fault_event");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(log_event_text(lines[0], "detail"), d.text);
    }
    // A key-up of an aired burst without audio records "tx_no_audio".
    audio_health_key_down(m.h);
    audio_health_key_up(m.h, true, true);
    EXPECT_EQ(m.h->faults->counts[FAULT_TX_NO_AUDIO][1], 1u);
}

// Sixty reports close one minute, and its verdict goes into bit 0 of the lane's history. A minute
// is busy from half its reports on: 30 of 60 saturated sets the bit, 29 does not.
TEST(AudioHealth, AnnounceLaneMinutes) {
    struct Case {
        int saturated;
        bool busy;
    };
    for (const Case &c : {Case{30, true}, Case{29, false}}) {
        Monitor m;
        for (int i = 0; i < 60; i++) audio_health_lane(m.h, 2, 1200.0f, i < c.saturated, 3);
        EXPECT_EQ(m.h->lanes[2].minutes, 1);
        EXPECT_EQ(m.h->lanes[2].history & 1, c.busy ? 1 : 0) << c.saturated;
    }
    // No check follows the two calls: they pass by returning without touching memory outside the
    // lanes.
    Monitor m;
    audio_health_lane(m.h, 4, 1.0f, true, 0);  // outside 0..3: ignored
    audio_health_lane(m.h, -1, 1.0f, true, 0);
}

// Puts the given analysis histories into the monitor's summary copy and decides.
void decide_with(Monitor &m, std::initializer_list<int> raised) {
    {
        // The inner block gives mu back before audio_health_decide, which this document calls
        // without holding it.
        platform_lock lock(m.h->mu);
        for (int i : raised) {
            // Two windows, both raised (binary 11). The entries stay set in the monitor, so a
            // later decide_with adds to what earlier calls raised.
            m.h->summary.history[i].bits = 3;
            m.h->summary.history[i].count = 2;
        }
    }
    audio_health_decide(m.h);
}

// Returns the keys in the monitor's own order. The tests compare whole vectors, so a change of
// order fails them as well as a missing or extra verdict.
std::vector<std::string> keys(Monitor &m) {
    audio_health_verdict v[AUDIO_HEALTH_MAX_VERDICTS];
    const int n = audio_health_verdicts(m.h, v, AUDIO_HEALTH_MAX_VERDICTS);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(v[i].key);
    return out;
}

// Takes one monitor through successive states, each step building on the one before. With a real
// device that nobody chose, the hum is withheld and logged as such, and the two verdicts that
// stand are told.
TEST(AudioHealthDecide, WithholdingAndTelling) {
    log_events_start();
    Monitor m(true, false);
    // Written without the lock, which works because no worker shares the summary.
    m.h->summary.window.hum_hz = 50;
    decide_with(m, {AA_V_VERY_LOW, AA_V_HUM});
    EXPECT_EQ(keys(m), (std::vector<std::string>{"audio_device_not_chosen", "input_very_low"}));
    EXPECT_STREQ(m.h->withheld_why, "device_not_chosen");
    ASSERT_EQ(log_events_named("audio_verdict_withheld").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("audio_verdict_withheld")[0], "id"), "mains_hum");
    EXPECT_EQ(m.told.notes.size(), 2u);
    EXPECT_EQ(m.told.notes[0].first, 1);  // a notice
    EXPECT_EQ(m.told.notes[1].first, 2);  // a warning
    audio_health_decide(m.h);             // nothing new: nothing logged or told
    EXPECT_EQ(log_events_named("audio_verdict_withheld").size(), 1u);
    EXPECT_EQ(m.told.notes.size(), 2u);

    // The device is chosen: the withheld hum comes back as new; very low stays without a word.
    audio_health_set_device_chosen(m.h, true);
    audio_health_decide(m.h);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"input_very_low", "mains_hum"}));
    // The cleared verdict is audio_device_not_chosen; the third note is the hum.
    EXPECT_EQ(log_events_named("audio_verdict_cleared").size(), 1u);
    EXPECT_EQ(m.told.notes.size(), 3u);

    // Exact zeros and dead quiet: only exact zeros, the withheld set is withheld for dead quiet.
    audio_health_capture_zeros(m.h, 3000, true);
    // The very low input and the hum are still raised from before. The hum is withheld again, and
    // dead quiet gets no verdict beside the exact zeros.
    decide_with(m, {AA_V_DEAD_QUIET});
    EXPECT_EQ(keys(m), (std::vector<std::string>{"input_exact_zeros", "input_very_low"}));
    EXPECT_STREQ(m.h->withheld_why, "input_dead_quiet");
    audio_health_verdict v;
    // With room for one, the call returns 1 although two verdicts stand, and the one it gives is
    // the first in order.
    ASSERT_EQ(audio_health_verdicts(m.h, &v, 1), 1);
    EXPECT_STREQ(v.evidence, "{\"zero_ms\":3000}");
    // Finding the text at index 0 means that the hint starts with it; what follows is left open.
    // The 3000 ms of the evidence read as 3 s here.
    EXPECT_EQ(std::string(v.hint).rfind("The sound card has sent only exact digital zeros for 3 s, ", 0), 0u);

    // A warning that clears and returns within six hours is logged, not told.
    auto zeros_told = [&] {
        // Counts the notes that open with the zeros hint; each comparison adds 0 or 1.
        int n = 0;
        for (const auto &note : m.told.notes) n += note.second.rfind("The sound card has sent only exact", 0) == 0;
        return n;
    };
    EXPECT_EQ(zeros_told(), 1);
    // The run of zeros ends and a new one starts. Both calls decide by themselves, so no
    // audio_health_decide is needed before the checks.
    audio_health_capture_zeros(m.h, 0, false);
    audio_health_capture_zeros(m.h, 5000, true);
    EXPECT_EQ(zeros_told(), 1);
    const std::vector<std::string> said = log_events_named("audio_verdict");
    EXPECT_EQ(log_event_text(said.back(), "id"), "input_exact_zeros");
    EXPECT_EQ(said.back().find("\"told\":false") != std::string::npos, true) << said.back();
}

// A change between zeros and no zeros calls for a decision, a longer run does not: the second call
// updates zeros_ms and logs nothing.
TEST(AudioHealthDecide, ZerosDecideOnceAndInfoIsNeverTold) {
    log_events_start();
    Monitor m;
    audio_health_capture_zeros(m.h, 3000, true);
    audio_health_capture_zeros(m.h, 4000, true);  // only the duration
    EXPECT_EQ(log_events_named("audio_verdict").size(), 1u);
    EXPECT_EQ(m.h->zeros_ms, 4000u);

    // A known receive-filter limit is severity 3: logged quietly, never told.
    Monitor k;
    {
        platform_lock lock(k.h->mu);
        audio_analysis_summary &s = k.h->summary;
        // One planned range of 600 Hz, 2600 to 3200. The measured window ends at 2650, so 550 of
        // the 600 Hz lie outside it, about 0.92. The window lies within the radio's own 300 to
        // 2700 Hz, so the cut is explained by a known filter.
        s.range_count = 1;
        std::strcpy(s.ranges[0].name, "bulk");
        s.ranges[0].lo_hz = 2600.0f;
        s.ranges[0].hi_hz = 3200.0f;
        s.window.lo_hz = 310.0f;
        s.window.hi_hz = 2650.0f;
        s.window.outside[0] = 0.92f;
        s.rig.known = 1;
        s.rig.lo_hz = 300.0f;
        s.rig.hi_hz = 2700.0f;
    }
    // Drops the verdict logged by the first monitor, so that the count below is that of k alone.
    log_events_clear();
    decide_with(k, {AA_V_FILTER_CUTS});
    EXPECT_EQ(keys(k), (std::vector<std::string>{"rx_filter_known_limit"}));
    EXPECT_TRUE(k.told.notes.empty());
    ASSERT_EQ(log_events_named("audio_verdict").size(), 1u);
    EXPECT_NE(log_events_named("audio_verdict")[0].find("\"told\":false"), std::string::npos);
}

// Each part leaves one verdict standing, so the checks can read v[0]. The literal 24 must not
// exceed the size of v.
TEST(AudioHealthDecide, IsolationAndLanes) {
    Monitor m;
    std::string text(400, 'a');
    // Sentence ends after 150 and after 380 characters. The hint comes back 150 long, so it was
    // cut at the end of a sentence and not in mid-text.
    text[149] = '.';
    text[150] = ' ';
    text[379] = '.';
    text[380] = ' ';
    // The two condition bits come out in the evidence as names joined by a comma.
    audio_health_isolation(m.h, 0x4 | 0x40, 2, text.c_str(), nullptr, true);
    audio_health_verdict v[AUDIO_HEALTH_MAX_VERDICTS];
    ASSERT_EQ(audio_health_verdicts(m.h, v, 24), 1);
    EXPECT_STREQ(v[0].key, "audio_not_isolated");
    EXPECT_EQ(v[0].severity, AUDIO_VERDICT_WARNING);
    EXPECT_EQ(std::strlen(v[0].hint), 150u);
    EXPECT_STREQ(v[0].evidence, "{\"conditions\":\"foreign,unpinned\",\"players\":2,\"keyed_when_seen\":true}");
    // No conditions lifts the isolation verdict, which would otherwise stand beside the lane
    // verdict below.
    audio_health_isolation(m.h, 0, 0, "", "", false);

    // Three lanes busy in their last two minutes.
    const float hz[3] = {800.0f, 1200.0f, 1600.0f};
    // 2 * 60 reports for each of three lanes. The last argument is 1, 2 and 3 by lane, and the
    // hint's 6 is their sum: the latest values are added up across lanes, not over the 120
    // reports.
    for (int minute = 0; minute < 2; minute++)
        for (int i = 0; i < 60; i++)
            for (int lane = 0; lane < 3; lane++) audio_health_lane(m.h, lane, hz[lane], true, lane + 1);
    audio_health_decide(m.h);
    ASSERT_EQ(audio_health_verdicts(m.h, v, 24), 1);
    EXPECT_STREQ(v[0].key, "announce_channel_occupied");
    EXPECT_EQ(v[0].held, 2);
    EXPECT_EQ(v[0].of, 2);
    EXPECT_EQ(std::string(v[0].hint).rfind("The announce channels at 800, 1200, 1600 Hz are occupied", 0), 0u);
    EXPECT_NE(std::string(v[0].hint).find("(6 unreadable detections"), std::string::npos);

    audio_health_set_plan(m.h, nullptr, 0);
    audio_analysis_range ranges[11] = {};
    // Eleven ranges are offered and eight are kept.
    audio_health_set_plan(m.h, ranges, 11);
    EXPECT_EQ(m.h->range_count, 8);
}

// The report writes a member, not a whole document, so the object around it has to be opened
// first. An empty string means that the builder failed; the text is copied before the builder is
// freed.
std::string render(audio_health *h) {
    json_builder b;
    json_builder_create(&b, 65536);
    json_builder_object_start(&b);
    audio_health_render(h, &b);
    json_builder_object_end(&b);
    std::string out = json_builder_finish(&b) ? b.text : "";
    json_builder_free(&b);
    return out;
}

// Checks the report for no monitor, for a fresh one and for one with a planted verdict. The
// searched texts run across member borders, so they pin the order of members too.
TEST(AudioHealthReport, Members) {
    EXPECT_EQ(render(nullptr), "{\"health\":{}}");
    Monitor m;
    std::string text = render(m.h);
    EXPECT_NE(text.find("\"verdicts\":[],\"fault_timeline\":{"), std::string::npos) << text;
    EXPECT_NE(text.find("]},\"trust\":{\"device_chosen\":true,\"withheld_why\":\"\",\"withheld\":[]}"),
              std::string::npos)
        << text;  // no USB text yet: trust follows the fault timeline
    EXPECT_NE(text.find("\"analysis\":{\"windows\":0"), std::string::npos);

    audio_health_step(m.h, true);
    {
        // Plants a verdict with values the report has to repair: an unknown severity is written as
        // notice, evidence that is not an object as {}, and the quotes in the hint are escaped.
        // The memset makes the times and counts 0.
        platform_lock lock(m.h->mu);
        m.h->verdict_count = 1;
        std::memset(&m.h->verdicts[0], 0, sizeof m.h->verdicts[0]);
        std::strcpy(m.h->verdicts[0].key, "x");
        m.h->verdicts[0].severity = 7;
        std::strcpy(m.h->verdicts[0].evidence, "not json");
        std::strcpy(m.h->verdicts[0].hint, "a \"hint\"");
    }
    text = render(m.h);
    EXPECT_NE(text.find("\"verdicts\":[{\"id\":\"x\",\"severity\":\"notice\",\"since_wall_ms\":0,\"held\":0,\"of\":0,"
                        "\"evidence\":{},\"hint\":\"a \\\"hint\\\"\"}]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"usb_watch\":{\"supported\":true,"), std::string::npos) << text;
    // Evidence goes into the report as raw JSON, so one bad text would break the whole document.
    // Refused here are an unclosed object, an extra brace, a missing colon, trailing text, an
    // array and an empty text.
    struct Evidence {
        const char *text;
        bool object;
    };
    for (const Evidence &e : {Evidence{"{\"a\":1,\"b\":[1,2],\"c\":{\"d\":\"x\"}}", true}, Evidence{"{}", true},
                              Evidence{"{\"a\":1", false}, Evidence{"{\"a\":1}}", false}, Evidence{"{\"a\" 1}", false},
                              Evidence{"{\"a\":1},{", false}, Evidence{"[1]", false}, Evidence{"", false}})
        EXPECT_EQ(evidence_is_object(e.text), e.object) << e.text;
    json_walk w;
    EXPECT_TRUE(json_object_open(&w, text.c_str(), nullptr));
    json_value health = json_member(text.c_str(), "health");
    EXPECT_EQ(health.kind, JSON_KIND_OBJECT);
}

}  // namespace

}  // namespace audio_health_test
