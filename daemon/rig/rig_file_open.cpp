// The opens of the two kinds that read a rig file: a CAT radio driven by its rig file, and a
// radio keyed by a serial line whose rig file only adds facts. The rig file is read only from the
// rig-file folders; its CAT interface is checked against the chosen port, its interface rules
// decide whether a separate key port may be opened, its serial line declarations go to the CAT
// port, and its data mode is named.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_control_internal.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_serial.h"

namespace {

constexpr int kDefaultPauseMs = 20;

void log_setup_incomplete(const char *kind, const char *missing) {
    const log_kv kv[] = {log_kv_str("kind", kind), log_kv_str("missing", missing)};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_setup_incomplete", kv, std::size(kv));
}

int find_interface(const omnirig_desc *s, const char *id) {
    for (int i = 0; i < s->interface_count && i < OMNI_INTERFACES; i++)
        if (std::strcmp(s->interfaces[i].id, id) == 0) return i;
    return -1;
}

bool carries_line(int32_t carries) { return (carries & (OMNI_CARRIES_RTS | OMNI_CARRIES_DTR)) != 0; }

// Reads the rig file named by the config from the rig-file folders: the parse status (0 read).
int read_rig_file(const rig_config *c, omnirig_desc *spec, char *path, size_t size) {
    if (!spec) return RIG_ERR_NO_MEM;
    if (!rig_files_resolve(c->ini, path, size)) return RIG_ERR_INI_NOT_FOUND;
    int status = 0;
    omnirig_parse_file_ex(path, spec, &status);
    return status;
}

// The open's data mode: DIG_U when the file declares it the audio data mode, else a note naming
// the data sibling file when there is one.
void choose_data_mode(rig_control *rig, const omnirig_desc *s, const char *path) {
    if (s->dig_u_audio_data && s->mode_set[RIG_MODE_DATA_USB].len > 0) {
        rig->data_mode = RIG_MODE_DATA_USB;
        const log_kv kv[] = {log_kv_str("mode", "data-usb"), log_kv_str("note", "written only with the operator's answer")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_mode_wanted", kv, std::size(kv));
        return;
    }
    char sibling[512];
    rig_data_sibling(path, sibling, sizeof sibling);
    const log_kv kv[] = {log_kv_str("file", path ? path : ""),
                         log_kv_str("why", s->dig_u_audio_data ? "the file has no [pmDIG_U] section"
                                                               : "the file does not declare an audio data mode"),
                         log_kv_str("data_file", sibling), log_kv_str("mode", ""), log_kv_str("want", "")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_mode_not_set", kv, std::size(kv));
}

}  // namespace

int rig_ports_rule_cat_vs_line(const omnirig_desc *s) {
    if (!s) return -1;
    for (int i = 0; i < s->interface_rule_count && i < OMNI_INTERFACE_RULES; i++) {
        const int a = find_interface(s, s->interface_rules[i].a), b = find_interface(s, s->interface_rules[i].b);
        if (a < 0 || b < 0) continue;
        const int32_t ca = s->interfaces[a].carries, cb = s->interfaces[b].carries;
        if (((ca & OMNI_CARRIES_CAT) && carries_line(cb)) || ((cb & OMNI_CARRIES_CAT) && carries_line(ca))) return i;
    }
    return -1;
}

void rig_ports_plan(const rig_ports_request *request, rig_ports_plan_out *plan) {
    *plan = {};
    plan->key_port_opened = request->separate_key_port;
    if (request->kind != RIG_KIND_OMNIRIG || !request->separate_key_port || !request->spec) return;
    const omnirig_desc *s = request->spec;
    const int rule = rig_ports_rule_cat_vs_line(s);
    if (rule < 0) return;
    const char *why = s->interface_rules[rule].why;
    if (s->tx_cmd.len > 0 && s->rx_cmd.len > 0) {
        plan->conflict = true;
        plan->key_port_opened = false;
        plan->key_by_cat = true;
        std::snprintf(plan->note, sizeof plan->note,
                      "This radio's CAT port and its key-line port cannot be open at the same time (%s). Zevra keys by "
                      "CAT on the CAT port and leaves the key-line port closed. To key by the line instead, choose line "
                      "keying without CAT.",
                      why);
    } else {
        std::snprintf(plan->note, sizeof plan->note,
                      "This radio's CAT port and its key-line port cannot be open at the same time (%s), and this rig "
                      "file has no CAT keying command, so both are opened as set up and may stall.",
                      why);
    }
}

void rig_data_sibling(const char *path, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    const size_t n = path ? std::strlen(path) : 0;
    if (n <= 3 || strcasecmp(path + n - 4, ".ini") != 0) return;
    if (n > 8 && strncasecmp(path + n - 9, "-DATA", 5) == 0) return;
    char sibling[512];
    if (std::snprintf(sibling, sizeof sibling, "%.*s-DATA.ini", int(n - 4), path) >= int(sizeof sibling)) return;
    const int fd = open(sibling, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    close(fd);
    text_copy(out, size, sibling);
}

int rig_open_omnirig(rig_control *rig, const rig_config *c) {
    if (!c->device || !c->device[0]) {
        log_setup_incomplete("omnirig", "port");
        return RIG_ERR_NO_DEVICE;
    }
    // Nothing is opened for a rig whose file cannot drive it.
    if (!c->ini || !c->ini[0]) {
        log_setup_incomplete("omnirig", "rig_file");
        return RIG_ERR_INI_NOT_FOUND;
    }
    std::unique_ptr<omnirig_desc> spec(new (std::nothrow) omnirig_desc);
    char path[640];
    const int status = read_rig_file(c, spec.get(), path, sizeof path);
    if (status != 0) return status;
    const omnirig_desc *s = spec.get();
    if (s->cat_iface >= 0) {
        rig_port_info match{}, sibling{};
        if (rig_port_lookup(c->device, s->cat_iface, &match, &sibling) == 1 && match.usb_iface_num >= 0 &&
            match.usb_iface_num != s->cat_iface) {
            const log_kv kv[] = {log_kv_str("device", c->device), log_kv_i32("iface", match.usb_iface_num),
                                 log_kv_i32("cat_iface", s->cat_iface),
                                 log_kv_str("note", "the rig file's CAT is on another interface of this radio; the port "
                                                    "was not opened")};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_wrong_port", kv, std::size(kv));
            rig_error_wrong_port_detail(match.usb_iface_num, match.usb_iface, s->cat_iface, sibling.usb_iface);
            return RIG_ERR_WRONG_PORT;
        }
    }
    int key_line = c->ptt_line;
    if (s->keying_line != 0 && key_line != RIG_PTT_RTS && key_line != RIG_PTT_DTR) key_line = s->keying_line;
    const bool line = key_line == RIG_PTT_RTS || key_line == RIG_PTT_DTR;
    const bool separate = c->ptt_device && c->ptt_device[0] && line && std::strcmp(c->device, c->ptt_device) != 0;
    const rig_ports_request request{.kind = RIG_KIND_OMNIRIG, .separate_key_port = separate, .spec = s};
    rig_ports_plan_out plan;
    rig_ports_plan(&request, &plan);
    const char *key_port_name = c->ptt_device;
    if (plan.conflict && !plan.key_port_opened) {
        key_line = RIG_PTT_NONE;
        key_port_name = nullptr;
    }
    text_copy(rig->ports_note, sizeof rig->ports_note, plan.note);
    if (plan.note[0]) {
        const log_kv kv[] = {log_kv_str("cat_port", c->device), log_kv_str("key_port", c->ptt_device ? c->ptt_device : ""),
                             log_kv_bool("key_port_opened", plan.key_port_opened), log_kv_bool("key_by_cat", plan.key_by_cat),
                             log_kv_str("note", plan.note)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ports_plan", kv, std::size(kv));
    }
    if (const int err = rig_open_ports(rig, c, key_line, key_port_name)) return err;
    if (rig_control_apply_file_lines(rig->cat_port, s->serial_handshake, s->serial_dtr, s->serial_rts) != 0)
        return RIG_ERR_LINES;
    rig->backend = rig_omnirig_create(s, c->cat_pause_ms >= 1 ? c->cat_pause_ms : kDefaultPauseMs);
    if (!rig->backend) return RIG_ERR_NO_MEM;
    const bool cat_keying = s->tx_cmd.len > 0 && s->rx_cmd.len > 0;
    const bool validated = s->tx_reply_len > 0;
    rig->has_ptt_read = s->ptt_status >= 0;
    rig_set_file(rig, path);
    int err = 0;
    rig_detect_baud(rig, rig_config_speed(c), &err);
    choose_data_mode(rig, s, path);
    rig_choose_tier(rig, cat_keying, validated);
    rig_log_open(rig);
    return err;
}

// A radio keyed by a line of a serial port, with no CAT. Its rig file, when one is named, only
// adds facts: its CAT port is not opened.
int rig_open_ptt_serial(rig_control *rig, const rig_config *c) {
    if (!c->device || !c->device[0]) {
        log_setup_incomplete("ptt-serial", "port");
        return RIG_ERR_NO_DEVICE;
    }
    if (c->ini && c->ini[0]) {
        std::unique_ptr<omnirig_desc> spec(new (std::nothrow) omnirig_desc);
        char path[640];
        const int status = read_rig_file(c, spec.get(), path, sizeof path);
        // A keying-only file is the natural file of such a radio: its facts count as read.
        const bool read = status == 0 || status == RIG_ERR_KEYING_ONLY;
        rig_set_file(rig, path);
        const log_kv kv[] = {log_kv_str("rig_file", rig->rig_file), log_kv_str("keying", "line"),
                             log_kv_bool("file_read", read), log_kv_i32("interfaces", read ? spec->interface_count : 0),
                             log_kv_str("note", "the file's facts apply; its CAT port is not opened")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_file_facts_applied", kv, std::size(kv));
    }
    if (const int err = rig_open_ports(rig, c, c->ptt_line, c->ptt_device)) return err;
    rig_choose_tier(rig, false, false);
    rig_log_open(rig);
    return 0;
}
