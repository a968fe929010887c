/*
 * Keeps the operator's contact log in memory, merges it with the station's copy and reads and
 * writes ADIF files. Pages from the station enter through logbook_model_apply, the first with
 * replace set and later ones without. Adding, deleting and touching a contact mark the log
 * unsaved; logbook_savable then tells when it may go out, logbook_serialize writes it whole, and
 * logbook_saved takes the station's reply. The editor is tracked by index, or by id while its
 * contact has yet to arrive on a page. ADIF parsing leaves the model alone and hands each contact
 * to a callback.
 */
#include "client/models/logbook_model.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "client/core/zevra_proto.h"
#include "client/models/clock_logic.h"
#include "client/models/model_answers.h"
#include "common/civil_date.h"
#include "common/json.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "common/text.h"

cs_logbook *logbook_model_create() { return new (std::nothrow) cs_logbook; }

void logbook_model_destroy(cs_logbook *m) { delete m; }

namespace {

// A member text, else the fallback member's.
std::string text_or(const char *o, const char *key, const char *fallback) {
    // Falls back only when the member is absent; one that is present but empty is kept as empty.
    // This lets apply read both the long report names and the short ones logbook_serialize writes.
    if (json_member(o, key).kind != JSON_KIND_ABSENT) return model_text(o, key);
    return model_text(o, fallback);
}

void append_num(std::string *s, const char *fmt, double v) {
    char b[64];
    std::snprintf(b, sizeof b, fmt, v);
    *s += b;
}

}  // namespace

namespace {

int qso_index_of(const cs_logbook *m, int64_t id) {
    for (size_t i = 0; i < m->qsos.size(); i++)
        if (m->qsos[i].id == id) return int(i);
    return -1;
}

// Contacts the station has not had yet, put over a first page just read: an edit of a contact it
// holds replaces that row; a contact made before the log was first read gets a new number after
// the station's, one made since keeps its own. The one open in the editor stays open.
void qso_keep_local(cs_logbook *m, std::vector<cs_qso> &local, int local_editing, bool was_loaded) {
    int left = 0;
    for (size_t i = 0; i < local.size(); i++) {
        cs_qso &q = local[i];
        // Ids given before the log was first read come from the client's own count and may belong
        // to a different contact at the station, so they are not matched then.
        int at = was_loaded ? qso_index_of(m, q.id) : -1;
        if (at >= 0) {
            m->qsos[size_t(at)] = q;
        } else if (int(m->qsos.size()) < LOGBOOK_MAX) {
            if (!was_loaded || qso_index_of(m, q.id) >= 0) q.id = m->next_id;
            m->next_id = model_next_id(m->next_id, q.id);
            at = int(m->qsos.size());
            m->qsos.push_back(q);
        } else {
            left++;
        }
        // The row's new place is known, so the editor is set by index and no later page need be
        // searched for its id. A contact that found no room leaves the editor closed.
        if (int(i) == local_editing && at >= 0) {
            m->editing = at;
            m->editing_id = -1;
        }
    }
    m->unsaved = true;
    if (left > 0)
        m->notice = std::to_string(left) + (left == 1 ? " contact" : " contacts") +
                    " made here could not be kept: the station's logbook already holds " +
                    std::to_string(LOGBOOK_MAX) + " contacts, as many as it keeps.";
}

}  // namespace

