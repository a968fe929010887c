// The interface files' sound card levels: re-applied at every open, saved and cleared by the
// operator (audio_hw_levels.h).
#include "daemon/setup/audio_hw_levels.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/card_mixer.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/rig/rig_files.h"
#include "daemon/setup/cmd_audio_internal.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// Brings a sound card's mixer controls to the levels its interface file lists, and writes or
// removes such levels on command. A re-apply runs from audio_hw_reapply, which gathers transmit
// state, files and device names, through audio_hw_reapply_sides to reapply_side, where a control
// is changed only when it differs from its file level. Saving goes the other way: both sides are
// read and grouped by USB id, then one file is written per card. Clearing needs only the USB id.
// Card access goes through the table in audio_hw_env, which audio_hw_env_of points at the open
// backend's mixer.
constexpr int kIfaceListMax = 24;
// One card per side at most: playback and capture can sit on two different USB cards.
constexpr int kSavedCardsMax = 2;
// Indexed like the devices[2] arrays, playback first and capture second; the two orders must stay
// the same.
const int kSides[2] = {AM_SIDE_PLAYBACK, AM_SIDE_CAPTURE};

// Appends item to a ", "-separated list when it fits whole.
void list_add(char *list, size_t size, const char *item) {
    const size_t have = std::strlen(list), sep = have ? 2 : 0, add = std::strlen(item);
    // The >= keeps a byte for the terminating NUL. With size 10 and "abc" in the list, a
    // four-letter item needs 3 + 2 + 4 = 9 and fits; a five-letter one needs 10 and is dropped
    // whole, while a shorter one after it may still go in.
    if (have + sep + add >= size) return;
    std::snprintf(list + have, size - have, "%s%s", sep ? ", " : "", item);
}

// The level an interface file asks for this control: the file with the device's USB id among the
// listed ones, then its level for the side and label (any case).
bool file_step(const audio_hw_env *env, const iface_file *files, int nfiles, int side, const char *device,
               const char *label, long *value, char *file, size_t file_size) {
    if (nfiles <= 0 || !env->usb_id) return false;
    uint16_t vid = 0, pid = 0;
    if (!env->usb_id(env->ctx, device, &vid, &pid)) return false;
    const iface_file *f = iface_files_match_usb(files, nfiles, vid, pid);
    const iface_level *l = iface_file_level(f, side == AM_SIDE_CAPTURE, label);
    // On a miss value and file stay as they were, so the caller's starting value shows that
    // nothing was found.
    if (!l) return false;
    *value = l->level;
    if (file && file_size) text_copy(file, file_size, f->file_name);
    return true;
}

// The tally of one side. A control the file gives no level for enters none of the four counts.
struct side_result {
    int applied = 0, already = 0, deferred = 0, failed = 0;
    char applied_list[200] = "";
    char failed_list[120] = "";
    char card[64] = "";
};

