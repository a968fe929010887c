// The fault timeline: kinds and their classes, key changes and the transmit window, noting faults
// and grouping hard faults into incidents, and the amateur band table.
#include "daemon/audio/fault_timeline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Records faults and key changes as they come in and keeps the running totals that the statistics
// and the report read. ft_key maintains the transmit window, ft_set_context the current frequency
// and drive, and ft_note stamps each fault with both before passing hard ones to group_incident.
// Key and context changes must therefore be reported before the faults they apply to. Times passed
// as now must share the clock given to ft_create and not run backwards, because differences are
// unsigned.
enum fault_side : uint8_t { SIDE_NONE = 0, SIDE_AUDIO = 1, SIDE_CAT = 2 };

// hard decides whether a fault can open or extend an incident, side which counter that incident
// raises. audio is a separate flag: audio_reopened has it set but belongs to no side.
struct kind_row {
    const char *name;
    bool hard;
    fault_side side;
    bool audio;
};

// Indexed directly by the kind number, so the rows must stay in the order of the FAULT_ constants.
constexpr kind_row kKinds[FAULT_KINDS] = {
    {.name = "audio_device_lost", .hard = true, .side = SIDE_AUDIO, .audio = true},
    {.name = "audio_reopened", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "audio_read_error", .hard = true, .side = SIDE_AUDIO, .audio = true},
    {.name = "audio_short_read", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "audio_short_write", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "audio_xrun", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "tx_no_audio", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "cat_timeout", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "cat_io_error", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "cat_port_lost", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "cat_reopened", .hard = false, .side = SIDE_NONE, .audio = false},
    {.name = "cat_key_failed", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "usb_audio_reenumerated", .hard = true, .side = SIDE_AUDIO, .audio = true},
    {.name = "usb_cat_reenumerated", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "usb_audio_gone", .hard = true, .side = SIDE_AUDIO, .audio = true},
    {.name = "usb_cat_gone", .hard = true, .side = SIDE_CAT, .audio = false},
    {.name = "kernel_usb_reset", .hard = true, .side = SIDE_NONE, .audio = false},
    {.name = "audio_tx_underrun", .hard = false, .side = SIDE_NONE, .audio = true},
    {.name = "audio_call_active", .hard = false, .side = SIDE_NONE, .audio = false},
    {.name = "audio_foreign_playback", .hard = false, .side = SIDE_NONE, .audio = false},
    {.name = "audio_capture_silenced", .hard = false, .side = SIDE_NONE, .audio = false},
    {.name = "audio_route_lost", .hard = false, .side = SIDE_NONE, .audio = false},
};

struct band_row {
    const char *name;
    uint64_t from, to;  // inclusive, Hz
};

constexpr band_row kBands[] = {
    {.name = "160m", .from = 1800000, .to = 2000000},       {.name = "80m", .from = 3500000, .to = 4000000},
    {.name = "60m", .from = 5250000, .to = 5450000},        {.name = "40m", .from = 7000000, .to = 7300000},
    {.name = "30m", .from = 10100000, .to = 10150000},      {.name = "20m", .from = 14000000, .to = 14350000},
    {.name = "17m", .from = 18068000, .to = 18168000},      {.name = "15m", .from = 21000000, .to = 21450000},
    {.name = "12m", .from = 24890000, .to = 24990000},      {.name = "10m", .from = 28000000, .to = 29700000},
    {.name = "6m", .from = 50000000, .to = 54000000},       {.name = "2m", .from = 144000000, .to = 148000000},
    {.name = "70cm", .from = 420000000, .to = 450000000},
};

constexpr uint64_t kTailMs = 1000;      // the transmit window reaches this far past a key-up
// Measured from the last hard fault, not the first: faults at 0, 2500 and 5000 ms are one
// incident, and one at 8001 ms starts the next.
constexpr uint64_t kIncidentGapMs = 3000;  // hard faults closer than this are one incident

void count_side(fault_timeline *t, fault_side side, bool tx) {
    if (side == SIDE_AUDIO) (tx ? t->tx_audio : t->rx_audio)++;
    if (side == SIDE_CAT) (tx ? t->tx_cat : t->rx_cat)++;
}

// Folds a hard fault into the open incident or starts a new one. The first fault settles whether
// the incident counts as transmit or receive, even if the key changes while it lasts.
void group_incident(fault_timeline *t, const fault_event &ev) {
    const fault_side side = kKinds[ev.kind].side;
    if (t->incident_open && ev.mono_ms - t->incident_last_ms <= kIncidentGapMs) {
        t->incident_last_ms = ev.mono_ms;
        // Each side is counted at most once per incident, however many of its faults follow.
        if (side == SIDE_AUDIO && !t->incident_audio) {
            t->incident_audio = true;
            count_side(t, side, t->incident_tx);
        }
        if (side == SIDE_CAT && !t->incident_cat) {
            t->incident_cat = true;
            count_side(t, side, t->incident_tx);
        }
        return;
    }
    t->incident_open = true;
    t->incident_last_ms = ev.mono_ms;
    t->incident_tx = ev.tx;
    t->incident_audio = side == SIDE_AUDIO;
    t->incident_cat = side == SIDE_CAT;
    count_side(t, side, ev.tx);
    if (ev.tx) {
        t->incidents_tx++;
        if (t->first_tx_incident_wall_ms == 0) t->first_tx_incident_wall_ms = ev.wall_ms;
    } else {
        t->incidents_rx++;
        // Receive incidents keep their monotonic times in a ring of their own, which ft_verdicts
        // uses to count those of the last day.
        t->rx_incident_ms[t->rx_incidents_total % FT_RX_INCIDENT_TIMES] = ev.mono_ms;
        t->rx_incidents_total++;
    }
    t->incidents[t->incidents_total % FT_INCIDENTS] = {
        .tx = ev.tx, .freq_hz = t->freq_hz, .drive_dbfs_x10 = t->drive_dbfs_x10, .wall_ms = ev.wall_ms};
    t->incidents_total++;
}

}  // namespace

