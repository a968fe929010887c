// The WWV check's radio operations: it moves the radio between the station's frequency and the
// WWV dials only through the rig thread, posting requests and then watching the published
// snapshot until the radio shows the wanted state: setting frequency or mode with a read-back,
// switching to USB, putting the radio back, whether CAT can be used now, where the dial is, and
// the text that tells the operator where to tune back to. Called on the WWV check or recovery
// thread (one check at a time), which they block while they wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/calibration/wwv_plan.h"

struct rig_thread;

struct wwv_radio {
    rig_thread *rig = nullptr;
    uint32_t poll_ms = 50;  // between snapshot reads
    int polls = 160;        // 8 s
    uint32_t pause_ms = 1500;        // before the mode is read in wwv_radio_tune_cat
    uint32_t retry_ms = 6000;        // between attempts to put the radio back
    char note[160] = {};    // the last failure's text
};

// Sets the frequency (a true one: the rig thread applies the calibration) and waits until it
// reads back within 10 Hz. Null on success, else the failure text (the radio's last CAT error
// when it reported one). "The radio control is busy." when the request ring is full.
const char *wwv_radio_write_freq(wwv_radio *r, uint64_t hz);
// The same for the mode code, read back equal.
const char *wwv_radio_write_mode(wwv_radio *r, uint32_t mode);

// Saves the away record (the check's store); false when it could not.
typedef bool (*wwv_away_save_fn)(void *user, const wwv_away_record &rec);

// After a pause, switches a radio that reads a mode other than USB (or "data-usb", or unknown) to
// USB, first noting mode_set in the away record and saving it (when save is given). Null on
// success or nothing to do, else the failure text.
const char *wwv_radio_tune_cat(wwv_radio *r, bool *mode_changed, wwv_away_record *away, wwv_away_save_fn save,
                               void *user);
// Up to 3 attempts, retry_ms apart, to set the frequency and (when the check changed it and it is
// known) the mode; logs "wwv_check_restore_retry" after each failed attempt. Null on success,
// else the last failure text.
const char *wwv_radio_put_back(wwv_radio *r, uint64_t back_hz, bool mode_changed, uint32_t back_mode);

// The rig can set and read the frequency, has read one, its port is there and its settings
// procedure is not part-way.
bool wwv_radio_cat_ready(rig_thread *rig);
// wwv_plan_dial_is of the snapshot; fresh needs a frequency read since reads_seen.
int wwv_radio_dial_now(rig_thread *rig, int32_t reads_seen, uint64_t back_hz);
// "7,074.000 kHz" or "999.999 kHz".
void wwv_radio_khz_text(uint64_t hz, char *out, size_t size);
// Where to tune back to: "your frequency" when unknown; the radio's own dial under the
// calibration in force, naming the true frequency too when they differ.
void wwv_radio_back_dial_text(rig_thread *rig, uint64_t back_hz, char *out, size_t size);
