// The rig command file: its registration table, the rig selection (set_rig and the reopen from
// the stored settings), the lists the radio picker shows, the radio-settings consent, the four
// station settings of the radio link and the inputs of the automatic FM choice. The rig thread
// owns the radio: every change reaches it through its calls.
#include "daemon/setup/cmd_rig.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/setup/zevrad_audio.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/setup/rig_stored.h"
#include "daemon/rig/fm_auto_inputs.h"
#include "daemon/meshcore/mc_link.h"
#include "daemon/rig/band_table.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_wire.h"
#include "daemon/setup/cmd_rig_internal.h"
#include "daemon/setup/rig_catalog.h"
#include "daemon/setup/setup_json.h"
#include "daemon/stationdb/station_settings.h"

namespace {

void log_cmd(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_CMD, event, kv, n); }

// The port of the running MeshCore link ("" when none runs).
std::string meshcore_running_port(zevrad_daemon *d) {
    if (!d) return {};
    // Held from the null test to the return, so the link cannot be taken away under this lock
    // between the test and the status read.
    std::lock_guard<std::mutex> hold(d->meshcore_lock);
    if (!d->meshcore_link) return {};
    std::unique_ptr<mc_status> st(new (std::nothrow) mc_status);
    // A failed allocation gives the same empty answer as no link, so a caller then makes no port
    // comparison.
    if (!st) return {};
    mc_link_status(d->meshcore_link, st.get());
    return st->port;
}

// A line override as given: auto (absent or empty), low or high, the first letter also upper
// case; -1 for anything else.
int line_override(const std::string *v) {
    // Tested first because the code below reads the first character and compares the text after
    // it. Absent and empty both mean auto, so a client can leave the field blank.
    if (!v || v->empty()) return 0;
    const char *rest = v->c_str() + 1;
    // Only the first letter may be in either case; the rest is compared exactly. "Low" and "low"
    // give 1, while "LOW" and "lowest" give -1, which the caller refuses.
    const char c = (*v)[0];
    if ((c == 'a' || c == 'A') && std::strcmp(rest, "uto") == 0) return 0;
    if ((c == 'l' || c == 'L') && std::strcmp(rest, "ow") == 0) return 1;
    if ((c == 'h' || c == 'H') && std::strcmp(rest, "igh") == 0) return 2;
    return -1;
}
// The reverse of line_override, used for the stored rows: each name written here is one that
// line_override reads back as the same number, and 0 is stored as "auto".
const char *line_override_name(int v) { return v == 1 ? "low" : v == 2 ? "high" : "auto"; }

// Called only after the rig thread has opened a radio, by set_rig and by the reopen from the
// stored settings. A failed change leaves the fault standing, and without a server there is
// nothing to clear.
void clear_rig_fault(zevrad_daemon *d) {
    if (udp_server *s = control_plane_server(control_plane_of(d))) udp_server_blocking_clear(s, "rig_fault", "rig configured and open");
}

// One set_rig waiting for the rig thread; a second one meanwhile is busy.
std::atomic<bool> g_set_rig_in_flight{false};

// Carries one set_rig request from the control thread to the rig thread's callback. It lives on
// the heap because it outlasts the handler: the handler owns it until the change is accepted, and
// set_rig_done frees it after that.
struct set_rig_job {
    zevrad_daemon *d = nullptr;
    // Names the client to answer. It is captured in the handler, since the reply is sent later
    // from another thread, when the request itself is no longer being handled.
    reply_ticket ticket{};
    int kind = RIG_KIND_NONE;
    // ini_stored is the name as the client gave it and is what the settings keep; ini_path is the
    // file it resolved to and is what gets opened now. Keeping the name lets a later start look
    // the file up again.
    std::string device, ini_stored, ini_path, ptt_device;
    int baud = 0, ptt_line = 0, dtr = 0, rts = 0;
    bool ptt_invert = false;
    // Its text pointers point into the strings of this same job, so the job must not be moved, and
    // its strings must not be changed, once the configuration has been filled in.
    rig_config config{};
};

// Runs only after the radio was opened, so a failed change never replaces the stored choice. All
// nine rows are written each time, which leaves no value of the previous radio behind; an unused
// text is stored empty.
bool write_rig_settings(zevrad_daemon *d, const set_rig_job &j, int baud) {
    const std::pair<const char *, std::string> rows[] = {
        {"rig_kind", rig_kind_name(j.kind)},
        {"rig_device", j.device},
        {"rig_ini", j.ini_stored},
        {"rig_baud", std::to_string(baud)},
        {"rig_ptt_line", std::to_string(j.ptt_line)},
        {"rig_ptt_invert", j.ptt_invert ? "1" : "0"},
        {"rig_ptt_device", j.ptt_device},
        {"rig_serial_dtr", line_override_name(j.dtr)},
        {"rig_serial_rts", line_override_name(j.rts)},
    };
    // Starts false when there is no store, so the client is told that the settings were not saved
    // although the radio is open.
    bool all = d->store != nullptr;
    for (const auto &[key, value] : rows) {
        // One failed row does not stop the others: each is tried, each failure is logged under its
        // key, and the result is true only when all were kept.
        if (d->store && station_manager_setting_set(d->store, key, value.c_str())) continue;
        all = false;
        const log_kv kv[] = {log_kv_str("key", key)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "set_rig_setting_not_kept", kv, std::size(kv));
    }
    return all;
}

// The rig thread opened the new radio or failed: answer the waiting client (rig thread).
void set_rig_done(void *user, int result, int error) {
    // Takes the job back from the raw pointer given to the rig thread, so it is freed on both the
    // failure and the success path. Everything the answer needs from the job has to be used before
    // this function ends.
    std::unique_ptr<set_rig_job> j(static_cast<set_rig_job *>(user));
    zevrad_daemon *d = j->d;
    udp_server *s = control_plane_server(control_plane_of(d));
    json_builder b;
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    // On failure neither the settings nor the fault state is touched: the radio that was open
    // stays, and the stored rows still describe it.
    if (result != 0) {
        const std::string text =
            std::string("set_rig: ") + rig_open_error_str(error, j->device.c_str()) + " (previous rig kept)";
        json_builder_add_string(&b, "type", "error");
        json_builder_add_string(&b, "error", text.c_str());
        json_builder_add_string(&b, "error_reason", rig_open_error_name(error));
        if (!j->device.empty()) json_builder_add_string(&b, "device", j->device.c_str());
        const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(error)), log_kv_str("device", j->device.c_str()),
                             log_kv_str("ini", j->ini_stored.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "set_rig_failed", kv, std::size(kv));
    } else {
        clear_rig_fault(d);
        // The rate the rig thread reports is stored in place of the requested one when it is above
        // 0. With baud 0 asked for and 38400 in use, 38400 is kept; when the thread reports none,
        // the requested value is kept.
        const int found = rig_thread_cat_baud(d->rig);
        const bool saved = write_rig_settings(d, *j, found > 0 ? found : j->baud);
        zevrad_audio_levels_radio_changed(d);  // the new radio's own transmit level, when it has one
        rig_state_publish(d);
        char backend[32] = "";
        rig_thread_backend_name(d->rig, backend, sizeof backend);
        const log_kv kv[] = {log_kv_str("kind", rig_kind_name(j->kind)), log_kv_str("backend", backend)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "set_rig", kv, std::size(kv));
        json_builder_add_string(&b, "type", "rig_set");
        // Adds the state's fields to the object already open here, so the answer carries the new
        // radio's state and the client need not ask again.
        build_rig_state(&b, d);
        json_builder_add_bool(&b, "settings_saved", saved);
    }
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // Free for the next change before the answer goes: a caller that sends its next change on this
    // answer must not be told the radio control is busy.
    g_set_rig_in_flight.store(false);
    // The text belongs to the builder, so the builder is freed only after the send. If there is no
    // text, a fixed error reply goes out so that the waiting client still hears something.
    if (s) udp_server_send_response_ticket(s, &j->ticket, text ? text : CONTROL_INTERNAL_ERROR_REPLY);
    json_builder_free(&b);
}

