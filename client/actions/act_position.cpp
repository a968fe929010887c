/*
 * Sends position, GPS, APRS and SNR commands and moves map objects between the map and overlay
 * files. Views that wait for an answer are marked before the command goes out, and the callback
 * ends the wait on success and failure alike. Export takes one path: a list of indexes is
 * filtered, turned into overlay records, encoded in memory and then written as one file; the group
 * export and the mail attachment both go through export_overlay_idx.
 */
#include "client/actions/act_position.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/compose_model.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/stations_model.h"
#include "common/json.h"
#include "common/maidenhead.h"
#include "common/text.h"
#include "common/payloads/payload_overlay.h"

namespace {

// The room overlay_encode gets for one file, in bytes. A result of 0 or less is treated as a
// failure, so no part of an overlay is written.
constexpr size_t OVERLAY_FILE_MAX = 24576;

void on_aprs_track_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    cs_aprs_track &t = cs->stations->aprs_track;
    // Lowered before any check, so that an error, a foreign answer or an unreadable one cannot
    // leave the view waiting.
    t.waiting = false;
    if (err || !answer) {
        t.count = 0;
        return;
    }
    // The record holds the callsign asked for last. When A is asked and then B, A's late answer
    // does not match and is dropped, so its points are not shown under B.
    if (answer_text(answer, "callsign") != t.callsign) return;
    t.count = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, json_member(answer, "points"))) return;
    // The count is tested before the next element is read, so a longer answer is cut at
    // CS_APRS_TRACK_MAX and does not run past the array.
    while (t.count < CS_APRS_TRACK_MAX && json_array_next(&w, &el)) {
        // The element points into the answer and does not end in a null byte of its own; the
        // json_get calls need a C string, hence the copy.
        const std::string obj(el.begin, el.len);
        cs_aprs_point &p = t.points[t.count++];
        p.lat = json_get_double(obj.c_str(), "lat", 0);
        p.lon = json_get_double(obj.c_str(), "lon", 0);
        p.ts = json_get_int64(obj.c_str(), "ts", 0);
    }
}

// The model step gets exactly one of the two texts: the answer, or an error. With neither at hand
// it gets a fixed sentence, so the step can tell failure from data by the null.
void on_snr_history_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // A failure clears the plot's waiting mark and marks it failed.
    model_step(cs, "sp_parse", err ? nullptr : answer,
               err      ? err
               : answer ? nullptr
                        : "no answer from the station");
}

void on_import_mail_overlay_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) {
        cs_toast(cs, TOAST_ERROR, "map", err ? err : "no answer from the station");
        return;
    }
    const int older = json_get_int(answer, "older", 0);
    // Deletions and objects older than the map's are part of "count" but are not imported. A count
    // of 10 with 2 tombstones and 3 older reads "Imported 5 objects", then "3 left out".
    const int n = json_get_int(answer, "count", 0) - json_get_int(answer, "tombstones", 0) - older;
    const std::string origin = answer_text(answer, "origin");
    char text[160];
    int len = std::snprintf(text, sizeof text, "Imported %d object%s from %s (World Map)", n,
                            n == 1 ? "" : "s", origin.empty() ? "?" : origin.c_str());
    // snprintf returns the length it wanted, which can exceed the buffer. Without this test a long
    // origin would make the second call write past the end with a wrapped size.
    if (older > 0 && len >= 0 && size_t(len) < sizeof text)
        std::snprintf(text + len, sizeof text - size_t(len), "; %d left out, the map has newer", older);
    cs_toast(cs, TOAST_SUCCESS, "map", text);
}

}  // namespace

// A position set by the operator wins; the grid is tried only without one, and a placeholder grid
// counts as none, since a beacon from it would report a place the station is not at.
int act_send_position_report(client_state *cs) {
    double lat = cs->own_lat, lon = cs->own_lon;
    bool have = cs->own_position_set;
    if (!have && cs->station_grid[0] && !grid_is_placeholder(cs->station_grid))
        have = grid_to_latlon(cs->station_grid, &lat, &lon) == 0;
    if (!have) {
        cs_toast(
            cs, TOAST_ERROR, "map",
            "No position to beacon - set one in Settings > Station > Position and GPS (or set your grid)");
        return -1;
    }
    char args[96];
    // Six decimals resolve about 0.1 m of latitude.
    std::snprintf(args, sizeof args, "{\"lat\":%.6f,\"lon\":%.6f}", lat, lon);
    const int rc = act_call(cs, "send_position_report", args, toast_error_handler);
    cs_toast(cs, TOAST_SUCCESS, "map", "Position beacon queued");
    return rc;
}

uint32_t act_set_gps(client_state *cs, bool enabled, const char *host, int port) {
    std::string args = "{\"enabled\":false}";
    if (enabled)
        args = "{\"enabled\":true,\"host\":\"" + jesc_text(host && host[0] ? host : "127.0.0.1", 96) +
               "\",\"port\":" + std::to_string(port < 1 ? 2947 : port) + "}";
    return act_call_tracked(cs, "set_gps", args.c_str(), false);
}

int act_set_aprs_beacon(client_state *cs, int interval_s) {
    return act_call(cs, "set_aprs_beacon", ("{\"interval_s\":" + std::to_string(interval_s) + "}").c_str(),
                    toast_error_handler);
}

