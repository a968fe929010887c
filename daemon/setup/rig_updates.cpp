/*
 * Checks rig file names, keeps the bounded lists of update records, turns them into JSON and back,
 * and decides what an update may do with one rig file. Stored text enters through
 * rig_upd_state_parse, the lists are then changed with rig_upd_put, rig_upd_drop and
 * rig_upd_hist_add, and rig_upd_state_json writes the same keys again. The decisions are separate
 * and work from plain facts: rig_update_shipped_version yields a version number that can serve as
 * the shipped version rig_update_decide weighs. Nothing is kept between calls; the lists and facts
 * belong to the caller.
 */
#include "daemon/setup/rig_updates.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/text.h"

namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Capital hex digits are refused, because digests are later compared as plain text and "AB" would
// not equal "ab".
bool hex64(const std::string &s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Case counts: "x.INI" does not end in ".ini" here, so rig_update_file_ok refuses it.
bool ends_with_ini(const std::string &s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".ini") == 0; }

}  // namespace

// A name has 1 to RIG_UPD_NAME_MAX characters out of a-z, 0-9 and '-', and does not begin with
// '-'. Null and empty names are refused.
bool rig_update_name_ok(const char *name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n < 1 || n > RIG_UPD_NAME_MAX || name[0] == '-') return false;
    for (size_t i = 0; i < n; i++)
        if (!lower_alnum(name[i]) && name[i] != '-') return false;
    return true;
}

// Lowers the letters and turns each run of other characters into one '-': "My Rig (2).ini" becomes
// "my-rig-2". On failure out is an empty string, provided it has room for one.
bool rig_update_slug(const char *file, char *out, size_t size) {
    if (!file || !out || size == 0) return false;
    out[0] = '\0';
    std::string in = file;
    // ".ini" alone leaves nothing and so has no slug.
    if (ends_with_ini(in)) in.resize(in.size() - 4);
    std::string slug;
    // A gap is only remembered here and written before the next letter or digit, so the slug
    // neither begins nor ends with '-' and never has two in a row.
    bool gap = false;
    for (char c : in) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower_alnum(c)) {
            if (gap && !slug.empty()) slug += '-';
            slug += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    // The + 1 is the terminating zero. A slug that is too long is refused, not cut, since two long
    // names could otherwise shorten to the same slug.
    if (slug.empty() || slug.size() > RIG_UPD_NAME_MAX || slug.size() + 1 > size || !rig_update_name_ok(slug.c_str()))
        return false;
    std::memcpy(out, slug.c_str(), slug.size() + 1);
    return true;
}

// The name must be exactly the slug of the whole path, folder included: "interfaces/My Box.ini"
// goes with "interfaces-my-box", not with "my-box".
bool rig_update_file_ok(const char *file, const char *name) {
    if (!file || !name) return false;
    const std::string whole = file;
    if (whole.size() > RIG_UPD_FILE_MAX) return false;
    std::string rest = whole;
    // One leading "interfaces/" (11 characters) is taken off. Any other slash stays in rest and
    // fails the character check below.
    if (rest.rfind("interfaces/", 0) == 0) rest = rest.substr(11);
    // Five characters means at least one before ".ini".
    if (rest.size() < 5 || !ends_with_ini(rest) || rest[0] == '.') return false;
    // Names the operating systems keep for devices never become files.
    const std::string first = rest.substr(0, rest.find('.'));
    // The part before the first dot decides, in any case: "AUX.ini" and "aux.v2.ini" are both
    // refused. Longer first parts cannot equal any of these words, so they skip the comparison.
    if (first.size() <= 7) {
        std::string low = first;
        for (char &c : low)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const char *reserved : {"con", "prn", "aux", "nul"})
            if (low == reserved) return false;
        if (low.size() == 4 && (low.compare(0, 3, "com") == 0 || low.compare(0, 3, "lpt") == 0) && low[3] >= '1' &&
            low[3] <= '9')
            return false;
    }
    for (char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        std::strchr("()+-._", c) != nullptr;
        // strchr also finds the terminating zero of its list, so a zero character has to be
        // refused separately.
        if (!ok || c == '\0') return false;
    }
    if (whole.find("..") != std::string::npos) return false;
    char slug[RIG_UPD_NAME_MAX + 1];
    return rig_update_slug(file, slug, sizeof slug) && std::strcmp(slug, name) == 0;
}

