// The radio settings procedure on the rig thread: one small step per tick. It reads the rig
// file's "setup" group, then its "settings" group with the data mode, proposes what differs, and
// with the operator's consent records the radio's prior values in the saved-settings file before
// it writes anything; a restore writes the prior values back. The operator's standing answer per
// radio and group lives in the consent store the daemon installs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

// Tolerance for comparing a radio value with a declared or saved one. A read counts as different
// above it and a write as confirmed at or below it, so the two tests complement each other:
// 50.0000005 equals 50, 50.00001 does not.
constexpr double kSame = 0.000001;
// Buffer size for the text form of one consent record, allocated on the heap for each load and
// save. A record whose text does not fit is not kept, and save_group logs that.
constexpr size_t kConsentText = 8192;

// Per-setting outcomes, published as numbers and named by rig_setting_status_name, so the values
// must stay in step with that function. ST_PENDING must stay 0, because the mode's status is reset
// with a plain 0. ST_SENT means written without a readable answer.
enum : int32_t {
    ST_PENDING = 0, ST_SET = 1, ST_NOT_READ = 2, ST_NOT_SET = 3, ST_RESTORED = 4, ST_NOT_RESTORED = 5,
    ST_ALREADY = 6, ST_PROPOSED = 7, ST_WITHHELD = 8, ST_SENT = 9,
};
// Group states, named by rig_settings_state_name. SS_NONE is 0 so that a zeroed view starts in it.
enum : int32_t {
    SS_NONE = 0, SS_MANUAL_ONLY = 1, SS_NO_STORE = 2, SS_APPLYING = 3, SS_APPLIED = 4, SS_NOT_SAVED = 5,
    SS_RESTORING = 6, SS_RESTORED = 7, SS_OTHER_MODEL = 8, SS_READING = 9, SS_PROPOSED = 10, SS_WITHHELD = 11,
    SS_IN_PLACE = 12,
};
// The usual path is READ, RECORD, STORE, WRITE. MODE comes between READ and a second READ when the
// data mode must be set first, and SWEEP replaces WRITE for the setup group of a silent radio.
// RESTORE runs on its own.
enum : int { PH_IDLE = 0, PH_READ = 1, PH_RECORD = 2, PH_STORE = 3, PH_WRITE = 4, PH_MODE = 5, PH_RESTORE = 6, PH_SWEEP = 7 };
// The two values also serve as loop indexes from 0 to 1, so they must stay adjacent and start at
// 0.
enum : int { GROUP_SETTINGS = 0, GROUP_SETUP = 1 };

}  // namespace

// State is split by owner. The posts, the store path, the hook and the published copy are shared
// under the thread's mutex. The working view, consent records, phase and saved store belong to the
// rig thread, which uses them without locking.
struct rig_settings_proc {
    // The rig thread edits view freely across several steps; other threads see published, which
    // publish replaces as a whole under the mutex.
    rig_settings_view view{}, published{};
    // Guarded by the thread's mutex.
    char store_path[640] = "";
    bool store_on = false;
    // One slot per group: -1 for nothing posted, else an answer 0..3. A later post overwrites one
    // not yet taken.
    int posted_settings = -1, posted_setup = -1;
    bool posted_restore = false;
    rig_settings_hook_fn hook = nullptr;
    void *hook_user = nullptr;
    // The rig thread's own.
    rig_consent_record settings_consent{}, setup_consent{};
    // Answers taken from the posts but waiting until their group has been read, because an answer
    // is stored together with the proposal it applies to. -1 means none; decide consumes them.
    int pending_settings = -1, pending_setup = -1;
    int group = GROUP_SETTINGS, phase = PH_IDLE, step = 0;
    bool no_echo_seen = false;
    int baud_try = 0;
    // mode_read_done spares a second mode read on the same pass. mode_set_done limits the mode
    // write to one try per answer or connection; without it a mode that does not stick would send
    // the procedure round MODE and READ forever.
    bool mode_read_done = false, mode_set_done = false;
    int mode_set_status = 0;
    rig_saved_store store{};
    // store_loaded records the attempt and store_readable its result. store_dirty means that the
    // store in memory holds changes the file does not, so a failed save is tried again later.
    bool store_loaded = false, store_readable = false, store_dirty = false;
    // Set when a restore begins, so that a reconnect does not apply the station's values over the
    // ones just put back. A fresh connect or an applying answer clears it.
    bool restored_hold = false;
    bool no_store_logged = false;
    rig_settings_decl decl{};
};