// The longest port or rig file name set_rig takes: what the next start reads back of it.
constexpr size_t kRigTextKept = sizeof rig_stored_setup{}.device - 1;
// kRigTextKept is taken from the device field alone but is applied to the rig file name and the
// keying port too. This stops the build if one of those fields gets another size, since the shared
// limit would then be wrong for it.
static_assert(sizeof rig_stored_setup{}.ini_name == sizeof rig_stored_setup{}.device &&
              sizeof rig_stored_setup{}.ptt_device == sizeof rig_stored_setup{}.device);

// Checks everything it can on the control thread, then hands the change over and returns without
// an answer; set_rig_done sends it later. Until the hand-over nothing is stored and the open radio
// is not touched, so each refusal leaves the previous radio working.
void handle_set_rig(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->rig) return command_send_error(d, RIG_NOT_AVAILABLE);
    const std::string *kind_text = command_arg_string(req, "kind");
    if (!kind_text || kind_text->empty())
        return command_send_error(d, "set_rig: 'kind' required (none|ptt-serial|omnirig|dummy)");
    // The job is owned here through all the checks, so every early return frees it without further
    // code.
    auto job = std::make_unique<set_rig_job>();
    job->d = d;
    job->kind = rig_kind_parse(kind_text->c_str());
    const std::string *device = command_arg_string(req, "device");
    const std::string *ini = command_arg_string(req, "ini");
    const std::string *ptt_device = command_arg_string(req, "ptt_device");
    // What is stored is read back whole at the next start, never a cut path that names another port
    // or no rig file.
    const std::pair<const char *, const std::string *> texts[] = {
        {"device", device}, {"ini", ini}, {"ptt_device", ptt_device}};
    // Refused, not shortened: a text of exactly kRigTextKept bytes still fits together with its
    // end byte, and one byte more is turned down with the limit in the message.
    for (const auto &[name, text] : texts)
        if (text && text->size() > kRigTextKept)
            return command_send_error(
                d, ("set_rig: the '" + std::string(name) + "' is longer than the station keeps (" +
                    std::to_string(kRigTextKept) + " bytes); the previous rig is kept")
                       .c_str());
    job->device = device ? *device : "";
    job->baud = int(command_arg_int(req, "baud", 0));
    job->ptt_line = int(command_arg_int(req, "ptt_line", 0));
    job->ptt_invert = command_arg_int(req, "ptt_invert", 0) != 0;
    job->ptt_device = ptt_device ? *ptt_device : "";
    job->dtr = line_override(command_arg_string(req, "serial_dtr"));
    job->rts = line_override(command_arg_string(req, "serial_rts"));
    // Both overrides are parsed before either is judged, so one message covers a bad value in
    // either field.
    if (job->dtr < 0 || job->rts < 0)
        return command_send_error(d, "set_rig: 'serial_dtr' and 'serial_rts' are auto, low or high");
    // True for the two kinds that open a serial port. It is worked out from the kind the client
    // asked for, before a rig file may change job->kind, and the later steps keep using this first
    // answer.
    const bool ported = job->kind == RIG_KIND_PTT_SERIAL || job->kind == RIG_KIND_OMNIRIG;
    if (ported && job->device.empty())
        return command_send_error(d, "This kind of radio control needs a device. Choose a serial port.");
    if (job->kind == RIG_KIND_OMNIRIG && (!ini || ini->empty()))
        return command_send_error(d, "set_rig: omnirig needs an 'ini' (a rig file name from list_rigs, or a path)");
    // Stays -1 when no rig file is looked at, which matches none of the tests below. The refusals
    // further down use ini without a null check because verdict and ini_missing are set only where
    // ini was present.
    int verdict = -1;
    char reason[200] = "";
    bool ini_missing = false;
    if (ported && ini && !ini->empty()) {
        char path[640];
        // Only files in the rig folders are read: a name or path found nowhere there is not opened.
        if (!rig_files_resolve(ini->c_str(), path, sizeof path)) {
            // A file that cannot be found ends the change only for omnirig, which cannot work
            // without one. For ptt-serial the request goes on with no file: ini_path stays empty
            // and nothing is stored as rig_ini.
            verdict = RIG_FILE_UNREADABLE;
            ini_missing = job->kind == RIG_KIND_OMNIRIG;
        } else {
            // The file may change the kind and the keying line in the job, and may clear keep.
            // With keep at 0 the file's name is neither stored nor passed on for opening, although
            // its effect on the kind and the line stays.
            int keep = 1;
            verdict = rig_files_choose(path, &job->kind, &job->ptt_line, &keep, reason, sizeof reason);
            if (keep) {
                job->ini_stored = *ini;
                job->ini_path = path;
            }
        }
    }
    // Tested after the rig file was read, since the file may have set ptt_line; testing earlier
    // could refuse a good combination. When the file is unusable this check steps aside, so the
    // client gets the file's own reason below.
    if (!job->ptt_device.empty() && job->ptt_line != 1 && job->ptt_line != 2 && verdict != RIG_FILE_UNUSABLE)
        return command_send_error(d, "set_rig: 'ptt_device' keys with a line: set ptt_line 1 (RTS) or 2 (DTR)");
    const std::string mc_port = meshcore_running_port(d);
    if (ported && !mc_port.empty()) {
        // Both ports are compared, because a keying port shared with the MeshCore radio would
        // disturb it just as a shared CAT port would. rig_port_same makes the comparison, not a
        // plain text match, and the refusal names the port as the client gave it.
        for (const std::string *port : {&job->device, &job->ptt_device}) {
            if (!rig_port_same(port->c_str(), mc_port.c_str())) continue;
            return command_send_error(d, ("set_rig: " + *port +
                                          " is the MeshCore radio's port. Choose the radio's own port, or turn the "
                                          "MeshCore link off first (previous rig kept)")
                                             .c_str());
        }
    }
    // The message gives the plain reason to a person, while error_reason and rig_unsupported carry
    // it in separate fields for a client program. The refusal comes before the busy flag is taken,
    // so there is nothing to release.
    if (verdict == RIG_FILE_UNUSABLE) {
        const std::string text = "set_rig: Zevra cannot use this radio (" + *ini + "): " + reason + " (previous rig kept)";
        ReplyObject r;
        r.error(text.c_str()).str("error_reason", rig_open_error_name(RIG_ERR_UNSUPPORTED)).str("rig_unsupported", reason);
        const log_kv kv[] = {log_kv_str("reason", reason), log_kv_str("ini", ini->c_str()),
                             log_kv_str("device", job->device.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "set_rig_failed", kv, std::size(kv));
        return command_send_response(d, r.text());
    }
    // Answered in the same form as a failed open in set_rig_done, with the type of error in
    // error_reason and the device beside it, so a client handles a missing file the same way
    // whether it is found here or at the open.
    if (ini_missing) {
        const std::string text =
            std::string("set_rig: ") + rig_open_error_str(RIG_ERR_INI_NOT_FOUND, job->device.c_str()) + " (previous rig kept)";
        ReplyObject r;
        r.error(text.c_str()).str("error_reason", rig_open_error_name(RIG_ERR_INI_NOT_FOUND)).str("device", job->device.c_str());
        const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(RIG_ERR_INI_NOT_FOUND)),
                             log_kv_str("device", job->device.c_str()), log_kv_str("ini", ini->c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "set_rig_failed", kv, std::size(kv));
        return command_send_response(d, r.text());
    }
    // Exchange tests and sets the flag in one step, so two requests cannot both find it free. It
    // is taken after the last check of the request, and from here on each failing return has to
    // clear it again, or later set_rig calls would stay busy.
    if (g_set_rig_in_flight.exchange(true)) return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    // Filled only now, when the job's strings have their final values: c_str() pointers taken
    // earlier could be left dangling by a later assignment. An empty text becomes a null pointer,
    // which stands for "not given" in the configuration.
    rig_config &c = job->config;
    c.kind = job->kind;
    c.device = job->device.empty() ? nullptr : job->device.c_str();
    c.ini = ported && !job->ini_path.empty() ? job->ini_path.c_str() : nullptr;
    c.baud = job->baud;
    c.ptt_line = job->ptt_line;
    c.ptt_invert = job->ptt_invert;
    c.ptt_device = job->ptt_device.empty() ? nullptr : job->ptt_device.c_str();
    c.serial_dtr = job->dtr;
    c.serial_rts = job->rts;
    udp_server *s = control_plane_server(control_plane_of(d));
    // Without a server or a ticket no answer could be sent later, so the change is not started at
    // all. The flag is cleared here because set_rig_done will not run.
    if (!s || !udp_server_capture_reply_ticket(s, &job->ticket)) {
        g_set_rig_in_flight.store(false);
        return command_send_error(d, STATION_NOT_READY);
    }
    // Ownership is given up before the call, because the rig thread may finish and free the job
    // before the call returns. After a successful call raw must not be touched again.
    set_rig_job *raw = job.release();
    // The answer goes when the rig thread has opened the radio (a baud search may take seconds):
    // the control thread goes on meanwhile.
    if (rig_thread_reconfigure_async(d->rig, &raw->config, set_rig_done, raw) != 0) {
        // A nonzero result means that the change was not taken and the callback will not run, so
        // the job is freed and the flag cleared here.
        delete raw;
        g_set_rig_in_flight.store(false);
        return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    }
}

