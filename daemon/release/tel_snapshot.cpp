// The telemetry snapshot: one JSON document of the station's build, system, state, audio set-up,
// settings, counters, new database rows and journal, compressed into the spool with its audio
// sidecars; then the spool is kept within its bounds.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/compress.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/audio_env.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/clip_store.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/release/tel_export.h"
#include "daemon/release/tel_internal.h"
#include "daemon/release/tel_json.h"
#include "daemon/release/tel_state.h"
#include "daemon/release/tel_sysinfo.h"
#include "daemon/stationdb/station_settings.h"

// Builds one JSON document in memory, compresses it and moves it into the spool directory under
// the number held in t->seq. snapshot_locked drives the work: the put_ helpers append sections in
// turn to one shared builder, while audio goes to separate files that carry the same number. Those
// sidecars are written before the document that refers to them, and are removed again if the
// document cannot be finished. Only after the rename do the number, the reporting window and the
// journal move on, so a failed attempt leaves them for the next one. Two trimming passes then end
// the run.
std::string tel_snapshot_path(const telemetry_state *t, int64_t n) {
    char name[64];
    snprintf(name, sizeof name, "/%08ld.json.zst", static_cast<long>(n));
    return t->spool_dir + name;
}

// The zero-padded number ties a sidecar to its document: snapshot 7 with kind "clip" and index 2
// gives /00000007.clip2.zvac.zst beside /00000007.json.zst.
std::string tel_sidecar_path(const telemetry_state *t, int64_t n, const char *kind, int index) {
    char name[64];
    snprintf(name, sizeof name, "/%08ld.%s%d.zvac.zst", static_cast<long>(n), kind, index);
    return t->spool_dir + name;
}

// Tries each name a snapshot may own, 3 "cap" and 16 "clip", without checking which exist, since
// unlink on a missing file simply fails. The bounds must stay in step with the 19 slots walked in
// sidecar_budget and the 16 clips taken in snapshot_locked, or files would be left behind.
void remove_sidecars(telemetry_state *t, int64_t n) {
    for (int i = 0; i < 3; ++i) unlink(tel_sidecar_path(t, n, "cap", i).c_str());
    for (int i = 0; i < 16; ++i) unlink(tel_sidecar_path(t, n, "clip", i).c_str());
}

