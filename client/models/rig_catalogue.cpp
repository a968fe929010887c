/*
 * Turns the daemon's JSON answers about rig files, serial ports and a rig file's details into
 * fixed-size rows, and those rows into the words the UI shows. Once the route table is registered,
 * answers arrive by name at on_files, on_ports and on_info, which fill the rigs held by the client
 * state. The parsers share take_str and a few per-object callbacks, and drop whatever exceeds an
 * array's room. The text builders take a caller's buffer and return the length that really stands
 * in it, 0 when there is nothing to describe. Finding and filtering work on rows already parsed,
 * so they need no answer of their own.
 */
#include "client/models/rig_catalogue.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "common/json.h"
#include "common/text.h"

// Gives null when memory runs out instead of throwing, so the caller has to check. The caller owns
// the result and hands it to rig_catalogue_destroy.
cs_rigs *rig_catalogue_create() { return new (std::nothrow) cs_rigs{}; }

void rig_catalogue_destroy(cs_rigs *m) { delete m; }

// Drops only the valid flag. The old details stay in memory until the next rig info answer
// overwrites them, so readers must test valid first.
void rig_catalogue_info_stale(cs_rigs *m) {
    if (m) m->info.valid = false;
}

namespace {

// Copies one string member into a fixed buffer, cut to its size. A member that gives no string
// becomes "", so a reused buffer never keeps its former text. The parser's string is heap memory
// owned here and freed after the copy.
void take_str(const char *j, const char *key, char *dst, size_t size) {
    char *v = json_get_string(j, key);
    text_copy(dst, size, v ? v : "");
    std::free(v);
}

// Codes a keying line: 1 for "rts", 2 for "dtr", 0 for anything else, a missing key included. The
// match is case-sensitive. Code that tests keying as a truth value relies on 0 meaning no line.
int line_code(const char *j, const char *key) {
    char w[8];
    take_str(j, key, w, sizeof w);
    return !std::strcmp(w, "rts") ? 1 : !std::strcmp(w, "dtr") ? 2 : 0;
}

// Compares through a 32-byte buffer, so a word to test for must be shorter than that. A missing
// key reads as "" and matches no non-empty word.
bool word_is(const char *j, const char *key, const char *word) {
    char w[32];
    take_str(j, key, w, sizeof w);
    return std::strcmp(w, word) == 0;
}

// Carries the output rows through the untyped user pointer of the JSON array walk. The count lives
// in the context itself, and the parse function returns it at the end.
template <typename Row>
struct fill_ctx {
    Row *rows;
    int capacity;
    int count;
};

// Adds one rig file to the rows. Objects beyond the capacity and objects without a file name are
// skipped, so the count can be lower than the length of the array.
void one_file(const char *j, void *user) {
    auto *c = static_cast<fill_ctx<rig_file_row> *>(user);
    if (c->count >= c->capacity) return;
    rig_file_row r{};
    take_str(j, "rig_file", r.file, sizeof r.file);
    if (!r.file[0]) return;
    take_str(j, "rig_name", r.name, sizeof r.name);
    // A file without a name of its own is listed under its file name, so the row's label is not
    // blank.
    if (!r.name[0]) text_copy(r.name, sizeof r.name, r.file, 63);
    take_str(j, "rig_path", r.path, sizeof r.path);
    r.yours = word_is(j, "rig_origin", "station");
    // Only an explicit true counts: a rig file whose answer does not say it is usable is treated
    // as unusable.
    r.usable = json_get_bool(j, "rig_usable", 0) == 1;
    take_str(j, "rig_unsupported", r.unsupported, sizeof r.unsupported);
    take_str(j, "rig_unsupported_fix", r.unsupported_fix, sizeof r.unsupported_fix);
    r.keying = line_code(j, "rig_keying");
    r.cat_keying = line_code(j, "rig_cat_keying");
    take_str(j, "rig_tested", r.tested, sizeof r.tested);
    r.audio_data = json_get_bool(j, "audio_data", 0) == 1;
    r.cat_ptt = json_get_bool(j, "cat_ptt", 0) == 1;
    // -1 stands for no interface named, because 0 is a real USB interface number.
    // rig_port_label_for tests for it before it gives a port a role.
    r.cat_iface = json_get_int(j, "rig_cat_iface", -1);
    r.key_iface = json_get_int(j, "rig_key_iface", -1);
    r.slow = word_is(j, "rig_fm_class", "slow_hear");
    c->rows[c->count++] = r;
}

// Adds one serial port. The path is the key rig_port_find looks up, so a port without one is
// skipped.
void one_port(const char *j, void *user) {
    auto *c = static_cast<fill_ctx<serial_port_row> *>(user);
    if (c->count >= c->capacity) return;
    serial_port_row p{};
    take_str(j, "port_path", p.port_path, sizeof p.port_path);
    if (!p.port_path[0]) return;
    take_str(j, "port_device", p.port_device, sizeof p.port_device);
    take_str(j, "usb_product", p.usb_product, sizeof p.usb_product);
    take_str(j, "usb_maker", p.usb_maker, sizeof p.usb_maker);
    take_str(j, "usb_serial", p.usb_serial, sizeof p.usb_serial);
    take_str(j, "usb_iface", p.usb_iface, sizeof p.usb_iface);
    p.usb_iface_num = json_get_int(j, "usb_iface_num", -1);
    take_str(j, "port_usage", p.port_usage, sizeof p.port_usage);
    take_str(j, "usb_permission", p.usb_permission, sizeof p.usb_permission);
    // The default is the opposite of the other flags: a port counts as missing only when the
    // answer says outright that it was not found.
    p.missing = json_get_bool(j, "port_found", 1) == 0;
    c->rows[c->count++] = p;
}

// Takes the rig file list. After an error or an unreadable answer the count and the known flag
// stay as they were. An empty list is a good answer: it sets the count to 0 and marks the files as
// known.
void on_files(client_state *cs, const char *answer, const char *err) {
    if (err || !answer || !cs || !cs->rigs) return;
    const int n = cs_rig_files_parse(answer, cs->rigs->files, RIG_FILES_MAX);
    if (n < 0) return;
    cs->rigs->file_count = n;
    cs->rigs->files_known = true;
}

void on_ports(client_state *cs, const char *answer, const char *err) {
    if (err || !answer || !cs || !cs->rigs) return;
    const int n = cs_serial_ports_parse(answer, cs->rigs->ports, RIG_PORTS_MAX);
    if (n < 0) return;
    cs->rigs->port_count = n;
    cs->rigs->ports_known = true;
}

// The parse result needs no check here, since the parser sets info.valid itself, and readers go by
// that flag.
void on_info(client_state *cs, const char *answer, const char *err) {
    if (err || !answer || !cs || !cs->rigs) return;
    cs_rig_info_parse(answer, &cs->rigs->info);
}

// Like fill_ctx, but the count is a pointer into the structure being filled, and the fill function
// is chosen at run time. One walker can thus serve all the arrays of a rig info answer.
template <typename T>
struct array_ctx {
    T *items;
    int capacity;
    int *count;
    void (*fill)(const char *j, T *item);
};

// Fills a fresh, empty item and then stores it, so nothing from an earlier entry shows through.
// Unlike one_file it asks for no key: an object with none of the expected members still takes a
// place.
template <typename T>
void one_item(const char *j, void *user) {
    auto *c = static_cast<array_ctx<T> *>(user);
    if (*c->count >= c->capacity) return;
    T item{};
    c->fill(j, &item);
    c->items[(*c->count)++] = item;
}

// The capacity comes from the array's own type, so changing an array's length in the structure
// needs no change here. The count is zeroed first, and an answer without the array therefore gives
// an empty list rather than an error.
template <typename T, size_t N>
void take_array(const char *json, const char *key, T (&items)[N], int *count, void (*fill)(const char *, T *)) {
    *count = 0;
    array_ctx<T> c{items, int(N), count, fill};
    json_foreach_array_object(json, key, one_item<T>, &c);
}

void fill_manual(const char *j, rig_manual_item *m) {
    take_str(j, "setting", m->setting, sizeof m->setting);
    take_str(j, "value_text", m->value_text, sizeof m->value_text);
    take_str(j, "menu_path", m->menu_path, sizeof m->menu_path);
    take_str(j, "why", m->why, sizeof m->why);
    take_str(j, "confidence", m->confidence, sizeof m->confidence);
    take_str(j, "when", m->when, sizeof m->when);
}

void fill_curve(const char *j, rig_af_curve *c) {
    take_str(j, "af_dir", c->dir, sizeof c->dir);
    take_str(j, "af_mode", c->mode, sizeof c->mode);
    take_str(j, "af_points", c->points, sizeof c->points);
    take_str(j, "af_how", c->how, sizeof c->how);
    take_str(j, "af_conditions", c->conditions, sizeof c->conditions);
    take_str(j, "af_source", c->source, sizeof c->source);
    take_str(j, "af_conf", c->conf, sizeof c->conf);
}

// Timings and carriers have the same shape and differ only in the prefix of their keys: with "tm_"
// the median is read from "tm_median", with "cr_" from "cr_median". The median and range stay
// text, so they are shown with the digits the daemon sent.
void fill_figure(const char *j, rig_figure *f, const char *prefix) {
    const std::string p = prefix;
    take_str(j, (p + "what").c_str(), f->what, sizeof f->what);
    take_str(j, (p + "median").c_str(), f->median, sizeof f->median);
    take_str(j, (p + "range").c_str(), f->range, sizeof f->range);
    f->n = json_get_int(j, (p + "n").c_str(), 0);
    take_str(j, (p + "how").c_str(), f->how, sizeof f->how);
    take_str(j, (p + "cond").c_str(), f->cond, sizeof f->cond);
    take_str(j, (p + "source").c_str(), f->source, sizeof f->source);
    take_str(j, (p + "conf").c_str(), f->conf, sizeof f->conf);
}
void fill_timing(const char *j, rig_figure *f) { fill_figure(j, f, "tm_"); }
void fill_carrier(const char *j, rig_figure *f) { fill_figure(j, f, "cr_"); }

void fill_iface(const char *j, rig_iface *i) {
    take_str(j, "ifc_id", i->id, sizeof i->id);
    take_str(j, "ifc_kind", i->kind, sizeof i->kind);
    take_str(j, "ifc_carries", i->carries, sizeof i->carries);
    i->baud = json_get_int(j, "ifc_baud", 0);
    take_str(j, "ifc_usbid", i->usbid, sizeof i->usbid);
    // Interface 0 is valid, so a missing number becomes -1. rig_iface_line leaves out negative
    // numbers, and a baud of 0 likewise.
    i->ifnum = json_get_int(j, "ifc_ifnum", -1);
    take_str(j, "ifc_byid", i->byid, sizeof i->byid);
    take_str(j, "ifc_alsa", i->alsa, sizeof i->alsa);
    take_str(j, "ifc_text", i->text, sizeof i->text);
    take_str(j, "ifc_src", i->src, sizeof i->src);
    take_str(j, "ifc_conf", i->conf, sizeof i->conf);
}

void fill_rule(const char *j, rig_iface_rule *r) {
    take_str(j, "rule_a", r->a, sizeof r->a);
    take_str(j, "rule_b", r->b, sizeof r->b);
    take_str(j, "rule_why", r->why, sizeof r->why);
    take_str(j, "rule_src", r->src, sizeof r->src);
    take_str(j, "rule_conf", r->conf, sizeof r->conf);
}

// Ties each answer name to its handler. The stream fields are null because these rows serve
// answers only. A name has to match the one under which the answer is handed over, or its handler
// is not reached.
const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_rig_files_parse", .on_answer = on_files},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_rig_info_parse", .on_answer = on_info},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_serial_ports_parse", .on_answer = on_ports},
};

