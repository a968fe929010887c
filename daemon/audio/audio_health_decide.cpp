// Health verdicts: the monitor's own findings (sound device, capture zeros, squelch, isolation,
// announce lanes) joined with the analysis and fault-timeline verdicts; verdicts that a more basic
// fault explains are withheld; new findings are told once in six hours and logged.
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_health_internal.h"

namespace {

constexpr uint64_t kRetellMs = 21600000;  // a finding is told again only after six hours
// Equal to the length of the told array in the monitor's record; a larger value here without a
// larger array would write past its end.
constexpr int kToldMax = 48;

// Verdicts that cannot be relied on while the input is unchosen, silent or clipped.
constexpr const char *kWithheldSet[] = {
    "rx_filter_cuts_channels", "rx_filter_known_limit", "agc_slow_recovery", "rx_impulse_noise",
    "mains_hum",               "tx_heard_on_rx",        "rx_disturbed_while_tx", "rx_slow_after_tx",
    "announce_channel_occupied", "squelch_seems_open",
};

// Keys are compared as text, so each entry must be spelled exactly as the code that raises the
// finding spells it; a renamed key would silently stop being withheld.
bool in_withheld_set(const char *key) {
    for (const char *k : kWithheldSet)
        if (std::strcmp(k, key) == 0) return true;
    return false;
}

// JSON escaping into a fixed buffer for evidence texts; stops once fewer than 8 bytes remain.
void escape_fixed(const char *text, char *out, size_t size) {
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    // A null text gives an empty result. Bytes are read as unsigned so that those from 0x80 up are
    // not taken for control characters, and UTF-8 text passes through unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p++) {
        // The longest piece is a six-character escape plus the terminator snprintf adds, so eight
        // free bytes hold one more piece. Stopping between pieces means an escape is never cut in
        // half, which would break the JSON around it. The buffer needs at least one byte for the
        // final terminator.
        if (size - n < 8) break;
        if (*p < 0x20) {
            n += static_cast<size_t>(std::snprintf(out + n, size - n, "\\u00%c%c", hex[*p >> 4], hex[*p & 15]));
        } else if (*p == '"' || *p == '\\') {
            out[n++] = '\\';
            out[n++] = static_cast<char>(*p);
        } else {
            out[n++] = static_cast<char>(*p);
        }
    }
    out[n] = '\0';
}

// Appends a zeroed record and returns it for the caller to fill in evidence and hint. On a full
// array it returns null, leaves the count alone and the finding is dropped. Held 1 of 1 stands for
// findings that count no observation periods; lanes_verdict overwrites it.
audio_health_verdict *add(audio_health_verdict *list, int *n, const char *key, int severity, uint64_t since) {
    if (*n >= AUDIO_HEALTH_MAX_VERDICTS) return nullptr;
    audio_health_verdict *v = &list[(*n)++];
    std::memset(v, 0, sizeof *v);
    text_copy(v->key, sizeof v->key, key);
    v->severity = severity;
    v->since = static_cast<int64_t>(since);
    v->held = 1;
    v->of = 1;
    return v;
}

