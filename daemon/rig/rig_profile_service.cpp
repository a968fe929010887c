// The rig thread's side of the CAT profile: the posts that start and cancel a profile and refuse
// its key test, the service pass that runs one step when the radio is free, the published view
// with its hook, cancelling after a long port loss or a rig change, and the recording of the key
// commands a key test watches.
#include <cstring>
#include <iterator>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

constexpr uint64_t kPortLostCancelMs = 19999;  // a port lost for longer ends the profile
constexpr uint64_t kKeyWantedEveryMs = 999;    // how often a waiting key test asks again

bool active(const rig_profile *p) {
    return p && (p->profile_state == RIG_PROFILE_RUNNING || p->profile_state == RIG_PROFILE_WAITING_FOR_KEY);
}

void call_hook(rig_thread *t, int event) {
    rig_profile_hook_fn fn;
    void *user;
    {
        platform_lock hold(t->mu);
        fn = t->profile_hook;
        user = t->profile_hook_user;
    }
    if (fn) fn(user, event, t->profile);
}

// The change signature of the view: a waiting profile publishes nothing new.
uint64_t signature(const rig_thread *t) {
    const rig_profile *p = t->profile;
    return uint64_t(p->next_step) * 1000003u + uint64_t(p->profile_state) * 131u + (t->prof_end_announced ? 1u : 0u) +
           uint64_t(p->key_asks) * 7u + uint64_t(p->counts[RIG_VERDICT_OK]) * 3u + uint64_t(p->n_problems) * 17u +
           (p->key_test_wanted ? 2u : 0u);
}

// An ended run is announced once: the hook's owner writes the report, then the view (with the
// report's paths) is published.
void announce_end(rig_thread *t) {
    if (!t->profile || active(t->profile) || t->prof_end_announced) return;
    t->prof_end_announced = true;
    call_hook(t, RIG_PROFILE_ENDED);
    prof_publish(t, true);
}

// The profile talks to the radio only when nothing of the station's own needs it.
bool radio_taken(rig_thread *t) {
    bool keyed;
    {
        platform_lock hold(t->mu);
        keyed = t->snap.station_keyed || t->key_pending;
    }
    return keyed || t->ctl_active || t->mode_check_wanted || rt_settings_busy(t);
}

void start(rig_thread *t, bool key_test) {
    if (!t->profile) {
        t->profile = new (std::nothrow) rig_profile();
        if (!t->profile) {
            log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_cat_profile_no_memory", nullptr, 0);
            platform_lock hold(t->mu);
            t->prof_busy = false;
            return;
        }
    }
    if (active(t->profile)) return;
    t->prof_end_announced = false;
    t->prof_key_wanted_ms = 0;
    t->prof_lost_since_ms = 0;
    rig_profile *p = t->profile;
    rig_profile_plan(p, t->rig, key_test, platform_wall_ms());
    const log_kv kv[] = {log_kv_str("rig", p->rig_file), log_kv_i32("steps", p->profile_steps),
                         log_kv_bool("key_test", key_test)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_started", kv, std::size(kv));
    prof_publish(t, true);
}

}  // namespace

// ---- posts and the view --------------------------------------------------------------------------

bool rig_thread_post_profile_start(rig_thread *t, bool key_test) {
    if (!t) return false;
    platform_lock hold(t->mu);
    if (t->prof_busy) return false;
    t->prof_start_pending = true;
    t->prof_start_key_test = key_test;
    t->prof_busy = true;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return true;
}

void rig_thread_post_profile_cancel(rig_thread *t, const char *reason) {
    if (!t) return;
    platform_lock hold(t->mu);
    t->prof_cancel_pending = true;
    text_copy(t->prof_cancel_reason, sizeof t->prof_cancel_reason, reason ? reason : "");
}

void rig_thread_post_profile_key_refused(rig_thread *t, const char *reason) {
    if (!t) return;
    platform_lock hold(t->mu);
    t->prof_refusal_pending = true;
    text_copy(t->prof_refusal_reason, sizeof t->prof_refusal_reason, reason ? reason : "");
}

void rig_thread_profile_view(rig_thread *t, rig_profile_header *out) {
    if (!out) return;
    *out = {};
    if (!t) return;
    platform_lock hold(t->mu);
    *out = t->profile_view;
    // A taken start shows at once, before the rig thread planned it.
    if (t->prof_start_pending && out->profile_state != RIG_PROFILE_RUNNING &&
        out->profile_state != RIG_PROFILE_WAITING_FOR_KEY) {
        *out = {};
        out->profile_state = RIG_PROFILE_RUNNING;
        out->key_test = t->prof_start_key_test;
    }
}

void rig_thread_set_profile_hook(rig_thread *t, rig_profile_hook_fn fn, void *user) {
    if (!t) return;
    platform_lock hold(t->mu);
    t->profile_hook = fn;
    t->profile_hook_user = user;
}