namespace {

rig_settings_proc *P(rig_thread *t) { return t->settings; }

// Milliseconds since the Unix epoch, used to date a new saved section. 12 s and 345678901 ns give
// 12345.
int64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char *group_name(int group) { return group == GROUP_SETUP ? "setup" : "settings"; }

rig_setting *settings_of(rig_settings_proc *p, int group, int *count) {
    *count = group == GROUP_SETUP ? p->view.n_setup : p->view.n_auto;
    return group == GROUP_SETUP ? p->view.setup_settings : p->view.auto_settings;
}

// The rig control numbers the settings group first and the setup group after it. With n_auto 3,
// setup entry 0 is index 3 and settings entry 2 stays index 2.
int backend_index(rig_settings_proc *p, int group, int i) { return group == GROUP_SETUP ? p->view.n_auto + i : i; }

// A wanted data mode alone makes the group worth running, even when the rig file declares no
// values.
bool has_settings_group(rig_settings_proc *p) { return p->view.n_auto > 0 || p->view.mode_wanted; }

// Changes and logs a group's state, and does nothing when it already has that state, so repeated
// calls do not fill the log. It does not publish; the caller does that once its other changes are
// made.
void set_state(rig_settings_proc *p, int group, int state) {
    int32_t &slot = group == GROUP_SETUP ? p->view.setup_state : p->view.settings_state;
    if (slot == state) return;
    slot = state;
    const log_kv kv[] = {log_kv_str("state", rig_settings_state_name(state)), log_kv_str("rig", p->view.rig_file),
                         log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_state", kv, std::size(kv));
}

// Takes the mutex itself, so callers must not hold it. It is asked again after radio exchanges as
// well as before a step, because keying can begin while an exchange is under way.
bool transmit_busy(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed || t->snap.keyed || t->ctl_active;
}

// Completes the working view with the facts derived from the saved store and the consent records,
// then hands a copy to other threads. Those derived fields are therefore current in the published
// copy, while the working view may lag behind.
void publish(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    const rig_saved_section *sec = rig_saved_find(&p->store, v.rig_file);
    v.record = sec && sec->count > 0;
    v.record_n = sec ? sec->count : 0;
    v.record_ms = sec ? sec->saved_ms : 0;
    for (int g = 0; g < 2; g++) {
        int n = 0;
        rig_setting *s = settings_of(p, g, &n);
        for (int i = 0; i < n; i++) {
            const rig_saved_value *sv = rig_saved_entry(sec, s[i].decl.signature);
            s[i].saved = sv != nullptr;
            s[i].saved_value = sv ? sv->value : 0.0;
        }
    }
    v.consent_answer = p->settings_consent.answer;
    v.setup_answer = p->setup_consent.answer;
    text_copy(v.mode_now, sizeof v.mode_now, rig_mode_name(uint32_t(v.mode_now_code)));
    text_copy(v.mode_want, sizeof v.mode_want, rig_mode_name(uint32_t(v.mode_want_code)));
    // The generation rises with each publication, so a reader can tell a new view from one it has
    // already handled.
    v.settings_gen++;
    rig_settings_hook_fn hook;
    void *user;
    {
        // The hook and its user are copied under the same lock as the view, so a hook installed
        // meanwhile cannot be paired with the old user pointer.
        platform_lock hold(t->mu);
        p->published = v;
        hook = p->hook;
        user = p->hook_user;
    }
    // Called after the lock is released, so the hook may itself ask for the view, which takes the
    // same mutex.
    if (hook) hook(user);
}

// ---- consent records ---------------------------------------------------------------------------

// The consent store's two functions with their user, and the record's name for a group.
struct consent_hooks {
    rig_consent_load_fn load;
    rig_consent_save_fn save;
    void *user;
    char name[240];
};

// Snapshots the consent functions under the mutex so they can be called without it. The setup
// group gets its own record name: radio "a.ini@/dev/ttyS0" is stored under that name for settings
// and as "a.ini@/dev/ttyS0#setup" for setup.
consent_hooks hooks_for(rig_thread *t, int group) {
    consent_hooks h{};
    {
        platform_lock hold(t->mu);
        h.load = t->consent_load;
        h.save = t->consent_save;
        h.user = t->consent_user;
    }
    // The radio id takes at most 223 characters and the suffix 6, so the name fits its 240 bytes
    // uncut and the two groups cannot fall together.
    std::snprintf(h.name, sizeof h.name, "%s%s", P(t)->view.radio_id, group == GROUP_SETUP ? "#setup" : "");
    return h;
}

// Refreshes a group's record from the consent store. Without a load function or memory the record
// already held stays; when the load fails or the text has no answer line, the record becomes
// empty, which means ask.
void load_group(rig_thread *t, int group) {
    rig_settings_proc *p = P(t);
    const consent_hooks h = hooks_for(t, group);
    if (!h.load) return;
    std::unique_ptr<char[]> text(new (std::nothrow) char[kConsentText]);
    rig_consent_record &r = group == GROUP_SETUP ? p->setup_consent : p->settings_consent;
    if (!text) return;
    text[0] = '\0';
    if (!h.load(h.user, h.name, text.get(), kConsentText) || !rig_consent_parse_text(text.get(), &r)) r = {};
}

// Writes a group's record as it stands, an empty one included; clear_answer relies on that to
// overwrite an earlier answer. When the text cannot be made, the store is not called and keeps
// what it had.
void save_group(rig_thread *t, int group) {
    rig_settings_proc *p = P(t);
    const consent_hooks h = hooks_for(t, group);
    if (!h.save) return;
    std::unique_ptr<char[]> text(new (std::nothrow) char[kConsentText]);
    const rig_consent_record &r = group == GROUP_SETUP ? p->setup_consent : p->settings_consent;
    if (!text || rig_consent_format(&r, text.get(), kConsentText) < 0) {
        const log_kv kv[] = {log_kv_str("radio", h.name)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_consent_not_kept", kv, std::size(kv));
        return;
    }
    h.save(h.user, h.name, text.get());
}

// The group's current proposal as a consent record.
void proposal(rig_settings_proc *p, int group, rig_consent_record *out) {
    *out = {};
    // The declared values do not apply to another model, so they are left out of the proposal. The
    // data mode still belongs to it.
    const bool other = group == GROUP_SETTINGS && p->view.settings_other_model;
    int n = 0;
    rig_setting *s = settings_of(p, group, &n);
    for (int i = 0; i < n && !other; i++)
        rig_consent_add(out, s[i].decl.signature, s[i].radio_now_read, s[i].radio_now, s[i].decl.value);
    // The mode joins the record as an entry named "mode" with its codes as values, so a change of
    // the radio's or the wanted mode is compared like any other setting.
    if (group == GROUP_SETTINGS && p->view.mode_wanted)
        rig_consent_add(out, "mode", p->view.mode_read, p->view.mode_now_code, p->view.mode_want_code);
}

// Stores an answer along with the proposal as now known, so that a later check can tell whether it
// still holds. "Once" is stored as "ask": it must not carry over to the next connection.
void store_answer(rig_thread *t, int group, int answer) {
    rig_settings_proc *p = P(t);
    rig_consent_record &r = group == GROUP_SETUP ? p->setup_consent : p->settings_consent;
    proposal(p, group, &r);
    // Set after proposal, which empties the whole record including the answer.
    r.answer = answer == RIG_CONSENT_ONCE ? RIG_CONSENT_ASK : answer;
    save_group(t, group);
}

// Empties the record and saves it, so both the answer and the list it was given for are forgotten.
void clear_answer(rig_thread *t, int group) {
    rig_settings_proc *p = P(t);
    (group == GROUP_SETUP ? p->setup_consent : p->settings_consent) = {};
    save_group(t, group);
}

// The how text tells a fresh answer ("operator") from a stored one being used ("remembered") and
// from one withdrawn by a restore ("restore").
void log_consent(rig_settings_proc *p, int answer, const char *how, int group) {
    const log_kv kv[] = {log_kv_str("answer", rig_consent_name(answer)), log_kv_str("how", how),
                         log_kv_str("radio", p->view.radio_id), log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_consent", kv, std::size(kv));
}

// ---- reading -----------------------------------------------------------------------------------

void clear_runtime(rig_setting *s, int n) {
    // Forgets what was read and decided but keeps the declaration and the saved value, which hold
    // across repeated reads.
    for (int i = 0; i < n; i++) {
        s[i].status = ST_PENDING;
        s[i].radio_now_read = 0;
        s[i].radio_now = 0.0;
        s[i].differs = 0;
    }
}

// Starts the procedure at the setup group. The settings group is marked as reading too because it
// follows, but its values are cleared later, in st_begin_read.
void begin_read_setup(rig_settings_proc *p) {
    clear_runtime(p->view.setup_settings, p->view.n_setup);
    p->view.setup_ask_reason = p->view.setup_proposal_n = 0;
    p->no_echo_seen = false;
    p->group = GROUP_SETUP;
    p->phase = PH_READ;
    p->step = 0;
    set_state(p, GROUP_SETUP, SS_READING);
    if (has_settings_group(p)) set_state(p, GROUP_SETTINGS, SS_READING);
}

// Starts the settings group's read. Pending answers are left alone, so one given while the setup
// group was still running is used when this read ends. Without mode_again, a mode already read on
// this connection is not asked for again.
void st_begin_read(rig_settings_proc *p, bool mode_again) {
    clear_runtime(p->view.auto_settings, p->view.n_auto);
    p->view.mode_status = 0;
    p->view.settings_other_model = 0;
    p->view.ask_reason = p->view.proposal_n = 0;
    if (mode_again) p->mode_read_done = false;
    p->group = GROUP_SETTINGS;
    p->phase = PH_READ;
    p->step = 0;
    set_state(p, GROUP_SETTINGS, SS_READING);
}

// The one way from the setup group to the settings group. With nothing to run there, it sets the
// group's resting state and ends the procedure. mode_again is true after a setup write and false
// when the setup was left as it was.
void st_after_setup(rig_settings_proc *p, bool mode_again) {
    if (!has_settings_group(p)) {
        set_state(p, GROUP_SETTINGS, p->view.n_manual > 0 ? SS_MANUAL_ONLY : SS_NONE);
        p->phase = PH_IDLE;
        return;
    }
    st_begin_read(p, mode_again);
}

void log_read(const rig_setting &s, bool read, int group) {
    const log_kv kv[] = {log_kv_str("setting", s.decl.name), log_kv_bool("read", read), log_kv_f3("value", s.radio_now),
                         log_kv_f3("zevra", s.decl.value), log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_setting_read", kv, std::size(kv));
}

// Reads one value in one radio exchange and updates its entry. A failed read leaves differs at 0,
// so code that must act on unread values has to test radio_now_read as well. Wanting 50, a read of
// 49.5 differs and a failed read does not.
void read_one(rig_thread *t, int group, int i, bool echo_check) {
    rig_settings_proc *p = P(t);
    int n = 0;
    rig_setting &s = settings_of(p, group, &n)[i];
    double v = 0.0;
    const bool read = rig_control_read_setting(t->rig, backend_index(p, group, i), &v) == 0;
    s.radio_now_read = read;
    s.radio_now = read ? v : 0.0;
    s.differs = read && std::fabs(v - s.decl.value) > kSame;
    if (read && echo_check && rig_control_last_read_no_echo(t->rig)) p->no_echo_seen = true;
    log_read(s, read, group);
}

// The answer for a group once read: a pending answer, else the stored one while it holds.
int decide(rig_thread *t, int group, int *reason) {
    rig_settings_proc *p = P(t);
    int &pending = group == GROUP_SETUP ? p->pending_setup : p->pending_settings;
    // Taken and cleared here, so an answer counts for one decision and cannot be used again on the
    // next read.
    const int answer_posted = pending;
    pending = -1;
    load_group(t, group);
    rig_consent_record current;
    proposal(p, group, &current);
    rig_consent_record &stored = group == GROUP_SETUP ? p->setup_consent : p->settings_consent;
    int why = 0;
    const int holds = rig_consent_check(&stored, &current, &why);
    int answer;
    // "Once" goes ahead whatever is stored and saves nothing, so the next connection decides from
    // the stored answer again.
    if (answer_posted == RIG_CONSENT_ONCE) {
        answer = RIG_CONSENT_ONCE;
        why = 0;
    } else if (answer_posted >= 0) {
        // The whole current proposal is copied first and the answer put in after, since the copy
        // brings its own answer field. From then on the answer holds for these values.
        answer = answer_posted;
        stored = current;
        stored.answer = answer;
        save_group(t, group);
        why = answer == RIG_CONSENT_ASK ? 1 : 0;
    } else {
        // A stored answer that no longer fits the proposal is lowered to "ask" in the store too.
        // Otherwise an old "apply" would come back to life as soon as the radio's values happened
        // to match the old list again.
        answer = holds;
        if (holds == RIG_CONSENT_ASK && stored.answer != RIG_CONSENT_ASK) {
            stored.answer = RIG_CONSENT_ASK;
            save_group(t, group);
        }
    }
    *reason = why;
    // The flag rides above the answer, which needs only the low byte: a remembered "apply" returns
    // 0x101, a posted one 1. Callers split it with 0x100 and 0xff.
    return answer_posted < 0 ? answer | 0x100 : answer;  // 0x100: remembered
}

void log_proposed(rig_settings_proc *p, int count, int answer, int reason, int group) {
    const log_kv kv[] = {log_kv_i32("count", count), log_kv_str("answer", rig_consent_name(answer)),
                         log_kv_str("reason", rig_ask_reason_name(reason)), log_kv_str("radio", p->view.radio_id),
                         log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_proposed", kv, std::size(kv));
}

void log_withheld(rig_settings_proc *p, const char *why, int count, int group) {
    const log_kv kv[] = {log_kv_str("why", why), log_kv_i32("count", count), log_kv_str("radio", p->view.radio_id),
                         log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_withheld", kv, std::size(kv));
}

// Ends the settings group without writing. Differing values and the mode are marked withheld for
// "never" and proposed for "ask"; why replaces the logged reason when the answer is not the real
// cause.
void st_withhold_why(rig_thread *t, int answer, const char *why) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    const int status = answer == RIG_CONSENT_NEVER ? ST_WITHHELD : ST_PROPOSED;
    // With another model the values keep their "not read" status, since nothing is being proposed
    // for them.
    if (!v.settings_other_model)
        for (int i = 0; i < v.n_auto; i++)
            if (v.auto_settings[i].differs) v.auto_settings[i].status = status;
    if (v.mode_differs) v.mode_status = status;
    p->phase = PH_IDLE;
    set_state(p, GROUP_SETTINGS, answer == RIG_CONSENT_NEVER ? SS_WITHHELD : SS_PROPOSED);
    log_withheld(p, why ? why : answer == RIG_CONSENT_NEVER ? "never" : "ask", v.proposal_n, GROUP_SETTINGS);
    if (v.mode_differs) {
        const log_kv kv[] = {log_kv_str("file", v.rig_file),
                             log_kv_str("why", answer == RIG_CONSENT_NEVER
                                                   ? "the operator chose never for this radio: Zevra stays in the radio's mode"
                                                   : "waiting for the operator's answer: Zevra stays in the radio's mode"),
                             log_kv_str("mode", v.mode_now), log_kv_str("want", v.mode_want), log_kv_str("data_file", "")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_mode_not_set", kv, std::size(kv));
    }
}

// Reads one setup value per call. The call after the last value makes the decision, then either
// starts recording for a write or passes on to the settings group.
void read_setup_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    // Loaded before the first read so that the view published during the reading shows the stored
    // answer. decide loads it again before using it.
    if (p->step == 0 && p->pending_setup < 0) load_group(t, GROUP_SETUP);
    if (p->step < v.n_setup) {
        read_one(t, GROUP_SETUP, p->step, true);
        p->step++;
        publish(t);
        return;
    }
    // For setup, a value that could not be read counts as a change, because it can still be sent
    // blind. Of four values with one differing, one unread and two matching, the count is 2.
    int n_change = 0;
    for (int i = 0; i < v.n_setup; i++)
        if (!v.setup_settings[i].radio_now_read || v.setup_settings[i].differs) n_change++;
    v.setup_proposal_n = n_change;
    int reason = 0;
    const int decided = decide(t, GROUP_SETUP, &reason);
    const bool remembered = decided & 0x100;
    const int answer = decided & 0xff;
    // When asking, a more telling reason replaces the one from the consent check: a missing echo
    // first, then a silent radio.
    if (answer == RIG_CONSENT_ASK && n_change > 0)
        reason = p->no_echo_seen ? 5 : rig_control_cat_silent(t->rig) ? 4 : reason;
    log_proposed(p, n_change, answer, reason, GROUP_SETUP);
    for (int i = 0; i < v.n_setup; i++)
        if (v.setup_settings[i].radio_now_read && !v.setup_settings[i].differs) v.setup_settings[i].status = ST_ALREADY;
    // Refusing the setup bars the settings group from writing as well, but not when everything is
    // already in place and there was nothing to refuse.
    v.cat_read_only = answer == RIG_CONSENT_NEVER && n_change > 0;
    if (n_change == 0) {
        set_state(p, GROUP_SETUP, SS_IN_PLACE);
    } else if (answer == RIG_CONSENT_APPLY || answer == RIG_CONSENT_ONCE) {
        if (remembered) log_consent(p, answer, "remembered", GROUP_SETUP);
        p->restored_hold = false;
        p->phase = PH_RECORD;
        p->step = 0;
        set_state(p, GROUP_SETUP, SS_APPLYING);
        // Returns without starting the settings group; that waits for st_setup_written, after the
        // setup values have been sent.
        publish(t);
        return;
    } else {
        const bool never = answer == RIG_CONSENT_NEVER;
        for (int i = 0; i < v.n_setup; i++)
            if (!v.setup_settings[i].radio_now_read || v.setup_settings[i].differs)
                v.setup_settings[i].status = never ? ST_WITHHELD : ST_PROPOSED;
        v.setup_ask_reason = never ? 0 : reason;
        set_state(p, GROUP_SETUP, never ? SS_WITHHELD : SS_PROPOSED);
        log_withheld(p, never ? "never" : "ask", n_change, GROUP_SETUP);
    }
    // Reached when the setup is in place or withheld. Nothing was written, so a mode already read
    // still stands.
    st_after_setup(p, false);
    publish(t);
}

// Works in stages over several calls: the model check, one value per call, the mode, then the
// decision. Each stage leaves a mark (step, settings_other_model or mode_read_done), so a call
// that stops early resumes at the right place.
void read_settings_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    if (p->step == 0 && p->pending_settings < 0) load_group(t, GROUP_SETTINGS);
    // Asked only when the rig file ties its values to a model. Any result but 1 counts as another
    // model, so an unanswered check also keeps the values from being written.
    if (p->step == 0 && v.n_auto > 0 && v.settings_model[0] && !v.settings_other_model) {
        if (rig_control_settings_model_check(t->rig) != 1) {
            v.settings_other_model = 1;
            // Moves past all values, so neither this check nor the value reads run again on this
            // pass.
            p->step = v.n_auto;
            const log_kv kv[] = {log_kv_str("rig", v.rig_file), log_kv_str("for", v.settings_model)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_other_model", kv, std::size(kv));
            publish(t);
        }
        // The check used the radio, and keying may have begun meanwhile. Leaving here at step 0
        // means a passed check is made again on the next call.
        if (transmit_busy(t)) return;
    }
    if (p->step < v.n_auto && !v.settings_other_model) {
        read_one(t, GROUP_SETTINGS, p->step, false);
        p->step++;
        publish(t);
        return;
    }
    if (v.mode_wanted && !p->mode_read_done) {
        uint32_t mode = 0;
        int pb = 0;
        p->mode_read_done = true;
        // An unread mode counts as not differing, so it alone does not cause a mode write.
        if (rig_control_get_mode(t->rig, &mode, &pb) != 0 || mode == 0) {
            v.mode_read = 0;
            v.mode_now_code = 0;
            v.mode_differs = 0;
        } else {
            // A radio can report the wanted data mode while its source check gives 0. It is then
            // taken as plain LSB or USB, so the mode differs and is proposed: wanting
            // RIG_MODE_DATA_LSB, the result is RIG_MODE_LSB with mode_differs 1.
            if (mode == uint32_t(v.mode_want_code) && rig_control_mode_source_check(t->rig) == 0)
                mode = v.mode_want_code == RIG_MODE_DATA_LSB ? RIG_MODE_LSB : RIG_MODE_USB;
            v.mode_read = 1;
            v.mode_now_code = int32_t(mode);
            v.mode_differs = mode != uint32_t(v.mode_want_code);
            // The shared snapshot is updated under the lock, which ends with this block, before
            // transmit_busy below takes it again.
            platform_lock hold(t->mu);
            t->snap.mode = mode;
            t->snap.mode_known = 1;
        }
        // mode_read_done is already set, so the next call goes straight to the decision.
        if (transmit_busy(t)) return;
    }
    int differ = 0;
    // Unlike in the setup group, unread values are not counted, because a settings value without a
    // known prior is not written. Two differing values plus a differing mode make a proposal of 3.
    for (int i = 0; i < v.n_auto && !v.settings_other_model; i++) differ += v.auto_settings[i].differs;
    v.proposal_n = v.mode_differs + differ;
    int reason = 0;
    const int decided = decide(t, GROUP_SETTINGS, &reason);
    const bool remembered = decided & 0x100;
    const int answer = decided & 0xff;
    log_proposed(p, v.proposal_n, answer, reason, GROUP_SETTINGS);
    for (int i = 0; i < v.n_auto; i++) {
        rig_setting &s = v.auto_settings[i];
        if (v.settings_other_model || !s.radio_now_read) s.status = ST_NOT_READ;
        else if (!s.differs) s.status = ST_ALREADY;
    }
    // A value another rig file recorded for the same setting is this radio's true prior value.
    bool added = false;
    // Covers a radio already set under another rig file. If that file found 50 and the station set
    // 100, this file now reads the wanted 100 and would record nothing; copying the 50 lets a
    // restore under this file put back the true prior.
    for (int i = 0; i < v.n_auto && !v.settings_other_model; i++) {
        rig_setting &s = v.auto_settings[i];
        double other = 0.0;
        rig_saved_section *mine = rig_saved_find(&p->store, v.rig_file);
        if (!s.radio_now_read || s.differs || rig_saved_entry(mine, s.decl.signature) ||
            !rig_saved_find_other(&p->store, v.rig_file, s.decl.signature, &other))
            continue;
        if (rig_saved_add(rig_saved_get(&p->store, v.rig_file, wall_ms()), s.decl.signature, &s.decl, other)) added = true;
    }
    // An earlier failed save is also tried again here, even when this pass added nothing.
    if (added || p->store_dirty) {
        char path[640];
        {
            // Another thread may replace the path at any time, so it is copied under the mutex and
            // the disk write runs without holding it.
            platform_lock hold(t->mu);
            text_copy(path, sizeof path, p->store_path);
        }
        // A failure here does not stop the procedure: the flag stays set, and store_step must save
        // successfully before anything is written.
        p->store_dirty = !rig_saved_save(path, &p->store);
        if (p->store_dirty) {
            const log_kv kv[] = {log_kv_str("path", path)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_not_saved", kv, std::size(kv));
        }
    }
    // After a mode write, the outcome of that write is shown rather than "already", which the read
    // that follows it would otherwise give.
    if (p->mode_set_done) v.mode_status = p->mode_set_status;
    else if (v.mode_read && !v.mode_differs) v.mode_status = ST_ALREADY;
    if (v.proposal_n == 0) {
        p->phase = PH_IDLE;
        set_state(p, GROUP_SETTINGS, v.settings_other_model ? SS_OTHER_MODEL : SS_IN_PLACE);
    } else if (answer == RIG_CONSENT_ASK || answer == RIG_CONSENT_NEVER) {
        v.ask_reason = answer == RIG_CONSENT_ASK ? reason : 0;
        st_withhold_why(t, answer, nullptr);
    } else if (v.cat_read_only) {
        // The operator agreed to the settings but refused the setup; the refusal wins, and the
        // logged reason names it.
        st_withhold_why(t, RIG_CONSENT_NEVER, "cat_not_set_up");
    } else {
        if (remembered) log_consent(p, answer, "remembered", GROUP_SETTINGS);
        p->restored_hold = false;
        // The mode goes first, and mode_step then has everything read again, so the prior values
        // recorded are the ones found after the mode change. Once the mode has been tried, the way
        // leads to recording whatever the outcome.
        p->phase = v.mode_differs && !p->mode_set_done ? PH_MODE : PH_RECORD;
        p->step = 0;
        set_state(p, GROUP_SETTINGS, SS_APPLYING);
    }
    publish(t);
}

// ---- writing and restoring ---------------------------------------------------------------------

void log_written(const rig_setting &s, double old_v, double new_v, bool old_read, const char *why, int status, int group,
                 uint32_t mode) {
    char old_words[64], new_words[64];
    // An unread old value is logged as -1 with the words "could not read", so it cannot pass for a
    // real 0.
    if (old_read)
        rig_value_text(&s.decl, old_v, mode, old_words, sizeof old_words);
    else
        text_copy(old_words, sizeof old_words, "could not read");
    rig_value_text(&s.decl, new_v, mode, new_words, sizeof new_words);
    const log_kv kv[] = {log_kv_str("setting", s.decl.name), log_kv_f3("old", old_read ? old_v : -1.0),
                         log_kv_f3("new", new_v),             log_kv_str("old_words", old_words),
                         log_kv_str("new_words", new_words),  log_kv_str("why", why),
                         log_kv_str("status", rig_setting_status_name(status)), log_kv_str("group", group_name(group))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_written", kv, std::size(kv));
}

// Notes the prior value of every differing setting in memory, without using the radio. An unread
// setup value has no known prior and gets no entry.
void record_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    int n = 0;
    rig_setting *s = settings_of(p, p->group, &n);
    const bool other = p->group == GROUP_SETTINGS && v.settings_other_model;
    for (int i = 0; i < n && !other; i++) {
        if (!s[i].differs) continue;
        rig_saved_section *sec = rig_saved_get(&p->store, v.rig_file, wall_ms());
        // An existing entry is kept. If the radio was found at 50, set to 100 and later turned to
        // 70 by hand, applying again still leaves 50 as the value to restore. Without a section
        // there is no entry, and write_step then passes the setting over.
        if (!sec || rig_saved_entry(sec, s[i].decl.signature)) continue;
        double prior = s[i].radio_now;
        // A value recorded under another rig file is older than what the radio shows now, so it
        // takes the place of the current reading.
        rig_saved_find_other(&p->store, v.rig_file, s[i].decl.signature, &prior);
        if (!rig_saved_add(sec, s[i].decl.signature, &s[i].decl, prior)) continue;
        p->store_dirty = true;
        const log_kv kv[] = {log_kv_str("setting", s[i].decl.name), log_kv_f3("value", prior)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_setting_saved", kv, std::size(kv));
    }
    p->phase = PH_STORE;
}

// The gate before any write: the prior values must be in the file first, so that they survive if
// the program stops part-way through writing.
void store_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    if (p->store_dirty) {
        char path[640];
        {
            platform_lock hold(t->mu);
            text_copy(path, sizeof path, p->store_path);
        }
        if (!rig_saved_save(path, &p->store)) {
            const log_kv kv[] = {log_kv_str("path", path)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_not_saved", kv, std::size(kv));
            // Ends the procedure with nothing written to the radio. store_dirty stays set, so the
            // next save tries again.
            p->phase = PH_IDLE;
            set_state(p, GROUP_SETTINGS, SS_NOT_SAVED);
            publish(t);
            return;
        }
        p->store_dirty = false;
    }
    p->step = 0;
    p->baud_try = 0;
    // A silent radio may be listening at another speed, so its setup is sent at each speed in turn
    // instead of being written once and read back.
    p->phase = p->group == GROUP_SETUP && rig_control_cat_silent(t->rig) ? PH_SWEEP : PH_WRITE;
}

// Both the ordinary write and the speed sweep end here. The phase is idle just for a moment:
// st_after_setup starts the settings group when there is one, with the mode read afresh.
void st_setup_written(rig_thread *t) {
    rig_settings_proc *p = P(t);
    p->phase = PH_IDLE;
    set_state(p, GROUP_SETUP, SS_APPLIED);
    st_after_setup(p, true);
    publish(t);
}

// Writes one setting per call, after passing over those that need no write or may not have one.
void write_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    int n = 0;
    rig_setting *s = settings_of(p, p->group, &n);
    const rig_saved_section *sec = rig_saved_find(&p->store, v.rig_file);
    const bool setup = p->group == GROUP_SETUP;
    const bool other = !setup && v.settings_other_model;
    while (!other && p->step < n) {
        rig_setting &c = s[p->step];
        const bool saved = rig_saved_entry(sec, c.decl.signature) != nullptr;
        // Three cases: a value in place is skipped; one without a saved prior is skipped as not
        // read, since it could not be restored; the rest are written. An unread setup value is the
        // exception that goes out without a prior, as the radio may need it before it can answer
        // at all.
        if (c.radio_now_read && !c.differs) {
            p->step++;
        } else if (!saved && (c.radio_now_read || !setup)) {
            c.status = ST_NOT_READ;
            p->step++;
        } else {
            break;
        }
    }
    if (other || p->step >= n) {
        if (setup) {
            st_setup_written(t);
        } else {
            p->phase = PH_IDLE;
            set_state(p, GROUP_SETTINGS, SS_APPLIED);
            publish(t);
        }
        return;
    }
    rig_setting &c = s[p->step];
    const int index = backend_index(p, p->group, p->step);
    const bool wrote = rig_control_write_setting(t->rig, index, c.decl.value) == 0;
    if (transmit_busy(t)) return;  // written again at the next step
    double back = 0.0;
    const bool read = wrote && rig_control_read_setting(t->rig, index, &back) == 0;
    // Wanting 100: a refused write is "not set"; a read-back of 100 is "set" and of 70 "not set".
    // A write with no readable answer is "sent" for setup, where silence is expected, but "not
    // set" for settings.
    const int status = !wrote ? ST_NOT_SET : !read ? (setup ? ST_SENT : ST_NOT_SET) : std::fabs(back - c.decl.value) <= kSame ? ST_SET : ST_NOT_SET;
    // Logged before the entry takes the read-back value, because radio_now still holds the old one
    // here.
    log_written(c, c.radio_now, c.decl.value, c.radio_now_read, "consent", status, p->group, uint32_t(v.mode_now_code));
    c.status = status;
    if (read) {
        c.radio_now_read = 1;
        c.radio_now = back;
        c.differs = std::fabs(back - c.decl.value) > kSame;
    }
    p->step++;
    publish(t);
}

// Sets the data mode once, then starts the settings group's read over, since the rest of the
// procedure must work with the values found after the change.
void mode_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    const uint32_t want = uint32_t(v.mode_want_code), was = uint32_t(v.mode_now_code);
    int status = ST_NOT_SET;
    if (rig_control_set_mode(t->rig, want, 0) == 0) {
        // With a transmission starting, the read-back is left out and the accepted write counts as
        // set. The new read below checks the mode again once the radio is free.
        if (transmit_busy(t)) {
            status = ST_SET;
        } else {
            uint32_t mode = 0;
            int pb = 0;
            status = rig_control_get_mode(t->rig, &mode, &pb) == 0 && mode == want ? ST_SET : ST_NOT_SET;
        }
    }
    // Kept outside the view because st_begin_read clears the view's mode status;
    // read_settings_step puts it back from here.
    p->mode_set_done = true;
    p->mode_set_status = status;
    v.mode_status = status;
    const log_kv kv[] = {log_kv_str("setting", "Mode"),          log_kv_i32("old", int32_t(was)),
                         log_kv_i32("new", int32_t(want)),        log_kv_str("why", "consent"),
                         log_kv_str("status", rig_setting_status_name(status)), log_kv_str("old_words", rig_mode_name(was)),
                         log_kv_str("new_words", rig_mode_name(want)), log_kv_str("group", "settings")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_written", kv, std::size(kv));
    if (status == ST_SET) {
        platform_lock hold(t->mu);
        t->snap.mode = want;
        t->snap.mode_known = 1;
    }
    st_begin_read(p, true);
    // Carries the consent already given over to the second decision, so the operator is not asked
    // twice. "Once" leaves the stored answer untouched.
    p->pending_settings = RIG_CONSENT_ONCE;
    // Must follow st_begin_read, which sets the state to reading.
    set_state(p, GROUP_SETTINGS, SS_APPLYING);
    publish(t);
}

// Drops whatever phase was running and walks the settings group, then the setup group. The mode is
// not put back, as no prior value is recorded for it.
void st_begin_restore(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    for (int g = 0; g < 2; g++) {
        int n = 0;
        rig_setting *s = settings_of(p, g, &n);
        for (int i = 0; i < n; i++) s[i].status = ST_PENDING;
    }
    v.mode_status = 0;
    p->phase = PH_RESTORE;
    p->group = GROUP_SETTINGS;
    p->step = 0;
    p->restored_hold = true;
    if (has_settings_group(p)) set_state(p, GROUP_SETTINGS, SS_RESTORING);
    if (v.n_setup > 0) set_state(p, GROUP_SETUP, SS_RESTORING);
}

// Puts back one saved value per call. The loop first finds the next setting with a saved value,
// passing from the settings to the setup group; when neither has one left, the restore is
// finished.
void restore_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    for (;;) {
        int n = 0;
        rig_setting *s = settings_of(p, p->group, &n);
        const rig_saved_section *sec = rig_saved_find(&p->store, v.rig_file);
        while (p->step < n && !rig_saved_entry(sec, s[p->step].decl.signature)) p->step++;
        if (p->step < n) break;
        if (p->group == GROUP_SETUP) {
            char path[640];
            {
                platform_lock hold(t->mu);
                text_copy(path, sizeof path, p->store_path);
            }
            // Entries dropped during the restore are written out once, at its end.
            if (p->store_dirty) {
                p->store_dirty = !rig_saved_save(path, &p->store);
                if (p->store_dirty) {  // kept for the next save
                    const log_kv kv[] = {log_kv_str("path", path)};
                    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_not_saved", kv, std::size(kv));
                }
            }
            p->phase = PH_IDLE;
            if (has_settings_group(p)) set_state(p, GROUP_SETTINGS, SS_RESTORED);
            if (v.n_setup > 0) set_state(p, GROUP_SETUP, SS_RESTORED);
            publish(t);
            return;
        }
        p->group = GROUP_SETUP;
        p->step = 0;
    }
    int n = 0;
    rig_setting &c = settings_of(p, p->group, &n)[p->step];
    const rig_saved_value *sv = rig_saved_entry(rig_saved_find(&p->store, v.rig_file), c.decl.signature);
    // Copied out now, because a successful restore drops the entry that sv points to.
    const double prior = sv->value;
    const int index = backend_index(p, p->group, p->step);
    const bool wrote = rig_control_write_setting(t->rig, index, prior) == 0;
    // The step is not advanced, so the same value is written again once the transmission is over.
    if (transmit_busy(t)) return;
    double back = 0.0;
    const bool read = wrote && rig_control_read_setting(t->rig, index, &back) == 0;
    // Success needs a matching read-back. Otherwise the prior value stays in the store, and a
    // later restore can try it again.
    const bool ok = read && std::fabs(back - prior) <= kSame;
    c.status = ok ? ST_RESTORED : ST_NOT_RESTORED;
    if (ok) {
        // Dropped under every rig file. If another file kept its copy, the next apply would take
        // that old value as the prior instead of reading a new one from the radio.
        rig_saved_drop_everywhere(&p->store, c.decl.signature);
        p->store_dirty = true;
    }
    if (read) {
        c.radio_now_read = 1;
        c.radio_now = back;
        c.differs = std::fabs(back - c.decl.value) > kSame;
    }
    log_written(c, c.decl.value, prior, true, "restore", c.status, GROUP_SETTINGS, uint32_t(v.mode_now_code));
    char name[64];
    text_copy(name, sizeof name, c.decl.name);
    const log_kv kv[] = {log_kv_str("setting", name), log_kv_f3("value", prior), log_kv_bool("ok", ok)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_setting_restored", kv, std::size(kv));
    p->step++;
    publish(t);
}

// Sends the whole setup at one speed per call and then probes for an answer. It ends at the first
// speed that answers, or when the speeds run out.
void sweep_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    rig_settings_view &v = p->view;
    const int speed = rig_control_setup_baud(t->rig, p->baud_try++);
    if (speed < 0) {
        // No speed brought an answer, but the setup may still have been taken, so the values are
        // marked sent rather than failed.
        for (int i = 0; i < v.n_setup; i++) v.setup_settings[i].status = ST_SENT;
        const log_kv kv[] = {log_kv_str("device", rig_control_device(t->rig)),
                             log_kv_str("note", "the setup was sent at every speed; the radio still does not answer")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_cat_no_response", kv, std::size(kv));
        st_setup_written(t);
        return;
    }
    // The results are not used: a radio that has been silent may take the values without
    // confirming them, and the probe that follows is what counts.
    for (int i = 0; i < v.n_setup; i++) rig_control_write_setting(t->rig, backend_index(p, GROUP_SETUP, i), v.setup_settings[i].decl.value);
    const bool answered = rig_control_setup_probe(t->rig, speed);
    const log_kv kv[] = {log_kv_i32("baud", speed), log_kv_bool("answered", answered)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_setup_baud", kv, std::size(kv));
    // baud_try has already moved on, so the next call tries the next speed.
    if (!answered) return;
    rt_republish_derived(t);
    // The radio answers now, so the values can be checked after all: matching is "set", another
    // value "not set", and no reading stays "sent".
    for (int i = 0; i < v.n_setup; i++) {
        rig_setting &c = v.setup_settings[i];
        double back = 0.0;
        const bool read = rig_control_read_setting(t->rig, backend_index(p, GROUP_SETUP, i), &back) == 0;
        c.status = !read ? ST_SENT : std::fabs(back - c.decl.value) <= kSame ? ST_SET : ST_NOT_SET;
        if (read) {
            c.radio_now_read = 1;
            c.radio_now = back;
            c.differs = std::fabs(back - c.decl.value) > kSame;
        }
        char new_words[64];
        rig_value_text(&c.decl, c.decl.value, 0, new_words, sizeof new_words);
        const log_kv w[] = {log_kv_str("setting", c.decl.name), log_kv_f3("new", c.decl.value),
                            log_kv_str("old_words", "could not read"), log_kv_str("new_words", new_words),
                            log_kv_str("why", "consent"), log_kv_str("status", rig_setting_status_name(c.status)),
                            log_kv_str("group", "setup"), log_kv_f3("old", -1.0)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_settings_written", w, std::size(w));
    }
    st_setup_written(t);
}

}  // namespace

// ---- the rig thread's side ---------------------------------------------------------------------

bool rt_settings_create(rig_thread *t) {
    t->settings = new (std::nothrow) rig_settings_proc;
    return t->settings != nullptr;
}

void rt_settings_destroy(rig_thread *t) {
    delete t->settings;
    t->settings = nullptr;
}

// Part-way: a procedure that waits for a settings file to be named holds nothing back.
bool rt_settings_busy(rig_thread *t) {
    // The phase belongs to the rig thread and is read without the lock; store_on is shared and
    // needs it.
    if (!t->settings || t->settings->phase == PH_IDLE) return false;
    platform_lock hold(t->mu);
    return t->settings->store_on;
}
// Reads the working view without locking, so it is for the rig thread; other threads find the flag
// in the published view.
bool rt_cat_read_only(rig_thread *t) { return t->settings && t->settings->view.cat_read_only; }

// Rebuilds the view from the rig file and chooses where the procedure starts. fresh forgets the
// held restore, the radio id and the consents; a plain reconnect keeps them. Without memory for
// the declaration, everything stays as it was.
void rt_settings_connect(rig_thread *t, bool fresh) {
    rig_settings_proc *p = P(t);
    if (!p) return;
    std::unique_ptr<rig_settings_decl> decl(new (std::nothrow) rig_settings_decl);
    if (!decl) return;
    rig_control_settings_decl(t->rig, decl.get());
    // Taken before the phase is reset below, since an interrupted restore must be taken up again.
    const bool restoring = !fresh && p->phase == PH_RESTORE;
    if (fresh) p->restored_hold = false;
    char radio_id[224];
    text_copy(radio_id, sizeof radio_id, p->view.radio_id);
    rig_settings_view &v = p->view;
    // These outlive the clearing: the generation must go on rising for readers, and set_state
    // compares with the old states to log real changes only.
    const uint64_t gen = v.settings_gen;
    const int32_t settings_state = v.settings_state, setup_state = v.setup_state;
    std::memset(&v, 0, sizeof v);
    v.settings_gen = gen;
    v.settings_state = settings_state;
    v.setup_state = setup_state;
    text_copy(v.rig_file, sizeof v.rig_file, rig_control_rig_file(t->rig));
    text_copy(v.settings_model, sizeof v.settings_model, decl->settings_if_label);
    // Counts are held within the view's arrays before the copy loops use them as limits: -1
    // becomes 0, and anything above OMNI_AUTOS becomes OMNI_AUTOS.
    v.n_auto = decl->auto_count < 0 ? 0 : decl->auto_count > OMNI_AUTOS ? OMNI_AUTOS : decl->auto_count;
    v.n_manual = decl->manual_count < 0 ? 0 : decl->manual_count > OMNI_MANUALS ? OMNI_MANUALS : decl->manual_count;
    v.n_howto = decl->howto_count < 0 ? 0 : decl->howto_count > OMNI_HOWTOS ? OMNI_HOWTOS : decl->howto_count;
    v.n_passbands = decl->rx_passband_count < 0 ? 0 : decl->rx_passband_count > OMNI_PASSBANDS ? OMNI_PASSBANDS : decl->rx_passband_count;
    v.n_setup = decl->setup_count < 0 ? 0 : decl->setup_count > OMNI_SETUPS ? OMNI_SETUPS : decl->setup_count;
    for (int i = 0; i < v.n_auto; i++) v.auto_settings[i].decl = decl->autos[i];
    for (int i = 0; i < v.n_setup; i++) v.setup_settings[i].decl = decl->setups[i];
    for (int i = 0; i < v.n_manual; i++) v.manual_settings[i] = decl->manuals[i];
    for (int i = 0; i < v.n_howto; i++) v.howto[i] = decl->howtos[i];
    for (int i = 0; i < v.n_passbands; i++) v.passbands[i] = decl->rx_passbands[i];
    rig_manual_filter_names(v.manual_settings, v.n_manual, v.manual_filter_names, sizeof v.manual_filter_names);
    // The id, rig file plus port, names the consent records. A reconnect keeps the earlier id even
    // if the port now has another name, so the operator's answers still apply.
    if (fresh || !radio_id[0]) {
        const char *port = rig_control_device(t->rig);
        std::snprintf(v.radio_id, sizeof v.radio_id, "%s@%s", v.rig_file, port && port[0] ? port : "(no port)");
        p->settings_consent = {};
        p->setup_consent = {};
    } else {
        text_copy(v.radio_id, sizeof v.radio_id, radio_id);
    }
    const uint32_t caps = rig_control_caps(t->rig);
    const int data_mode = rig_control_data_mode(t->rig);
    // Setting the mode also needs reading it, since the procedure compares it first and checks it
    // afterwards.
    v.mode_wanted = (caps & RIG_CAP_SET_MODE) && (caps & RIG_CAP_GET_MODE) && data_mode != 0;
    v.mode_want_code = v.mode_wanted ? data_mode : 0;
    p->mode_read_done = p->mode_set_done = false;
    // Answers waiting for the interrupted read are dropped. Posts not yet taken are separate and
    // remain for the next step.
    p->pending_settings = p->pending_setup = -1;
    p->group = GROUP_SETTINGS;
    p->phase = PH_IDLE;
    p->step = 0;
    if (v.n_auto == 0 && v.n_setup == 0 && !v.mode_wanted) {
        set_state(p, GROUP_SETTINGS, v.n_manual > 0 ? SS_MANUAL_ONLY : SS_NONE);
    } else if (restoring && (v.n_auto > 0 || v.n_setup > 0)) {
        // The restore starts from the beginning, but values already put back have lost their saved
        // entries and are passed over.
        st_begin_restore(t);
    } else if (p->restored_hold) {
        set_state(p, GROUP_SETTINGS, has_settings_group(p) ? SS_RESTORED : v.n_manual > 0 ? SS_MANUAL_ONLY : SS_NONE);
        if (v.n_setup > 0) set_state(p, GROUP_SETUP, SS_RESTORED);
    } else if (v.n_setup > 0) {
        begin_read_setup(p);
    } else {
        st_begin_read(p, false);
    }
    publish(t);
}

// Takes over a mode read made elsewhere on the rig thread, so the settings read need not repeat
// it; 0 means the mode is unknown. It does not publish, so other threads see the result at the
// next publication.
void rt_settings_mode_checked(rig_thread *t, uint32_t mode) {
    rig_settings_proc *p = P(t);
    if (!p) return;
    p->mode_read_done = true;
    rig_settings_view &v = p->view;
    v.mode_read = mode != 0;
    v.mode_now_code = int32_t(mode);
    v.mode_differs = mode != 0 && v.mode_wanted && mode != uint32_t(v.mode_want_code);
}

// One tick: takes the posts, lets them redirect the procedure, then runs at most one phase step.
// Answers are therefore accepted even while the radio is lost, transmitting or without a settings
// file.
void rt_settings_step(rig_thread *t) {
    rig_settings_proc *p = P(t);
    if (!p) return;
    rig_settings_view &v = p->view;
    int settings_answer, setup_answer;
    bool restore, store_on;
    char path[640];
    {
        // Posts are taken and cleared under one lock, so each is handled once and one arriving
        // later waits for the next tick.
        platform_lock hold(t->mu);
        restore = p->posted_restore;
        settings_answer = p->posted_settings;
        setup_answer = p->posted_setup;
        p->posted_restore = false;
        p->posted_settings = p->posted_setup = -1;
        store_on = p->store_on;
        text_copy(path, sizeof path, p->store_path);
    }
    const bool anything = v.n_auto > 0 || v.n_setup > 0;
    if (restore) {
        if (anything) {
            for (int g = 0; g < 2; g++) {
                rig_consent_record &r = g == GROUP_SETUP ? p->setup_consent : p->settings_consent;
                // A standing "apply" would write the station's values again after the restore, so
                // it is lowered to "ask". "Never" fits a restore and stays.
                if (r.answer != RIG_CONSENT_APPLY) continue;
                r.answer = RIG_CONSENT_ASK;
                save_group(t, g);
                log_consent(p, RIG_CONSENT_ASK, "restore", g);
            }
            st_begin_restore(t);
            publish(t);
        }
    } else {
        // Handled before the settings answer, which must see whether the setup group has just
        // started reading.
        if (setup_answer >= 0 && v.n_setup > 0) {
            log_consent(p, setup_answer, "operator", GROUP_SETUP);
            if (p->phase == PH_RESTORE) {
                // A running restore is not interrupted; the answer is stored and counts later.
                store_answer(t, GROUP_SETUP, setup_answer);
            } else if (setup_answer == RIG_CONSENT_APPLY || setup_answer == RIG_CONSENT_ONCE) {
                p->restored_hold = false;
                // The setup is read again so that the answer meets current values; decide then
                // uses the pending answer.
                begin_read_setup(p);
                p->pending_setup = setup_answer;
            } else if (setup_answer == RIG_CONSENT_NEVER && p->restored_hold) {
                store_answer(t, GROUP_SETUP, RIG_CONSENT_NEVER);
                v.cat_read_only = 1;
            } else if (setup_answer == RIG_CONSENT_ASK && p->restored_hold) {
                clear_answer(t, GROUP_SETUP);
            } else {
                begin_read_setup(p);
                p->pending_setup = setup_answer;
            }
            publish(t);
        }
        if (settings_answer >= 0 && has_settings_group(p)) {
            log_consent(p, settings_answer, "operator", GROUP_SETTINGS);
            const bool apply = settings_answer == RIG_CONSENT_APPLY || settings_answer == RIG_CONSENT_ONCE;
            // The setup group is still at work, so the answer waits and is used when the settings
            // group has been read.
            if (p->group == GROUP_SETUP && p->phase != PH_IDLE && p->phase != PH_RESTORE) {
                p->pending_settings = settings_answer;
                if (apply) {
                    p->restored_hold = false;
                    p->mode_set_done = false;
                }
            } else if (settings_answer == RIG_CONSENT_NEVER && p->phase != PH_READ) {
                store_answer(t, GROUP_SETTINGS, RIG_CONSENT_NEVER);
                if (p->phase != PH_RESTORE) st_withhold_why(t, RIG_CONSENT_NEVER, nullptr);
            } else if (settings_answer == RIG_CONSENT_ASK && p->restored_hold) {
                clear_answer(t, GROUP_SETTINGS);
            } else {
                if (apply) p->restored_hold = false;
                p->mode_set_done = false;
                st_begin_read(p, true);
                p->pending_settings = settings_answer;
            }
            publish(t);
        }
    }
    // The phase is kept while the device is lost; rt_settings_connect then decides how to go on.
    if (p->phase == PH_IDLE || t->device_lost || !t->rig) return;
    if (!store_on) {
        // Without a settings file nothing is read or written, as prior values could not be kept.
        // The state is set and published once, not on every tick.
        if (!p->no_store_logged) {
            p->no_store_logged = true;
            set_state(p, GROUP_SETTINGS, SS_NO_STORE);
            publish(t);
        }
        return;
    }
    if (p->no_store_logged) {
        p->no_store_logged = false;
        // Naming a file lets the waiting phase go on, so the state is worked out again from the
        // phase.
        set_state(p, GROUP_SETTINGS, p->phase == PH_RESTORE ? SS_RESTORING : p->phase == PH_READ ? SS_READING : SS_APPLYING);
    }
    if (!p->store_loaded) {
        p->store_loaded = true;
        p->store_readable = rig_saved_load(path, &p->store);
        if (!p->store_readable) {
            const log_kv kv[] = {log_kv_str("path", path)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_store_unreadable", kv, std::size(kv));
        }
    }
    // Going on would later replace the unreadable file with a store lacking its prior values, so
    // the procedure stops before anything is written.
    if (!p->store_readable) {
        p->phase = PH_IDLE;
        set_state(p, GROUP_SETTINGS, SS_NOT_SAVED);
        publish(t);
        return;
    }
    const bool busy = transmit_busy(t);
    // Published only when it changes, so a long transmission does not call the hook on every tick.
    if (busy != bool(v.waiting)) {
        v.waiting = busy;
        publish(t);
    }
    if (busy || t->mode_check_wanted) return;
    switch (p->phase) {
    case PH_READ: p->group == GROUP_SETUP ? read_setup_step(t) : read_settings_step(t); break;
    case PH_RECORD: record_step(t); break;
    case PH_STORE: store_step(t); break;
    case PH_WRITE: write_step(t); break;
    case PH_MODE: mode_step(t); break;
    case PH_RESTORE: restore_step(t); break;
    case PH_SWEEP: sweep_step(t); break;
    default: break;
    }
}

// ---- posts and views ---------------------------------------------------------------------------

namespace {

// Leaves an answer for the rig thread and wakes it. The return value is a request number, or 0
// when there is no thread or the answer lies outside 0..3.
uint64_t post_answer(rig_thread *t, int answer, bool setup) {
    if (!t || !t->settings || answer < 0 || answer > RIG_CONSENT_ONCE) return 0;
    platform_lock hold(t->mu);
    (setup ? t->settings->posted_setup : t->settings->posted_settings) = answer;
    // The latest request wins: an answer cancels a restore not yet taken, and a restore cancels
    // waiting answers.
    t->settings->posted_restore = false;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return t->next_seq++;
}

}  // namespace

void rig_thread_set_settings_store(rig_thread *t, const char *path) {
    if (!t || !t->settings) return;
    platform_lock hold(t->mu);
    text_copy(t->settings->store_path, sizeof t->settings->store_path, path ? path : "");
    // A null or empty path turns the store off, which holds the procedure at its next step.
    t->settings->store_on = path && path[0];
}

void rig_thread_set_settings_hook(rig_thread *t, rig_settings_hook_fn fn, void *user) {
    if (!t || !t->settings) return;
    platform_lock hold(t->mu);
    t->settings->hook = fn;
    t->settings->hook_user = user;
}

uint64_t rig_thread_post_settings_consent(rig_thread *t, int answer) { return post_answer(t, answer, false); }
uint64_t rig_thread_post_setup_consent(rig_thread *t, int answer) { return post_answer(t, answer, true); }
// Applying on request is the answer "once", so the standing answer stays as it was.
uint64_t rig_thread_post_settings_apply(rig_thread *t) { return post_answer(t, RIG_CONSENT_ONCE, false); }

uint64_t rig_thread_post_settings_restore(rig_thread *t) {
    if (!t || !t->settings) return 0;
    platform_lock hold(t->mu);
    t->settings->posted_restore = true;
    t->settings->posted_settings = t->settings->posted_setup = -1;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return t->next_seq++;
}

void rig_thread_settings_view(rig_thread *t, rig_settings_view *out) {
    if (!out) return;
    // A missing thread gives a zeroed view, so the caller need not handle that case apart.
    if (!t || !t->settings) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    platform_lock hold(t->mu);
    *out = t->settings->published;
}

int rig_thread_rx_passband(rig_thread *t, omni_passband *out, char *text, size_t size) {
    // Emptied first, so the caller has a valid string even when no passband is found.
    if (text && size) text[0] = '\0';
    if (!t || !t->settings) return 0;
    rig_snapshot snap{};
    rig_thread_snapshot(t, &snap);
    platform_lock hold(t->mu);
    const rig_settings_view &v = t->settings->published;
    // An unknown mode is passed as 0, along with the wanted data mode as the other choice.
    const omni_passband *pb = rig_rx_passband_pick(v.passbands, v.n_passbands, snap.mode_known ? snap.mode : 0,
                                                   v.mode_wanted ? uint32_t(v.mode_want_code) : 0);
    if (!pb) return 0;
    if (out) *out = *pb;
    if (text && size) text_copy(text, size, v.manual_filter_names);
    return 1;
}
