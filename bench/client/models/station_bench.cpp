// The station model's per-frame and per-answer work: the status strip with eight blocking entries
// and the rig parts (target at most 20 us a frame), a get_status and a get_config answer of the
// real daemon's size applied (at most 50 us each), and the rig search over 256 catalogue rows with
// three words (at most 50 us).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/notices_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_model.h"
#include "client/models/station_model.h"
#include "client/models/station_words.h"
#include "common/text.h"

namespace {

// Times the status strip, the two answer handlers and the rig search. The first three each build
// their own Station, which sets up a client state with notices and a rig reading and tears it down
// at scope end, so nothing one run applies reaches another. The answer runs compose their JSON
// once and apply the same text on every pass. The rig search needs no client and works on a plain
// table of generated rows.
struct Station {
    // A member initialiser runs before the constructor body, so the state already exists when the
    // models are created on it.
    client_state *cs = client_state_create();
    Station() {
        // Has to come before the assignments below, which write through the model pointers held in
        // the client state.
        client_models_create(cs);
        cs->link_state = 3;
        cs_station *st = cs->station;
        st->config_known = true;
        text_copy(st->callsign, sizeof st->callsign, "K1ABC");
        cs->notices->radio_state = 2;
        const char *codes[] = {"telemetry_notice", "release_update", "clock_looks_off", "rig_port_replaced",
                               "mystery_one",      "rig_fault",      "ptt_fail",        "audio_device_lost"};
        // The bound has to match the number of codes above, and the blocking array needs room for
        // as many entries.
        for (int i = 0; i < 8; i++) {
            // Taking the slot and raising the count in one step keeps blocking_count equal to the
            // number of entries filled.
            cs_blocking_notice &e = cs->notices->blocking[cs->notices->blocking_count++];
            text_copy(e.code, sizeof e.code, codes[i]);
            text_copy(e.message, sizeof e.message, "The station says what is wrong in a sentence of some length.");
            // The first four codes, up to rig_port_replaced, are advisory, and the other four are
            // not, so the strip gets both sorts.
            e.advisory = i < 4;
        }
        cs->rig->received = true;
        cs->rig->dial_hz = 14074000;
        text_copy(cs->rig->mode, sizeof cs->rig->mode, "data-usb");
        cs->rig->swr_high = true;
        cs->rig->swr_ratio = 3.2f;
        cs->rig->tx_power_w = 50;
    }
    ~Station() {
        // The models are destroyed first, while the state they belong to still exists.
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
};

void BM_StripParts(benchmark::State &state) {
    Station s;
    // The same 12 is passed to ss_parts as the capacity, so the two have to change together.
    ss_part parts[12];
    for (auto _ : state) benchmark::DoNotOptimize(ss_parts(s.cs, parts, 12));
}
BENCHMARK(BM_StripParts);

// A get_status answer with the members and the size zevrad sends.
std::string status_answer() {
    // Everything is flat except nav, which nests an object of its own, so the handler has to get
    // past inner braces to reach the members after it.
    return "{\"type\":\"status\",\"callsign\":\"K1ABC\",\"grid\":\"FN42aa\",\"operator_present\":true,\"posture\":"
           "\"solo\",\"role\":\"administrator\",\"station_time_ms\":1797000000000,\"time_quality\":\"none\","
           "\"time_own_source\":false,\"time_set_by\":\"none\",\"time_offset_ms\":0,\"time_last_step_ms\":0,"
           "\"time_os_stepped\":false,\"mac_state\":\"IDLE\",\"convergence_phase\":\"settled\",\"tx_outstanding\":"
           "false,\"send_queue_depth\":0,\"relay_policy\":\"allow_bulk\",\"heard_total\":12,\"messages_total\":140,"
           "\"outbox_pending\":1,\"outbox_airing\":0,\"tx_audio_backend\":\"null\",\"tx_audio_device\":\"\","
           "\"station_host\":\"shack-pc\",\"sos_beacon_armed\":false,\"nav\":{\"lat\":42.1,\"lon\":-71.2,\"fix\":"
           "false,\"source\":\"grid\"},\"last_snr_db\":7.25,\"frames_rx\":3012,\"frames_tx\":211,\"offc_state\":"
           "\"agreed\",\"offc_hz\":-12.5,\"offc_agree\":3,\"offc_heard\":4,\"offc_can_retune\":true,\"offc_sideband\":"
           "\"usb\",\"offc_dial_fix_hz\":0,\"offc_last_retune_hz\":0,\"offc_last_retune_ms\":0,\"offc_text\":\"Three "
           "of the four stations heard agree on the offset.\"}";
}

std::string config_answer() {
    // The object is left open here on purpose: the loop appends members that each begin with a
    // comma, and the return adds the closing brace.
    std::string a = "{\"type\":\"config\",\"callsign\":\"K1ABC\",\"grid\":\"FN42aa\",\"relay_policy_name\":"
                    "\"allow_bulk\",\"operator_present\":true,\"tx_inhibited\":false,\"tx_inhibit_pending\":false,"
                    "\"aprs_beacon_interval_s\":1800,\"gps_enabled\":false,\"gps_fix\":false,\"gps_port\":2947,"
                    "\"gps_host\":\"127.0.0.1\",\"emergency_autorelay\":true,\"emergency_beacon_active\":false,"
                    "\"emergency_all_clear_available\":false";
    // The rest of the daemon's settings the client does not keep.
    for (int i = 0; i < 40; i++) {
        // The longest member is 24 characters, such as the one for setting_39, so 64 is ample.
        // Forty of them add 960 bytes to the answer.
        char member[64];
        std::snprintf(member, sizeof member, ",\"setting_%02d\":\"value %02d\"", i, i);
        a += member;
    }
    return a + "}";
}

void BM_StatusAnswer(benchmark::State &state) {
    Station s;
    const std::string a = status_answer();
    // The answer is built before the loop, so the time covers reading it and applying it to the
    // state, not composing it.
    for (auto _ : state) station_model_on_status(s.cs, a.c_str(), nullptr);
}
BENCHMARK(BM_StatusAnswer);

void BM_ConfigAnswer(benchmark::State &state) {
    Station s;
    const std::string a = config_answer();
    // As with the status answer, each pass applies identical text, so from the second pass on the
    // settings already hold these values.
    for (auto _ : state) station_model_on_config(s.cs, a.c_str(), nullptr);
}
BENCHMARK(BM_ConfigAnswer);

void BM_RigSearch(benchmark::State &state) {
    std::vector<rig_file_row> rows(256);
    for (int i = 0; i < 256; i++) {
        // The maker repeats every 17 rows and the mark every 3, so a given pair returns every 51
        // rows. Letter case aside, the three search words all occur in the names of rows 5, 56,
        // 107, 158 and 209; row 5 is "Maker05 TX-0185 Mk2".
        std::snprintf(rows[size_t(i)].name, sizeof rows[0].name, "Maker%02d TX-%04d Mk%d", i % 17, i * 37, i % 3);
        std::snprintf(rows[size_t(i)].file, sizeof rows[0].file, "maker%02d-tx%04d.ini", i % 17, i * 37);
    }
    // One slot for each row, so even a search that matched the whole catalogue would fit.
    int out[256];
    for (auto _ : state) benchmark::DoNotOptimize(rig_filter(rows.data(), 256, "maker05 tx mk2", out, 256));
}
BENCHMARK(BM_RigSearch);

}  // namespace

BENCHMARK_MAIN();