// Sorts each control that has a file level into one of four outcomes: already right, deferred,
// applied or failed. The view is read once at the start, so the comparison is with the card as it
// was before this pass.
void reapply_side(const audio_hw_env *env, const iface_file *files, int nfiles, int side, const char *device,
                  bool refused, side_result *r, char *file, size_t file_size) {
    // The nothrow form gives null when memory runs out; the side then ends with zero counts
    // instead of an exception on the calling thread.
    std::unique_ptr<card_level_view> v(new (std::nothrow) card_level_view);
    if (!v || !env->view) return;
    *v = card_level_view{};
    env->view(env->ctx, side, device, v.get());
    // Taken before the settable test, so the card is named even when its controls cannot be
    // changed from here.
    text_copy(r->card, sizeof r->card, v->card);
    if (!v->settable) return;
    for (int i = 0; i < v->count && i < CARD_CONTROLS_MAX; i++) {
        const card_control &c = v->controls[i];
        // Negative means no level: a control the file does not list keeps -1 and is skipped, and
        // so is a negative number from the file.
        long value = -1;
        if (!file_step(env, files, nfiles, side, device, c.label, &value, file, file_size) || value < 0)
            continue;
        mixer_request req;
        char what[96];
        if (c.kind != CARD_CONTROL_SWITCH && c.has_vol) {
            // Clamped before the comparison, so a file value outside the card's range is not set
            // again at each open. With a range of 0..37 and 50 in the file the target is 37; a
            // card already at 37 counts as already right.
            long target = value < c.raw_min ? c.raw_min : value > c.raw_max ? c.raw_max : value;
            if (target == c.raw_now) {
                r->already++;
                continue;
            }
            req.raw_given = true;
            req.raw = int(target);
            std::snprintf(what, sizeof what, "%s %ld", c.label, target);
        } else {
            // For a switch, or a control without a volume, any nonzero file level means on.
            const bool on = value != 0;
            if (on == c.sw_on) {
                r->already++;
                continue;
            }
            req.on_given = true;
            req.on = on;
            std::snprintf(what, sizeof what, "%s %s", c.label, on ? "on" : "off");
        }
        // Tested after the comparison, so only a real change counts as deferred. Capture controls
        // go on being set while playback is refused.
        if (side == AM_SIDE_PLAYBACK && refused) {
            r->deferred++;
            continue;
        }
        char why[200] = "";
        // An environment without a set function counts the change as failed, not as skipped.
        if (env->set && env->set(env->ctx, side, device, c.id, &req, why, sizeof why)) {
            r->applied++;
            list_add(r->applied_list, sizeof r->applied_list, what);
        } else {
            r->failed++;
            list_add(r->failed_list, sizeof r->failed_list, c.label);
        }
    }
}

// What a save gathers for one USB id. Playback and capture levels share the one array, so together
// they have IFACE_LEVELS_MAX places.
struct saved_card {
    uint16_t vid = 0, pid = 0;
    char name[64] = "";
    card_level levels[IFACE_LEVELS_MAX]{};
    int count = 0;
    bool truncated = false;
    bool drops_audio = false;
};

// Adds a sentence to the message, one blank between sentences.
void say(std::string *message, const char *text) {
    if (!message->empty()) *message += ' ';
    *message += text;
}

// Words for the made value that iface_save_levels_in hands back: 0 and 1 have their own text,
// anything else reads as a new file.
const char *how_text(int made) {
    return made == 0   ? "your own copy of its interface file"
           : made == 1 ? "your own copy, made from the interface file Zevra came with"
                       : "a new interface file that names this card";
}

// The daemon's environment: the backend the audio thread reports (the detected one without).
int open_backend() {
    // Looked up on each mixer call, not kept in the table, so an environment built before a
    // backend change still reaches the backend now open.
    audio_status st{};
    audio_thread_status(&st);
    const int n = audio_backend_from_name(st.backend_name);
    return n >= 0 ? n : audio_detect_backend();
}

void env_view(void *, int side, const char *device, card_level_view *out) {
    audio_mixer_view(open_backend(), side, device, out);
}
bool env_set(void *, int side, const char *device, const char *id, const mixer_request *req, char *why,
             size_t size) {
    return audio_mixer_set(open_backend(), side, device, id, req, why, size);
}
bool env_usb_id(void *, const char *device, uint16_t *vendor, uint16_t *product) {
    return audio_mixer_usb_id(open_backend(), device, vendor, product);
}

}  // namespace

void audio_hw_reapply_sides(const audio_hw_env *env, const iface_file *files, int nfiles,
                            const char *const devices[2], const char *filter, bool playback_refused,
                            audio_hw_reapply_result *out) {
    if (!out) return;
    *out = audio_hw_reapply_result{};
    if (!env || !devices) return;
    for (int i = 0; i < 2; i++) {
        const char *device = devices[i];
        if (!device || !device[0]) continue;
        if (filter && filter[0] && !std::strstr(device, filter)) continue;
        side_result r;
        reapply_side(env, files, nfiles, kSides[i], device, playback_refused, &r, out->file,
                     sizeof out->file);
        out->applied += r.applied;
        out->already += r.already;
        out->deferred += r.deferred;
        out->failed += r.failed;
        // A side's whole list goes in as one item. If playback left 150 characters and capture
        // brings 100, 252 does not fit in 220 and the capture text is left out, while the counts
        // above still include it.
        if (r.applied_list[0]) list_add(out->applied_text, sizeof out->applied_text, r.applied_list);
        if (r.failed_list[0]) list_add(out->failed_text, sizeof out->failed_text, r.failed_list);
        if (!out->card[0]) text_copy(out->card, sizeof out->card, r.card);
    }
}

