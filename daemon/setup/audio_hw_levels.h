// The sound card levels that live in the radio's interface files: the levels a card's file asks
// for set again each time the device opens (the re-apply), and the operator's own levels saved
// into the card's file and taken out again. The card mixer and the USB id are reached through an
// environment table, so the same steps run over the daemon's mixer or a test's. The commands run
// on the control server thread, the re-apply on the device watch thread. Caller-owned records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/iface_files.h"

struct card_level_view;
struct mixer_request;
struct zevrad_daemon;

struct audio_hw_env {
    void *ctx = nullptr;
    void (*view)(void *ctx, int side, const char *device, card_level_view *out) = nullptr;
    bool (*set)(void *ctx, int side, const char *device, const char *control_id, const mixer_request *req,
                char *why, size_t why_size) = nullptr;
    bool (*usb_id)(void *ctx, const char *device, uint16_t *vendor, uint16_t *product) = nullptr;
};

// What one re-apply did over both sides.
struct audio_hw_reapply_result {
    int applied = 0, already = 0, deferred = 0, failed = 0;
    char applied_text[220] = "";  // "label value, ..."
    char failed_text[160] = "";   // "label, ..."
    char card[64] = "";           // the first side's card that names one
    char file[96] = "";           // the interface file the levels came from
};

// Sets the levels the listed interface files ask for on the devices (playback, capture; a null or
// empty name is skipped, as is one whose name does not hold filter when one is given). A
// playback change counts as deferred while playback_refused.
void audio_hw_reapply_sides(const audio_hw_env *env, const iface_file *files, int nfiles,
                            const char *const devices[2], const char *filter, bool playback_refused,
                            audio_hw_reapply_result *out);

// The levels of one side's view that a save keeps, added to entries while count < capacity
// (labels that are empty or longer than 31 characters are skipped); returns how many were added.
int audio_hw_levels_to_save(const card_level_view *view, int side, card_level *entries, int *count,
                            int capacity);

// Saves the levels of the devices' USB cards into their interface files (folders: the rig
// folders, the station's own first). Null and the answer's message on success; else the error
// code ("hw_default_refused", "hw_default_failed") with its text in message.
const char *audio_hw_save(const audio_hw_env *env, const char *const *folders, int nfolders,
                          const char *const devices[2], char *message, size_t size);
// Takes the operator's saved levels out of the cards' files again; as audio_hw_save.
const char *audio_hw_clear(const audio_hw_env *env, const char *const *folders, int nfolders,
                           const char *const devices[2], char *message, size_t size);

// The daemon's side: the open backend's mixer and USB ids.
audio_hw_env audio_hw_env_of(zevrad_daemon *d);
// Re-applies the interface files' levels on the open devices whose name holds filter (all for
// null); logs "audio_hw_levels_reapplied" and notifies the clients when anything was set or
// failed. Returns the changes deferred (playback changes during a transmission).
int audio_hw_reapply(zevrad_daemon *d, const char *filter, const char *reason);
