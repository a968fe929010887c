// The radio and sound models' per-event and per-frame work: a spectrum event of 301 levels
// checked and pushed (target at most 5 us), an audio_rx event of 4,800 frames taken into its ring
// (at most 50 us), the sound device rows over 32 devices (at most 10 us), and the rig summary
// built with the five attention badges, once a frame (at most 30 us).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/attention_badges.h"
#include "client/models/audio_device_filter.h"
#include "client/models/audio_model.h"
#include "client/models/models.h"
#include "client/models/rig_settings_model.h"
#include "client/models/rig_summary.h"
#include "common/base64.h"

namespace {

// Times two stream events, the device rows and the rig summary, each on data prepared before its
// loop. The stream runs pack raw bytes through the base64 helper into a JSON event, so the timed
// call starts from text as it would arrive. The audio run also reads its ring inside the loop. The
// rig run needs a whole client state, because the badge functions read from it while the summary
// reads a separate input struct.
std::string b64(const std::vector<uint8_t> &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    // The string is first sized by base64_encoded_size, then cut to the length base64_encode
    // returns, so no spare byte ends up inside the JSON.
    out.resize(static_cast<size_t>(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

void BM_SpectrumEvent(benchmark::State &state) {
    cs_audio *m = audio_model_create();
    std::vector<uint8_t> levels(301);
    // The cast wraps at 256, giving a sawtooth: level 36 is 252 and level 37 is 3. Over 301
    // entries every byte value occurs.
    for (size_t i = 0; i < levels.size(); i++) levels[i] = static_cast<uint8_t>(i * 7);
    // The n member has to equal the size of levels, so change both together.
    const std::string ev = "{\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":301,\"q\":\"" + b64(levels) + "\"}";
    for (auto _ : state) benchmark::DoNotOptimize(spectrum_take(m, ev.c_str(), 1));
    audio_model_destroy(m);
}
BENCHMARK(BM_SpectrumEvent);

void BM_AudioRxEvent(benchmark::State &state) {
    cs_audio *m = audio_model_create();
    std::vector<uint8_t> bytes(4800 * 4);
    for (size_t i = 0; i < 4800; i++) {
        const float v = static_cast<float>(i % 100) / 100.0f;
        // Copies the float's four bytes in the machine's own order. The samples run from 0.00 to
        // 0.99 and repeat every 100 frames.
        std::memcpy(&bytes[i * 4], &v, 4);
    }
    // The frames member has to match the 4,800 floats packed above. At 12,000 a second they are
    // 0.4 s of sound.
    const std::string ev = "{\"stream\":\"audio_rx\",\"sample_rate\":12000,\"frames\":4800,\"samples_b64\":\"" + b64(bytes) + "\"}";
    float sink[4800];
    for (auto _ : state) {
        benchmark::DoNotOptimize(audio_ring_take(&m->rx, ev.c_str()));
        cs_audio_ring_read(&m->rx, sink, 4800);  // a reader keeps the ring from filling
    }
    audio_model_destroy(m);
}
BENCHMARK(BM_AudioRxEvent);

void BM_DeviceRows(benchmark::State &state) {
    audio_device_row devs[AUDIO_DEVICES] = {};
    for (int i = 0; i < AUDIO_DEVICES; i++) {
        std::snprintf(devs[i].name, sizeof devs[i].name, i % 5 == 0 ? "HDA Intel PCH HDMI %d" : "USB Audio CODEC %d", i);
        // Neighbours share a card under two names: devices 6 and 7 become "hw:3,0" and
        // "plughw:3,0". The latter is the id passed to adf_rows below, so that argument names a
        // device in the list.
        std::snprintf(devs[i].id, sizeof devs[i].id, i % 2 ? "plughw:%d,0" : "hw:%d,0", i / 2);
        std::snprintf(devs[i].direction, sizeof devs[i].direction, "%s", i % 3 ? "both" : "capture");
    }
    // One slot more than there are devices, and the same figure is passed as the capacity; the two
    // have to change together.
    const char *names[AUDIO_DEVICES + 1], *values[AUDIO_DEVICES + 1];
    int hidden = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(adf_rows("alsa", devs, AUDIO_DEVICES, "capture", false, "plughw:3,0", "", names,
                                          values, AUDIO_DEVICES + 1, &hidden));
}
BENCHMARK(BM_DeviceRows);

void BM_RigSummaryAndBadges(benchmark::State &state) {
    client_state *cs = client_state_create();
    client_models_create(cs);
    std::string status = "{\"settings_state\":\"proposed\",\"proposal_n\":4,\"radio_id\":\"IC-7300 #1\",\"manual_settings\":[";
    // Every third item, from 0 to 9, carries "usb" in its when member, and the other eight leave
    // it empty.
    for (int i = 0; i < 12; i++)
        status += std::string(i ? "," : "") + "{\"setting\":\"Menu item " + std::to_string(i) +
                  "\",\"value_text\":\"On\",\"when\":\"" + (i % 3 ? "" : "usb") + "\"}";
    status += "]}";
    // The proposal has to be parsed before rig_summary_input_from reads the client state.
    cs_rig_settings_parse(status.c_str(), &cs->rig_settings->model);
    rig_summary_input in;
    rig_summary_input_from(cs, 2, &in);
    // These assignments follow rig_summary_input_from so that it cannot overwrite them. They
    // supply rig details that no daemon has reported here.
    in.rig_known = true;
    std::snprintf(in.backend, sizeof in.backend, "omnirig");
    std::snprintf(in.key_tier, sizeof in.key_tier, "cat");
    std::snprintf(in.device, sizeof in.device, "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0");
    in.can_set_freq = true;
    in.cat_baud = 19200;
    in.poll_in_force_ms = 175;
    rig_summary out;
    for (auto _ : state) {
        rig_summary_build(&in, &out);
        // Adding the five badges into one value lets a single DoNotOptimize keep all five calls.
        int b = attn_badge_mail(cs) + attn_badge_emergency(cs) + attn_badge_notifications(cs) +
                attn_badge_settings(cs) + attn_badge_chat(cs, 1, 2);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(out.by_hand.count);
    }
    // The models go before the client state they were created on, the reverse of the set-up.
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_RigSummaryAndBadges);

}  // namespace
BENCHMARK_MAIN();