// ASCII only and independent of the locale; bytes of UTF-8 sequences pass through unchanged.
// rig_filter lowers the search words with the same function, so both sides of the comparison
// agree.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Whether hay holds word (already in lower case), ASCII case ignored.
bool contains_nocase(const char *hay, const std::string &word) {
    const size_t m = word.size();
    // For an empty word this is the terminating zero, which no character of hay equals, so an
    // empty word is never found.
    const char first = word[0];
    for (const char *h = hay; *h; h++) {
        if (lower(*h) != first) continue;
        // The first character is matched already. With "73" in "rig-7300", k goes from 1 to 2 at
        // the first 7 and equals m. The test of h[k] in the loop stops it at the end of hay.
        size_t k = 1;
        while (k < m && h[k] && lower(h[k]) == word[k]) k++;
        if (k == m) return true;
    }
    return false;
}

// Turns the result of snprintf, the length the text wanted, into the length that is in the buffer:
// with size 16, a result of 40 gives 15 and a negative one gives 0. The size must not be 0, which
// the callers rule out first.
int put(char *, size_t size, int n) { return n < 0 ? 0 : size_t(n) >= size ? int(size) - 1 : n; }

// The part after the last slash or backslash, so "/dev/ttyUSB0" gives "ttyUSB0". The result points
// into s and lives only as long as s does.
const char *short_name(const char *s) {
    const char *base = s;
    for (const char *p = s; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Appends text when the whole of it fits.
int append_fitting(char *buf, size_t size, int len, const char *text) {
    const size_t t = std::strlen(text);
    // The 1 is for the terminator. With size 20 and 15 characters present, " (in use)" would need
    // 25, so the text stays as it is instead of ending in half a word.
    if (size_t(len) + t + 1 > size) return len;
    std::memcpy(buf + len, text, t + 1);
    return len + int(t);
}

}  // namespace

// Has to run before rig answers can reach the handlers above.
bool rig_catalogue_register() { return cr_register("rig catalogue", k_rows); }

// Returns the number of rows written, or -1 when the arguments are null or the walk over the array
// fails. Rows past the returned count are not cleared.
int cs_rig_files_parse(const char *json, rig_file_row *rows, int capacity) {
    if (!json || !rows) return -1;
    fill_ctx<rig_file_row> c{rows, capacity, 0};
    return json_foreach_array_object(json, "rig_files", one_file, &c) < 0 ? -1 : c.count;
}

int cs_serial_ports_parse(const char *json, serial_port_row *rows, int capacity) {
    if (!json || !rows) return -1;
    fill_ctx<serial_port_row> c{rows, capacity, 0};
    return json_foreach_array_object(json, "serial_ports", one_port, &c) < 0 ? -1 : c.count;
}

// Without "rig_kind" the answer carries no rig configuration, and c is left untouched. Once that
// key is there, the other fields are overwritten too, with empty text, 0 or false for missing
// keys.
bool cs_rig_config_parse(const char *json, rig_config *c) {
    if (!json || !c || json_member(json, "rig_kind").kind == JSON_KIND_ABSENT) return false;
    c->valid = true;
    take_str(json, "rig_kind", c->kind, sizeof c->kind);
    take_str(json, "rig_device", c->device, sizeof c->device);
    take_str(json, "rig_ini", c->ini, sizeof c->ini);
    take_str(json, "rig_ini_path", c->ini_path, sizeof c->ini_path);
    take_str(json, "rig_ptt_device", c->ptt_device, sizeof c->ptt_device);
    c->baud = json_get_int(json, "rig_baud", 0);
    c->ptt_line = json_get_int(json, "rig_ptt_line", 0);
    c->ptt_invert = json_get_bool(json, "rig_ptt_invert", 0) == 1;
    char w[16];
    take_str(json, "rig_serial_dtr", w, sizeof w);
    // A missing or unknown word parses to 0, which means auto.
    c->serial_dtr = rig_line_state_parse(w);
    take_str(json, "rig_serial_rts", w, sizeof w);
    c->serial_rts = rig_line_state_parse(w);
    take_str(json, "ports_note", c->ports_note, sizeof c->ports_note);
    return true;
}

// Empties the entry before looking at the JSON, so null JSON leaves an empty step and not an old
// one. It also serves as the fill function for the "howto" array.
void cs_howto_parse_one(const char *json, rig_howto *h) {
    if (!h) return;
    *h = rig_howto{};
    if (!json) return;
    take_str(json, "step", h->step, sizeof h->step);
    take_str(json, "text", h->text, sizeof h->text);
    take_str(json, "source", h->source, sizeof h->source);
    take_str(json, "confidence", h->confidence, sizeof h->confidence);
}

// Replaces the whole of info with one rig file's details. Other kinds of answer are turned away by
// the type test before anything is changed.
bool cs_rig_info_parse(const char *json, rig_info *info) {
    if (!json || !info || !word_is(json, "type", "rig_file_info")) return false;
    // From here on the old details are gone. If the file name turns out empty, the function
    // returns with valid still false. Clearing by bytes also means that rig_info must stay plain
    // data, without members such as std::string.
    std::memset(info, 0, sizeof *info);
    take_str(json, "rig_file", info->file, sizeof info->file);
    if (!info->file[0]) return false;
    take_str(json, "rig_name", info->name, sizeof info->name);
    info->usable = json_get_bool(json, "rig_usable", 0) == 1;
    info->keying = line_code(json, "rig_keying");
    info->cat_keying = line_code(json, "rig_cat_keying");
    take_str(json, "rig_keying_confidence", info->keying_confidence, sizeof info->keying_confidence);
    info->slow = word_is(json, "rig_fm_class", "slow_hear");
    take_str(json, "rig_fm_why", info->fm_why, sizeof info->fm_why);
    take_str(json, "rig_tested", info->tested, sizeof info->tested);
    take_str(json, "rig_tested_note", info->tested_note, sizeof info->tested_note);
    take_str(json, "rig_unsupported", info->unsupported, sizeof info->unsupported);
    take_str(json, "rig_unsupported_fix", info->unsupported_fix, sizeof info->unsupported_fix);
    take_str(json, "rig_about", info->about, sizeof info->about);
    take_str(json, "rig_freq_text", info->freq_text, sizeof info->freq_text);
    take_array(json, "manual_settings", info->manual, &info->manual_count, fill_manual);
    take_array(json, "howto", info->howto, &info->howto_count, cs_howto_parse_one);
    take_array(json, "af_curves", info->curves, &info->curve_count, fill_curve);
    take_array(json, "timings", info->timings, &info->timing_count, fill_timing);
    take_array(json, "carriers", info->carriers, &info->carrier_count, fill_carrier);
    take_array(json, "interfaces", info->ifaces, &info->iface_count, fill_iface);
    take_array(json, "interface_rules", info->rules, &info->rule_count, fill_rule);
    // Set last, after all the arrays and counts are filled, so valid stands for a complete set of
    // details.
    info->valid = true;
    return true;
}

// File names match with case ignored. The result points into rows, so it must not be kept across
// the next parse into the same array.
const rig_file_row *rig_file_find(const rig_file_row *rows, int count, const char *file) {
    if (!rows || !file || count <= 0) return nullptr;
    for (int i = 0; i < count; i++)
        if (strcasecmp(rows[i].file, file) == 0) return &rows[i];
    return nullptr;
}

// Unlike rig file names, port paths are compared exactly, since device paths are case-sensitive on
// Linux.
const serial_port_row *rig_port_find(const serial_port_row *ports, int count, const char *path) {
    if (!ports || !path) return nullptr;
    for (int i = 0; i < count; i++)
        if (std::strcmp(ports[i].port_path, path) == 0) return &ports[i];
    return nullptr;
}

// Writes the indices of the matching rows to out, in row order, and returns how many. A row
// matches when each search word occurs in its name or its file name: "usb 73" finds a row with
// "usb" in one and "73" in the other. Words after the sixteenth are ignored.
int rig_filter(const rig_file_row *rows, int count, const char *search, int *out, int capacity) {
    if (!rows || !out) return 0;
    std::string words[16];
    int nw = 0;
    for (const char *p = search ? search : ""; *p && nw < 16;) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
        const char *start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) p++;
        if (p > start) {
            words[nw].assign(start, size_t(p - start));
            for (char &c : words[nw]) c = lower(c);
            nw++;
        }
    }
    int n = 0;
    for (int i = 0; i < count && n < capacity; i++) {
        // With no search words the inner loop does not run and this stays true, so an empty or
        // null search lists all rows up to the capacity.
        bool all = true;
        for (int w = 0; w < nw && all; w++)
            all = contains_nocase(rows[i].name, words[w]) || contains_nocase(rows[i].file, words[w]);
        if (all) out[n++] = i;
    }
    return n;
}