void handle_list_rigs(zevrad_daemon *d, const command_request *req, arena *a) {
    std::vector<rig_file_entry> entries;
    try {
        // The list holds at most 256 files. The allocation is the step that may throw, so it is
        // caught here and answered as an error rather than leaving the handler as an exception.
        entries.resize(256);
    } catch (...) {
        return command_send_error(d, STATION_NO_MEMORY);
    }
    const int n = rig_files_list(entries.data(), int(entries.size()));
    const char *dirs[RIG_FILES_MAX_DIRS];
    const int nd = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    // The folder paths go only to callers of at least the technician role; an operator gets the
    // same files without the places on disk where they lie.
    const bool with_folders = command_caller_role(req) >= ROLE_TECHNICIAN;
    const char *text = rig_catalog_rigs_json(a, entries.data(), n, dirs, nd, with_folders);
    if (!text) return command_send_error(d, STATION_NO_MEMORY);
    command_send_response(d, text);
}

// A bare rig file name: no folder separators or "..", not hidden.
bool bare_rig_name(const std::string &name) {
    // "radio.ini" passes; "../radio.ini", "sub/radio.ini", "sub\radio.ini" and ".radio.ini" do
    // not. Two dots in a row are refused anywhere, so "my..radio.ini" fails too. Both separators
    // are tested on each platform.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

void handle_get_rig_file(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *ini = command_arg_string(req, "ini");
    // An absent and an empty name get the same answer, which also makes the dereference below
    // valid.
    if (!ini || ini->empty()) return command_send_error(d, "get_rig_file: 'ini' required (a rig file name from list_rigs)");
    char path[640];
    // Only the rig folders are read for an operator: a path is refused like a missing file.
    if (!bare_rig_name(*ini) || !rig_files_resolve(ini->c_str(), path, sizeof path))
        return command_send_error(d, "That rig file was not found.");
    std::string text;
    if (!rig_catalog_rig_file_json(path, ini->c_str(), &text)) return command_send_error(d, "That rig file could not be read.");
    command_send_response(d, text.c_str());
}

void handle_list_serial_ports(zevrad_daemon *d, const command_request *, arena *a) {
    // Room is kept for five entries beyond the 64 that the system list may fill: the two ports in
    // use, the two configured ones and the MeshCore port. Another source of ports needs this
    // number raised.
    constexpr int kPresent = 64, kCapacity = kPresent + 5;
    std::unique_ptr<rig_port_info[]> ports(new (std::nothrow) rig_port_info[kCapacity]());
    if (!ports) return command_send_error(d, STATION_NO_MEMORY);
    // Limited to kPresent and not to the full capacity, so even a full list leaves the five spare
    // places for the steps below.
    int n = rig_port_list(ports.get(), kPresent);
    char cat[256] = "", key[256] = "";
    rig_thread_ports(d->rig, cat, sizeof cat, key, sizeof key);
    // Held in named strings because the array below keeps only their c_str() pointers, which must
    // stay valid through the merge.
    const std::string device = rig_stored_setting(d, "rig_device"), ptt_device = rig_stored_setting(d, "rig_ptt_device");
    const char *in_use[] = {cat, key};
    const char *configured[] = {device.c_str(), ptt_device.c_str()};
    // Brings the ports in use and the stored ones into the list, so a port that is configured but
    // unplugged can still be shown in the picker.
    n = rig_catalog_ports_merge(ports.get(), n, kCapacity, in_use, 2, configured, 2);
    const std::string mc_port = meshcore_running_port(d);
    // Runs after the merge and on its count, so the MeshCore mark can fall on a port that the
    // merge has just added.
    n = rig_catalog_ports_mark(ports.get(), n, kCapacity, mc_port.c_str(), "meshcore");
    const char *text = rig_catalog_ports_json(a, ports.get(), n);
    if (!text) return command_send_error(d, STATION_NO_MEMORY);
    command_send_response(d, text);
}

void handle_get_band_table(zevrad_daemon *d, const command_request *, arena *a) {
    json_builder b;
    if (!json_builder_create_arena(&b, a, 4096)) return command_send_response(d, nullptr);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "band_table");
    setup_json_open_array(&b, "rows");
    // The rows go out in table order, one object for each part of a band, so a band split between
    // two modes appears as several rows with the same name. The builder uses the request's arena,
    // which is why no free follows.
    for (int i = 0; i < band_table_count(); i++) {
        const band_row *row = band_table_at(i);
        setup_json_open_object(&b, nullptr);
        json_builder_add_string(&b, "band", row->name);
        json_builder_add_int64(&b, "lo_hz", int64_t(row->low_hz));
        json_builder_add_int64(&b, "hi_hz", int64_t(row->high_hz));
        json_builder_add_string(&b, "mode", band_mode_name(row->mode_class));
        setup_json_close_object(&b);
    }
    setup_json_close_array(&b);
    json_builder_object_end(&b);
    command_send_response(d, command_reply_checked(json_builder_finish(&b), "get_band_table"));
}

