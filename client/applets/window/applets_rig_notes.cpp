/*
 * Turns the station's answer about rig files into toasts and one stored sentence. The frame step
 * sends the request; its callback hands a good answer to applets_rig_answer, which walks the
 * history array for toasts and then the rigs array for the sentence. The statics carry the history
 * mark, the sentence, the session and the next ask time between calls, without a lock.
 */
#include "client/applets/window/applets_rig_notes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/toolkit/vui_toast.h"
#include "common/json.h"
#include "common/text.h"
#include "common/version.h"

namespace {

constexpr double ASK_EVERY_S = 300;
constexpr int TOASTS_MAX = 2;

// Highest hist_unix read so far; -1 means no answer has been read yet, which keeps the first
// answer's history silent.
int64_t s_hist_seen = -1;
char s_inuse_note[240];
uint32_t s_session_seen = 0;
double s_next_ask = 0;

// A missing member gives an empty string; the parser's buffer is freed here, so callers own only
// the returned copy.
std::string member_text(const char *obj, const char *key) {
    char *v = json_get_string(obj, key);
    std::string out = v ? v : "";
    std::free(v);
    return out;
}

// State of one pass over the history. seen stays fixed during the pass, so entries are judged
// alike whatever their order in the array.
struct walk {
    int64_t seen, newest = -1;
    int toasts = 0, more = 0;
};

void history_entry(const char *obj, void *ctx) {
    walk &w = *static_cast<walk *>(ctx);
    const int64_t at = json_get_int64(obj, "hist_unix", -1);
    // Done before the filters below, so entries that raise no toast, such as an unknown hist_what,
    // still move the mark and are not looked at again.
    if (at > w.newest) w.newest = at;
    if (w.seen < 0 || at <= w.seen) return;
    const std::string what = member_text(obj, "hist_what");
    std::string name = member_text(obj, "hist_name");
    if (name.empty()) name = "A rig file";
    if (name.size() > 127) name.resize(127);
    const int version = json_get_int(obj, "hist_version", 0);
    char text[400], host[128];
    if (what == "installed")
        std::snprintf(text, sizeof text, "%s: the station took rig file version %d from %s.", name.c_str(), version,
                      zevra_build_web_host(host, sizeof host));
    else if (what == "waiting")
        std::snprintf(text, sizeof text,
                      "%s: rig file version %d is ready for the radio in use; it goes in when the station next "
                      "starts, or now from Updates.",
                      name.c_str(), version);
    else if (what == "stepped_aside")
        std::snprintf(text, sizeof text, "%s: this Zevra has the same rig file or newer, so that one is used.",
                      name.c_str());
    else if (what == "failed")
        std::snprintf(text, sizeof text, "%s: a rig file update did not go through.", name.c_str());
    else
        return;
    // With five new entries of known kinds, two become toasts and more ends at 3, which the caller
    // reports as "And 3 more rig file changes".
    if (w.toasts < TOASTS_MAX) {
        vui_toast_push_nav(what == "failed" ? 2 : 0, text, "updates");
        w.toasts++;
    } else {
        w.more++;
    }
}

void rig_entry(const char *obj, void *) {
    // The first in-use entry that yields a sentence wins; one with an unlisted status leaves the
    // buffer empty, so a later entry can still fill it.
    if (s_inuse_note[0] || json_get_bool(obj, "rig_in_use", 0) != 1) return;
    const std::string status = member_text(obj, "rig_status");
    std::string name = member_text(obj, "rig_name");
    if (name.empty()) name = "this radio";
    const int version = json_get_int(obj, "rig_new_version", 0);
    if (status == "waiting_in_use")
        std::snprintf(s_inuse_note, sizeof s_inuse_note,
                      "Rig file version %d for %s is ready: it goes in when the station next starts, or now from "
                      "Updates.",
                      version, name.c_str());
    else if (status == "available")
        std::snprintf(s_inuse_note, sizeof s_inuse_note, "A newer rig file for %s is listed (version %d): Updates has it.",
                      name.c_str(), version);
    else if (status == "own_copy")
        std::snprintf(s_inuse_note, sizeof s_inuse_note,
                      "A newer rig file for %s is listed (version %d); you use your own copy, so Updates asks you.",
                      name.c_str(), version);
}

void answered(const char *answer, const char *err, void *) {
    // On an error the earlier sentence and history mark stay as they were.
    if (err && err[0]) return;
    applets_rig_answer(answer);
}

}  // namespace


void applets_rig_answer(const char *answer) {
    if (!answer || !answer[0]) return;
    walk w;
    w.seen = s_hist_seen;
    json_foreach_array_object(answer, "rig_history", history_entry, &w);
    if (w.more > 0) {
        char text[120];
        std::snprintf(text, sizeof text, "And %d more rig file change%s: Updates lists them.", w.more,
                      w.more == 1 ? "" : "s");
        vui_toast_push_nav(0, text, "updates");
    }
    if (w.newest > s_hist_seen) s_hist_seen = w.newest;
    else if (s_hist_seen < 0) s_hist_seen = 0;
    // Must come before the walk, since rig_entry does nothing while a sentence is present; it also
    // drops a sentence that no longer applies.
    s_inuse_note[0] = 0;
    json_foreach_array_object(answer, "rigs", rig_entry, nullptr);
}

// Points into the static buffer, which the next answer rewrites; copy the text to keep it longer.
const char *applets_rig_update_note() { return s_inuse_note; }

void applets_rig_net_frame(client_state *cs, double now_s) {
    zevra_client *link = cs ? cs->link : nullptr;
    if (!link || zevra_client_state(link) != 3) return;
    if (cs->session_id == s_session_seen && now_s < s_next_ask) return;
    s_session_seen = cs->session_id;
    // Set before the reply is known, so a failed call also waits: asked at 1000, the same session
    // asks again at 1300.
    s_next_ask = now_s + ASK_EVERY_S;
    zevra_client_call(link, "list_rig_updates", "{\"auto_refresh\":true}", answered, nullptr);
}

void applets_rig_reset() {
    s_hist_seen = -1;
    s_inuse_note[0] = 0;
    s_session_seen = 0;
    s_next_ask = 0;
}