int rig_file_label(const rig_file_row *r, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!r) return 0;
    // The first true case wins, and the order matters: an unsupported radio is called that even if
    // it is also marked unusable, and a keying line outranks the data mode. rig_choice_words tests
    // in the same order, so the label and the longer text agree.
    const char *suffix = r->unsupported[0] ? " - not supported"
                         : !r->usable      ? " - cannot be used"
                         : r->keying       ? " - no CAT, keyed by a line"
                         : r->audio_data   ? " - sets the data mode"
                                           : " - set the mode on the radio";
    return put(buf, size, std::snprintf(buf, size, "%s%s%s", r->name, r->yours ? " (yours)" : "", suffix));
}

// True only for a file that is unusable with no reason given. An unsupported radio is not muted,
// as rig_choice_words can say what stands in its way.
bool rig_file_muted(const rig_file_row *r) { return r && !r->usable && !r->unsupported[0]; }

// The longer explanation for the chosen rig file. For a radio keyed by a line, code 1 names RTS
// and any other non-zero code names DTR, as line_code assigns them.
int rig_choice_words(const rig_file_row *r, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!r) return 0;
    int n;
    if (r->unsupported[0])
        n = std::snprintf(buf, size,
                          "Zevra cannot use this radio: %s.%s%s Choosing it sets nothing: your station keeps its present "
                          "radio settings.",
                          r->unsupported, r->unsupported_fix[0] ? " What would make it work: " : "", r->unsupported_fix);
    else if (!r->usable)
        n = std::snprintf(buf, size, "This rig file does not load (see the daemon log).");
    else if (r->keying)
        n = std::snprintf(buf, size,
                          "This radio has no CAT, so Zevra cannot read or set its frequency or mode. It keys the radio "
                          "with the %s line of the serial port you pick below, and sends nothing on that port.",
                          r->keying == 1 ? "RTS" : "DTR");
    else if (r->audio_data)
        n = std::snprintf(buf, size,
                          "Zevra proposes this radio's data mode (upper sideband) when it connects; nothing is set "
                          "until you choose below.");
    else
        n = std::snprintf(buf, size, "This file does not set the mode: set the radio up as its radio settings say.");
    return put(buf, size, n);
}