// ---- the radio-settings consent ---------------------------------------------------------------

struct consent_text {
    // settings is the answer for the radio settings group and setup the one for the CAT setup
    // group. The two differ because "never" for the setup stops every CAT write, while "never" for
    // the settings only leaves the radio's settings alone.
    const char *settings, *setup;
};
// Indexed by the answer: ask 0, apply 1, never 2, once 3.
constexpr consent_text kConsentTexts[] = {
    {"Taken: Zevra forgets the answer for this radio and asks again",
     "Taken: Zevra forgets the answer for this radio's setup and asks again"},
    {"Taken: Zevra reads the radio again, saves the radio's own values, makes the listed changes now, and again at "
     "every connect",
     "Taken: Zevra reads the radio again, saves its own values, then sets the radio up for CAT now and at every connect"},
    {"Taken: Zevra never changes this radio's settings; it works with the radio as you set it",
     "Taken: Zevra does not set this radio up and writes nothing to it by CAT; it reads the radio and keys it as "
     "configured"},
    {"Taken: Zevra reads the radio again, saves the radio's own values and makes the listed changes once; it asks "
     "again next time",
     "Taken: Zevra reads the radio again, saves its own values and sets the radio up for CAT once; it asks again next "
     "time"},
};

// Checks both words before posting anything, so a bad group never leaves a valid answer half
// applied. The reply confirms only that the answer was taken; what was written to the radio shows
// later in the rig settings document.
void handle_rig_settings_consent(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->rig) return command_send_error(d, RIG_NOT_AVAILABLE);
    const std::string *answer_text = command_arg_string(req, "answer");
    // A missing answer is parsed as the empty string and so takes the same path as an unknown
    // word.
    const int answer = rig_consent_parse(answer_text ? answer_text->c_str() : "");
    // The range test also protects the table lookup below: the answer is used as an index into
    // kConsentTexts, which has four entries. A fifth answer needs an entry there and a new bound
    // here.
    if (answer < 0 || answer > 3)
        return (void)command_send_error_code(d, a, "bad_enum_value", "answer: one of apply, once, never, ask");
    const std::string *group = command_arg_string(req, "group");
    // An absent or empty group means settings. Only a text that is neither "setup" nor "settings"
    // is refused, so a mistyped group is never taken for the default.
    const bool setup = group && *group == "setup";
    if (group && !group->empty() && !setup && *group != "settings")
        return (void)command_send_error_code(d, a, "bad_enum_value", "group: one of settings, setup");
    if (setup)
        rig_thread_post_setup_consent(d->rig, answer);
    else
        rig_thread_post_settings_consent(d->rig, answer);
    command_send_success(d, "rig_settings_consent", setup ? kConsentTexts[answer].setup : kConsentTexts[answer].settings);
}

void handle_rig_settings_apply(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->rig) return command_send_error(d, RIG_NOT_AVAILABLE);
    // Posts the request and answers straight away, since the work waits for a gap between
    // transmissions. Success here means taken; each setting's outcome is read from
    // get_rig_settings or the stream.
    rig_thread_post_settings_apply(d->rig);
    command_send_success(d, "rig_settings_apply",
                         "Taken: Zevra reads the radio again, saves the radio's own value of each setting it changes, "
                         "then makes the listed changes once, between transmissions");
}

void handle_rig_settings_restore(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->rig) return command_send_error(d, RIG_NOT_AVAILABLE);
    // Like the apply, this only posts the request. The values put back come from the record saved
    // before the changes, so the reply cannot tell yet which of them the radio accepted.
    rig_thread_post_settings_restore(d->rig);
    command_send_success(d, "rig_settings_restore",
                         "Taken: Zevra puts the radio's saved settings back, between transmissions, and does not set its "
                         "own again until you apply them");
}

void handle_get_rig_settings(zevrad_daemon *d, const command_request *, arena *) {
    // The view is a copy filled by the rig thread's call, so the JSON is built from it without
    // holding the radio up. cmd_rig_settings_publish builds the stream's document from the same
    // kind of copy.
    std::unique_ptr<rig_settings_view> view(new (std::nothrow) rig_settings_view);
    if (!view) return command_send_error(d, STATION_NO_MEMORY);
    rig_thread_settings_view(d->rig, view.get());
    std::string text;
    if (!rig_catalog_settings_json(view.get(), "rig_settings", false, &text)) return command_send_error(d, STATION_NO_MEMORY);
    command_send_response(d, text.c_str());
}

// ---- the four station settings of the radio link ---------------------------------------------

// Writes the settings; false after answering the failure.
bool keep_settings(zevrad_daemon *d, std::initializer_list<std::pair<const char *, std::string>> rows,
                   const char *failure) {
    // Rows are written in the order given and the first failure ends the loop, so rows before it
    // stay stored. On false the client already has its answer and the caller must return without
    // sending another.
    for (const auto &[key, value] : rows) {
        if (station_manager_setting_set(d->store, key, value.c_str())) continue;
        command_send_error(d, failure);
        return false;
    }
    return true;
}

void handle_set_rig_poll(zevrad_daemon *d, const command_request *req, arena *a) {
    // Without a store the handler ends here. keep_settings uses d->store with no check of its own,
    // so each handler that calls it needs this test first.
    if (!command_store(d)) return;
    // The default -1 lies outside the allowed values, so a missing poll_ms is refused by the same
    // test as a bad one: 49 and 5001 are refused, 50 and 5000 are taken, and 0 passes as "use the
    // file's".
    const int64_t ms = command_arg_int(req, "poll_ms", -1);
    if (ms != 0 && (ms < 50 || ms > 5000))
        return (void)command_send_error_code(
            d, a, "out_of_range", "poll_ms: the radio polling interval is 50 to 5000 milliseconds (0 = as the rig file says)");
    // Stored first and put in force after, so a setting that cannot be kept does not change the
    // running interval either, and the next start behaves like this one.
    if (!keep_settings(d, {{"rig_poll_ms", std::to_string(ms)}}, "set_rig_poll: the setting could not be kept")) return;
    rig_thread_set_poll_ms(d->rig, int(ms));
    const log_kv kv[] = {log_kv_i64("poll_ms", ms)};
    log_cmd("rig_poll_set", kv, std::size(kv));
    rig_state_publish(d);
    char text[200];
    if (ms) {
        std::snprintf(text, sizeof text,
                      "Taken: Zevra asks the radio every %d ms; a lost radio or a high SWR is noticed up to three times "
                      "that late",
                      int(ms));
    } else {
        // With 0 the message has to name the interval that now applies. It is worked out with 0 in
        // the operator's place, so a file asking for 300 ms gives 300 in the text; the 175 after
        // it is the value used when the file names none.
        const char *source = nullptr;
        int file_ms = 0, operator_ms = 0;
        rig_thread_poll_ms(d->rig, &source, &file_ms, &operator_ms);
        std::snprintf(text, sizeof text,
                      "Taken: Zevra asks the radio as often as the rig file says (%d ms, or %d ms when the file says "
                      "nothing)",
                      rig_poll_effective(0, file_ms, &source), 175);
    }
    command_send_success(d, "set_rig_poll", text);
}

