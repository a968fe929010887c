// Decode-failure notes and decode clips of the health monitor (made without a worker and stepped):
// the clip window, the floor rule, the local budget, busy refusals, note rotation and a kept clip
// written as a capture file with its note, its log line and the two settings in a station database.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/capture_file.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

namespace fs = std::filesystem;

// The receiver's capture history as the audio thread would reach it: a sine, held for 60 s.
struct History {
    // Count of samples captured so far. Tests move it by hand, and a source made earlier sees the
    // new value because it points at this object.
    uint64_t head = 0;
    static uint64_t head_of(void *ctx) { return static_cast<History *>(ctx)->head; }
    static bool copy(void *ctx, uint64_t start, size_t count, float *dst) {
        const History *h = static_cast<History *>(ctx);
        // The first check also keeps head - start from wrapping: both are unsigned, and it ends
        // the call when start lies past head. A start more than 720000 samples back, 60 s at 12000
        // a second, counts as gone.
        if (start + count > h->head || h->head - start > 720000) return false;
        // The value depends on the absolute index alone, so a test can work out what a captured
        // sample must be.
        for (size_t i = 0; i < count; i++) dst[i] = 0.25f * std::sin(0.1f * static_cast<float>(start + i));
        return true;
    }
    audio_health_clip_source source() { return {.ctx = this, .capture_head_abs = head_of, .copy_span = copy}; }
};

struct Station {
    // Declaration order matters: clips and sm are built from dir.path, and members are destroyed
    // in reverse, so the folder goes last.
    TestTempDir dir{"zevra-clips"};
    std::string clips = dir.path + "/clips";
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    audio_health *h = nullptr;
    static void policy_saved(void *user, const char *text) {
        station_manager_setting_set(static_cast<Station *>(user)->sm, "clip_policy", text);
    }
    static void local_saved(void *user, const char *text) {
        station_manager_setting_set(static_cast<Station *>(user)->sm, "clip_local", text);
    }
    Station() {
        audio_health_config c;
        // Without a worker the test drives the work through audio_health_step(), so the states
        // between steps can be checked.
        c.no_worker = true;
        c.policy_saved = policy_saved;
        c.local_saved = local_saved;
        c.user = this;
        c.usb_kmsg_path = "/nonexistent/kmsg";
        h = audio_health_create(&c);
        audio_health_set_clip_dir(h, clips.c_str(), "", 0);
    }
    ~Station() {
        // The monitor goes first, as its save callbacks write through sm.
        audio_health_destroy(h);
        station_manager_destroy(sm);
    }
    std::string setting(const char *key) {
        char buf[512] = "";
        station_manager_setting_get(sm, key, buf, sizeof buf);
        return buf;
    }
    std::string notes() {
        audio_health_flush_notes(h);
        return test_read_file(clips + "/failures.jsonl");
    }
};

// The channel is free to choose, but family stays 1 and the SNR 2.5 dB whatever the name says.
decode_outcome failed_frame(uint64_t sync, uint64_t start, uint64_t samples, const char *channel = "BULK") {
    decode_outcome o;
    o.channel = channel;
    o.mode = "bulk_qpsk";
    o.family = 1;
    o.stage = "ldpc";
    o.snr_db = 2.5f;
    o.detector_score = 0.75f;
    o.sync_abs = sync;
    o.frame_start_abs = start;
    o.frame_samples = samples;
    return o;
}

TEST(DecodeClips, ClipWindow) {
    struct Case {
        uint64_t sync, start, samples;
        uint64_t clip_start, clip_samples, frame_start, frame_samples;
    };
    // The window runs from 6000 samples before the sync to 6000 after the frame, and the reported
    // frame starts at the sync. In the first row the frame ends at 100500 + 20000 = 120500, so the
    // clip is 126500 - 94000 = 32500 and the frame 20500. The second row would need 212000 samples
    // and is cut to 168000. In the third the sync is at 3000, so the clip starts at 0 with a
    // shorter margin.
    const Case cases[] = {
        {100000, 100500, 20000, 94000, 32500, 100000, 20500},
        {100000, 100000, 200000, 94000, 168000, 100000, 200000},
        {3000, 3000, 1000, 0, 10000, 3000, 1000},
    };
    for (const Case &c : cases) {
        const decode_outcome o = failed_frame(c.sync, c.start, c.samples);
        uint64_t cs, cn, fs_, fn;
        ASSERT_TRUE(audio_health_clip_window(&o, &cs, &cn, &fs_, &fn)) << c.sync;
        EXPECT_EQ(cs, c.clip_start);
        EXPECT_EQ(cn, c.clip_samples);
        EXPECT_EQ(fs_, c.frame_start);
        EXPECT_EQ(fn, c.frame_samples);
        EXPECT_EQ(fs_ - cs, c.sync > 6000 ? 6000u : c.sync);  // margin before
    }
    const decode_outcome none = failed_frame(500, 100, 0);
    uint64_t a, b, d, e;
    // Without frame samples there is no window, even though a sync position is set.
    EXPECT_FALSE(audio_health_clip_window(&none, &a, &b, &d, &e));
}

