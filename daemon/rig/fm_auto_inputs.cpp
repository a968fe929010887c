// The automatic FZevra choice's inputs from the stored settings and the rig thread.
#include "daemon/rig/fm_auto_inputs.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemon/rig/band_table.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// One cached answer for the stored rig file: bits 2 and up a hash of "rig_ini", bit 1 filled,
// bit 0 the answer.
std::atomic<uint64_t> g_fm_default_cache{0};

// FNV-1a over the bytes, taken as unsigned so that a non-ASCII name is not sign-extended before
// the exclusive or.
uint64_t name_hash(const std::string &s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// The rig file's FM default: false without a rig or a readable rig file.
bool fm_default_for_choice(station_manager *sm) {
    std::string kind, ini;
    if (!station_manager_setting_get_text(sm, "rig_kind", &kind) || kind.empty() || kind == "none") return false;
    if (!station_manager_setting_get_text(sm, "rig_ini", &ini) || ini.empty()) return false;
    // The shift frees the two low bits for the flags and drops the hash's top two. Bit 1 tells a
    // filled word from the initial 0. Hash and answer share one atomic word, so threads storing at
    // once cannot mix one file's hash with another's answer.
    const uint64_t key = name_hash(ini) << 2;
    const uint64_t word = g_fm_default_cache.load();
    if ((word & 2) && (word & ~uint64_t(3)) == key) return (word & 1) != 0;
    char path[640];
    // A failed resolve is not cached, so the next call tries again.
    if (!rig_files_resolve(ini.c_str(), path, sizeof path)) return false;
    uint64_t lows[8], highs[8];
    const int n = rig_files_freq_ranges(path, lows, highs, 8);
    const bool answer = fm_auto_default(lows, highs, n) != 0;
    g_fm_default_cache.store(key | 2 | (answer ? 1 : 0));
    return answer;
}

}  // namespace

bool fm_auto_follows_rig(station_manager *sm) {
    if (!sm) return false;
    std::string choice;
    const bool stored = station_manager_setting_get_text(sm, "fzevra_from_rig", &choice);
    if (stored && (choice == "1" || choice == "0")) return choice == "1";
    return fm_default_for_choice(sm);
}

int32_t fm_auto_gather(rig_thread *t, station_manager *sm, int64_t run_start_unix, fm_auto_in *out) {
    *out = fm_auto_in{};
    rig_snapshot snap;
    rig_thread_snapshot(t, &snap);
    out->mode_known = snap.mode_known && snap.mode != RIG_MODE_UNKNOWN;
    out->mode_fm = out->mode_known && (snap.mode == RIG_MODE_FM || snap.mode == RIG_MODE_DATA_FM);
    // Says whether the radio can report a frequency, not whether it has: with rig_hz still 0,
    // fm_auto_decide makes no decision instead of using the stated one.
    out->freq_readable = (rig_thread_caps(t) & RIG_CAP_GET_FREQ) != 0;
    out->rig_hz = snap.freq_known ? snap.freq_hz : 0;
    std::string hz, at;
    if (sm && station_manager_setting_get_text(sm, "rig_stated_hz", &hz)) out->stated_hz = std::strtoull(hz.c_str(), nullptr, 10);
    // A missing time or one without digits becomes 0, which makes the state STATED_NONE even with
    // a stated frequency, and fm_auto_decide then takes nothing from it.
    const int64_t stated_at =
        sm && station_manager_setting_get_text(sm, "rig_stated_unix", &at) ? std::strtoll(at.c_str(), nullptr, 10) : 0;
    out->stated_state = stated_freq_state(out->stated_hz, stated_at, run_start_unix, int64_t(std::time(nullptr)));
    return out->stated_state;
}