// A required boolean read with both defaults: they agree only when it was given as a boolean.
bool strict_bool(const command_request *req, const char *name, bool *out) {
    const bool f = command_arg_bool(req, name, false), t = command_arg_bool(req, name, true);
    *out = f;
    // Given true, both reads are true; given false, both are false; when absent, each read returns
    // its own default, false and true, and the mismatch reports the missing value. This is how an
    // omitted flag is told from an explicit false.
    return f == t;
}

void handle_set_cat_wire_log(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!command_store(d)) return;
    bool on = false;
    if (!strict_bool(req, "record_cat", &on))
        return (void)command_send_error_code(d, a, "missing_required", "record_cat: true or false");
    // The stored text is "1" or "0". The recording is switched only after the row was kept, so the
    // log and the stored setting do not disagree after a failure.
    if (!keep_settings(d, {{"cat_wire_log", on ? "1" : "0"}}, "set_cat_wire_log: the setting could not be kept")) return;
    rig_wire_set(on);
    const log_kv kv[] = {log_kv_bool("on", on), log_kv_str("why", "request")};
    log_cmd("cat_wire_log_set", kv, std::size(kv));
    rig_state_publish(d);
    command_send_success(d, "set_cat_wire_log",
                         on ? "Taken: Zevra records every byte to and from the radio, the serial port's lines and a "
                              "health word in the log; the log grows by about 1.5 MB an hour"
                            : "Taken: Zevra no longer records the radio-control traffic in the log");
}

void handle_set_rig_auto_retune(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!command_store(d)) return;
    bool on = false;
    // No default is assumed: letting Zevra move the dial has to be an explicit choice, so a
    // request without the flag is refused and the stored value stays.
    if (!strict_bool(req, "auto_retune", &on))
        return (void)command_send_error_code(d, a, "missing_required", "auto_retune: true or false");
    // Storing the value is the whole change here; unlike the polling interval, nothing is passed
    // to the rig thread. The publish below lets the listeners see the new value.
    if (!keep_settings(d, {{"rig_auto_retune", on ? "1" : "0"}}, "set_rig_auto_retune: the setting could not be kept"))
        return;
    const log_kv kv[] = {log_kv_bool("on", on)};
    log_cmd("rig_auto_retune_set", kv, std::size(kv));
    rig_state_publish(d);
    command_send_success(d, "set_rig_auto_retune",
                         on ? "Taken: Zevra corrects the dial by a few hertz when other stations agree the radio is off, "
                              "between transmissions, and tells you each time"
                            : "Taken: Zevra never moves the dial; when other stations agree the radio is off it tells you "
                              "how far to turn it");
}

void handle_set_rig_stated_freq(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!command_store(d)) return;
    // Read as 64 bits because the upper limit of 300 GHz does not fit in 32. A missing value
    // becomes -1 and is refused, while 0 is a real answer that withdraws an earlier frequency.
    const int64_t hz = command_arg_int(req, "hz", -1);
    if (hz != 0 && (hz < 1000 || hz > 300000000000LL))
        return (void)command_send_error_code(d, a, "out_of_range",
                                             "hz: the frequency in hertz, 1 kHz to 300 GHz (0 = not known)");
    // The time goes with the frequency so that a reader can judge how old the statement is. Unix
    // seconds are used, the same unit as cmd_rig_run_start_unix; for "not known" the time is 0 as
    // well.
    const int64_t now = hz ? int64_t(std::time(nullptr)) : 0;
    // The frequency is written before its time. If the second row fails, the first stays stored
    // and the client is told that the setting could not be kept.
    if (!keep_settings(d, {{"rig_stated_hz", std::to_string(hz)}, {"rig_stated_unix", std::to_string(now)}},
                       "set_rig_stated_freq: the setting could not be kept"))
        return;
    // Looked up for the log entry only. A frequency in no known band is accepted all the same and
    // logged with an empty band name.
    const band_row *band = band_table_find(uint64_t(hz));
    const log_kv kv[] = {log_kv_i64("hz", hz), log_kv_str("band", band ? band->name : "")};
    log_cmd("rig_stated_freq_set", kv, std::size(kv));
    rig_state_publish(d);
    command_send_success(d, "set_rig_stated_freq",
                         hz ? "Taken: Zevra takes the radio to be on that frequency."
                            : "Taken: the radio's frequency is not known.");
}

// ---- registration ---------------------------------------------------------------------------