int audio_hw_levels_to_save(const card_level_view *view, int side, card_level *entries, int *count,
                            int capacity) {
    if (!view || !entries || !count) return 0;
    int added = 0;
    // count is a running total across calls, so a second call for the other side appends after the
    // first one's entries and stops at the same capacity.
    for (int i = 0; i < view->count && i < CARD_CONTROLS_MAX && *count < capacity; i++) {
        const card_control &c = view->controls[i];
        const size_t len = std::strlen(c.label);
        // audio_hw_save repeats this label test when it looks for dropped controls; change both
        // together.
        if (len == 0 || len > 31) continue;
        card_level &e = entries[(*count)++];
        e = card_level{};
        e.capture = side == AM_SIDE_CAPTURE;
        text_copy(e.control, sizeof e.control, c.label);
        // Chooses volume or on/off by the same test as reapply_side, so a saved level means the
        // same when it is read back: raw 25 is stored as 25, and a card that still stands at 25
        // needs no change.
        e.level = c.kind != CARD_CONTROL_SWITCH && c.has_vol ? c.raw_now : (c.sw_on ? 1 : 0);
        added++;
    }
    return added;
}

const char *audio_hw_save(const audio_hw_env *env, const char *const *folders, int nfolders,
                          const char *const devices[2], char *message, size_t size) {
    std::unique_ptr<card_level_view> v(new (std::nothrow) card_level_view);
    saved_card cards[kSavedCardsMax];
    int ncards = 0;
    std::string reason;
    // A missing view, environment, function or device array keeps the loop from running, and the
    // command then ends as refused because no card was gathered.
    for (int i = 0; v && env && env->view && env->usb_id && devices && i < 2; i++) {
        const char *device = devices[i] ? devices[i] : "";
        uint16_t vid = 0, pid = 0;
        if (!env->usb_id(env->ctx, device, &vid, &pid)) continue;
        *v = card_level_view{};
        env->view(env->ctx, kSides[i], device, v.get());
        if (!v->settable || v->count == 0) {
            // The first side's reason is kept. It is shown only if neither side yields a card; one
            // readable side is enough to save.
            if (reason.empty()) reason = v->reason[0] ? v->reason : "the card's levels cannot be read here";
            continue;
        }
        saved_card *card = nullptr;
        // Both sides of one card must land in one entry, since the levels are written per USB id
        // further down and a card's file has to receive them in a single call.
        for (int k = 0; k < ncards && !card; k++)
            if (cards[k].vid == vid && cards[k].pid == pid) card = &cards[k];
        if (!card) {
            // Two devices make at most two entries, so this only guards the array.
            if (ncards >= kSavedCardsMax) continue;
            card = &cards[ncards++];
            card->vid = vid;
            card->pid = pid;
            text_copy(card->name, sizeof card->name, v->card[0] ? v->card : device);
        }
        card->drops_audio = card->drops_audio || v->drops_audio;
        const int before = card->count;
        audio_hw_levels_to_save(v.get(), kSides[i], card->levels, &card->count, IFACE_LEVELS_MAX);
        int fitting = 0;
        for (int k = 0; k < v->count && k < CARD_CONTROLS_MAX; k++) {
            const size_t len = std::strlen(v->controls[k].label);
            fitting += len > 0 && len <= 31;
        }
        // Fewer added than eligible means the array filled up: with five usable labels and three
        // free places, 3 < 5 marks the card. Empty or overlong labels are not in fitting and do
        // not set the mark.
        if (card->count - before < fitting) card->truncated = true;
    }
    if (ncards == 0) {
        if (reason.empty())
            reason =
                "Zevra saves levels only for a USB sound card it can recognize by its USB id, and the open "
                "sound "
                "devices give none";
        std::snprintf(message, size, "Nothing was saved: %s.", reason.c_str());
        return "hw_default_refused";
    }
    std::string text;
    bool failed_one = false;
    for (int k = 0; k < ncards; k++) {
        const saved_card &c = cards[k];
        std::string levels;
        for (int l = 0; l < c.count; l++) {
            // Room for the longest item: 2 for the separator, 31 for the label, a blank, 20 for a
            // 64-bit number and the NUL make 55.
            char item[64];
            std::snprintf(item, sizeof item, "%s%s %ld", l ? ", " : "", c.levels[l].control,
                          long(c.levels[l].level));
            levels += item;
        }
        char path[512] = "", why[200] = "";
        int made = 0;
        const bool ok = iface_save_levels_in(folders, nfolders, c.vid, c.pid, c.name, c.levels, c.count, path,
                                             sizeof path, &made, why, sizeof why);
        char sentence[1200];
        if (ok)
            std::snprintf(sentence, sizeof sentence,
                          "Saved %s for %s into %s (%s).%s Zevra sets them each time it opens "
                          "the card%s.",
                          levels.c_str(), c.name, path, how_text(made),
                          c.truncated ? " A control the file cannot hold was left out." : "",
                          c.drops_audio ? " (on a phone, at each plug-in)" : "");
        else
            std::snprintf(sentence, sizeof sentence, "The levels of %s were not saved: %s.", c.name, why);
        say(&text, sentence);
        failed_one = failed_one || !ok;
        const log_kv kv[] = {log_kv_str("card", c.name), log_kv_i32("vid", c.vid),
                             log_kv_i32("pid", c.pid),   log_kv_str("levels", levels.c_str()),
                             log_kv_bool("ok", ok),      log_kv_str("path", path),
                             log_kv_str("why", why)};
        log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_AUDIO, "audio_hw_default_saved", kv, 7);
    }
    text_copy(message, size, text.c_str());
    return ncards == 1 && failed_one ? "hw_default_failed" : nullptr;
}

