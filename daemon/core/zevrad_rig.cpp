/*
 * Brings up radio control at start and takes it down at stop. zevrad_rig_start reads the stored
 * setup, tries to open the rig and creates the rig thread whether or not that worked, then
 * installs the hooks and gives the thread to the audio thread and the loop. The small adapters at
 * the top turn the hooks' void pointer back into the type that was registered with them, so each
 * pair must stay matched. zevrad_rig_stop takes the thread away from its users before destroying
 * it, since both keep using the pointer held in d->rig.
 */
#include "daemon/core/zevrad_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/hotplug.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad.h"
#include "daemon/core/zevrad_hooks.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_key_mark.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_wire.h"
#include "daemon/setup/cmd_cat_profile.h"
#include "daemon/setup/cmd_rig.h"
#include "daemon/setup/rig_stored.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// True only for a value that is present and not empty; a null daemon or a store that is not open
// counts as not set. The buffer is emptied first, so size must be at least 1.
bool setting(zevrad_daemon *d, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return d && d->store && station_manager_setting_get(d->store, key, buf, size) && buf[0];
}

// The user pointer here is the UDP server itself, while the other hooks in this group get the
// daemon; zevrad_rig_start registers it that way.
void notify_to_clients(void *user, int severity, const char *key, const char *text) {
    zevrad_rig_notify_adapter(static_cast<udp_server *>(user), severity, key, text);
}

bool consent_load(void *user, const char *radio, char *buf, size_t size) {
    return rig_consent_load(static_cast<zevrad_daemon *>(user), radio, buf, size);
}

bool consent_save(void *user, const char *radio, const char *value) {
    return rig_consent_save(static_cast<zevrad_daemon *>(user), radio, value);
}

void status_to_clients(void *user) { cmd_rig_status_publish(static_cast<zevrad_daemon *>(user)); }
void settings_to_clients(void *user) { cmd_rig_settings_publish(static_cast<zevrad_daemon *>(user)); }

}  // namespace

void zevrad_rig_folders(const char *db_path, const char *program_folder) {
    std::string db_dir = "";
    const char *slash = db_path ? std::strrchr(db_path, '/') : nullptr;
    // The folder is the part before the last slash: "/var/z/st.db" gives "/var/z", "/st.db" gives
    // "/", and "st.db" or a null path leaves it empty, which makes the folders relative to the
    // working directory.
    if (slash) db_dir = slash == db_path ? "/" : std::string(db_path, size_t(slash - db_path));
    // Root is handled apart so that the result is "/rigs" and not "//rigs".
    auto in = [](const std::string &dir, const char *name) {
        return dir.empty() ? std::string(name) : dir == "/" ? "/" + std::string(name) : dir + "/" + name;
    };
    std::vector<std::string> dirs = {in(db_dir, "rigs"), in(db_dir, "rigs-updates")};
    if (program_folder && program_folder[0]) {
        const std::string p = program_folder;
        dirs.push_back(p + "/rigs");
        dirs.push_back(p + "/../share/zevra/rigs");
        dirs.push_back(p + "/../../rigs");
    }
    if (const char *env = std::getenv("ZEVRA_RIGS_DIR"); env && env[0]) dirs.push_back(env);
    // The list borrows the characters of the strings in dirs, so dirs must not be changed once the
    // pointers are taken.
    std::vector<const char *> list;
    for (const std::string &d : dirs) list.push_back(d.c_str());
    rig_files_set_dirs(list.data(), int(list.size()));
}

bool zevrad_cat_wire_start(zevrad_daemon *d) {
    rig_wire_set_exclusive_default(rig_wire_exclusive_wanted(zevra_build_is_release()));
    char v[8];
    const char *why = nullptr;
    bool on = false;
    // The command line flag wins, and the setting is not even read then. Only the first character
    // of the setting counts: "1" switches on, "0" or "true" leaves it off.
    if (d->config.cat_wire_log) {
        on = true;
        why = "flag";
    } else if (setting(d, "cat_wire_log", v, sizeof v)) {
        on = v[0] == '1';
        why = "setting";
    }
    // Called for off as well, so the switch is set explicitly in both cases; only switching on is
    // logged, and why is not null whenever on is true.
    rig_wire_set(on);
    if (on) {
        const log_kv kv[] = {log_kv_bool("on", true), log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "cat_wire_log_set", kv, std::size(kv));
    }
    return true;
}

// The saved radio settings live beside the station database.
// The WWV check keeps its away record and the calibration in the station settings.
static bool wwv_store_read(void *store, const char *key, char *buf, size_t size) {
    return wwv_away_load(static_cast<station_manager *>(store), key, buf, size);
}
static void wwv_store_write(void *store, const char *key, const char *text) {
    wwv_away_save(static_cast<station_manager *>(store), key, text);
}