namespace {

// The store belongs to the daemon and is only borrowed here. The result is null when there is no
// daemon.
station_manager *store_of(telemetry_state *t) { return t->daemon ? t->daemon->store : nullptr; }

// A failed lookup and a stored empty value both come back as "", so callers cannot tell them
// apart. cap is the size of the whole buffer, terminator included.
std::string setting_text(telemetry_state *t, const char *key, size_t cap) {
    std::vector<char> buf(cap, '\0');
    if (!station_manager_setting_get(store_of(t), key, buf.data(), buf.size())) return "";
    return buf.data();
}

// -1 marks a file that cannot be examined, which keeps it distinct from an empty file of size 0.
// The trimming loops skip negative sizes.
int64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void put_system(json_builder *b) {
    tel_sysinfo_system si;
    telemetry_sysinfo_system(&si);
    tel_key(b, "system");
    json_builder_append(b, "{");
    tel_kv_str(b, "os_name", si.os_name);
    tel_kv_str(b, "os_release", si.os_release);
    tel_kv_str(b, "machine", si.machine);
    tel_kv_str(b, "distro", si.distro);
    tel_kv_i64(b, "cpus", si.cpus);
    tel_kv_i64(b, "mem_total_kb", si.mem_total_kb);
    tel_kv_i64(b, "mem_avail_kb", si.mem_avail_kb);
    tel_kv_f3(b, "load1", si.load1);
    tel_kv_bool(b, "in_appimage", si.in_appimage);
    tel_close(b, '}');
}

void put_process(telemetry_state *t, json_builder *b) {
    tel_sysinfo_process p;
    telemetry_sysinfo_process(&p);
    tel_key(b, "process");
    json_builder_append(b, "{");
    tel_kv_i64(b, "pid", p.pid);
    tel_kv_i64(b, "rss_kb", p.rss_kb);
    tel_kv_i64(b, "vm_peak_kb", p.vm_peak_kb);
    tel_kv_f3(b, "cpu_user_s", p.cpu_user_s);
    tel_kv_f3(b, "cpu_sys_s", p.cpu_sys_s);
    tel_kv_i64(b, "threads", p.threads);
    tel_kv_i64(b, "open_fds", p.open_fds);
    tel_kv_bool(b, "previous_run_unclean", t->previous_run_unclean);
    uint64_t dropped;
    {
        // The counter is copied under journal_lock and rendered afterwards, so the lock is held
        // for the copy alone.
        platform_lock hold(t->journal_lock);
        dropped = t->journal_lines_dropped;
    }
    tel_kv_i64(b, "journal_lines_dropped", static_cast<int64_t>(dropped));
    if (t->early_lines_evicted) tel_kv_i64(b, "early_lines_evicted", static_cast<int64_t>(t->early_lines_evicted));
    tel_close(b, '}');
}

// The sound backend's devices as a JSON array of at most 32; empty when it lists none.
std::string device_list_json(const audio_status &as) {
    const int backend = audio_backend_from_name(as.backend_name);
    // A negative number means the name matched no backend. That and the null backend return before
    // any device is queried.
    if (backend < 0 || backend == AUDIO_BACKEND_NULL) return "";
    std::vector<audio_device_info> devs(32);
    const int n = audio_list_devices(devs.data(), 32, backend);
    json_builder b;
    if (!json_builder_create(&b, 4096)) return "";
    json_builder_array_start(&b);
    for (int i = 0; i < n; i++) {
        json_builder_object_start(&b);
        json_builder_add_string(&b, "name", devs[i].name);
        json_builder_add_string(&b, "id", devs[i].id);
        json_builder_add_bool(&b, "default", devs[i].is_default);
        json_builder_add_int64(&b, "direction", devs[i].direction);
        json_builder_add_int64(&b, "max_rate", devs[i].max_sample_rate);
        json_builder_object_end(&b);
    }
    json_builder_array_end(&b);
    const char *text = json_builder_finish(&b);
    // The text is copied into a string of its own before the builder is freed.
    std::string out = text ? text : "";
    json_builder_free(&b);
    return out;
}

// The environment report, renewed at most once a minute unless forced.
void env_refresh_locked(telemetry_state *t, bool force) {
    const int64_t now = platform_wall_ms();
    // The force flag, a missing report or an age of 60000 ms or more gets past this test. The
    // device list below sits behind the same test, so its own ten-minute limit is looked at only
    // when the report is being renewed.
    if (!force && t->environment && now - t->environment_ms < 60000) return;
    audio_status as{};
    audio_thread_status(&as);
    if (force || !t->backend_devices || now - t->backend_devices_ms >= 600000) {
        // A backend that lists none keeps the list made earlier in the run.
        const std::string list = device_list_json(as);
        char *copy = list.empty() ? nullptr : strdup(list.c_str());
        // An empty result or a failed strdup leaves the old list and its time stamp alone, so the
        // next renewal tries again. The copy is made before the old text is freed for the same
        // reason.
        if (copy) {
            free(t->backend_devices);
            t->backend_devices = copy;
            t->backend_devices_ms = now;
        }
    }
    json_builder b;
    if (!json_builder_create(&b, 8192)) return;
    json_builder_object_start(&b);
    ae_render_environment(&b, nullptr, setting_text(t, "rig_device", 256).c_str());
    if (t->backend_devices) json_builder_add_raw(&b, "backend_devices", t->backend_devices);
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) {
        free(t->environment);
        // The state owns this heap copy, which is replaced on each renewal. Pointers to the
        // earlier text do not survive a call to this method.
        t->environment = strdup(text);
        t->environment_ms = now;
    }
    json_builder_free(&b);
}