// Puts the tested code into words. With a note the sentence runs on as "words: note" and the note
// brings its own ending; without one a full stop is added.
int rig_tested_words(const char *tested, const char *note, char *buf, size_t size) {
    static const char *const table[][2] = {
        {"bench", "Tested with Zevra on the bench"},
        {"field", "Used with Zevra on a field tester's radio"},
        {"cat-checked", "Control commands checked on the radio, no radio signal measured"},
        {"community", "A community rig file; others have run it on real radios, Zevra has not"},
        {"hamlib", "Ported from Hamlib; not tried on a radio"},
        {"listed", "Listed only; not tried on a radio"},
    };
    if (!buf || size == 0) return 0;
    for (const auto &row : table) {
        // A null code skips each row and ends, like an unknown code, at the sentence saying that
        // nobody has said.
        if (!tested || std::strcmp(tested, row[0]) != 0) continue;
        if (note && note[0]) return put(buf, size, std::snprintf(buf, size, "%s: %s", row[1], note));
        return put(buf, size, std::snprintf(buf, size, "%s.", row[1]));
    }
    return put(buf, size, std::snprintf(buf, size, "Nobody has said how far this file is tested."));
}

// Unknown, empty and null codes fall to the weakest claim, so a new code from the daemon is not
// shown as measured or verified.
const char *rig_confidence_words(const char *c) {
    if (c && !std::strcmp(c, "measured")) return "measured on the bench";
    if (c && !std::strcmp(c, "manual-verified")) return "from the maker's manual";
    return "inferred, not yet tried";
}