const command_param kSetRig[] = {
    {.name = "kind", .type = "string",
     .description = "Rig personality: none (VOX/manual), ptt-serial (RTS/DTR keying), omnirig (CAT from an .ini), dummy (test)",
     .required = true, .values = "none|ptt-serial|omnirig|dummy"},
    {.name = "device", .type = "string", .description = "Serial device for ptt-serial/omnirig (e.g. /dev/ttyUSB0)"},
    {.name = "ini", .type = "string",
     .description = "Rig file (omnirig kind only): a file name from list_rigs (looked up in the rig directories at "
                    "every open), or a path"},
    {.name = "baud", .type = "int", .description = "CAT baud rate (0 => sensible default)"},
    {.name = "ptt_line", .type = "int", .description = "Keying line: 0=none (VOX/CAT-PTT), 1=RTS, 2=DTR", .values = "0|1|2"},
    {.name = "ptt_invert", .type = "int", .description = "Invert the PTT line sense (0/1)", .values = "0|1"},
    {.name = "ptt_device", .type = "string",
     .description = "Port whose RTS/DTR line keys, when it is not 'device' (e.g. a radio's second USB serial port); "
                    "needs ptt_line 1|2"},
    {.name = "serial_dtr", .type = "string",
     .description = "Operator override of the DTR line on the CAT port (Hamlib's dtr_state): auto (the rig file's), low "
                    "or high. Never the keying line",
     .default_value = "auto", .values = "auto|low|high"},
    {.name = "serial_rts", .type = "string",
     .description = "Operator override of the RTS line on the CAT port (Hamlib's rts_state): auto (the rig file's, or "
                    "the radio's flow control), low or high. Never the keying line",
     .default_value = "auto", .values = "auto|low|high"},
};
// Named like set_rig's parameter but narrower: handle_get_rig_file takes only a bare file name and
// refuses a path, which set_rig may be given.
const command_param kGetRigFile[] = {
    {.name = "ini", .type = "string", .description = "A rig file name from list_rigs", .required = true},
};
// Each default appears twice, as the value and in the words the operator reads, so both must be
// edited together. lower_power is off by default, which keeps the test from writing the radio's
// power unless that was asked for.
const command_param kSelfTest[] = {
    {.name = "tone_list", .type = "string",
     .description = "The tones in Hz, separated by spaces or commas (1 to 16, 50 to 3500 Hz). Default \"300 500 1000 "
                    "1500 2000 2250 2500 2800 3000\".",
     .default_value = ""},
    {.name = "manual_test", .type = "bool",
     .description = "Run the manual test (the operator reads the radio's meter) even when the rig file lets Zevra read it.",
     .default_value = "false"},
    {.name = "pass_fraction", .type = "float",
     .description = "A tone passes when its reading is at least this fraction of the 1000 Hz tone's (0.05 to 0.95; "
                    "default 0.5).",
     .default_value = "0.5"},
    {.name = "lower_power", .type = "bool",
     .description = "The operator asks Zevra to turn the radio to its lowest power for this test and put it back after "
                    "(where the rig file declares power_read/power_set/power_min). Without it nothing is written: the "
                    "power is read, and a radio above its lowest power ends the test before anything is transmitted.",
     .default_value = "false"},
};
// One text holds all the readings, so they arrive together in one request. A tone that is left out
// counts as skipped, not as a reading of zero.
const command_param kReadings[] = {
    {.name = "readings", .type = "string",
     .description = "The manual test's readings as tone:value pairs (\"300:80, 500:81\"), in the radio's own meter "
                    "units; a tone left out is skipped.",
     .required = true},
};
// The order of the words in values is for display. The numbers behind them come from
// rig_consent_parse (ask 0, apply 1, never 2, once 3), so reordering this list does not change
// which reply text is chosen.
const command_param kConsent[] = {
    {.name = "answer", .type = "string",
     .description = "apply: make the listed changes now and at every connect; once: make them now and ask again next "
                    "time; never: never write to this radio (Zevra works with it as it is set); ask: forget the answer "
                    "and ask again.",
     .required = true, .values = "apply|once|never|ask"},
    {.name = "group", .type = "string",
     .description = "settings (the default): the radio settings and the mode; setup: what the radio needs so Zevra can "
                    "talk to it by CAT (auto information off, the Icom CI-V echo and transceive menus), answered first. "
                    "never for the setup: Zevra makes no CAT write to this radio at all (it still reads it and keys it "
                    "as configured).",
     .default_value = "settings", .values = "settings|setup"},
};
// Required and without a default value, which matches strict_bool: the handler refuses a request
// that leaves the flag out.
const command_param kAutoRetune[] = {
    {.name = "auto_retune", .type = "bool",
     .description = "true: Zevra corrects the dial by a few hertz when other stations agree the radio is off (a CAT "
                    "write, between transmissions, told after); false (the default): it only tells the operator.",
     .required = true},
};
// The limits 50 and 5000 and the fallback of 175 are repeated here in words. handle_set_rig_poll
// holds the values it tests and prints, so a change there has to be carried into this text.
const command_param kPoll[] = {
    {.name = "poll_ms", .type = "int",
     .description = "How often Zevra asks the radio how it is, in milliseconds, 50 to 5000. 0: as the rig file says (its "
                    "poll= line, else 175). A slower interval means fewer queries to the radio, and a lost radio, a "
                    "stuck key or a high SWR noticed later (a lost radio after three missed answers).",
     .required = true},
};
// Uses the same strict reading as auto_retune, so a client has to say true or false; an empty
// request never switches the recording off by accident.
const command_param kWireLog[] = {
    {.name = "record_cat", .type = "bool",
     .description = "true: record every byte sent to and read from the radio, the input thrown away unread, the serial "
                    "port's line state and a health word in the log (about 1.5 MB an hour at the default polling). "
                    "false: stop.",
     .required = true},
};
// This hz moves the radio. The parameter of the same name in kStated only records what the
// operator read off the dial and sends nothing, so the two tables are kept apart with their own
// descriptions.
const command_param kFreq[] = {
    {.name = "hz", .type = "int", .description = "The frequency to put the radio on, in hertz (the dial, as the radio shows it).",
     .required = true},
};
const command_param kMode[] = {
    {.name = "mode", .type = "string",
     .description = "The radio's mode: usb, lsb, data-usb, data-lsb, fm, data-fm, am, cw or cwr.", .required = true},
};
// A float, so fractions of a watt can be asked for. The radio may settle on another value, which
// is why set_rig_power answers with the power it read back.
const command_param kPower[] = {
    {.name = "watts", .type = "float",
     .description = "The transmit power to set, in watts (the radio may hold it to its own limits).", .required = true},
};
// With refresh the questions go out now, but the answer still holds the state read before them. A
// client that wants the fresh state has to ask again.
const command_param kControls[] = {
    {.name = "refresh", .type = "bool",
     .description = "Ask the radio the state of every control now (questions only; at most once every 2 s, never while "
                    "the radio is keyed). The answer is the state read before.",
     .default_value = "false"},
};
// Shared by set_rig_control and press_rig_control. The value is not marked as required because an
// action has a single value and may be called by its id alone.
const command_param kControl[] = {
    {.name = "id", .type = "string", .description = "The control's id, from get_rig_controls.", .required = true},
    {.name = "value", .type = "int",
     .description = "The value to set (one of the control's values); an action's one value may be left out."},
};
// Required although 0 is allowed: leaving hz out is refused, while 0 says on purpose that the
// frequency is not known.
const command_param kStated[] = {
    {.name = "hz", .type = "int",
     .description = "The frequency the radio is on, in hertz, as the operator reads it off the radio; 0: not known.",
     .required = true},
};

// Fills the pointer and the count from one name, so they cannot disagree. It needs a real array,
// since std::size does not accept a pointer. Designated initializers must follow the order of the
// struct's fields, so the macro stands between .handler and .role in each entry.
#define RIG_PARAMS(p) .params = p, .param_count = int(std::size(p))