// Appends the audio section to an object that is already open in b. fresh_environment forces the
// environment report to be rebuilt, and with_self_test lets the stored radio self-test in. Each
// tel_key and opening brace here needs its own tel_close, because the nesting is written by hand.
void put_audio_diag(telemetry_state *t, json_builder *b, bool fresh_environment, bool with_self_test) {
    tel_key(b, "audio_diag");
    json_builder_append(b, "{");
    tel_kv_bool(b, "recording", t->enabled && t->audio_diag_tap);
    audio_status as{};
    audio_thread_status(&as);
    tel_key(b, "device");
    json_builder_append(b, "{");
    tel_kv_str(b, "backend", as.backend_name);
    tel_kv_str(b, "in", as.capture_name);
    tel_kv_str(b, "out", as.playback_name);
    tel_kv_bool(b, "open", as.open != 0);
    tel_kv_i64(b, "reopens", as.reopens);
    tel_close(b, '}');
    if (t->audio_diag_tap) audio_diag_render_stats(t->audio_diag_tap, b);
    tel_key(b, "rig");
    json_builder_append(b, "{");
    for (const char *key : {"rig_kind", "rig_device", "rig_baud", "rig_ptt_line", "rig_ptt_invert"})
        tel_kv_str(b, key, setting_text(t, key, 256).c_str());
    if (with_self_test && store_of(t)) {
        std::string st = setting_text(t, "radio_self_test", 2048);
        // The text is inserted raw, so a value without an outer pair of braces is left out, as it
        // would break the whole document. Only the two end characters are tested; what lies
        // between them is not parsed.
        if (st.size() >= 2 && st.front() == '{' && st.back() == '}') json_builder_add_raw(b, "self_test", st.c_str());
    }
    tel_close(b, '}');
    tel_key(b, "ring");
    json_builder_append(b, "{");
    tel_kv_i64(b, "seconds_setting", t->audio_ring_seconds);
    tel_kv_i64(b, "seconds_held", audio_diag_ring_held_seconds(t->audio_diag_tap));
    tel_kv_i64(b, "max_seconds", 180);
    tel_kv_i64(b, "memory_bytes", static_cast<int64_t>(audio_diag_memory(t->audio_diag_tap)));
    tel_kv_str(b, "sent", "only with a problem report, as the ring holds it at report time");
    tel_close(b, '}');
    tel_key(b, "limits");
    json_builder_append(b, "{");
    tel_kv_i64(b, "day_upload_cap_bytes", TEL_AUDIO_DAY_CAP);
    // audio_day_bytes counts only for the day stored in audio_day. Once the day has changed, the
    // old count is ignored and the full allowance is reported, even though the counter itself is
    // not reset here.
    const bool today = t->audio_day == ac_day_of(platform_wall_ms());
    tel_kv_i64(b, "day_upload_left_bytes", today ? TEL_AUDIO_DAY_CAP - t->audio_day_bytes : TEL_AUDIO_DAY_CAP);
    tel_close(b, '}');
    audio_health_render(t->daemon ? t->daemon->health : nullptr, b);
    // The refresh must come before the age and the text are written, since it may replace both.
    // The report can still be null if it was never built, hence the test that follows.
    env_refresh_locked(t, fresh_environment);
    if (t->environment) {
        tel_kv_i64(b, "environment_age_ms", platform_wall_ms() - t->environment_ms);
        json_builder_add_raw(b, "environment", t->environment);
    }
    tel_close(b, '}');
}

void put_session(telemetry_state *t, json_builder *b) {
    tel_key(b, "session");
    json_builder_append(b, "{");
    for (const char *name : {"location", "frequency", "antenna", "rig", "power_w", "notes"}) {
        // The setting name is the JSON key with a prefix: "antenna" is read from
        // "telemetry.session.antenna". A value that was never set appears as an empty string.
        std::string key = std::string("telemetry.session.") + name;
        tel_kv_str(b, name, setting_text(t, key.c_str(), 256).c_str());
    }
    tel_close(b, '}');
}

// Copies the journal file into an array, one JSON object per line. The key is written even when
// the journal is not wanted or cannot be opened, so the document then holds an empty array.
void put_journal(telemetry_state *t, json_builder *b, bool with_journal) {
    tel_key(b, "journal");
    json_builder_append(b, "[");
    FILE *f = with_journal ? fopen(t->journal_path.c_str(), "rb") : nullptr;
    if (f) {
        char line[2048];
        while (fgets(line, sizeof line, f)) {
            size_t n = strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            // Lines go in raw, so a half-written one must be dropped. fgets also splits lines
            // longer than 2047 bytes, and the pieces normally fail this test because none has both
            // outer braces.
            if (n > 1 && line[0] == '{' && line[n - 1] == '}') {
                json_builder_append(b, line);
                json_builder_append(b, ",");
            }
        }
        fclose(f);
    }
    tel_close(b, ']');
}