// ---- the rig thread's side -----------------------------------------------------------------------

bool rt_profile_running(rig_thread *t) { return active(t->profile); }

bool rt_profile_listening(rig_thread *t) { return t->profile && rig_profile_listening(t->profile); }

void prof_publish(rig_thread *t, bool force) {
    rig_profile *p = t->profile;
    if (!p) return;
    const uint64_t sig = signature(t);
    if (sig == t->prof_signature && !force) return;
    t->prof_signature = sig;
    {
        platform_lock hold(t->mu);
        t->profile_view = static_cast<const rig_profile_header &>(*p);
        t->prof_busy = active(p) ? true : t->prof_start_pending;
    }
    call_hook(t, RIG_PROFILE_PROGRESS);
}

void rt_profile_service(rig_thread *t) {
    bool start_taken, key_test, cancel, refusal;
    char cancel_reason[160], refusal_reason[160];
    {
        platform_lock hold(t->mu);
        start_taken = t->prof_start_pending;
        key_test = t->prof_start_key_test;
        cancel = t->prof_cancel_pending;
        refusal = t->prof_refusal_pending;
        text_copy(cancel_reason, sizeof cancel_reason, t->prof_cancel_reason);
        text_copy(refusal_reason, sizeof refusal_reason, t->prof_refusal_reason);
        t->prof_start_pending = t->prof_cancel_pending = t->prof_refusal_pending = false;
    }
    if (start_taken) {
        start(t, key_test);
        if (!t->profile) return;
    }
    rig_profile *p = t->profile;
    if (!p) return;
    if (cancel && active(p))
        rig_profile_cancel(p, cancel_reason[0] ? cancel_reason : "canceled by the operator", platform_wall_ms());
    if (refusal) rig_profile_key_refused(p, refusal_reason);
    const uint64_t now = rt_now(t);
    if (active(p)) {
        if (t->device_lost || !t->rig) {
            // The profile waits for the radio, and gives up when it stays away.
            if (!t->prof_lost_since_ms)
                t->prof_lost_since_ms = now ? now : 1;
            else if (now - t->prof_lost_since_ms > kPortLostCancelMs)
                rig_profile_cancel(p, "the radio's port was lost", platform_wall_ms());
        } else {
            t->prof_lost_since_ms = 0;
            if (!radio_taken(t)) rig_profile_tick(p, t->rig, int64_t(now), platform_wall_ms());
        }
    }
    if (p->profile_state == RIG_PROFILE_WAITING_FOR_KEY && p->key_test_wanted) {
        if (!t->prof_key_wanted_ms || now - t->prof_key_wanted_ms > kKeyWantedEveryMs) {
            t->prof_key_wanted_ms = now ? now : 1;
            prof_publish(t, false);
            call_hook(t, RIG_PROFILE_KEY_WANTED);
        }
    } else {
        t->prof_key_wanted_ms = 0;
    }
    prof_publish(t, false);
    announce_end(t);
}

void rt_profile_rig_changed(rig_thread *t) {
    if (!active(t->profile)) return;
    rig_profile_cancel(t->profile, "the rig was changed (set_rig)", platform_wall_ms());
    announce_end(t);
}

// ---- the key commands of a key test --------------------------------------------------------------

rig_profile_key_record *rt_profile_key_begin(rig_thread *t) {
    if (!t->profile || !rig_profile_wants_key(t->profile)) return nullptr;
    rig_profile_key_record *r = &t->prof_key;
    *r = {};
    r->readback = t->has_ptt_read;
    r->wall_ms = platform_wall_ms();
    rig_trace_begin(&r->trace);
    return r;
}

void prof_key_read(rig_thread *t, rig_profile_key_record *r, uint64_t key_command_ms, bool answered,
                   bool transmitting) {
    if (!r) return;
    const int i = r->reads++;
    if (i >= RIG_PROFILE_KEY_READS) return;
    int32_t at = -1;
    // The answer's own arrival, where the trace kept it; else the time the read returned.
    if (answered && !r->trace.overflow) {
        for (int e = r->trace.count - 1; e >= 0; e--) {
            if (e < RIG_TRACE_ENTRIES && r->trace.entries[e].kind == RIG_TRACE_RECEIVED) {
                at = int32_t(r->trace.entries[e].end_us / 1000);
                break;
            }
        }
    }
    if (at < 0) at = int32_t(rt_now(t) - key_command_ms);
    r->at_ms[i] = at;
    r->answered[i] = answered;
    r->transmitting[i] = transmitting;
}

void rt_profile_key_end(rig_thread *t, rig_profile_key_record *r, bool keyed, bool sent, bool as_asked,
                        uint64_t key_command_ms) {
    if (!r) return;
    r->command_sent = sent;
    r->as_asked = as_asked;
    r->confirm_ms = uint32_t(rt_now(t) - key_command_ms);
    rig_trace_end();
    rig_profile_key_note(t->profile, keyed, r);
}