// One entry for each command, joining its name, help, handler and parameters. Entries that name no
// role (set_rig, set_rig_poll, set_cat_wire_log) take the default of command_descriptor, so
// leaving .role out is a choice about who may call the command. The registry is given pointers
// into this table, which therefore has static storage.
const command_descriptor kRigCommands[] = {
    {.name = "set_rig",
     .help = "Select / configure the rig live. Swaps the rig-control backend (CAT + keying) and persists the choice "
             "for next launch. Keying tier is auto-resolved -- no manual tuning.",
     .category = "radio", .handler = handle_set_rig, RIG_PARAMS(kSetRig)},
    {.name = "get_rig",
     .help = "Current rig selection + capabilities (backend, keying tier, PTT-readback, freq/mode/RIT caps).",
     .category = "radio", .handler = handle_get_rig, .role = ROLE_OPERATOR},
    {.name = "rig_status",
     .help = "Live rig state for polling: confirmed keyed bit (from the rig's own readback when available), last "
             "freq/mode/RIT, and the stuck-PTT recovery counter.",
     .category = "radio", .handler = handle_rig_status, .role = ROLE_OPERATOR},
    {.name = "list_rigs",
     .help = "The rig files the daemon can find (its data directory's rigs/ first, then the rigs/ shipped next to the "
             "program): file name (set_rig's 'ini'), display name, whether it sets the radio's audio data mode, whether "
             "it keys over CAT.",
     .category = "radio", .handler = handle_list_rigs, .role = ROLE_OPERATOR},
    {.name = "get_rig_file",
     .help = "One rig file in full, for the radio picker: whether Zevra drives it by CAT, keys it by a line, or cannot "
             "use it (with the plain reason), how far its facts are tested, and what to set on the radio by hand. Reads "
             "the file; touches no port and sends nothing to a radio.",
     .category = "radio", .handler = handle_get_rig_file, RIG_PARAMS(kGetRigFile), .role = ROLE_OPERATOR},
    {.name = "list_serial_ports",
     .help = "The serial ports on this machine with their USB product, maker, serial and interface names (port_path is "
             "set_rig's 'device'). Reads names only; opens no port.",
     .category = "radio", .handler = handle_list_serial_ports, .role = ROLE_OPERATOR},
    {.name = "radio_self_test",
     .help = "The radio self test: checks the radio is at its lowest power (where the rig file declares "
             "power_read/power_min; with lower_power it turns it there and puts it back after), identifies, and in one "
             "key-down plays each tone 1 s at the Tune's level, reading the ALC (and power) meter 4 times a tone "
             "(meter_alc/meter_po); then gives the verdict. Writes no setting unless lower_power. Without meter keys: "
             "the manual test (1.5 s tones, 1.5 s pauses; the operator enters the readings with "
             "radio_self_test_readings). Refused as the Tune is (an open emergency, the inhibit, listen only, a running "
             "net, no callsign, messages going out), and while anything is queued or on the air. Never holds back an "
             "emergency: any other transmission puts the power back first and ends the test. Progress: the "
             "radio_self_test stream / get_radio_self_test.",
     .category = "radio", .handler = handle_radio_self_test, RIG_PARAMS(kSelfTest), .role = ROLE_OPERATOR},
    {.name = "radio_self_test_cancel",
     .help = "End the radio self test at once: on the air, the tone ramps down and the radio un-keys, then its power is "
             "put back.",
     .category = "radio", .handler = handle_radio_self_test_cancel, .role = ROLE_OPERATOR},
    {.name = "key_test",
     .help = "Key the radio with no audio for one self-test tone's length (1 s), to check the keying before the sound "
             "card is set up. No PRESENCE and no tone: a sideband radio sends nothing. Writes no setting. Waits for "
             "clear air like the Tune; refused (code key_test_refused) when nothing keys the radio (VOX keying), during "
             "an open emergency, the transmit inhibit, listen only, a running net, with no callsign, while messages "
             "are going out or while the radio transmits and Zevra did not key it; key_test_busy while a tune, a key "
             "test or a self test runs. tune_stop ends it; an emergency ends it at once. Progress rides the "
             "audio-levels fields (tune_kind key_test, tune_state, tune_end); the radio's keyed read-back is "
             "rig_status's keyed.",
     .category = "radio", .handler = handle_key_test, .role = ROLE_OPERATOR},
    {.name = "radio_self_test_readings",
     .help = "The operator's meter readings for the manual radio self test; the daemon gives the verdict by the same "
             "rule and keeps the result.",
     .category = "radio", .handler = handle_radio_self_test_readings, RIG_PARAMS(kReadings), .role = ROLE_OPERATOR},
    {.name = "get_radio_self_test",
     .help = "The radio self test now (state, the tone playing, every reading, the power) and the last result "
             "(verdict, plain words, usable range): the same fields as the radio_self_test stream.",
     .category = "radio", .handler = handle_get_radio_self_test, .role = ROLE_OPERATOR},
    {.name = "get_rig_settings",
     .help = "The rig file's radio settings: the ones Zevra proposes to set over CAT (auto_settings: each with Zevra's "
             "value, the radio's value now (radio_now, radio_now_read, differs), its status pending / already / "
             "proposed / withheld / set / not_read / not_set / restored / not_restored, and the radio's own value when "
             "it is saved), the mode line (mode_wanted, mode_read, mode_now, mode_want, mode_differs, mode_status), the "
             "ones to set by hand (manual_settings), the saved record (record, record_n, record_ms), and the "
             "operator's answer for this radio (radio_id, consent_answer ask / apply / never, ask_reason, proposal_n; "
             "settings_state proposed while an answer is awaited). The same fields as the rig_settings stream.",
     .category = "radio", .handler = handle_get_rig_settings, .role = ROLE_OPERATOR},
    {.name = "rig_settings_consent",
     .help = "The operator's answer to the changes Zevra proposes for the radio connected now (the radio settings that "
             "differ from Zevra's values, and the mode): nothing is written to a radio without it. Kept per radio (the "
             "rig file and its port) in the station's settings; asked again when the list changes. apply and once read "
             "the radio again, save its own values, then write and read back each change, between transmissions.",
     .category = "radio", .handler = handle_rig_settings_consent, RIG_PARAMS(kConsent), .role = ROLE_OPERATOR},
    {.name = "set_rig_auto_retune",
     .help = "Let Zevra correct the dial by a few hertz when other stations agree we are off (kept in the station's "
             "settings, default off; the rig stream's rig_auto_retune says it).",
     .category = "radio", .handler = handle_set_rig_auto_retune, RIG_PARAMS(kAutoRetune), .role = ROLE_OPERATOR},
    {.name = "set_rig_poll",
     .help = "Set how often Zevra polls the radio (the keyed-state heartbeat and the status reads on it), kept in the "
             "station's settings; the operator's value wins over the rig file's poll=. The rig stream's rig_poll_ms "
             "(the operator's), rig_poll_file_ms, rig_poll_else_ms, rig_poll_in_force_ms and rig_poll_source say what "
             "is in force.",
     .category = "radio", .handler = handle_set_rig_poll, RIG_PARAMS(kPoll)},
    {.name = "set_cat_wire_log",
     .help = "Switch the radio-control record in the log on or off (Settings > Debugging), kept in the station's "
             "settings. The rig stream's rig_cat_wire_log says whether it is on.",
     .category = "radio", .handler = handle_set_cat_wire_log, RIG_PARAMS(kWireLog)},
    {.name = "rig_settings_apply",
     .help = "Make the listed changes once now: the same as rig_settings_consent with answer once. The radio is read "
             "again, each setting the saved record does not hold is saved first, the record is written to disk, then "
             "Zevra's value is written and read back. A saved value is never replaced. Lifts the hold a restore "
             "leaves. Never while the radio is keyed; a transmission always goes first.",
     .category = "radio", .handler = handle_rig_settings_apply, .role = ROLE_OPERATOR},
    {.name = "rig_settings_restore",
     .help = "Put the radio's own settings back: every value the saved record holds for this rig file is written and "
             "read back; the ones put back leave the record. Zevra then does not set its own again until "
             "rig_settings_consent apply or once, rig_settings_apply or set_rig, and a remembered answer of apply goes "
             "back to ask. Never while the radio is keyed.",
     .category = "radio", .handler = handle_rig_settings_restore, .role = ROLE_OPERATOR},
    {.name = "set_rig_freq",
     .help = "Put the radio on a frequency: one CAT write, the operator's own (the rig control panel). Refused while "
             "the radio transmits or a transmission is about to key, when the operator said never to this radio's "
             "setup, and when the rig file cannot set the frequency or does not cover it. The rig stream's dial_hz, "
             "rig_writes and rig_write_note show the outcome.",
     .category = "radio", .handler = handle_set_rig_freq, RIG_PARAMS(kFreq), .role = ROLE_OPERATOR},
    {.name = "set_rig_mode",
     .help = "Put the radio in a mode: one CAT write, the operator's own (the rig control panel). Refused as "
             "set_rig_freq is, and when the rig file has no command for the mode. The rig stream's mode, rig_writes and "
             "rig_write_note show the outcome.",
     .category = "radio", .handler = handle_set_rig_mode, RIG_PARAMS(kMode), .role = ROLE_OPERATOR},
    {.name = "set_rig_power",
     .help = "Set the radio's transmit power in watts: one CAT write, the operator's own (the rig control panel). "
             "Refused as set_rig_freq is, while the radio self test's lowered power is not back yet, and when the rig "
             "file cannot set and read the power in watts. Answered once the write was served: sent (true when the "
             "radio was sent the power), the power read back (read_back_w) and a message that says which; the rig "
             "stream's tx_power_w (null while never read), rig_writes and rig_write_note show it too.",
     .category = "radio", .handler = handle_set_rig_power, RIG_PARAMS(kPower), .role = ROLE_OPERATOR},
    {.name = "get_rig_controls",
     .help = "The controls the rig file describes (switches, choices, actions), each with its words and the state last "
             "read from the radio (known, value). Writes nothing to the radio.",
     .category = "radio", .handler = handle_get_rig_controls, RIG_PARAMS(kControls), .role = ROLE_OPERATOR},
    {.name = "set_rig_control",
     .help = "Press a switch or choice of the radio: one CAT write, the operator's own (the rig control panel); the "
             "state is read back at once. Refused as set_rig_freq is, and when the rig file has no such control or "
             "value; refused (code transmits) for a control that keys the radio.",
     .category = "radio", .handler = handle_set_rig_control, RIG_PARAMS(kControl), .role = ROLE_OPERATOR},
    {.name = "press_rig_control",
     .help = "Press a control that keys the radio (an antenna tuner's tune): a voluntary transmission on the Tune's "
             "machine. Waits for clear air; refused (code refused or tune_refused) during an open emergency, the "
             "transmit inhibit, listen only, a net that is running, while the radio transmits (saying why when Zevra "
             "did not key it), and for a radio Zevra cannot watch; refused with code outbox_busy while messages go "
             "out, and with code busy while radio changes still wait to be sent (a press would key only after "
             "them). One press is one cycle: nothing repeats it. stop_rig_control ends it; Zevra also unkeys the "
             "radio with the file's unkey if it still transmits after 15 s.",
     .category = "radio", .handler = handle_press_rig_control, RIG_PARAMS(kControl), .role = ROLE_TECHNICIAN},
    {.name = "stop_rig_control",
     .help = "End the radio's own tune that press_rig_control started (waiting: it never starts; on the air: the radio "
             "is unkeyed with the file's unkey).",
     .category = "radio", .handler = handle_stop_rig_control, .role = ROLE_OPERATOR},
    {.name = "set_rig_stated_freq",
     .help = "Tell Zevra the frequency a radio that cannot report its own is on (kept in the station's settings with "
             "the time it was said). Writes nothing to the radio. A radio that reads its dial never uses it; the FM "
             "mode's Auto follows it otherwise. The rig stream's stated_hz, stated_unix, stated_this_run, dial_source "
             "and band say it.",
     .category = "radio", .handler = handle_set_rig_stated_freq, RIG_PARAMS(kStated), .role = ROLE_OPERATOR},
    {.name = "get_band_table",
     .help = "The amateur bands as Zevra knows them: each part of a band with its edges (Hz) and the modulation Zevra "
             "usually runs there (usb or fm). Defaults only: Zevra never refuses a frequency for them.",
     .category = "radio", .handler = handle_get_band_table, .role = ROLE_OPERATOR},
};
// Fails the build when an entry is added or dropped without changing the number, so a command
// cannot vanish from the table unnoticed during an edit.
static_assert(std::size(kRigCommands) == 27, "the rig command file has 27 commands");

}  // namespace