namespace {

// The position in the table is the event code, and the words are stored as "ru_what". Moving an
// entry changes what existing codes mean; renaming one makes rig_upd_state_parse drop the history
// entries stored under the old word.
const char *const kEventNames[] = {"installed", "waiting", "stepped_aside", "kept_own", "own_moved", "failed"};
const char *const kActionNames[] = {"current", "install", "waiting_in_use", "own_copy", "own_kept", "step_aside",
                                    "unknown"};

}  // namespace

// A code outside the table reads as "installed", so the answer is never null. The 6 here and in
// rig_upd_event_parse must follow the table's length.
const char *rig_upd_event_name(int code) { return code >= 0 && code < 6 ? kEventNames[code] : kEventNames[0]; }

bool rig_upd_event_parse(const char *name, int *code) {
    for (int i = 0; name && i < 6; i++)
        if (std::strcmp(name, kEventNames[i]) == 0) {
            if (code) *code = i;
            return true;
        }
    return false;
}

const char *rig_update_act_name(int code) { return code >= 0 && code < 7 ? kActionNames[code] : kActionNames[0]; }

// The result points into the list itself. After rig_upd_drop the same address may hold the
// following record, so look it up again.
const rig_update_record *rig_upd_find(const rig_update_record *list, int count, const char *file) {
    for (int i = 0; list && file && i < count; i++)
        if (std::strcmp(list[i].file, file) == 0) return &list[i];
    return nullptr;
}

// A file has at most one record, so an existing one is replaced in place, even in a full list.
// False means bad arguments or no room for a new file.
bool rig_upd_put(rig_update_record *list, int *count, const rig_update_record *rec) {
    if (!list || !count || !rec) return false;
    for (int i = 0; i < *count; i++)
        if (std::strcmp(list[i].file, rec->file) == 0) {
            list[i] = *rec;
            return true;
        }
    if (*count >= RIG_UPD_MAX) return false;
    list[(*count)++] = *rec;
    return true;
}

// Later records move down one place, so the order stays. The slot behind the new end keeps its old
// contents and must not be read.
bool rig_upd_drop(rig_update_record *list, int *count, const char *file) {
    if (!list || !count || !file) return false;
    for (int i = 0; i < *count; i++)
        if (std::strcmp(list[i].file, file) == 0) {
            for (int j = i + 1; j < *count; j++) list[j - 1] = list[j];
            (*count)--;
            return true;
        }
    return false;
}

// Puts the new event first, so the history runs from newest to oldest. file and note must not
// point into s->history, because the entries are moved before the texts are copied.
void rig_upd_hist_add(rig_update_state *s, const char *file, int32_t version, int64_t unix, int what,
                      const char *note) {
    if (!s) return;
    // A full history keeps one entry fewer than its maximum, which lets the oldest fall out;
    // otherwise all are kept. The loop then runs from the end, so that no entry is overwritten
    // before it has been moved.
    const int keep = s->history_count < RIG_UPD_HISTORY_MAX ? s->history_count : RIG_UPD_HISTORY_MAX - 1;
    for (int i = keep; i > 0; i--) s->history[i] = s->history[i - 1];
    rig_update_event &e = s->history[0];
    e = rig_update_event{};
    text_copy(e.file, sizeof e.file, file);
    e.version = version;
    e.unix = unix;
    e.what = what;
    text_copy(e.note, sizeof e.note, note);
    s->history_count = keep + 1;
}

