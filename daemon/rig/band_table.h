// The amateur bands the station knows, split into segments worked with single-sideband data
// (class usb) or with FM, and the small decisions built on them: the band and segment of a
// frequency, how fresh a frequency stated by the operator is, whether the station should use its
// FM-link channel plan because of what the radio is tuned to, and the default of the operator's
// "follow the rig" choice from a rig file's ranges. Constant data and pure functions; any thread.
#pragma once

#include <cstdint>

enum : int32_t {
    BAND_CLASS_USB = 0,
    BAND_CLASS_FM = 1,
};

struct band_row {
    const char *name;
    uint64_t low_hz, high_hz;  // both edges included
    int32_t mode_class;
};

enum stated_state : int32_t {
    STATED_NONE = 0,
    STATED_FRESH = 1,
    STATED_BEFORE_START = 2,
    STATED_OLD = 3,
};

constexpr int64_t STATED_FRESH_S = 14400;

// What the automatic FM choice looks at, gathered from the rig thread's snapshot and the settings.
struct fm_auto_in {
    bool mode_known = false;     // the radio reports a mode
    bool mode_fm = false;        // that mode is fm or data-fm
    bool freq_readable = false;  // the backend can read the frequency
    uint64_t rig_hz = 0;         // read from the radio, 0 when none yet
    uint64_t stated_hz = 0;      // "rig_stated_hz", 0 when none
    int32_t stated_state = 0;    // stated_freq_state of stated_hz
};

enum : int32_t {
    FM_AUTO_NONE = 0,
    FM_AUTO_FZEVRA = 1,
    FM_AUTO_FDM = 2,
};

int band_table_count();
const band_row *band_table_at(int index);  // null outside the table
const band_row *band_table_find(uint64_t hz);  // the first row holding hz; null for 0 or none
const char *band_mode_name(int32_t mode_class);  // "fm" or "usb"
// All times in wall-clock seconds.
int32_t stated_freq_state(uint64_t stated_hz, int64_t stated_at_s, int64_t start_s, int64_t now_s);
const char *stated_state_name(int32_t state);
// 0 no decision, 1 the FZevra plan, 2 the FDM plan; *reason (may be null) gets "mode",
// "frequency", "stated", "stated_before_start", "stated_old" or "".
int fm_auto_decide(const fm_auto_in *in, const char **reason);
// 1 when every band the ranges reach is mostly FM, else 0 (also for no ranges).
int fm_auto_default(const uint64_t *lows, const uint64_t *highs, int count);
// The operator's stored choice: "1" gives 1, "0" gives 0, anything else the automatic value.
int fm_auto_choice(const char *text, int automatic);