int cmd_rig_register(command_registry *r) {
    int rc = 0;
    // Continues after a failure, so one refused entry does not take the remaining commands away;
    // the caller learns of it through -1.
    for (const command_descriptor &desc : kRigCommands)
        if (command_registry_add(r, &desc) != 0) rc = -1;
    return rc;
}

void cmd_rig_settings_publish(zevrad_daemon *d) {
    udp_server *s = control_plane_server(control_plane_of(d));
    // The subscriber test comes before the allocation and the copy, so a change of the rig
    // settings costs almost nothing while nobody listens to the stream.
    if (!s || !d->rig || !udp_server_has_subscribers(s, "rig_settings")) return;
    std::unique_ptr<rig_settings_view> view(new (std::nothrow) rig_settings_view);
    if (!view) return;
    rig_thread_settings_view(d->rig, view.get());
    std::string text;
    // The "event" type and the true flag mark the stream's form, where handle_get_rig_settings
    // passes "rig_settings" and false. If the document cannot be built nothing is sent, since no
    // client is waiting for a reply.
    if (rig_catalog_settings_json(view.get(), "event", true, &text)) udp_server_publish(s, "rig_settings", text.c_str());
}

// Opens the radio again from the stored settings and waits for the result, unlike set_rig, which
// answers later through a callback. On false, text holds a sentence for the operator; on true it
// is made empty.
bool cmd_rig_reopen_stored(zevrad_daemon *d, char *text, size_t size) {
    if (!d || !d->rig) {
        text_copy(text, size, RIG_NOT_AVAILABLE);
        return false;
    }
    // Must live until the reconfigure call has returned: the configuration below is a plain copy,
    // so its text pointers still point at whatever s->config pointed at.
    auto s = std::make_unique<rig_stored_setup>();
    rig_stored_setup_read(d, s.get());
    rig_config config = s->config;
    const bool ported = config.kind == RIG_KIND_PTT_SERIAL || config.kind == RIG_KIND_OMNIRIG;
    if (ported && config.ini) {
        int keep = 1;
        char reason[200] = "";
        // The file is judged again because its contents may have changed since it was chosen. The
        // kind and the keying line are adjusted in the local copy only; the stored settings are
        // not rewritten here.
        const int verdict = rig_files_choose(config.ini, &config.kind, &config.ptt_line, &keep, reason, sizeof reason);
        // Returns before the rig thread is asked for anything, so the radio that is open keeps
        // working while the operator reads the reason.
        if (verdict == RIG_FILE_UNUSABLE) {
            std::snprintf(text, size,
                          "The new rig file says Zevra cannot use this radio (%s); the radio stays as it was until you "
                          "choose it again in Settings > Radio.",
                          reason);
            return false;
        }
        // The file was usable for its facts but is not to be opened, so the radio is opened
        // without it. set_rig treats keep the same way when it leaves ini_path empty.
        if (!keep) config.ini = nullptr;
    }
    int error = 0;
    // A failed open is reported in error, which supplies both the words for the operator and the
    // short name in the log. The fault is not cleared and no new state is published on this path.
    if (rig_thread_reconfigure_ex(d->rig, &config, &error) != 0) {
        std::snprintf(text, size,
                      "The radio could not be opened again (%s); the previous radio is kept, and the new file is used "
                      "from the next start.",
                      rig_open_error_str(error, config.device));
        const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(error))};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_reopen_failed", kv, std::size(kv));
        return false;
    }
    clear_rig_fault(d);
    rig_state_publish(d);
    const log_kv kv[] = {log_kv_str("kind", rig_kind_name(config.kind))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_reopened", kv, std::size(kv));
    // With a size of 0 there is no byte to write, so the buffer is left alone.
    if (size) text[0] = '\0';
    return true;
}

// Whole seconds, with the rest dropped: 1700000000999 ms gives 1700000000. Without a daemon the
// answer is 0.
int64_t cmd_rig_run_start_unix(zevrad_daemon *d) { return d ? d->start_time_ms / 1000 : 0; }

// Collects what the automatic FM choice works from: the rig thread, the stored settings and the
// start of this run. The start time is in the same Unix seconds as the stored rig_stated_unix, so
// the two can be compared directly. Without a daemon, out is reset to its defaults and 0 is
// returned, so the caller never reads old contents.
int32_t cmd_rig_fm_auto_in(zevrad_daemon *d, fm_auto_in *out) {
    if (!d) {
        *out = fm_auto_in{};
        return 0;
    }
    return fm_auto_gather(d->rig, d->store, cmd_rig_run_start_unix(d), out);
}