namespace {

std::string member_text(const json_value &obj, const char *key) {
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    return v.kind == JSON_KIND_STRING ? json_string_text(v) : "";
}

// Missing, of another kind or not readable as an integer all give 0, which read_records refuses as
// a version.
int64_t member_int(const json_value &obj, const char *key) {
    int64_t x = 0;
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    return v.kind == JSON_KIND_NUMBER && json_value_int64(v, &x) ? x : 0;
}

// A rig file name that passes every rule against its own slug.
bool file_safe(const std::string &file) {
    // The slug is made from the file itself, so the name comparison in rig_update_file_ok holds
    // and its other rules decide.
    char slug[RIG_UPD_NAME_MAX + 1];
    return !file.empty() && rig_update_slug(file.c_str(), slug, sizeof slug) && rig_update_file_ok(file.c_str(), slug);
}

// One bad element is skipped without losing the rest. Of two records for the same file the first
// wins, which keeps the one-record rule of rig_upd_put.
void read_records(const char *text, const char *key, bool need_sha, rig_update_record *list, int *count) {
    json_walk w;
    const json_value arr = json_member(text, key);
    if (arr.kind != JSON_KIND_ARRAY || !json_array_open(&w, arr)) return;
    json_value el;
    while (json_array_next(&w, &el)) {
        if (*count >= RIG_UPD_MAX || el.kind != JSON_KIND_OBJECT) continue;
        const std::string file = member_text(el, "ru_file");
        const int64_t version = member_int(el, "ru_version");
        // The range is checked before the version is narrowed to 32 bits below.
        if (!file_safe(file) || version <= 0 || version > INT32_MAX || rig_upd_find(list, *count, file.c_str()))
            continue;
        std::string sha = member_text(el, "ru_sha256");
        if (!hex64(sha)) {
            // Installed and pending records are worthless without a proper digest and are dropped;
            // a kept record stays, with its digest emptied.
            if (need_sha) continue;
            sha.clear();
        }
        rig_update_record &r = list[(*count)++];
        r = rig_update_record{};
        text_copy(r.file, sizeof r.file, file.c_str());
        r.version = static_cast<int32_t>(version);
        text_copy(r.sha256, sizeof r.sha256, sha.c_str());
        r.unix = member_int(el, "ru_unix");
        text_copy(r.note, sizeof r.note, member_text(el, "ru_note").c_str());
    }
}

}  // namespace

// The state is cleared before the text is looked at, so a false result leaves it empty. Only
// format 1 is read. A missing list counts as empty and still gives true.
bool rig_upd_state_parse(const char *text, rig_update_state *out) {
    if (!out) return false;
    *out = rig_update_state{};
    if (!text) return false;
    int64_t format = 0;
    const json_value f = json_member(text, "ru_format");
    if (f.kind != JSON_KIND_NUMBER || !json_value_int64(f, &format) || format != 1) return false;
    read_records(text, "ru_installed", true, out->installed, &out->installed_count);
    read_records(text, "ru_pending", true, out->pending, &out->pending_count);
    read_records(text, "ru_kept", false, out->kept, &out->kept_count);
    json_walk w;
    const json_value arr = json_member(text, "ru_history");
    json_value el;
    if (arr.kind == JSON_KIND_ARRAY && json_array_open(&w, arr)) {
        while (json_array_next(&w, &el)) {
            // Entries beyond the maximum are passed over; as the newest come first, those lost are
            // the oldest.
            if (out->history_count >= RIG_UPD_HISTORY_MAX || el.kind != JSON_KIND_OBJECT) continue;
            const std::string file = member_text(el, "ru_file");
            int what = 0;
            if (file.empty() || !rig_upd_event_parse(member_text(el, "ru_what").c_str(), &what)) continue;
            rig_update_event &e = out->history[out->history_count++];
            e = rig_update_event{};
            text_copy(e.file, sizeof e.file, file.c_str());
            e.version = static_cast<int32_t>(member_int(el, "ru_version"));
            e.unix = member_int(el, "ru_unix");
            e.what = what;
            text_copy(e.note, sizeof e.note, member_text(el, "ru_note").c_str());
        }
    }
    return true;
}

namespace {

// The array text of records, or null when out of memory.
std::string records_json(const rig_update_record *list, int count, bool *ok) {
    // Failure is told through *ok, which is only ever cleared here, so one flag can gather several
    // calls. The returned text may then be incomplete and must not be used.
    json_builder arr{};
    json_builder_create(&arr, 256);
    json_builder_array_start(&arr);
    for (int i = 0; i < count; i++) {
        json_builder o{};
        json_builder_create(&o, 256);
        json_builder_object_start(&o);
        json_builder_add_string(&o, "ru_file", list[i].file);
        json_builder_add_int64(&o, "ru_version", list[i].version);
        json_builder_add_string(&o, "ru_sha256", list[i].sha256);
        json_builder_add_int64(&o, "ru_unix", list[i].unix);
        json_builder_add_string(&o, "ru_note", list[i].note);
        json_builder_object_end(&o);
        const char *t = json_builder_finish(&o);
        if (t)
            json_builder_add_element(&arr, t);
        else
            *ok = false;
        json_builder_free(&o);
    }
    json_builder_array_end(&arr);
    const char *t = json_builder_finish(&arr);
    std::string out = t ? t : "";
    if (!t) *ok = false;
    json_builder_free(&arr);
    return out;
}

}  // namespace