// After snapshot n: at most 96 snapshots and 64 MiB of documents wait, counted from the newest;
// the oldest waiting one goes first. Every file left below next_upload is removed too.
void prune_spool(telemetry_state *t, int64_t n) {
    if (t->next_upload <= n) {
        int64_t total = 0;
        // Walks from the newest snapshot down to the oldest one waiting, so the running total
        // always favours recent documents. Numbers with no file are skipped and add nothing to the
        // total.
        for (int64_t k = n; k >= (t->next_upload > 0 ? t->next_upload : 0); --k) {
            int64_t size = file_size(tel_snapshot_path(t, k));
            if (size < 0) continue;
            total += size;
            // With n = 200, k = 104 is the first number 96 behind. Everything from next_upload up
            // to 104 is deleted, next_upload becomes 105, and the 96 numbers 105 to 200 remain.
            // Sidecar sizes are not part of this total; sidecar_budget deals with them.
            if (n - k >= 96 || total > 67108864) {
                // Delete from the oldest waiting upward so newer snapshots are kept.
                for (int64_t j = t->next_upload; j <= k; ++j) {
                    unlink(tel_snapshot_path(t, j).c_str());
                    remove_sidecars(t, j);
                }
                t->next_upload = static_cast<int32_t>(k + 1);
                break;
            }
        }
    }
    tel_setting_set_i64(t, "telemetry.next_upload", t->next_upload);
}

// The newest 50 MiB of sidecars among the newest 104 snapshots not yet handled are kept.
void sidecar_budget(telemetry_state *t, int64_t n) {
    if (t->cap_up_next > n) return;
    int64_t total = 0;
    // With n = 200 the walk stops at 97, which makes 104 numbers, or earlier if cap_up_next is
    // higher. Sidecars below that point are not looked at here.
    const int64_t low = std::max<int64_t>(std::max<int32_t>(t->cap_up_next, 0), n - 103);
    for (int64_t k = n; k >= low; --k) {
        for (int i = 0; i < 19; ++i) {
            // Slots 0 to 2 are "cap" 0 to 2 and slots 3 to 18 are "clip" 0 to 15, so within one
            // snapshot ring captures claim the budget before clips do.
            std::string p = tel_sidecar_path(t, k, i < 3 ? "cap" : "clip", i < 3 ? i : i - 3);
            int64_t size = file_size(p);
            if (size < 0) continue;
            total += size;
            // The size of a removed file stays in the total. Once the limit is passed, each older
            // sidecar reached goes too, however small. The document itself is kept, so it may name
            // a sidecar that is gone.
            if (total > TEL_AUDIO_DAY_CAP) unlink(p.c_str());
        }
    }
}

// Creates or empties the file, readable and writable by its owner alone, and reports success only
// if all n bytes were written. On failure a partial file may remain, and removing it is up to the
// caller.
bool write_file(const std::string &path, const void *data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        // write may accept fewer bytes than asked, so the loop carries on from done. An error or a
        // zero result ends it, and the count then falls short of n.
        ssize_t w = write(fd, p + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // close comes first in the test so that it runs in either case. Its result matters because
    // some file systems report a write error only at that point.
    return close(fd) == 0 && done == n;
}

}  // namespace