// Keeps the slash by taking one character more: "/var/z/st.db" gives
// "/var/z/rig_settings_saved.txt", and a path without a slash gives the bare file name.
static std::string settings_file_path(const char *db_path) {
    const char *slash = db_path ? std::strrchr(db_path, '/') : nullptr;
    const std::string name = "rig_settings_saved.txt";
    return slash ? std::string(db_path, size_t(slash - db_path) + 1) + name : name;
}

bool zevrad_rig_start(zevrad_daemon *d) {
    rig_stored_setup s;
    rig_stored_setup_read(d, &s);
    int error = 0;
    // A null rig is not the end of the start: the thread is created over it, and the reason is
    // dealt with once the thread exists.
    rig_control *rig = rig_control_open_ex(&s.config, &error);
    char poll[16];
    // Without the setting, or with text that does not begin with a number, the value passed on is
    // 0.
    const int poll_ms = setting(d, "rig_poll_ms", poll, sizeof poll) ? std::atoi(poll) : 0;
    d->rig = rig_thread_create_poll(rig, poll_ms);
    if (!d->rig) return false;
    char mark[512];
    if (rig_key_mark_path(d->config.db_path, mark, sizeof mark)) rig_thread_set_key_mark(d->rig, mark);
    rig_thread_set_recovery_config(d->rig, &s.config);
    // No rig with kind RIG_KIND_NONE is a normal setup and stays quiet. With a kind configured,
    // the failure is recorded on the thread, logged and raised to the clients, and the thread is
    // told to wait for the radio.
    if (!rig && s.config.kind != RIG_KIND_NONE) {
        rig_thread_set_open_error(d->rig, error);
        const char *detail = rig_open_error_str(error, s.config.device);
        const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(error)), log_kv_str("detail", detail)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_boot_open_failed", kv, std::size(kv));
        udp_server_blocking_raise(zevrad_get_udp_server(d), "rig_fault", detail);
        rig_thread_await_rig(d->rig);
    }
    rig_thread_set_notify(d->rig, notify_to_clients, zevrad_get_udp_server(d));
    rig_thread_set_fault_hook(d->rig, health_rig_fault, d);
    rig_thread_set_hotplug_hook(d->rig, rig_hotplug_to_bus, d);
    rig_thread_set_consent_store(d->rig, consent_load, consent_save, d);
    rig_thread_set_settings_store(d->rig, settings_file_path(d->config.db_path).c_str());
    rig_thread_set_status_hook(d->rig, status_to_clients, d);
    rig_thread_set_settings_hook(d->rig, settings_to_clients, d);
    rig_thread_set_profile_hook(d->rig, cmd_cat_profile_hook, d);
    audio_thread_install_rig_ops(&RIG_THREAD_AUDIO_OPS);
    audio_thread_set_rig(d->audio, d->rig);
    event_loop_set_rig(d->loop, d->rig);
    event_loop_set_fm_auto_from_rig(d->loop, true, cmd_rig_run_start_unix(d));
    char cal_text[128];
    freq_cal cal{};
    // Text that does not parse is passed over, and the thread is then given no calibration from
    // here.
    if (setting(d, "freq_cal", cal_text, sizeof cal_text) && freq_cal_parse(cal_text, &cal))
        rig_thread_set_freq_cal(d->rig, &cal);
    // The store has to be set before the recovery that follows, because the away record is read
    // through it. The pointer must be the station manager, as both adapters cast it back to that.
    wwv_check_set_store(wwv_store_read, wwv_store_write, d->store);
    wwv_check_recover(d->loop, d->rig);
    return true;
}

void zevrad_rig_stop(zevrad_daemon *d) {
    if (!d->rig) return;
    // The WWV check was given the loop and the rig thread at start, so it is shut down while both
    // still exist.
    wwv_check_shutdown();
    event_loop_set_rig(d->loop, nullptr);
    // The loop and the audio thread both lose the pointer before rig_thread_destroy, so neither is
    // left holding a destroyed thread.
    audio_thread_set_rig(d->audio, nullptr);
    audio_thread_install_rig_ops(nullptr);
    rig_thread_destroy(d->rig);
    // Makes a second stop return at the top without doing anything.
    d->rig = nullptr;
}

// When the rig is gone the identity is published as an empty string, whatever the caller passed.
void rig_hotplug_to_bus(void *, int present, const char *identity, bool stable, const char *port) {
    hotplug_publish(HOTPLUG_KIND_RIG, present, port, stable ? 1 : 0, present ? identity : "");
}