// Builds the port's name from the best facts at hand: the plain path without a USB product, else
// the product with its interface name or number. Product "USB Serial", interface 1 and device
// "/dev/ttyUSB1" give "USB Serial, interface 1 (ttyUSB1)". The usage is added only if it fits
// whole.
int rig_port_label(const serial_port_row *p, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!p) return 0;
    // The device is preferred because the path may be a long link name; the path stands in when no
    // device is given.
    const char *shortn = short_name(p->port_device[0] ? p->port_device : p->port_path);
    int n;
    if (!p->usb_product[0]) n = std::snprintf(buf, size, "%s", p->port_path);
    else if (p->usb_iface[0]) n = std::snprintf(buf, size, "%s, %s (%s)", p->usb_product, p->usb_iface, shortn);
    else if (p->usb_iface_num < 0) n = std::snprintf(buf, size, "%s (%s)", p->usb_product, shortn);
    else n = std::snprintf(buf, size, "%s, interface %d (%s)", p->usb_product, p->usb_iface_num, shortn);
    int len = put(buf, size, n);
    const char *usage = !std::strcmp(p->port_usage, "in_use")       ? " (in use)"
                        : !std::strcmp(p->port_usage, "configured") ? " (configured)"
                        : !std::strcmp(p->port_usage, "meshcore")   ? " (MeshCore radio)"
                                                                     : "";
    return append_fitting(buf, size, len, usage);
}