// With replace the page starts the list afresh; without it the rows are added to what is held. A
// null answer changes nothing.
void logbook_model_apply(cs_logbook *m, const char *answer, bool replace) {
    if (!m || !answer) return;
    // A change not yet saved survives a first page (a reload at sign-in that came after it).
    std::vector<cs_qso> local;
    int local_editing = -1;
    const bool was_loaded = m->loaded;
    if (replace) {
        // Unsaved rows are moved aside, to be laid over the new page at the end, except during an
        // import, when they are dropped. Otherwise the open contact is remembered by id, because
        // its index means nothing in the new list and it may come only on a later page.
        if (m->unsaved && !m->importing) {
            local.swap(m->qsos);
            local_editing = m->editing;
        } else if (m->editing >= 0 && m->editing < int(m->qsos.size())) {
            m->editing_id = m->qsos[size_t(m->editing)].id;
        }
        m->qsos.clear();
        m->editing = -1;
        m->next_id = model_next_id(json_get_int64(answer, "next_id", 1), 0);
        m->loaded = true;
    }
    json_walk w;
    json_value el;
    if (json_array_open(&w, json_member(answer, "qsos")))
        while (json_array_next(&w, &el) && int(m->qsos.size()) < LOGBOOK_MAX) {
            // The element is a slice of the answer, so it is copied to give the member lookups a
            // string that ends where the object ends.
            const std::string one(el.begin, el.len);
            const char *o = one.c_str();
            if (el.kind != JSON_KIND_OBJECT) break;
            cs_qso q;
            q.id = json_get_int64(o, "id", 0);
            q.qso_ms = json_get_int64(o, "qso_ms", 0);
            q.created_ms = json_get_int64(o, "created_ms", 0);
            q.updated_ms = json_get_int64(o, "updated_ms", 0);
            q.freq_mhz = json_get_double(o, "freq_mhz", 0);
            text_copy(q.callsign, sizeof q.callsign, model_text(o, "callsign").c_str(), 15);
            text_copy(q.grid, sizeof q.grid, model_text(o, "grid").c_str(), 7);
            text_copy(q.mode, sizeof q.mode, model_text(o, "mode").c_str(), 7);
            text_copy(q.rst_sent, sizeof q.rst_sent, text_or(o, "rst_sent", "rst_s").c_str(), 7);
            text_copy(q.rst_rcvd, sizeof q.rst_rcvd, text_or(o, "rst_rcvd", "rst_r").c_str(), 7);
            text_copy(q.comment, sizeof q.comment, model_text(o, "comment").c_str(), 119);
            // Done before the duplicate test, so an id seen on a skipped row is taken into account
            // too.
            m->next_id = model_next_id(m->next_id, q.id);
            // A contact held already on a later page is a change made here that waits to be
            // saved: the station's older copy would take its place in the save.
            if (!replace && qso_index_of(m, q.id) >= 0) continue;
            // The size before push_back is the index this row is about to get.
            if (m->editing_id >= 0 && q.id == m->editing_id) {
                m->editing = int(m->qsos.size());
                m->editing_id = -1;
            }
            m->qsos.push_back(q);
        }
    // A later page adds the station's rows and changes nothing of what waits to be saved.
    if (!replace) return;
    m->unsaved = false;
    m->importing = false;
    // Local changes kept over the page keep their state: a refused save still waits for the next
    // change.
    if (local.empty())
        m->refused = false;
    else
        qso_keep_local(m, local, local_editing, was_loaded);
}

int logbook_add(cs_logbook *m, const char *callsign) {
    if (!m || int(m->qsos.size()) >= LOGBOOK_MAX) return -1;
    cs_qso q;
    q.id = m->next_id++;
    q.qso_ms = q.created_ms = q.updated_ms = platform_wall_ms();
    text_copy(q.callsign, sizeof q.callsign, callsign, 15);
    text_copy(q.mode, sizeof q.mode, "ZEVRA");
    m->qsos.push_back(q);
    m->editing = int(m->qsos.size()) - 1;
    m->editing_id = -1;
    m->unsaved = true;
    m->refused = false;
    // Taken from the link's clock, apart from the wall time stored in the contact itself.
    m->changed_ms = zevra_link_now_ms();
    return m->editing;
}

void logbook_delete(cs_logbook *m, int index) {
    if (!m || index < 0 || index >= int(m->qsos.size())) return;
    const int last = int(m->qsos.size()) - 1;
    // The last row fills the gap, so the order is not kept and an index held elsewhere may now
    // mean another contact. With five rows, deleting row 1 moves row 4 there, and an editor open
    // on 4 follows to 1.
    if (index != last) m->qsos[size_t(index)] = m->qsos[size_t(last)];
    m->qsos.pop_back();
    if (m->editing == index) m->editing = -1;
    else if (m->editing == last) m->editing = index;
    m->unsaved = true;
    m->refused = false;
    m->changed_ms = zevra_link_now_ms();
}