// Works from the USB id alone and never reads the mixer, so levels can be taken out for a card
// whose controls cannot be read or changed.
const char *audio_hw_clear(const audio_hw_env *env, const char *const *folders, int nfolders,
                           const char *const devices[2], char *message, size_t size) {
    std::string text;
    bool any = false, failed = false;
    uint16_t first_vid = 0, first_pid = 0;
    for (int i = 0; env && env->usb_id && devices && i < 2; i++) {
        const char *device = devices[i] ? devices[i] : "";
        uint16_t vid = 0, pid = 0;
        if (!env->usb_id(env->ctx, device, &vid, &pid)) continue;
        // One card usually serves both sides. Clearing it twice would find nothing the second time
        // and add a sentence that contradicts the first.
        if (any && vid == first_vid && pid == first_pid) continue;
        if (!any) {
            first_vid = vid;
            first_pid = pid;
        }
        any = true;
        char path[512] = "", why[200] = "";
        const int result =
            iface_clear_levels_in(folders, nfolders, vid, pid, path, sizeof path, why, sizeof why);
        char sentence[1000];
        if (result == 0)
            std::snprintf(sentence, sizeof sentence, "No levels of yours are saved for the card %04x:%04x.",
                          vid, pid);
        else if (result == 1)
            std::snprintf(sentence, sizeof sentence,
                          "Removed %s, which held only your levels: the levels of the interface file Zevra "
                          "came with (if "
                          "one names the card) apply from the next time Zevra opens the card.",
                          path);
        else if (result == 2)
            std::snprintf(
                sentence, sizeof sentence,
                "Took your levels out of %s and kept your other changes to it; the shipped levels apply from "
                "the next time Zevra opens the card.",
                path);
        else
            std::snprintf(sentence, sizeof sentence, "Your levels could not be taken out: %s.", why);
        say(&text, sentence);
        failed = failed || result == 3;
        const log_kv kv[] = {log_kv_i32("vid", vid), log_kv_i32("pid", pid), log_kv_i32("result", result),
                             log_kv_str("path", path), log_kv_str("why", why)};
        log_write_kv(failed ? LOG_WARN : LOG_INFO, LOG_CAT_AUDIO, "audio_hw_default_cleared", kv, 5);
    }
    if (!any) {
        text_copy(message, size,
                  "Nothing to take out: the open sound devices are not USB cards Zevra can recognize by "
                  "their USB id.");
        return "hw_default_refused";
    }
    text_copy(message, size, text.c_str());
    // One failed card makes the whole command an error, though the message also tells what was
    // done for the other card.
    return failed ? "hw_default_failed" : nullptr;
}