// Adds the port's role for the chosen rig file to its label, but only when the same USB device
// shows more than one numbered interface. With a single port there is nothing to tell apart.
int rig_port_label_for(const serial_port_row *p, const rig_file_row *row, const serial_port_row *ports, int count,
                       char *buf, size_t size) {
    int len = rig_port_label(p, buf, size);
    // The serial number is required because without it two separate devices of one product would
    // look like two ports of one device.
    if (!p || !row || row->cat_iface < 0 || p->usb_iface_num < 0 || !p->usb_serial[0] || !ports) return len;
    bool several = false;
    for (int i = 0; i < count && !several; i++) {
        const serial_port_row &o = ports[i];
        several = &o != p && !std::strcmp(o.usb_serial, p->usb_serial) && !std::strcmp(o.usb_product, p->usb_product) &&
                  o.usb_iface_num >= 0 && o.usb_iface_num != p->usb_iface_num;
    }
    if (!several) return len;
    // With cat_iface 0 and key_iface 1, interface 0 is the CAT port, 1 the key-line port, and 2 is
    // marked as not the CAT port. A key_iface of -1 cannot match, as negative port numbers have
    // already returned.
    const char *role = p->usb_iface_num == row->cat_iface   ? " - the CAT port"
                       : p->usb_iface_num == row->key_iface ? " - the key-line port"
                                                            : " - not the CAT port";
    return append_fitting(buf, size, len, role);
}

// True for ports the daemon reports as in use or configured; a MeshCore port is told apart by its
// own usage word.
bool rig_port_is_radios(const serial_port_row *p) {
    return p && (!std::strcmp(p->port_usage, "in_use") || !std::strcmp(p->port_usage, "configured"));
}

bool rig_port_is_meshcore(const serial_port_row *p) { return p && !std::strcmp(p->port_usage, "meshcore"); }

// The inverse of rig_line_state_parse: 0 auto, 1 low, 2 high. Values outside that range also
// become "auto", so the word written always parses back to a valid state.
const char *rig_line_state_word(int v) { return v == 1 ? "low" : v == 2 ? "high" : "auto"; }

const char *rig_line_state_label(int v) { return v == 1 ? "Low" : v == 2 ? "High" : "Auto"; }

int rig_line_state_parse(const char *t) {
    if (t && !strcasecmp(t, "low")) return 1;
    if (t && !strcasecmp(t, "high")) return 2;
    return 0;
}