// Call after changing a contact's fields in place; without it the change is not marked for saving.
// Clearing refused lets a save be tried again.
void logbook_touch(cs_logbook *m, int index) {
    if (!m || index < 0 || index >= int(m->qsos.size())) return;
    m->qsos[size_t(index)].updated_ms = platform_wall_ms();
    m->unsaved = true;
    m->refused = false;
    m->changed_ms = zevra_link_now_ms();
}

// The save carries the whole list, so it waits until the log has been loaded and no pages are
// being read; a partial list could otherwise go out as the full one. After a refusal it stays
// false until the next change, which keeps the same save from being repeated.
bool logbook_savable(const cs_logbook *m) {
    return m && m->unsaved && m->loaded && !m->reading && !m->importing && !m->refused;
}

void logbook_saved(cs_logbook *m, const char *refusal) {
    if (!m) return;
    if (!refusal) {
        // Acceptance touches only the notice. unsaved is left as it is, so a change made while the
        // save was under way still counts.
        if (!m->refused) m->notice.clear();
        return;
    }
    // Nothing of the save was kept: the contacts here are the operator's only copy of it.
    m->unsaved = m->refused = true;
    const size_t n = m->qsos.size();
    m->notice = std::string("The station did not keep the logbook. ") + refusal + " Your " +
                std::to_string(n) + (n == 1 ? " contact is" : " contacts are") +
                " kept here; the next change saves them again.";
}

// m must not be null. Rows are written first because next_id stands ahead of them in the result
// but is settled only after their ids have been passed through model_next_id.
std::string logbook_serialize(const cs_logbook *m) {
    int64_t next_id = model_next_id(m->next_id, 0);
    std::string s;
    for (size_t i = 0; i < m->qsos.size() && i < size_t(LOGBOOK_MAX); i++) {
        const cs_qso &q = m->qsos[i];
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(q.id) + ",\"qso_ms\":" + std::to_string(q.qso_ms) + ",\"callsign\":\"" +
             model_save_text(q.callsign) + "\",\"grid\":\"" + model_save_text(q.grid) + "\"";
        append_num(&s, ",\"freq_mhz\":%.6f", q.freq_mhz);
        s += ",\"mode\":\"" + model_save_text(q.mode) + "\",\"rst_s\":\"" + model_save_text(q.rst_sent) +
             "\",\"rst_r\":\"" + model_save_text(q.rst_rcvd) + "\",\"comment\":\"" + model_save_text(q.comment) +
             "\",\"created_ms\":" + std::to_string(q.created_ms) + ",\"updated_ms\":" + std::to_string(q.updated_ms) +
             "}";
        next_id = model_next_id(next_id, q.id);
    }
    return "{\"v\":1,\"next_id\":" + std::to_string(next_id) + ",\"qsos\":[" + s + "]}";
}

namespace {

// The number in the tag is the value's length in bytes, as in "<MODE:5>ZEVRA ". An empty value
// writes no field at all.
void adif_field(FILE *f, const char *name, const char *value) {
    if (value && value[0]) std::fprintf(f, "<%s:%zu>%s ", name, std::strlen(value), value);
}

}  // namespace