audio_hw_env audio_hw_env_of(zevrad_daemon *d) {
    audio_hw_env env;
    env.ctx = d;
    env.view = env_view;
    env.set = env_set;
    env.usb_id = env_usb_id;
    return env;
}

// Collects what the side loop needs from the daemon, runs it, then reports. The return value
// counts only playback changes that were held back; failures are not in it.
int audio_hw_reapply(zevrad_daemon *d, const char *filter, const char *reason) {
    if (!d) return 0;
    audio_levels lv{};
    audio_thread_levels(&lv);
    const tune_status ts = tune_run_status(calibration_of(d->loop));
    const bool tune_on_air = std::strcmp(ts.state, "on_air") == 0;
    // Asked once for playback and used for the whole pass. The tune state goes in separately
    // because a tune also transmits, and the rule is told which of the two it is.
    const bool refused =
        audio_hw_change_refused(AM_SIDE_PLAYBACK, lv.transmitting != 0, tune_on_air, false) != nullptr;
    std::unique_ptr<iface_file[]> files(new (std::nothrow) iface_file[kIfaceListMax]);
    // Without memory for the list there are no files, file_step finds no level for any control,
    // and the card is left as it is.
    const int nfiles = files ? iface_files_list(files.get(), kIfaceListMax) : 0;
    const char *devices[2] = {d->config.playback_device, d->config.capture_device};
    const audio_hw_env env = audio_hw_env_of(d);
    audio_hw_reapply_result r;
    audio_hw_reapply_sides(&env, files.get(), nfiles, devices, filter, refused, &r);
    // A card that already stands at its file levels gives no log line and no notification, so
    // repeated opens stay quiet.
    if (r.applied == 0 && r.deferred == 0 && r.failed == 0) return 0;
    const char *file = r.file[0] ? r.file : "its";
    const log_kv kv[] = {log_kv_str("reason", reason ? reason : ""),
                         log_kv_str("backend", audio_backend_name(open_backend())),
                         log_kv_str("card", r.card),
                         log_kv_i32("applied", r.applied),
                         log_kv_i32("already", r.already),
                         log_kv_i32("deferred", r.deferred),
                         log_kv_i32("failed", r.failed),
                         log_kv_str("interface_file", file),
                         log_kv_str("levels", r.applied_text)};
    log_write_kv(r.failed ? LOG_WARN : LOG_INFO, LOG_CAT_AUDIO, "audio_hw_levels_reapplied", kv, 9);
    // Clients hear of changes made and changes that failed, each in its own notification because
    // one pass can have both. Deferred changes appear only in the log and the return value.
    udp_server *server = control_plane_server(control_plane_of(d));
    if (server && r.applied > 0) {
        char text[600];
        std::snprintf(text, sizeof text, "%s levels set from the %s interface file: %s",
                      r.card[0] ? r.card : "Sound card", file, r.applied_text);
        udp_server_publish_notification(server, 0, 0, "audio_hw_levels", text);
    }
    if (server && r.failed > 0) {
        char text[600];
        std::snprintf(
            text, sizeof text,
            "Could not set %s on %s from the %s interface file: set it in Settings > Radio > Sound card "
            "levels.",
            r.failed_text, r.card[0] ? r.card : "the sound card", file);
        udp_server_publish_notification(server, 0, 2, "audio_hw_levels", text);
    }
    return r.deferred;
}