// Returns the number of the new snapshot, or -1 if the document could not be built, compressed or
// stored. parts chooses the optional sections. parts.journal has a wider effect: it also closes
// the reporting window, so a snapshot without it leaves the journal and since_ms for a later one.
int snapshot_locked(telemetry_state *t, const char *reason, const char *note, const snapshot_parts &parts) {
    const uint64_t t0 = platform_raw_ms();
    if (parts.journal) tel_journal_flush_locked(t);
    // Taken after the flush and then used as the window's end, the clock section's wall time and
    // the reference for the state section, so these agree within one document.
    const int64_t until = platform_wall_ms();
    const int64_t n = t->seq;
    json_builder b;
    if (!json_builder_create(&b, 65536)) return -1;
    json_builder_object_start(&b);
    tel_kv_i64(&b, "snapshot_format", 1);
    tel_kv_i64(&b, "snap_seq", n);
    tel_kv_str(&b, "snap_reason", reason);
    tel_kv_str(&b, "operator_note", note ? note : "");
    tel_kv_str(&b, "install_id", t->install_id);
    tel_kv_str(&b, "callsign", t->daemon ? t->daemon->config.callsign : "");
    tel_kv_str(&b, "grid", t->daemon ? t->daemon->config.grid : "");
    tel_kv_i64(&b, "since_ms", t->since_ms);
    tel_kv_i64(&b, "until_ms", until);
    tel_key(&b, "build");
    json_builder_append(&b, "{");
    tel_kv_str(&b, "version", zevra_build_version());
    tel_kv_str(&b, "channel", zevra_build_channel());
    tel_kv_str(&b, "git_hash", zevra_build_git_hash());
    tel_kv_str(&b, "dev_git", zevra_build_dev_git());
    tel_kv_i64(&b, "build_epoch", zevra_build_epoch_s());
    tel_kv_str(&b, "platform_tag", zevra_build_platform_tag());
    tel_close(&b, '}');
    if (parts.route) {
        tel_key(&b, "report_parts");
        json_builder_append(&b, "{");
        tel_kv_str(&b, "route", parts.route);
        tel_kv_bool(&b, "journal", parts.journal);
        tel_kv_bool(&b, "rows", parts.journal);
        tel_kv_bool(&b, "ring", parts.ring);
        tel_kv_bool(&b, "clips", parts.clips);
        tel_kv_bool(&b, "self_test", parts.self_test);
        tel_kv_bool(&b, "cat_profile", parts.cat_profile_json != nullptr);
        tel_close(&b, '}');
    }
    // Null is tested before the first character is read, and an empty string fails the brace test.
    // Raw text that does not start an object would spoil the document.
    if (parts.update_failure && parts.update_failure[0] == '{')
        json_builder_add_raw(&b, "update_failure", parts.update_failure);
    if (parts.cat_profile_json && parts.cat_profile_json[0] == '{') {
        json_builder_add_raw(&b, "cat_profile", parts.cat_profile_json);
        if (parts.cat_profile_text) tel_kv_str(&b, "cat_profile_text", parts.cat_profile_text);
    }
    tel_key(&b, "clock");
    json_builder_append(&b, "{");
    tel_kv_i64(&b, "wall_ms", until);
    tel_kv_i64(&b, "mono_ms", static_cast<int64_t>(platform_raw_ms()));
    tel_sysinfo_clock clock;
    telemetry_sysinfo_clock(&clock);
    tel_kv_bool(&b, "sync_known", clock.known);
    tel_kv_bool(&b, "ntp_synced", clock.synced);
    tel_kv_i64(&b, "est_error_us", clock.est_error_us);
    tel_kv_i64(&b, "max_error_us", clock.max_error_us);
    tel_kv_bool(&b, "server_offset_known", t->server_offset_known);
    tel_kv_i64(&b, "server_offset_s", t->server_offset_s);
    tel_close(&b, '}');
    put_system(&b);
    put_process(t, &b);
    tel_state st{};
    const bool have = tel_state_box_copy(t->state_box, &st);
    telemetry_state_render(&b, &st, have, until);

    // Audio ring capture.
    audio_capture_result cap{};
    bool captured = false;
    if (parts.ring && t->audio_diag_tap && t->enabled) {
        // Renewed by force so that the capture file carries the environment as it is at this
        // moment, not one up to a minute old.
        env_refresh_locked(t, true);
        captured = audio_diag_write_capture(t->audio_diag_tap, tel_sidecar_path(t, n, "cap", 0).c_str(), reason,
                                            t->environment, &cap);
        if (captured) {
            const log_kv kv[] = {log_kv_i64("snapshot", n), log_kv_i64("bytes", cap.bytes),
                                 log_kv_u64("rx_samples", static_cast<uint64_t>(cap.rx_samples)),
                                 log_kv_u64("tx_samples", static_cast<uint64_t>(cap.tx_samples))};
            log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_ring_captured", kv, 4);
        }
    }
    // Both fields are set on every call that gets this far, so a snapshot without a ring capture
    // puts them back to 0.
    t->last_report_captures = captured ? 1 : 0;
    t->last_report_audio_bytes = captured ? cap.bytes : 0;

    // Decode clips.
    std::vector<waiting_clip> clips;
    std::vector<int> clip_index;
    if (parts.clips && t->daemon && t->daemon->health) {
        clips.resize(16);
        // The vector is first sized to give the call room for 16 entries, then cut to the number
        // it returned.
        clips.resize(static_cast<size_t>(audio_health_take_clips(t->daemon->health, clips.data(), 16)));
        int k = 0;
        for (const waiting_clip &c : clips) {
            bool ok = clip_store_copy_file(c.path, tel_sidecar_path(t, n, "clip", k).c_str());
            // k advances only after a successful copy, so sidecar numbers have no gaps. If the
            // second of three clips fails, clip_index holds 0, -1, 1, and the third clip is stored
            // as "clip1". The list stays parallel to clips.
            clip_index.push_back(ok ? k++ : -1);
        }
    }
    put_audio_diag(t, &b, parts.ring, parts.self_test);
    if (captured) {
        tel_key(&b, "audio_captures");
        json_builder_append(&b, "[{");
        tel_kv_str(&b, "kind", "ring");
        tel_kv_str(&b, "reason", reason);
        tel_kv_i64(&b, "rate", 12000);
        tel_kv_i64(&b, "rx_samples", cap.rx_samples);
        tel_kv_i64(&b, "tx_samples", cap.tx_samples);
        tel_kv_i64(&b, "rx_start_wall_ms", cap.start_wall_ms);
        tel_kv_i64(&b, "rx_end_wall_ms", cap.end_wall_ms);
        tel_kv_i64(&b, "bytes", cap.bytes);
        tel_kv_i64(&b, "ring_seconds", t->audio_ring_seconds);
        tel_kv_i64(&b, "sidecar", 0);
        tel_close(&b, '}');
        tel_close(&b, ']');
    }
    bool any_clip = false;
    // The array is opened only if at least one copy worked; otherwise the document has no
    // audio_clips key.
    for (int k : clip_index) any_clip = any_clip || k >= 0;
    if (any_clip) {
        tel_key(&b, "audio_clips");
        json_builder_append(&b, "[");
        for (size_t i = 0; i < clips.size(); ++i) {
            // strnlen stops at the end of the array, so a meta text that fills it without a
            // terminator is not read past its end.
            std::string meta(clips[i].meta, strnlen(clips[i].meta, sizeof clips[i].meta));
            if (clip_index[i] < 0 || meta.size() < 2 || meta.back() != '}') continue;
            meta.pop_back();
            // The closing brace was removed so that one more field fits in: {"a":1} with index 2
            // becomes {"a":1,"sidecar":2} followed by a comma. The reader uses that number to find
            // the clip's file.
            meta += ",\"sidecar\":" + std::to_string(clip_index[i]) + "},";
            json_builder_append(&b, meta.c_str());
        }
        tel_close(&b, ']');
    }
    put_session(t, &b);
    // The start of the window goes in as it stood before this snapshot. The returned time is held
    // back until the document is safely stored, and only then can it become the next start.
    const int64_t keep = export_db(store_of(t), &b, t->since_ms, parts.journal, parts.self_test);
    put_journal(t, &b, parts.journal);
    json_builder_object_end(&b);

    const char *text = json_builder_finish(&b);
    if (!text) {
        json_builder_free(&b);
        remove_sidecars(t, n);
        return -1;
    }
    const size_t raw = b.length;
    std::vector<char> z(compression_bound(1, raw));
    // The text comes from the builder, so it has to be compressed before the builder is freed. The
    // output buffer is sized by compression_bound for this input length.
    const int64_t zlen = compression_compress(1, 3, nullptr, text, raw, z.data(), z.size());
    json_builder_free(&b);
    const std::string path = tel_snapshot_path(t, n), tmp = path + ".tmp";
    // The data goes to a .tmp name in the same directory and is then renamed, which replaces the
    // target in one step. Anyone opening the final name finds a complete document. A failure at
    // any of the three steps removes the temporary file and the sidecars already written.
    if (zlen < 1 || !write_file(tmp, z.data(), static_cast<size_t>(zlen)) || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        remove_sidecars(t, n);
        return -1;
    }
    // Advancing only now means a failed attempt uses the same number again. The stored copy lets
    // the numbering outlast this process.
    t->seq = static_cast<int32_t>(n + 1);
    tel_setting_set_i64(t, "telemetry.seq", t->seq);
    if (parts.journal) {
        // The lines are already in the stored document, so the journal file can go, and its byte
        // count must return to 0 with it.
        unlink(t->journal_path.c_str());
        t->journal_bytes = 0;
        // The next window starts at the earlier of the two times. With until = 5000, a keep of
        // 4200 gives 4200, so rows from 4200 on are covered again, while a keep of 9000 gives
        // 5000.
        t->since_ms = keep < until ? keep : until;
        t->previous_run_unclean = false;
        // Whole seconds, one hour from now: 7200500 ms gives 7200 + 3600 = 10800. Any snapshot
        // with the journal pushes the periodic one back in this way.
        t->next_periodic_s = platform_wall_ms() / 1000 + 3600;
        tel_setting_set_i64(t, "telemetry.since_ms", t->since_ms);
    }
    // Both passes take n as the newest number, so they run once its files are in place. Pruning
    // goes first, which spares the sidecar pass from counting files of snapshots just dropped.
    prune_spool(t, n);
    sidecar_budget(t, n);
    const log_kv kv[] = {log_kv_i64("seq", n), log_kv_str("reason", reason), log_kv_u64("raw_bytes", raw),
                         log_kv_i32("zst_bytes", static_cast<int32_t>(zlen)),
                         log_kv_u64("build_ms", platform_raw_ms() - t0)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "telemetry_snapshot", kv, 5);
    return static_cast<int>(n);
}