// Separates three cases: the chosen device failed but another is still open, the chosen device
// failed and none is open, or there is no error about a chosen device and opening failed. The last
// branch relies on the caller having seen at least one of the two failures.
void device_failed(const audio_health *h, audio_health_verdict *v) {
    // These sizes keep the evidence whole: the texts add at most 89 + 119 + 119 = 327 characters
    // to 53 of fixed text, which stays below the 400-byte field, so the closing quote and brace
    // are not cut off.
    char name[90], err[120], open_err[120];
    escape_fixed(h->chosen_name, name, sizeof name);
    escape_fixed(h->chosen_error, err, sizeof err);
    escape_fixed(h->open_failed ? h->open_message : "", open_err, sizeof open_err);
    std::snprintf(v->evidence, sizeof v->evidence, "{\"open\":%s,\"chosen\":\"%s\",\"error\":\"%s\",\"open_error\":\"%s\"}",
                  h->open_failed ? "false" : "true", name, err, open_err);
    if (h->chosen_error[0] && !h->open_failed)
        std::snprintf(v->hint, sizeof v->hint,
                      "The sound device chosen in Settings > Radio (%.60s) did not open: %.130s. Zevra is still on "
                      "the device it had before. Make sure no other program holds it, then press Apply again.",
                      h->chosen_name, h->chosen_error);
    else if (h->chosen_error[0])
        std::snprintf(v->hint, sizeof v->hint,
                      "The sound device chosen in Settings > Radio (%.60s) did not open: %.110s. The one before did "
                      "not open again either: Zevra hears nothing and cannot transmit. Check the device, then press "
                      "Apply.",
                      h->chosen_name, h->chosen_error);
    else
        std::snprintf(v->hint, sizeof v->hint,
                      "No sound device is open (%.150s): Zevra hears nothing and cannot transmit. It tries again "
                      "every few seconds; check the device and Settings > Radio > Sound devices.",
                      h->open_message);
}

// Occupied announce lanes: busy in the latest minute and in at least 2 of the last 3.
void lanes_verdict(const audio_health *h, audio_health_verdict *list, int *n) {
    int held = 0, of = 0, fails = 0, occupied = 0;
    uint64_t since = 0;
    char freqs[64] = "", lanes[300] = "";
    for (int i = 0; i < AUDIO_HEALTH_LANES; i++) {
        const health_lane &l = h->lanes[i];
        // The low three bits of history are the last three minutes, the newest in bit 0. History 5
        // (binary 101) means busy now and two minutes ago, so busy3 is 2 and the lane counts;
        // history 6 (110) was clear in the latest minute and is skipped.
        const int busy3 = __builtin_popcount(l.history & 7);
        if (!(l.history & 1) || l.minutes < 2 || busy3 < 2) continue;
        occupied++;
        // The verdict carries the figures of the lane with the most busy minutes, the first one on
        // a tie. A lane busy in both of its only two minutes gives 2 of 2, not 2 of 3.
        if (busy3 > held) {
            held = busy3;
            of = l.minutes < 3 ? l.minutes : 3;
        }
        // The earliest known onset wins; 0 means not given and must not be taken for the smallest
        // time.
        if (l.since && (since == 0 || l.since < since)) since = l.since;
        fails += l.fails;
        const size_t fl = std::strlen(freqs);
        // A long frequency list is cut at 63 characters, while the counts of lanes and failures
        // still cover each occupied lane.
        if (fl < 63) std::snprintf(freqs + fl, sizeof freqs - fl, "%s%.0f", fl ? ", " : "", l.hz);
        char one[120];
        // The minutes member is the three-bit pattern, not a count: 7 means busy in all of the
        // last three minutes.
        std::snprintf(one, sizeof one, "%s{\"lane\":%d,\"hz\":%.0f,\"fails\":%d,\"minutes\":%d}", lanes[0] ? "," : "", i,
                      l.hz, l.fails, l.history & 7);
        // An object that does not fit is left out whole, since half of one would make the evidence
        // invalid JSON; 299 characters and the terminator fill the buffer exactly.
        if (std::strlen(lanes) + std::strlen(one) <= 299) std::strcat(lanes, one);
    }
    if (occupied == 0) return;
    audio_health_verdict *v = add(list, n, "announce_channel_occupied", AUDIO_VERDICT_NOTICE, since);
    if (!v) return;
    v->held = held;
    v->of = of;
    std::snprintf(v->evidence, sizeof v->evidence, "{\"lanes\":[%s]}", lanes);
    if (occupied == 1)
        std::snprintf(v->hint, sizeof v->hint,
                      "The announce channel at %s Hz is occupied by noise or another signal (%d unreadable "
                      "detections in the last minute): frames sent there may be missed, and this station no longer "
                      "waits for that channel to be clear before transmitting. Diagnostics shows each channel's count.",
                      freqs, fails);
    else
        std::snprintf(v->hint, sizeof v->hint,
                      "The announce channels at %s Hz are occupied by noise or other signals (%d unreadable "
                      "detections in the last minute): frames sent there may be missed, and this station no longer "
                      "waits for those channels to be clear before transmitting. Diagnostics shows each channel's "
                      "count.",
                      freqs, fails);
}