bool logbook_export_adif(const cs_logbook *m, const char *path) {
    FILE *f = m && path ? std::fopen(path, "w") : nullptr;
    if (!f) return false;
    std::fprintf(f, "Zevra QSO log\n<ADIF_VER:5>3.1.4 <PROGRAMID:5>Zevra <EOH>\n");
    for (const cs_qso &q : m->qsos) {
        if (!q.callsign[0]) continue;
        // Division rounds towards zero, so a time before 1970 with a broken second needs one taken
        // off: -1 ms becomes second -1, that is 23:59:59 on the last day of 1969, not second 0.
        const time_t t = time_t(q.qso_ms / 1000 - (q.qso_ms % 1000 < 0 ? 1 : 0));
        std::tm tm{};
        gmtime_r(&t, &tm);
        int year = tm.tm_year + 1900;
        year = year < 0 ? 0 : year > 9999 ? 9999 : year;
        char date[48], time_on[48], freq[48] = "";
        std::snprintf(date, sizeof date, "%04d%02d%02d", year, tm.tm_mon + 1, tm.tm_mday);
        std::snprintf(time_on, sizeof time_on, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (q.freq_mhz > 0) std::snprintf(freq, sizeof freq, "%.6f", q.freq_mhz);
        adif_field(f, "CALL", q.callsign);
        adif_field(f, "QSO_DATE", date);
        adif_field(f, "TIME_ON", time_on);
        adif_field(f, "FREQ", freq);
        adif_field(f, "MODE", q.mode);
        adif_field(f, "RST_SENT", q.rst_sent);
        adif_field(f, "RST_RCVD", q.rst_rcvd);
        if (!grid_is_placeholder(q.grid)) adif_field(f, "GRIDSQUARE", q.grid);  // AA00aa is no grid
        adif_field(f, "COMMENT", q.comment);
        std::fprintf(f, "<EOR>\n");
    }
    // Read before the file is closed, as f cannot be used afterwards. fclose can fail too, when
    // the last buffered bytes do not reach the disk, and it stands first in the return so that it
    // runs in either case.
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

namespace {

int digits(const std::string &s, size_t at, size_t n) {
    return at < s.size() ? std::atoi(s.substr(at, n).c_str()) : 0;
}

bool all_digits(const std::string &s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// A QSO_DATE that names a day of the calendar: eight digits YYYYMMDD.
bool adif_date_ok(const std::string &v) {
    if (v.size() != 8 || !all_digits(v)) return false;
    const int y = digits(v, 0, 4), mo = digits(v, 4, 2), d = digits(v, 6, 2);
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    int64_t ry = 0, rm = 0, rd = 0;
    // Turning the date into a day count and back catches days the month does not have: 20230231
    // comes back as 3 March and is refused.
    civil_from_days(days_from_civil(y, mo, d), &ry, &rm, &rd);
    return ry == y && rm == mo && rd == d;
}

// A TIME_ON of four or six digits HHMM[SS] within a day.
bool adif_time_ok(const std::string &v) {
    if ((v.size() != 4 && v.size() != 6) || !all_digits(v)) return false;
    return digits(v, 0, 2) < 24 && digits(v, 2, 2) < 60 && (v.size() == 4 || digits(v, 4, 2) < 60);
}

// A FREQ in MHz: a decimal number not below 0 (digits with at most one point), blanks around it.
bool adif_freq(const std::string &v, double *out) {
    size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
    if (a == std::string::npos) return false;
    const std::string t = v.substr(a, b - a + 1);
    int points = 0, numerals = 0;
    // Checked by hand because strtod would also take signs, exponents, "nan" and hexadecimal. "
    // 14.070 " passes, "." fails for want of a numeral.
    for (char c : t) {
        if (c == '.')
            points++;
        else if (c >= '0' && c <= '9')
            numerals++;
        else
            return false;
    }
    if (points > 1 || numerals == 0) return false;
    *out = std::strtod(t.c_str(), nullptr);
    return std::isfinite(*out);
}

int64_t adif_time_ms(const std::string &date, const std::string &time) {
    const int64_t days = days_from_civil(digits(date, 0, 4), digits(date, 4, 2), digits(date, 6, 2));
    // digits gives 0 past the end of the text, so "0130" has 0 seconds and an empty time means
    // midnight. 19700102 with 0130 gives (86400 + 5400) * 1000 = 91800000.
    const int64_t secs = int64_t(digits(time, 0, 2)) * 3600 + digits(time, 2, 2) * 60 + digits(time, 4, 2);
    return (days * 86400 + secs) * 1000;
}

// A text field kept to n characters of a value of whole bytes; a longer one is cut and counted.
void adif_text(char *out, size_t size, const std::string &value, size_t whole, size_t n,
               logbook_adif_losses *l) {
    // Compares the length in the file, since value itself may have been shortened already.
    if (whole > n) l->cut++;
    text_copy(out, size, value.c_str(), n);
}

}  // namespace

// Returns the number of contacts handed over, or -1 when the file cannot be opened or is too
// large. losses is reset in either case and may be null, as may each. The contact passed to each
// is reused for the next record, so a callback that keeps it must copy it.
int logbook_parse_adif(const char *path, void (*each)(const cs_qso &q, void *user), void *user,
                       logbook_adif_losses *losses) {
    logbook_adif_losses scratch;
    logbook_adif_losses *l = losses ? losses : &scratch;
    *l = logbook_adif_losses{};
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return -1;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= LOGBOOK_ADIF_MAX) data.append(buf, n);
    std::fclose(f);
    // Reading stops once the limit is passed, so a huge file is not taken into memory whole; it is
    // refused rather than read in part.
    if (data.size() > LOGBOOK_ADIF_MAX) return -1;
    // Records start after the <EOH> tag, in either case of letters. Without one, reading starts at
    // the first byte.
    size_t p = 0;
    for (size_t i = data.find('<'); i != std::string::npos; i = data.find('<', i + 1))
        if (strncasecmp(data.c_str() + i, "<eoh", 4) == 0) {
            const size_t close = data.find('>', i);
            p = close == std::string::npos ? data.size() : close + 1;
            break;
        }
    int records = 0;
    cs_qso q;
    std::string date, time;
    bool fields = false;  // the record so far has a field
    while ((p = data.find('<', p)) != std::string::npos) {
        const size_t close = data.find('>', p);
        if (close == std::string::npos) break;
        const std::string tag = data.substr(p + 1, close - p - 1);
        p = close + 1;
        const size_t colon = tag.find(':');
        const std::string name = tag.substr(0, colon);
        if (strcasecmp(name.c_str(), "eor") == 0) {
            // Date and time are joined only here because their fields may come in either order.
            // Without a usable date the contact gets time 0, even if it has a TIME_ON.
            q.qso_ms = date.empty() ? 0 : adif_time_ms(date, time);
            q.created_ms = q.updated_ms = q.qso_ms;
            if (q.callsign[0]) {
                if (each) each(q, user);
                records++;
            } else if (fields) {
                l->no_call++;
            }
            q = cs_qso{};
            date.clear();
            time.clear();
            fields = false;
            continue;
        }
        if (colon == std::string::npos) continue;
        const long len = std::strtol(tag.c_str() + colon + 1, nullptr, 10);
        if (len <= 0) continue;
        // A declared length running past the end of the file is cut to what is there. The value
        // keeps at most 159 bytes, more than the longest field needs, but p moves over the full
        // length, so a "<" inside a comment is not read as a tag. A 200-byte comment is skipped
        // whole, kept to 119 and counted as cut.
        const size_t whole = std::min(size_t(len), data.size() - p);
        const std::string value = data.substr(p, std::min<size_t>(whole, 159));
        p += whole;
        fields = true;
        const char *k = name.c_str();
        if (strcasecmp(k, "call") == 0)
            adif_text(q.callsign, sizeof q.callsign, value, whole, 15, l);
        else if (strcasecmp(k, "gridsquare") == 0)
            adif_text(q.grid, sizeof q.grid, value, whole, 7, l);
        else if (strcasecmp(k, "mode") == 0)
            adif_text(q.mode, sizeof q.mode, value, whole, 7, l);
        else if (strcasecmp(k, "rst_sent") == 0)
            adif_text(q.rst_sent, sizeof q.rst_sent, value, whole, 7, l);
        else if (strcasecmp(k, "rst_rcvd") == 0)
            adif_text(q.rst_rcvd, sizeof q.rst_rcvd, value, whole, 7, l);
        else if (strcasecmp(k, "comment") == 0)
            adif_text(q.comment, sizeof q.comment, value, whole, 119, l);
        else if (strcasecmp(k, "freq") == 0) {
            // A value that is no frequency ("nan", "14,070") leaves only this field out.
            double mhz = 0;
            if (adif_freq(value, &mhz))
                q.freq_mhz = mhz;
            else
                l->unreadable++;
        } else if (strcasecmp(k, "qso_date") == 0) {
            // An unreadable date or time costs only that field; the contact itself is still handed
            // over.
            if (adif_date_ok(value))
                date = value;
            else
                l->unreadable++;
        } else if (strcasecmp(k, "time_on") == 0) {
            if (adif_time_ok(value))
                time = value;
            else
                l->unreadable++;
        }
    }
    // Fields after the last <EOR> belong to no finished record and are not counted.
    return records;
}
