// What the daemon tells the audio health monitor: the channel plan's ranges for both plans, the
// four announce lanes at their plan centres, and a decoder worker's failed job noted with its
// channel, mode and the stage that gave up.
#include "daemon/core/health_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/lent_tables.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver.h"
#include "tests/support/test_temp.h"

namespace {

TEST(HealthInputs, PlanRangesCoverTheSlotsInUse) {
    struct Row {
        const channel_plan *plan;
        std::vector<std::string> ranges;  // "name lo hi"
    };
    const Row rows[] = {
        {&FDM_PLAN, {"emergency 300 350", "announce 400 1400", "bulk 1500 2900"}},
        // No emergency slot in the FZevra plan: that range is left out.
        {&FZEVRA_PLAN, {"announce 1350 1650", "bulk 900 2300"}},
    };
    for (const Row &r : rows) {
        audio_analysis_range out[3] = {};
        const int n = health_plan_ranges(r.plan, out);
        std::vector<std::string> got;
        for (int i = 0; i < n; i++)
            got.push_back(std::string(out[i].name) + " " + std::to_string(int(out[i].lo_hz)) + " " +
                          std::to_string(int(out[i].hi_hz)));
        EXPECT_EQ(got, r.ranges);
    }
    EXPECT_EQ(health_plan_ranges(nullptr, nullptr), 0);
}

std::string report(audio_health *h) {
    json_builder b;
    json_builder_create(&b, 65536);
    json_builder_object_start(&b);
    audio_health_render(h, &b);
    json_builder_object_end(&b);
    std::string out = json_builder_finish(&b) ? b.text : "";
    json_builder_free(&b);
    return out;
}

struct Monitor {
    TestTempDir dir{"zevra-health-inputs"};
    audio_health *h = nullptr;
    receiver *rx = nullptr;
    Monitor() {
        channel_plan_select(0);
        audio_health_config c;
        c.no_worker = true;
        c.usb_kmsg_path = "/nonexistent/kmsg";
        h = audio_health_create(&c);
        audio_health_install(h);
        receiver_config rc{};
        rc.sample_rate = 12000.0f;
        rx = receiver_create(&rc);
    }
    ~Monitor() {
        receiver_destroy(rx);
        audio_health_install(nullptr);
        audio_health_destroy(h);
    }
};

TEST(HealthInputs, LanesCarryTheirPlanCentres) {
    Monitor m;
    health_lanes_feed(nullptr, m.rx);
    health_lanes_feed(m.h, nullptr);
    EXPECT_NE(report(m.h).find("\"announce_lanes\":[{\"hz\":0,"), std::string::npos) << report(m.h);
    health_lanes_feed(m.h, m.rx);
    const std::string text = report(m.h);
    EXPECT_NE(text.find("\"announce_lanes\":[{\"hz\":550,\"saturated\":false,\"fails\":0,"), std::string::npos)
        << text;
    for (const char *hz : {"{\"hz\":900,", "{\"hz\":1250,", "{\"hz\":2200,"})
        EXPECT_NE(text.find(hz), std::string::npos) << hz << " in " << text;
}

TEST(HealthInputs, AFailedDecodeIsNotedWithItsStage) {
    Monitor m;
    const std::string clips = m.dir.path + "/clips";
    audio_health_set_clip_dir(m.h, clips.c_str(), "", 0);
    event_loop_config cfg{"W1AW", "FN31", 64, 64};
    event_loop *loop = event_loop_create(&cfg);
    ASSERT_TRUE(el_lend_tables(true));  // another test of this program may have taken them back
    decoder_worker *w = decoder_worker_create(loop, 1);
    ASSERT_NE(w, nullptr);
    // An announce job with no audio span: it cannot decode, and no clip can be cut for it.
    decode_job job{};
    job.lane = RX_LANE_ANNOUNCE_1;
    job.snr_db = -3.0f;
    EXPECT_FALSE(health_decode_job(w, &job, m.rx));
    audio_health_step(m.h, true);  // queued notes are written by the monitor's pass
    audio_health_flush_notes(m.h);
    const std::string notes = test_read_file(clips + "/failures.jsonl");
    EXPECT_NE(notes.find("ANNOUNCE_1"), std::string::npos) << notes;
    EXPECT_NE(notes.find("no_samples"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("\"stage\":\"\""), std::string::npos) << notes;  // the stage that gave up is named
    decoder_worker_destroy(w);
    event_loop_destroy(loop);
}

}  // namespace