// Collects the current findings into c before any is withheld, and returns how many there are. The
// caller holds the mutex while it reads the record. The monitor's own findings, apart from the
// lanes, go in first and so get room ahead of the analysis and the fault timeline.
int build_candidates(audio_health *h, audio_health_verdict *c) {
    int n = 0;
    const bool real = h->real_device.load(), chosen = h->device_chosen.load();
    if (h->chosen_error[0] || h->open_failed) {
        // One verdict covers both failures; when both are present, its start is that of the chosen
        // device's failure.
        audio_health_verdict *v = add(c, &n, "audio_device_failed", AUDIO_VERDICT_WARNING,
                                      h->chosen_error[0] ? h->chosen_since : h->open_since);
        device_failed(h, v);
    }
    if (h->zeros_on) {
        audio_health_verdict *v = add(c, &n, "input_exact_zeros", AUDIO_VERDICT_WARNING, h->zeros_since);
        std::snprintf(v->evidence, sizeof v->evidence, "{\"zero_ms\":%u}", h->zeros_ms);
        std::snprintf(v->hint, sizeof v->hint,
                      "The sound card has sent only exact digital zeros for %u s, so Zevra hears nothing. Some cards "
                      "do this when their capture level is too high: lower it in Settings > Radio > Levels and Tune, "
                      "or in the system's sound settings. With no capture level, check that the radio's audio output "
                      "is on.",
                      h->zeros_ms / 1000);
    }
    if (h->squelch_on) {
        audio_health_verdict *v = add(c, &n, "squelch_seems_open", AUDIO_VERDICT_WARNING, h->squelch_since);
        std::snprintf(v->evidence, sizeof v->evidence, "{}");
        std::snprintf(v->hint, sizeof v->hint,
                      "the radio's squelch seems open; set it so the radio is quiet when nobody transmits");
    }
    if (h->iso_text[0]) {
        // Any one of these four bits makes the finding a warning; other bits alone leave it a
        // notice. The text, not the bits, decides whether there is a finding at all.
        const bool serious = h->iso_bits & (0x1 | 0x4 | 0x10 | 0x20);
        audio_health_verdict *v = add(c, &n, "audio_not_isolated", serious ? AUDIO_VERDICT_WARNING : AUDIO_VERDICT_NOTICE,
                                      h->iso_since);
        char names[128];
        audio_iso_bits_name(h->iso_bits, names, sizeof names);
        std::snprintf(v->evidence, sizeof v->evidence, "{\"conditions\":\"%s\",\"players\":%d,\"keyed_when_seen\":%s}",
                      names, h->iso_players, h->iso_keyed ? "true" : "false");
        audio_hint_shorten(h->iso_text, v->hint, sizeof v->hint);
    }
    if (h->phone_text[0]) {
        audio_health_verdict *v = add(c, &n, "audio_phone_settings", AUDIO_VERDICT_NOTICE, h->phone_since);
        std::snprintf(v->evidence, sizeof v->evidence, "{\"settings\":true}");
        audio_hint_shorten(h->phone_text, v->hint, sizeof v->hint);
    }
    // The same condition makes audio_health_decide withhold the findings in kWithheldSet, so this
    // notice tells the operator why they are absent.
    if (real && !chosen) {
        audio_health_verdict *v = add(c, &n, "audio_device_not_chosen", AUDIO_VERDICT_NOTICE, h->created_wall_ms);
        std::snprintf(v->evidence, sizeof v->evidence, "{\"real_device\":true,\"device_chosen\":false}");
        std::snprintf(v->hint, sizeof v->hint,
                      "Zevra is listening to the computer's default sound input, which nobody has chosen for this "
                      "station: it may be a microphone rather than the radio. Choose the radio's sound device in "
                      "Settings > Radio > Sound devices and press Apply. Until then Zevra does not judge the radio "
                      "(filter, AGC, hum, busy channels) from this audio.");
    }
    // Each source writes into the free tail of the array and returns how many records it added, so
    // n is both the next write position and the measure of the room left. The fault timeline is
    // given platform_time_ms, not the wall clock used for the decision time.
    n += aa_verdicts(&h->summary, c + n, AUDIO_HEALTH_MAX_VERDICTS - n);
    n += ft_verdicts(h->faults, platform_time_ms(), c + n, AUDIO_HEALTH_MAX_VERDICTS - n);
    if (n < AUDIO_HEALTH_MAX_VERDICTS) lanes_verdict(h, c, &n);
    return n;
}