namespace {

// "low..high" split at the first "..", each part at most 23 characters.
void split_range(const char *range, char low[24], char high[24]) {
    const char *dots = std::strstr(range, "..");
    // A range without dots is a single value: it goes to low, and high is emptied so that it does
    // not keep uninitialised characters.
    if (!dots) {
        text_copy(low, 24, range);
        high[0] = 0;
        return;
    }
    // For "-40..25" the first part is 3 characters long, giving "-40" and "25". A two-dot
    // separator leaves minus signs and decimal points in the values alone.
    text_copy(low, 24, range, size_t(dots - range));
    text_copy(high, 24, dots + 2);
}

void runs(int n, char *buf, size_t size) { std::snprintf(buf, size, "%d run%s", n, n == 1 ? "" : "s"); }

const char *iface_title(const char *kind) {
    if (!std::strcmp(kind, "cat-serial")) return "CAT port";
    if (!std::strcmp(kind, "key-serial")) return "Key-line port";
    if (!std::strcmp(kind, "audio")) return "USB audio";
    if (!std::strcmp(kind, "lan")) return "Network link";
    if (!std::strcmp(kind, "key-audio")) return "Key from the audio";
    return "Connection";
}

// Names an interface within a sentence, by looking its id up in info. When info is null or has no
// such id, the id itself is returned, so the result must not outlive the caller's id.
const char *iface_name(const rig_info *info, const char *id) {
    for (int i = 0; info && i < info->iface_count; i++) {
        if (std::strcmp(info->ifaces[i].id, id) != 0) continue;
        const char *k = info->ifaces[i].kind;
        if (!std::strcmp(k, "cat-serial")) return "the CAT port";
        if (!std::strcmp(k, "key-serial")) return "the key-line port";
        if (!std::strcmp(k, "audio")) return "the USB audio";
        if (!std::strcmp(k, "key-audio")) return "the key from the audio";
        return "the network link";
    }
    return id;
}

}  // namespace

// One measured time as a line. Median "35", range "30..42" and 5 runs under condition "FM" give
// "Key line or command to RF, FM: 35 ms (30 to 42, 5 runs)". Without a median the range takes its
// place: "30 to 42 ms (5 runs)".
int rig_timing_line(const rig_figure *f, char *buf, size_t size) {
    static const char *const labels[][2] = {
        {"key_to_rf", "Key line or command to RF"},
        {"unkey_to_rf_off", "Unkey to RF off"},
        {"tx_audio_delay", "Transmit audio delay"},
        {"rx_audio_delay", "Receive audio delay"},
        {"squelch_open", "Squelch opening (audio lost at the front)"},
        {"squelch_tail", "Squelch tail (noise after the carrier)"},
        {"cat_key_ack", "CAT key command to the radio reporting transmit"},
        {"cat_unkey_ack", "CAT unkey command to the radio reporting receive"},
        {"carrier_settle_100hz", "Carrier within 100 Hz of its final value"},
        {"carrier_settle_50hz", "Carrier within 50 Hz of its final value"},
        {"carrier_settle_20hz", "Carrier within 20 Hz of its final value"},
    };
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!f) return 0;
    // A figure missing from the table keeps its raw code as its label, so it is still shown.
    const char *label = f->what;
    for (const auto &row : labels)
        if (!std::strcmp(f->what, row[0])) label = row[1];
    char low[24], high[24], n[24];
    split_range(f->range, low, high);
    runs(f->n, n, sizeof n);
    if (f->median[0])
        return put(buf, size, std::snprintf(buf, size, "%s, %s: %s ms (%s to %s, %s)", label, f->cond, f->median, low, high, n));
    return put(buf, size, std::snprintf(buf, size, "%s, %s: %s to %s ms (%s)", label, f->cond, low, high, n));
}

int rig_carrier_line(const rig_figure *f, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!f) return 0;
    const char *label = !std::strcmp(f->what, "tx_offset")  ? "Transmit carrier against the dial"
                        : !std::strcmp(f->what, "tx_drift") ? "Transmit carrier drift while keyed"
                        : !std::strcmp(f->what, "rx_offset") ? "Receiver center against the dial"
                                                             : f->what;
    // Drift is a rate and the offsets are plain frequencies, so the unit follows the kind of
    // figure. An unlisted kind gets Hz.
    const char *unit = !std::strcmp(f->what, "tx_drift") ? "Hz per second" : "Hz";
    char low[24], high[24], n[24];
    split_range(f->range, low, high);
    runs(f->n, n, sizeof n);
    if (f->median[0])
        return put(buf, size,
                   std::snprintf(buf, size, "%s, %s: %s %s (%s to %s, %s)", label, f->cond, f->median, unit, low, high, n));
    return put(buf, size, std::snprintf(buf, size, "%s, %s: %s to %s %s (%s)", label, f->cond, low, high, unit, n));
}