fault_timeline *ft_create(uint64_t now_mono_ms) {
    auto *t = static_cast<fault_timeline *>(std::calloc(1, sizeof(fault_timeline)));
    if (!t) return nullptr;
    t->created_ms = now_mono_ms;
    // Zero would read as a known drive of 0 dBFS, so the unknown marker has to be set explicitly.
    // The other fields start properly from calloc's zeros.
    t->drive_dbfs_x10 = FT_DRIVE_UNKNOWN;
    return t;
}

void ft_destroy(fault_timeline *t) { std::free(t); }

void ft_key(fault_timeline *t, bool keyed, uint64_t now) {
    // A repeated state is ignored; otherwise a second key-down would move key_down_ms and lose the
    // time already keyed.
    if (!t || keyed == t->keyed) return;
    if (keyed) {
        if (t->tail_open) {
            // Books the tail of the previous transmission, cut short by the new one: keyed again
            // after 300 ms adds 300, after 5 s adds 1000. That way no moment is counted twice.
            const uint64_t tail = now - t->key_up_ms;
            t->tx_window_ms += static_cast<double>(tail < kTailMs ? tail : kTailMs);
            t->tail_open = false;
        }
        t->key_down_ms = now;
    } else {
        t->tx_window_ms += static_cast<double>(now - t->key_down_ms);
        t->key_up_ms = now;
        t->tail_open = true;
    }
    t->keyed = keyed;
    t->key_seen = true;
    t->key_change_ms = now;
}

// Applies to faults noted from now on; events and incidents already stored keep their values.
void ft_set_context(fault_timeline *t, uint64_t freq_hz, bool drive_known, float drive_dbfs) {
    if (!t) return;
    t->freq_hz = freq_hz;
    if (!drive_known) {
        t->drive_dbfs_x10 = FT_DRIVE_UNKNOWN;
        return;
    }
    const double x10 = std::nearbyint(static_cast<double>(drive_dbfs) * 10.0);  // ties to even
    // Stored in tenths, so -12.34 becomes -123. The clamp keeps the cast within int16_t and stops
    // at -32767, one short of the type's lowest value.
    t->drive_dbfs_x10 = static_cast<int16_t>(x10 < -32767.0 ? -32767.0 : x10 > 32767.0 ? 32767.0 : x10);
}

// Returns the stored event, or an all-zero one when t is null or the kind is out of range, in
// which case nothing is recorded.
fault_event ft_note(fault_timeline *t, int kind, uint32_t detail, uint64_t now, uint64_t wall) {
    fault_event ev{};
    if (!t || kind < 0 || kind >= FAULT_KINDS) return ev;
    ev.wall_ms = wall;
    ev.mono_ms = now;
    ev.kind = static_cast<uint8_t>(kind);
    ev.keyed = t->keyed;
    // A fault 800 ms after key-up has keyed false but tx true, and counts as a transmit fault.
    ev.tx = t->keyed || (t->tail_open && now - t->key_up_ms <= kTailMs);
    // -1 means the key has not changed since the timeline was created.
    ev.since_key_ms = t->key_seen ? static_cast<int32_t>(now - t->key_change_ms) : -1;
    ev.freq_hz = t->freq_hz;
    ev.drive_dbfs_x10 = t->drive_dbfs_x10;
    ev.detail = detail;
    t->events[t->events_total % FT_EVENTS] = ev;
    t->events_total++;
    t->counts[kind][ev.tx ? 1 : 0]++;
    if (kKinds[kind].hard) group_incident(t, ev);
    return ev;
}

const char *ft_kind_name(int kind) { return kind >= 0 && kind < FAULT_KINDS ? kKinds[kind].name : "unknown"; }
bool ft_kind_hard(int kind) { return kind >= 0 && kind < FAULT_KINDS && kKinds[kind].hard; }
bool ft_kind_audio(int kind) { return kind >= 0 && kind < FAULT_KINDS && kKinds[kind].audio; }

// Both band edges belong to the band. Outside the table the result is an empty string, never null,
// so callers can test its first character.
const char *ft_band_of_hz(uint64_t hz) {
    for (const band_row &b : kBands)
        if (hz >= b.from && hz <= b.to) return b.name;
    return "";
}