// Gives the whole document or null, never a part, so a failed build cannot pass for a state with
// fewer records. The caller releases the text with free().
char *rig_upd_state_json(const rig_update_state *s) {
    if (!s) return nullptr;
    bool ok = true;
    const std::string installed = records_json(s->installed, s->installed_count, &ok);
    const std::string pending = records_json(s->pending, s->pending_count, &ok);
    const std::string kept = records_json(s->kept, s->kept_count, &ok);
    json_builder hist{};
    json_builder_create(&hist, 256);
    json_builder_array_start(&hist);
    for (int i = 0; i < s->history_count; i++) {
        const rig_update_event &e = s->history[i];
        json_builder o{};
        json_builder_create(&o, 256);
        json_builder_object_start(&o);
        json_builder_add_string(&o, "ru_file", e.file);
        json_builder_add_int64(&o, "ru_version", e.version);
        json_builder_add_int64(&o, "ru_unix", e.unix);
        json_builder_add_string(&o, "ru_what", rig_upd_event_name(e.what));
        json_builder_add_string(&o, "ru_note", e.note);
        json_builder_object_end(&o);
        const char *t = json_builder_finish(&o);
        if (t)
            json_builder_add_element(&hist, t);
        else
            ok = false;
        json_builder_free(&o);
    }
    json_builder_array_end(&hist);
    json_builder b{};
    json_builder_create(&b, 1024);
    json_builder_object_start(&b);
    json_builder_add_int(&b, "ru_format", 1);
    // The lists are finished JSON arrays already, so they go in raw; added as strings they would
    // be quoted, and read_records would not see an array.
    json_builder_add_raw(&b, "ru_installed", installed.c_str());
    json_builder_add_raw(&b, "ru_pending", pending.c_str());
    json_builder_add_raw(&b, "ru_kept", kept.c_str());
    const char *h = json_builder_finish(&hist);
    if (h)
        json_builder_add_raw(&b, "ru_history", h);
    else
        ok = false;
    json_builder_object_end(&b);
    const char *t = json_builder_finish(&b);
    // The copy must be made before the builders are freed.
    char *out = ok && t ? strdup(t) : nullptr;
    json_builder_free(&hist);
    json_builder_free(&b);
    return out;
}

// Finds the version by content: the digest of the shipped file is matched first with the release,
// then with the listed file. 0 means nothing is shipped, -1 that a file is there but matches
// neither.
int32_t rig_update_shipped_version(bool shipped_found, const char *shipped_sha, int32_t release_version,
                                   const char *release_sha, int32_t listed_version, const char *listed_sha) {
    if (!shipped_found) return 0;
    const std::string have = shipped_sha ? shipped_sha : "";
    // An empty digest is no match; without that test an unknown shipped digest would equal an
    // empty release digest.
    if (release_version > 0 && release_sha && release_sha[0] && have == release_sha) return release_version;
    if (listed_version > 0 && listed_sha && listed_sha[0] && have == listed_sha) return listed_version;
    return -1;
}

// An own copy of known version comes first, then an intact installed file, then the shipped one,
// whose 0 or -1 is passed on. rig_update_decide reaches the same number in its branches, so change
// both together.
int32_t rig_update_have_version(const rig_update_facts *f) {
    if (!f) return 0;
    if (f->own_copy && f->own_version_known) return f->own_version;
    if (f->installed && f->installed_intact) return f->installed->version;
    return f->shipped_version;
}

int rig_update_decide(const rig_update_facts *f) {
    if (!f) return RIG_UPD_CURRENT;
    const bool intact = f->installed && f->installed_intact;
    // Tested before the listing, so an installed update gives way even when nothing is listed.
    // Installed 3 and shipped 3 steps aside; an unknown shipped version (-1) is below any real
    // version and does not.
    if (intact && f->shipped_version >= f->installed->version) return RIG_UPD_STEP_ASIDE;
    if (!f->listed || f->listed_version <= 0) return RIG_UPD_CURRENT;
    int32_t have;
    bool own;
    if (!f->own_copy) {
        // An installed file that is no longer intact counts as the user's own, and its recorded
        // version no longer describes it, so the shipped version is compared instead.
        own = f->installed && !f->installed_intact;
        have = own ? f->shipped_version : f->installed ? f->installed->version : f->shipped_version;
    } else if (f->own_version_known) {
        have = f->own_version;
        own = f->installed && !f->installed_intact;
    } else {
        // A copy of unknown version is the user's own; the version beneath it tells whether the
        // listed one is newer.
        have = intact ? f->installed->version : f->shipped_version;
        own = true;
    }
    if (!own) {
        if (have < 0) return RIG_UPD_UNKNOWN;
        // With 3 installed and intact, 2 shipped and 5 listed, have is 3 and the answer is
        // install, or waiting while the file is in use. Nothing shipped (0) also leads to install.
        if (have < f->listed_version) return f->in_use ? RIG_UPD_WAITING_IN_USE : RIG_UPD_INSTALL;
        return RIG_UPD_CURRENT;
    }
    if (have >= f->listed_version) return RIG_UPD_CURRENT;
    // kept_version is the version up to which the own file was kept: with 5 listed, 4 gives
    // RIG_UPD_OWN_COPY, 5 gives RIG_UPD_OWN_KEPT.
    return f->kept_version < f->listed_version ? RIG_UPD_OWN_COPY : RIG_UPD_OWN_KEPT;
}