// Any direction not listed, an empty one included, gets the radio to radio heading.
int rig_af_heading(const rig_af_curve *c, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!c) return 0;
    const char *h = !std::strcmp(c->dir, "tx")      ? "Transmit audio"
                    : !std::strcmp(c->dir, "rx")    ? "Receive audio"
                    : !std::strcmp(c->dir, "gd_tx") ? "Transmit audio group delay"
                    : !std::strcmp(c->dir, "gd_rx") ? "Receive audio group delay"
                    : !std::strcmp(c->dir, "gd_link") ? "Radio to radio group delay (transmit and receive)"
                                                      : "Radio to radio (transmit and receive)";
    return put(buf, size, std::snprintf(buf, size, "%s, %s (%s)", h, c->mode, rig_confidence_words(c->conf)));
}

// Turns "frequency:value" pairs into words: "300:-3,1000:0" with unit "dB" gives "300 Hz -3 dB,
// 1000 Hz +0 dB". The sign is always printed, so a gain and a loss cannot be mixed up.
void rig_af_points_words_unit(const char *points, const char *unit, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    size_t len = 0;
    for (const char *p = points ? points : ""; *p;) {
        const char *comma = std::strchr(p, ',');
        const std::string pair(p, comma ? size_t(comma - p) : std::strlen(p));
        const size_t colon = pair.find(':');
        // Text without a colon ends the list here, and the pairs before it stay in the buffer.
        if (colon == std::string::npos) break;
        char one[96];
        const int n = std::snprintf(one, sizeof one, "%s%g Hz %+g %s", len ? ", " : "",
                                    std::strtod(pair.substr(0, colon).c_str(), nullptr),
                                    std::strtod(pair.substr(colon + 1).c_str(), nullptr), unit ? unit : "");
        // A pair goes in only when it fits with its terminator, so a short buffer ends after a
        // whole pair and not in the middle of a number.
        if (n < 0 || len + size_t(n) + 1 > size) break;
        std::memcpy(buf + len, one, size_t(n) + 1);
        len += size_t(n);
        if (!comma) break;
        p = comma + 1;
    }
}

void rig_af_points_words(const char *points, char *buf, size_t size) { rig_af_points_words_unit(points, "dB", buf, size); }

// One connection as a line, with only the details that are known: baud 19200 and interface 0 give
// "CAT port (19200 baud, interface 0): " and then the text. With no details the brackets are left
// out.
int rig_iface_line(const rig_iface *i, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!i) return 0;
    std::string details;
    auto add = [&](const std::string &d) { details += (details.empty() ? "" : ", ") + d; };
    if (i->baud > 0) add(std::to_string(i->baud) + " baud");
    if (i->usbid[0]) add(std::string("USB ") + i->usbid);
    if (i->ifnum >= 0) add("interface " + std::to_string(i->ifnum));
    if (i->alsa[0]) add(std::string("sound card \"") + i->alsa + "\"");
    // Keeps long device names from crowding the connection's own text out of the caller's buffer.
    if (details.size() > 159) details.resize(159);
    const char *title = iface_title(i->kind);
    if (details.empty()) return put(buf, size, std::snprintf(buf, size, "%s: %s", title, i->text));
    return put(buf, size, std::snprintf(buf, size, "%s (%s): %s", title, details.c_str(), i->text));
}

// Names the two connections that exclude each other, then gives the reason and how sure it is. A
// null info still works: the ids then stand in for the names.
int rig_iface_rule_line(const rig_info *info, const rig_iface_rule *r, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!r) return 0;
    return put(buf, size,
               std::snprintf(buf, size, "Not at the same time: %s and %s. %s (%s)", iface_name(info, r->a),
                             iface_name(info, r->b), r->why, rig_confidence_words(r->conf)));
}

// Sends a set of requests once each, over as many calls as it takes, and returns true when all
// have gone out. If the second of three fails, bits 0 and 2 are set, and the next call tries only
// the second. The caller keeps the mask between calls and zeroes it to ask again. Entries after
// the eighth are neither asked nor waited for.
bool rig_entry_asks(uint32_t *sent_mask, const rig_entry_ask *asks, int count, client_state *cs) {
    if (!sent_mask) return false;
    bool all = true;
    for (int i = 0; i < count && i < 8; i++) {
        const uint32_t bit = 1u << i;
        if (*sent_mask & bit) continue;
        // The bit is set only after the ask reports success, so a refused request is tried again
        // on the next call. A null entry counts as not sent and keeps the result false.
        if (asks && asks[i] && asks[i](cs)) *sent_mask |= bit;
        else all = false;
    }
    return all;
}