int act_get_aprs_track(client_state *cs, const char *callsign) {
    if (!callsign || !callsign[0]) return -1;
    cs_aprs_track &t = cs->stations->aprs_track;
    // Stored before the call because on_aprs_track_resp compares the answer with it. The old track
    // is emptied at the same time, so its points do not stand under the new callsign.
    text_copy(t.callsign, sizeof t.callsign, callsign);
    t.waiting = true;
    t.count = 0;
    const std::string args = "{\"callsign\":\"" + jesc_text(callsign, 32) + "\",\"max\":128}";
    const int rc = act_call(cs, "get_aprs_track", args.c_str(), on_aprs_track_resp);
    if (rc < 0) t.waiting = false;  // not queued: nothing is on its way
    return rc;
}

int act_get_snr_history(client_state *cs, const char *callsign, int range_s) {
    if (!callsign || !callsign[0]) return -1;
    const std::string args = "{\"callsign\":\"" + jesc_text(callsign, 32) +
                             "\",\"range_s\":" + std::to_string(range_s) + ",\"max_points\":1000}";
    // The plot is started with the same arguments as the request, and before it, so the model
    // knows what is being waited for when the answer arrives.
    model_step(cs, "sp_begin", args.c_str(), nullptr);
    return act_call(cs, "get_snr_history", args.c_str(), on_snr_history_resp);
}

int act_list_overlay(client_state *cs) {
    return act_call_model(cs, "list_overlay", nullptr, "cs_overlay_on_list_resp");
}

int act_import_mail_overlay(client_state *cs, int64_t mail_id, int idx) {
    const std::string args =
        "{\"mail_id\":" + std::to_string(mail_id) + ",\"idx\":" + std::to_string(idx) + "}";
    return act_call(cs, "import_mail_overlay", args.c_str(), on_import_mail_overlay_resp);
}

// Entries that cannot be exported are skipped, not treated as errors, so the result may be below
// count: of five indexes with one out of range and one of another shape, 3 are written. The limit
// counts the objects kept, not the indexes read.
int export_overlay_idx(client_state *cs, const int *indexes, int count, const char *name_word, char *path_buf,
                       size_t path_cap) {
    std::vector<overlay_object> objs;
    for (int i = 0; i < count && objs.size() < size_t(OVERLAY_MAX_OBJECTS); i++) {
        const int k = indexes[i];
        if (k < 0 || k >= cs->map_objects->count) continue;
        const cs_map_object &m = cs->map_objects->objects[k];
        if (m.shape < 0 || m.shape > OVERLAY_VECTOR) continue;  // the overlay carries no other shape
        overlay_object o;
        // A withdrawn object is exported too, marked as such through the flag, so the file can
        // carry the withdrawal.
        mo_to_overlay_record(m, m.withdrawn_ms > 0, &o);
        objs.push_back(o);
    }
    // Tested before any folder or file is made, so an empty selection leaves nothing on disk.
    if (objs.empty()) return -1;
    std::vector<uint8_t> bytes(OVERLAY_FILE_MAX);
    const int len = overlay_encode(objs.data(), int(objs.size()), bytes.data(), bytes.size());
    if (len <= 0) return -1;
    // At most the first 23 bytes go into the file name. Blanks and slashes become underscores, so
    // "a/b c" gives "a_b_c" and a group name cannot lead into another folder.
    std::string word(name_word ? name_word : "", 0, 23);
    for (char &c : word)
        if (c == ' ' || c == '/' || c == '\\') c = '_';
    if (client_make_dirs(client_data_dir()) != 0) return -1;
    const time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    // The time is UTC. struct tm counts years from 1900 and months from 0, which explains the two
    // additions.
    if (!str_fmt(path_buf, path_cap, "%s/overlay-%s-%04d%02d%02d-%02d%02d%02d.zvov", client_data_dir(),
                 word.c_str(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec))
        return -1;
    FILE *f = std::fopen(path_buf, "wb");
    if (!f) return -1;
    const bool ok = std::fwrite(bytes.data(), 1, size_t(len), f) == size_t(len);
    // fclose stands first so that the file is closed even after a short write. Its result matters
    // as well, since buffered bytes may fail only at this point, for instance on a full disk. A
    // partial file is removed.
    if (std::fclose(f) != 0 || !ok) {
        unlink(path_buf);
        return -1;
    }
    return int(objs.size());
}

// A group must match exactly, case included. Without one, each object is a candidate and the file
// name carries the word "all".
int act_export_overlay_file(client_state *cs, const char *group, char *path_buf, size_t path_cap) {
    const bool all = !group || !group[0];
    std::vector<int> picked;
    for (int i = 0; i < cs->map_objects->count && picked.size() < size_t(OVERLAY_MAX_OBJECTS); i++)
        if (all || std::strcmp(cs->map_objects->objects[i].group, group) == 0) picked.push_back(i);
    return export_overlay_idx(cs, picked.data(), int(picked.size()), all ? "all" : group, path_buf, path_cap);
}

int act_attach_map_objects(client_state *cs, const int *indexes, int count) {
    // Checked before the export, so a mail that is already full leaves no unused file behind.
    if (cs->compose->attachments.size() >= size_t(COMPOSE_ATTACH_MAX)) {
        cs_toast(cs, TOAST_ERROR, "messages:compose",
                 "The mail being written has no room for another attachment.");
        return -1;
    }
    char path[600];
    const int n = export_overlay_idx(cs, indexes, count, "map", path, sizeof path);
    if (n < 0) {
        cs_toast(cs, TOAST_ERROR, "map:objects", "The map objects could not be written to a file.");
        return -1;
    }
    // Only the path is added here, not the contents, so the file has to stay where it was written.
    cs->compose->attachments.push_back(path);
    char text[128];
    std::snprintf(text, sizeof text,
                  "Attached %d map object%s to the mail. Nothing is sent until you send the mail.", n,
                  n == 1 ? "" : "s");
    cs_toast(cs, TOAST_SUCCESS, "messages:compose", text);
    return n;
}