// Null means nothing is in the way. Note that exchange_idle is true when quiet, unlike the other
// flags. The texts are constants and are not freed.
const char *rig_update_busy(bool keyed, bool transmitting, bool exchange_idle, bool selftest_running) {
    if (keyed || transmitting) return "The radio is transmitting. Try again when it has finished.";
    if (!exchange_idle) return "The station is in the middle of an exchange. Try again when the channel is quiet.";
    if (selftest_running) return "The radio self test is running. Try again when it has finished.";
    return nullptr;
}

// Tries "x-custom.ini", then "x-custom-2.ini" up to "x-custom-99.ini", and takes the first that
// taken does not claim; without a callback the first one is taken. A folder in front stays in the
// name.
bool rig_update_custom_name(const char *file, bool (*taken)(void *user, const char *name), void *user, char *out,
                            size_t size) {
    if (!file || !out || size == 0) return false;
    out[0] = '\0';
    const std::string f = file;
    if (f.size() < 5 || !ends_with_ini(f)) return false;
    const std::string stem = f.substr(0, f.size() - 4);
    for (int n = 1; n <= 99; n++) {
        const std::string name = n == 1 ? stem + "-custom.ini" : stem + "-custom-" + std::to_string(n) + ".ini";
        // Later names are never shorter, so the search can end at the first that does not fit.
        if (name.size() > RIG_UPD_FILE_MAX || name.size() + 1 > size) return false;
        if (!taken || !taken(user, name.c_str())) {
            std::memcpy(out, name.c_str(), name.size() + 1);
            return true;
        }
    }
    return false;
}

// Adds " (custom)" to the first name line, or puts a new name line on top when there is none. Text
// that already has the mark comes back unchanged, so marking twice is harmless. The caller frees
// the copy; out_len leaves out the terminating zero and is not written on failure.
char *rig_update_mark_custom(const char *text, size_t len, const char *display_name, size_t *out_len) {
    static const char kTag[] = ";zevra: name=";
    static const char kMark[] = " (custom)";
    const size_t tag = sizeof kTag - 1, mark = sizeof kMark - 1;
    const std::string in(text ? text : "", text ? len : 0);
    std::string out;
    size_t line = std::string::npos;
    // Only line starts are compared, so the tag in the middle of a line does not count.
    for (size_t at = 0; at <= in.size(); at = in.find('\n', at) + 1) {
        if (in.compare(at, tag, kTag) == 0) {
            line = at;
            break;
        }
        if (in.find('\n', at) == std::string::npos) break;
    }
    if (line != std::string::npos) {
        const size_t value = line + tag;
        // Stopping at '\r' as well puts the mark before a Windows line end, not between its two
        // characters.
        size_t end = in.find_first_of("\r\n", value);
        if (end == std::string::npos) end = in.size();
        const size_t vlen = end - value;
        // The mark is 9 characters long, so a shorter value cannot hold it, and stepping back from
        // end would reach into the tag.
        if (vlen > 8 && in.compare(end - mark, mark, kMark) == 0)
            out = in;
        else
            out = in.substr(0, end) + kMark + in.substr(end);
    } else {
        const std::string head = std::string(kTag) + (display_name ? display_name : "") + kMark + "\n";
        // The limit covers the new line with its line break; a display name that makes it too long
        // gives null instead of a shortened name.
        if (head.size() >= 160) return nullptr;
        out = head + in;
    }
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, out.data(), out.size());
    copy[out.size()] = '\0';
    if (out_len) *out_len = out.size();
    return copy;
}