TEST(DecodeClips, KeptClipWritesFileNoteLogAndSettings) {
    log_events_start();
    Station s;
    ASSERT_NE(s.h, nullptr);
    History hist;
    const decode_outcome o = failed_frame(100000, 100500, 20000);
    // A clip passes through three states: the outcome sets a request, serving it copies the
    // samples once the history holds the whole window, and the next step writes the file and frees
    // the slot.
    audio_health_decode_outcome(s.h, &o);
    ASSERT_EQ(s.h->clip_state.load(), CLIP_REQUESTED);
    audio_health_serve_clip(s.h, nullptr);
    hist.head = 120000;  // the window ends at 126500: not captured yet
    const audio_health_clip_source early = hist.source();
    audio_health_serve_clip(s.h, &early);
    // Neither the null source nor the short history may drop the request; it stays to be served
    // later.
    EXPECT_EQ(s.h->clip_state.load(), CLIP_REQUESTED);
    hist.head = 130000;
    const audio_health_clip_source src = hist.source();
    audio_health_serve_clip(s.h, &src);
    ASSERT_EQ(s.h->clip_state.load(), CLIP_FILLED);
    audio_health_step(s.h, false);
    EXPECT_EQ(s.h->clip_state.load(), CLIP_IDLE);

    const std::string file = s.clips + "/clip_00000000.zvac.zst";
    ac_decoded d{};
    ASSERT_TRUE(ac_decode_file(file.c_str(), &d));
    const std::string header = d.header;
    EXPECT_EQ(header.rfind("{\"fmt\":2,\"rate\":12000,\"format\":\"s16le\",\"kind\":\"decode_clip\",\"outcome\":\"failed\","
                           "\"channel\":\"BULK\",\"mode\":\"bulk_qpsk\",\"family\":\"bulk\",\"stage\":\"ldpc\",",
                           0),
              0u)
        << header;
    EXPECT_NE(header.find("\"measured_offset_hz\":null,"), std::string::npos);
    EXPECT_NE(header.find("\"clip_start_abs\":94000,\"margin_before\":6000,\"margin_after\":6000,"), std::string::npos);
    EXPECT_NE(header.find("\"rx_samples\":32500,\"tx_samples\":0,\"rx\":{\"start_idx\":94000,\"samples\":32500,"),
              std::string::npos);
    ASSERT_EQ(d.rx_count, 32500);
    // The first stored sample is the sine at absolute index 94000, scaled to 16 bits, which shows
    // that the copy began at the clip's start and not at the sync.
    EXPECT_EQ(d.rx[0], static_cast<int16_t>(std::lround(0.25f * std::sin(0.1f * 94000.0f) * 32768.0f)));
    ac_decoded_free(&d);

    const std::string notes = s.notes();
    EXPECT_NE(notes.find("\"channel\":\"BULK\",\"mode\":\"bulk_qpsk\",\"stage\":\"ldpc\",\"snr_db\":2.500,"
                         "\"score\":0.750,\"offset_hz\":0.000,\"audio\":\"kept\",\"why\":\"\",\"file\":\"clip_00000000\"}"),
              std::string::npos)
        << notes;
    ASSERT_EQ(log_events_named("audio_clip_kept").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("audio_clip_kept")[0], "file"), "clip_00000000.zvac.zst");
    // The local budget is saved as text that starts with its day and a space.
    EXPECT_EQ(s.setting("clip_local").rfind(std::to_string(s.h->local_day) + " ", 0), 0u) << s.setting("clip_local");
    EXPECT_EQ(audio_health_clip_seq(s.h), 1u);

    // With upload on the clip is admitted by the policy: the policy line is saved and the clip waits.
    audio_health_set_clip_upload(s.h, true);
    const decode_outcome again = failed_frame(200000, 200000, 12000);
    audio_health_decode_outcome(s.h, &again);
    // This window ends at 212000 + 6000 = 218000, so the new head covers it; src reads the head
    // afresh when served.
    hist.head = 230000;
    audio_health_serve_clip(s.h, &src);
    audio_health_step(s.h, false);
    EXPECT_EQ(s.setting("clip_policy").rfind("v4 ", 0), 0u) << s.setting("clip_policy");
    ASSERT_EQ(audio_health_clips_waiting(s.h), 1);
    waiting_clip w[2];
    ASSERT_EQ(audio_health_take_clips(s.h, w, 2), 1);
    EXPECT_EQ(std::string(w[0].meta).rfind("{\"file\":\"clip_00000001.zvac.zst\",\"bytes\":", 0), 0u) << w[0].meta;
    // Taking a clip removes it from the queue, so it is handed out once.
    EXPECT_EQ(audio_health_clips_waiting(s.h), 0);
}