bool has_key(const audio_health_verdict *list, int n, const char *key) {
    for (int i = 0; i < n; i++)
        if (std::strcmp(list[i].key, key) == 0) return true;
    return false;
}

// The same test for plain key arrays, such as the withheld list; their 32-byte rows match the key
// field of a verdict.
bool has_key(const char (*keys)[32], int n, const char *key) {
    for (int i = 0; i < n; i++)
        if (std::strcmp(keys[i], key) == 0) return true;
    return false;
}

void log_verdict(const audio_health_verdict &v, bool told) {
    const log_kv kv[] = {
        log_kv_str("id", v.key),         log_kv_bool("told", told),         log_kv_i32("held", v.held),
        log_kv_i32("of", v.of),          log_kv_str("evidence", v.evidence), log_kv_str("hint", v.hint),
    };
    // Only a warning that is also told gets the warning level; one that returns within six hours
    // is logged as information.
    const int level = told && v.severity == AUDIO_VERDICT_WARNING ? LOG_WARN : LOG_INFO;
    log_write_kv(level, LOG_CAT_AUDIO, "audio_verdict", kv, sizeof kv / sizeof kv[0]);
}

}  // namespace

// Works in two phases: under the mutex it builds the new list, compares it with the last one and
// stores it; after unlocking it logs and notifies from local copies. The comparisons must come
// before the record is overwritten, or nothing would look new or cleared.
void audio_health_decide(audio_health *h) {
    if (!h) return;
    audio_health_verdict cand[AUDIO_HEALTH_MAX_VERDICTS];
    audio_health_verdict kept[AUDIO_HEALTH_MAX_VERDICTS];
    char withheld[AUDIO_HEALTH_MAX_VERDICTS][32];
    char newly_withheld[AUDIO_HEALTH_MAX_VERDICTS][32];
    char cleared[AUDIO_HEALTH_MAX_VERDICTS][32];
    // Both hold positions in kept, so kept must not be reordered once they are filled.
    int told_idx[AUDIO_HEALTH_MAX_VERDICTS], quiet_idx[AUDIO_HEALTH_MAX_VERDICTS];
    int n_kept = 0, n_withheld = 0, n_new_withheld = 0, n_cleared = 0, n_told = 0, n_quiet = 0;
    char why[32] = "";
    {
        platform_lock lock(h->mu);
        const uint64_t now = static_cast<uint64_t>(platform_wall_ms());
        const int n = build_candidates(h, cand);
        // One reason is chosen, the first that applies: an unchosen device that also clips gives
        // device_not_chosen. With no reason, nothing is withheld. It is taken from cand, so it
        // stands even if input_dead_quiet is dropped from kept further down.
        if (h->real_device.load() && !h->device_chosen.load()) text_copy(why, sizeof why, "device_not_chosen");
        else if (has_key(cand, n, "input_dead_quiet")) text_copy(why, sizeof why, "input_dead_quiet");
        else if (has_key(cand, n, "rx_clipping")) text_copy(why, sizeof why, "rx_clipping");
        for (int i = 0; i < n; i++) {
            if (why[0] && in_withheld_set(cand[i].key)) text_copy(withheld[n_withheld++], 32, cand[i].key);
            else kept[n_kept++] = cand[i];
        }
        // Exact zeros say more than a quiet input, so the quiet finding is dropped beside them and
        // does not enter the withheld list. Compacting in place works because w never runs ahead
        // of i.
        if (has_key(kept, n_kept, "input_exact_zeros")) {
            int w = 0;
            for (int i = 0; i < n_kept; i++)
                if (std::strcmp(kept[i].key, "input_dead_quiet") != 0) kept[w++] = kept[i];
            n_kept = w;
        }
        // Compared with the previous withheld list, so a finding that stays withheld is logged
        // once and not at each decision.
        for (int i = 0; i < n_withheld; i++)
            if (!has_key(h->withheld, h->withheld_count, withheld[i]))
                text_copy(newly_withheld[n_new_withheld++], 32, withheld[i]);
        for (int i = 0; i < n_kept; i++) {
            // A finding already in the last list is neither told nor logged again, however long it
            // lasts. The six-hour rule therefore concerns findings that cleared or were withheld
            // and then came back.
            if (has_key(h->verdicts, h->verdict_count, kept[i].key)) continue;
            health_told *entry = nullptr;
            for (int t = 0; t < h->told_count && !entry; t++)
                if (std::strcmp(h->told[t].key, kept[i].key) == 0) entry = &h->told[t];
            bool tell;
            if (entry) {
                // Told at 10:00 and back at 12:00, a finding is only logged and the stored time
                // stays 10:00; back again at 17:00, seven hours have passed, so it is told and the
                // time moves on.
                tell = now - entry->wall_ms >= kRetellMs;
                if (tell) entry->wall_ms = now;
            } else {
                tell = true;
                // With the table full, a new key is still told but not remembered, so it is told
                // again whenever it reappears.
                if (h->told_count < kToldMax) {
                    health_told &t = h->told[h->told_count++];
                    text_copy(t.key, sizeof t.key, kept[i].key);
                    t.wall_ms = now;
                }
            }
            if (tell && kept[i].severity != AUDIO_VERDICT_INFO) told_idx[n_told++] = i;
            else quiet_idx[n_quiet++] = i;
        }
        // A finding that moved to the withheld list is not reported as cleared, because its
        // condition still holds.
        for (int i = 0; i < h->verdict_count; i++) {
            const char *key = h->verdicts[i].key;
            if (!has_key(kept, n_kept, key) && !has_key(withheld, n_withheld, key))
                text_copy(cleared[n_cleared++], 32, key);
        }
        std::memcpy(h->verdicts, kept, sizeof(kept[0]) * n_kept);
        h->verdict_count = n_kept;
        std::memcpy(h->withheld, withheld, sizeof(withheld[0]) * n_withheld);
        h->withheld_count = n_withheld;
        text_copy(h->withheld_why, sizeof h->withheld_why, why);
        h->decided_wall_ms = now;
    }
    // The mutex is released by now, so the callback does not run under it and slow logging does
    // not hold up other users of the record.
    for (int i = 0; i < n_told; i++) {
        const audio_health_verdict &v = kept[told_idx[i]];
        log_verdict(v, true);
        if (h->config.notify)
            h->config.notify(h->config.user, v.severity == AUDIO_VERDICT_WARNING ? 2 : 1, "audio_health", v.hint);
    }
    for (int i = 0; i < n_quiet; i++) log_verdict(kept[quiet_idx[i]], false);
    for (int i = 0; i < n_new_withheld; i++) {
        const log_kv kv[] = {log_kv_str("id", newly_withheld[i]), log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_verdict_withheld", kv, 2);
    }
    for (int i = 0; i < n_cleared; i++) {
        const log_kv kv[] = {log_kv_str("id", cleared[i])};
        log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_verdict_cleared", kv, 1);
    }
}