TEST(DecodeClips, BudgetsFloorAndBusy) {
    Station s;
    History hist;
    const audio_health_clip_source src = hist.source();
    // Ten clips of one channel drain its bucket; the eleventh finds no token and is noted "caps".
    for (int i = 0; i < 11; i++) {
        const uint64_t at = 100000 + 20000 * static_cast<uint64_t>(i);
        const decode_outcome o = failed_frame(at, at, 1000, "ANNOUNCE_0");
        audio_health_decode_outcome(s.h, &o);
        // The eleventh outcome never became a request, so there is nothing to serve and the slot
        // must still be idle below.
        if (i == 10) break;
        ASSERT_EQ(s.h->clip_state.load(), CLIP_REQUESTED) << i;
        hist.head = at + 20000;
        audio_health_serve_clip(s.h, &src);
        audio_health_step(s.h, false);
    }
    EXPECT_EQ(s.h->clip_state.load(), CLIP_IDLE);
    audio_health_step(s.h, false);
    EXPECT_NE(s.notes().find("\"channel\":\"ANNOUNCE_0\",\"mode\":\"bulk_qpsk\",\"stage\":\"ldpc\",\"snr_db\":2.500,"
                             "\"score\":0.750,\"offset_hz\":0.000,\"audio\":\"not_kept\",\"why\":\"caps\""),
              std::string::npos)
        << s.notes();

    // A decoded frame just above its family's floor (bulk: 3 dB) is clipped; 3.1 dB above it is not.
    struct Floor {
        float snr;
        bool requested;
    };
    // The order matters: the refused 6.1 dB frame leaves the slot free for the 5.9 dB one, whose
    // request stays pending for the busy check below. BULK does not share the bucket that
    // ANNOUNCE_0 has just drained.
    for (const Floor &f : {Floor{6.1f, false}, Floor{5.9f, true}}) {
        decode_outcome o = failed_frame(500000, 500000, 1000, "BULK");
        o.decoded = true;
        o.snr_db = f.snr;
        audio_health_decode_outcome(s.h, &o);
        EXPECT_EQ(s.h->clip_state.load() == CLIP_REQUESTED, f.requested) << f.snr;
    }
    // A second outcome while one is pending is refused busy and noted.
    const uint32_t busy = s.h->refused_busy;
    const decode_outcome o = failed_frame(600000, 600000, 1000, "EMERGENCY");
    audio_health_decode_outcome(s.h, &o);
    EXPECT_EQ(s.h->refused_busy, busy + 1);
    // This step writes the busy note and leaves the earlier request pending.
    audio_health_step(s.h, false);
    EXPECT_NE(s.notes().find("\"channel\":\"EMERGENCY\""), std::string::npos);
    EXPECT_NE(s.notes().find("\"why\":\"busy\""), std::string::npos);

    // A window that has left the history is missed.
    hist.head = 600000 + 800000;
    // The pending request is the one at 500000, with a window starting at 494000. At head 1400000
    // that is 906000 samples back, beyond the 720000 held, so waiting cannot help and the request
    // fails.
    audio_health_serve_clip(s.h, &src);
    EXPECT_EQ(s.h->clip_state.load(), CLIP_FAILED);
    audio_health_step(s.h, false);
    EXPECT_EQ(s.h->clip_state.load(), CLIP_IDLE);
}

TEST(DecodeClips, NotesRotate) {
    Station s;
    audio_health_set_clip_dir(s.h, nullptr, nullptr, -1);
    test_write_file(s.clips + "/failures.jsonl", std::string(262144 - 100, 'x'));
    // The folder is set again after the file is written, so the monitor takes up a file 100 bytes
    // short of 262144; one note is longer than that and tips it over.
    audio_health_set_clip_dir(s.h, s.clips.c_str(), nullptr, -1);
    const decode_outcome o = failed_frame(5, 5, 0, "BULK");  // no audio span: "no_samples"
    audio_health_decode_outcome(s.h, &o);
    audio_health_step(s.h, false);
    // The note that crosses the limit is written before the rotation, so it ends the old file and
    // the new one starts empty.
    EXPECT_EQ(fs::file_size(s.clips + "/failures.jsonl"), 0u);
    const std::string old = test_read_file(s.clips + "/failures.1.jsonl");
    EXPECT_GT(old.size(), 262144u);
    EXPECT_NE(old.find("\"why\":\"no_samples\""), std::string::npos);

    audio_health_clear_notes(s.h);
    // Clearing removes the rotated file but keeps the current one in place.
    EXPECT_FALSE(fs::exists(s.clips + "/failures.1.jsonl"));
    EXPECT_TRUE(fs::exists(s.clips + "/failures.jsonl"));
}

}  // namespace
