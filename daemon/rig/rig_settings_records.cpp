// The saved-settings file and the consent records with their text forms, the vocabulary of the
// radio-settings procedure, raw values in words, and the passband and manual-step pickers.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "common/text.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_settings.h"

namespace {

// The length is measured before a trailing carriage return is removed, and a longer line is
// skipped whole instead of being cut, so half a record is not taken for a full one.
constexpr size_t kMaxLine = 511;
// The loader refuses a file above this size and the saver formats into a buffer of the same size,
// terminator included, so what is saved also fits when it is loaded again.
constexpr size_t kMaxFile = 262144;
// The tolerance for two uses: deciding that a raw value is a whole number, and deciding that two
// consent values are equal.
constexpr double kSame = 0.000001;

// A value outside the table gets the first name, so entry 0 of a table passed here has to be a
// sensible answer for an unknown number.
const char *name_of(const char *const *names, size_t n, int value) {
    return value >= 0 && size_t(value) < n ? names[value] : names[0];
}

// Copies text with tab, line feed and carriage return as spaces.
void copy_flat(char *dst, size_t size, const char *src) {
    // A null source is copied as an empty string. The replacement below is one character for one,
    // so the length stays the same. Storing and looking up both flatten signatures this way, so a
    // signature containing a tab still finds its own entry.
    text_copy(dst, size, src ? src : "");
    for (char *p = dst; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
}

// Calls fn for each line of text (at most 511 characters; one trailing carriage return removed).
template <class F>
void each_line(const char *text, F fn) {
    const char *p = text;
    // Null or empty text yields no lines. A last line without a line feed is still delivered,
    // because its length then comes from strlen.
    while (p && *p) {
        const char *end = std::strchr(p, '\n');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len <= kMaxLine) {
            std::string line(p, len);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            fn(line);
        }
        p = end ? end + 1 : nullptr;
    }
}

// A whole decimal number that does not overflow.
bool whole_double(const std::string &field, double *out) {
    if (field.empty()) return false;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double v = std::strtod(field.c_str(), &end);
    // The whole field must be consumed: "12.5" passes and "12x" does not, because parsing stops at
    // the x. The isfinite test is needed as well, since strtod accepts the words "inf" and "nan".
    if (end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The text between tab characters: false without two tabs.
bool split3(const std::string &line, std::string *a, std::string *b, std::string *c) {
    // The split is made at the first two tabs, and later tabs stay in the third part: a line of
    // "k", "5", "x", "y" joined by tabs gives c as "x", tab, "y". The outputs are left untouched
    // on false.
    const size_t t1 = line.find('\t');
    if (t1 == std::string::npos) return false;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return false;
    *a = line.substr(0, t1);
    *b = line.substr(t1 + 1, t2 - t1 - 1);
    *c = line.substr(t2 + 1);
    return true;
}

// Appends to buf at *used; false when it does not fit.
bool put(char *buf, size_t size, size_t *used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool put(char *buf, size_t size, size_t *used, const char *fmt, ...) {
    if (*used >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *used, size - *used, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length without the terminator, so a result equal to the room left is
    // already one too long: 10 characters need 11 bytes. On failure *used stays put, but the
    // buffer may hold the cut text, so a caller must discard it or cut back to *used.
    if (n < 0 || size_t(n) >= size - *used) return false;
    *used += size_t(n);
    return true;
}

bool whole(double v, long long *out) {
    // The limit lies below the largest long long, about 9.22e18, so the cast further down is
    // defined. With the tolerance, 2.0000001 becomes 2 while 2.5 is refused, and *out is then not
    // written.
    if (!std::isfinite(v) || std::fabs(v) >= 9e18) return false;
    const double r = std::round(v);
    if (std::fabs(v - r) >= kSame) return false;
    *out = (long long)r;
    return true;
}

}  // namespace

// ---- names -------------------------------------------------------------------------------------

const char *rig_consent_name(int answer) {
    // The position in the list is the number of the answer. rig_consent_parse holds the same list
    // and returns the position, so the two must be changed together or stored answers change their
    // meaning.
    static const char *const names[] = {"ask", "apply", "never", "once"};
    return name_of(names, std::size(names), answer);
}

// The match is exact and case-sensitive; null or unknown text gives -1, which callers must keep
// apart from the answer at position 0.
int rig_consent_parse(const char *text) {
    static const char *const names[] = {"ask", "apply", "never", "once"};
    for (int i = 0; text && i < int(std::size(names)); i++)
        if (std::strcmp(text, names[i]) == 0) return i;
    return -1;
}

// The order of the names is the numbering of the statuses, so a new one has to be inserted at the
// position its number has. Unknown numbers read as "pending".
const char *rig_setting_status_name(int status) {
    static const char *const names[] = {"pending",      "set",     "not_read", "not_set",  "restored",
                                        "not_restored", "already", "proposed", "withheld", "sent"};
    return name_of(names, std::size(names), status);
}

const char *rig_settings_state_name(int state) {
    static const char *const names[] = {"none",      "manual_only", "no_store",    "applying", "applied",
                                        "not_saved", "restoring",   "restored",    "other_model",
                                        "reading",   "proposed",    "withheld",    "in_place"};
    return name_of(names, std::size(names), state);
}

// rig_consent_check reports its reasons as the bare numbers 1, 2 and 3, which are the positions of
// "first", "list_changed" and "radio_changed" here.
const char *rig_ask_reason_name(int reason) {
    static const char *const names[] = {"none", "first", "list_changed", "radio_changed", "no_answer", "no_echo"};
    return name_of(names, std::size(names), reason);
}

// ---- saved settings ----------------------------------------------------------------------------

rig_saved_section *rig_saved_find(rig_saved_store *store, const char *rig_file) {
    // The result points into the store itself. It stops being reliable once
    // rig_saved_drop_everywhere moves sections together.
    if (!store || !rig_file) return nullptr;
    for (int i = 0; i < store->count; i++)
        if (std::strcmp(store->sections[i].rig_file, rig_file) == 0) return &store->sections[i];
    return nullptr;
}

rig_saved_section *rig_saved_get(rig_saved_store *store, const char *rig_file, int64_t saved_ms) {
    // The name is written between square brackets on a line of its own, so a closing bracket or a
    // line break in it would make the section unreadable by rig_saved_parse.
    if (!store || !rig_file || !rig_file[0] || std::strlen(rig_file) > 95 || std::strpbrk(rig_file, "]\t\n\r"))
        return nullptr;
    // An existing section is returned as it is and saved_ms is ignored, so the time of the first
    // saving is kept.
    if (rig_saved_section *s = rig_saved_find(store, rig_file)) return s;
    if (store->count >= RIG_SAVED_SECTIONS) return nullptr;
    rig_saved_section *s = &store->sections[store->count++];
    // The slot may still hold a section that was dropped earlier, since dropping lowers the count
    // without wiping what lies behind it.
    std::memset(s, 0, sizeof *s);
    text_copy(s->rig_file, sizeof s->rig_file, rig_file);
    s->saved_ms = saved_ms;
    return s;
}

const rig_saved_value *rig_saved_entry(const rig_saved_section *section, const char *signature) {
    if (!section || !signature) return nullptr;
    char flat[160];
    // Entries were flattened when they were stored, so the wanted signature has to go through the
    // same step before the comparison.
    copy_flat(flat, sizeof flat, signature);
    for (int i = 0; i < section->count; i++)
        if (std::strcmp(section->values[i].signature, flat) == 0) return &section->values[i];
    return nullptr;
}

bool rig_saved_add(rig_saved_section *section, const char *signature, const omni_setting_decl *setting, double value) {
    if (!section || !signature || !signature[0] || std::strlen(signature) > 159) return false;
    // A signature already in the section is refused, not overwritten: the value saved first is the
    // one that stays. A full section is refused the same way.
    if (section->count >= RIG_SAVED_VALUES || rig_saved_entry(section, signature)) return false;
    rig_saved_value &v = section->values[section->count++];
    copy_flat(v.signature, sizeof v.signature, signature);
    // The setting may be null, as it is when the file is parsed; the name is then left empty and
    // rig_saved_parse fills it from the line.
    copy_flat(v.name, sizeof v.name, setting ? setting->name : "");
    v.value = value;
    return true;
}

int rig_saved_find_other(const rig_saved_store *store, const char *rig_file, const char *signature, double *value) {
    if (!store || !signature) return 0;
    for (int i = 0; i < store->count; i++) {
        const rig_saved_section &s = store->sections[i];
        // The caller's own section is passed over. With a null rig_file no section is skipped, and
        // the first one holding the signature decides.
        if (rig_file && std::strcmp(s.rig_file, rig_file) == 0) continue;
        if (const rig_saved_value *v = rig_saved_entry(&s, signature)) {
            if (value) *value = v->value;
            return 1;
        }
    }
    return 0;
}

// Removes one signature from the sections and closes the gaps, both in the values and in the list
// of sections. A section with no values goes even if it was empty before the call, which
// rig_saved_parse relies on. Pointers to sections obtained earlier must not be used afterwards.
void rig_saved_drop_everywhere(rig_saved_store *store, const char *signature) {
    if (!store || !signature) return;
    char flat[160];
    copy_flat(flat, sizeof flat, signature);
    int kept_sections = 0;
    for (int i = 0; i < store->count; i++) {
        rig_saved_section s = store->sections[i];
        int kept = 0;
        for (int k = 0; k < s.count; k++)
            if (std::strcmp(s.values[k].signature, flat) != 0) s.values[kept++] = s.values[k];
        s.count = kept;
        // kept_sections cannot exceed i, so the write lands on a section already read and does not
        // overwrite one still to come.
        if (kept > 0) store->sections[kept_sections++] = s;
    }
    store->count = kept_sections;
}

// Returns the length without the terminator, or -1 when the text does not fit; the buffer then
// holds an incomplete text that must not be written out.
int rig_saved_format(const rig_saved_store *store, char *buf, size_t size) {
    if (!store || !buf || !size) return -1;
    size_t used = 0;
    buf[0] = '\0';
    bool ok = put(buf, size, &used, "# Zevra: radio settings as they were before Zevra first set its own\n") &&
              put(buf, size, &used, "# (Settings > Radio). Restore puts them back. One section per rig file:\n") &&
              put(buf, size, &used, "# [<rig file>] <when saved, ms>, then <setting key>\\t<value>\\t<name>.\n");
    for (int i = 0; ok && i < store->count; i++) {
        const rig_saved_section &s = store->sections[i];
        // A section without values gets no header, matching the parser, which would drop it again.
        if (s.count <= 0) continue;
        ok = put(buf, size, &used, "[%s] %lld\n", s.rig_file, (long long)s.saved_ms);
        // Seventeen significant digits are enough for a double to read back as exactly the same
        // value; 0.1, for instance, is written as 0.10000000000000001.
        for (int k = 0; ok && k < s.count; k++)
            ok = put(buf, size, &used, "%s\t%.17g\t%s\n", s.values[k].signature, s.values[k].value, s.values[k].name);
    }
    return ok ? int(used) : -1;
}

// Fills an emptied store and returns how many values were taken. A bad line is skipped on its own,
// so damage in one place does not cost the rest of the file.
int rig_saved_parse(const char *text, rig_saved_store *store) {
    if (!store) return 0;
    std::memset(store, 0, sizeof *store);
    int taken = 0;
    rig_saved_section *open_section = nullptr;
    each_line(text, [&](const std::string &line) {
        if (line.empty() || line[0] == '#') return;
        if (line[0] == '[') {
            // Closed before the header is examined, so that the values under a malformed, repeated
            // or refused header are ignored instead of landing in the section above it.
            open_section = nullptr;
            const size_t close = line.find(']');
            if (close == std::string::npos || close == 1) return;
            const std::string name = line.substr(1, close - 1);
            // When a rig file has two sections, the first one counts and the second is passed over
            // with its values.
            if (rig_saved_find(store, name.c_str())) return;
            // A header with no number after the bracket gets the time 0. The call returns null
            // when the store is full or the name is too long, which leaves the section closed.
            open_section = rig_saved_get(store, name.c_str(), std::strtoll(line.c_str() + close + 1, nullptr, 10));
            return;
        }
        std::string sig, value, name;
        double v = 0.0;
        if (!open_section || !split3(line, &sig, &value, &name) || !whole_double(value, &v)) return;
        if (rig_saved_add(open_section, sig.c_str(), nullptr, v)) {
            // The value just added is the last in the section, so its name, left empty by the null
            // setting, can be filled in by position.
            copy_flat(open_section->values[open_section->count - 1].name, sizeof(rig_saved_value::name), name.c_str());
            taken++;
        }
    });
    rig_saved_drop_everywhere(store, "");  // sections left without values go
    return taken;
}

// True means the store can be relied on, including the empty store of a station that has saved
// nothing yet. False means a file may exist but could not be read in full; the store is empty then
// too, so the caller needs the result to tell the cases apart.
bool rig_saved_load(const char *path, rig_saved_store *store) {
    if (!store) return false;
    std::memset(store, 0, sizeof *store);
    if (!path || !path[0]) return false;
    FILE *f = std::fopen(path, "rb");
    // rig_saved_save writes this side file first and then renames it. If the station stopped
    // between the two steps with no earlier file in place, the settings are found only here.
    if (!f && errno == ENOENT) f = std::fopen((std::string(path) + ".tmp").c_str(), "rb");
    if (!f) return errno == ENOENT;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kMaxFile + 1]);
    if (!buf) {
        std::fclose(f);
        return false;
    }
    const size_t n = std::fread(buf.get(), 1, kMaxFile, f);
    // A file of exactly kMaxFile bytes fills the buffer without setting the end mark, so one more
    // character is asked for. fgetc returns EOF for an error too, hence the second ferror.
    const bool whole_file = !std::ferror(f) && (std::feof(f) || std::fgetc(f) == EOF) && !std::ferror(f);
    std::fclose(f);
    if (!whole_file) return false;
    buf[n] = '\0';
    rig_saved_parse(buf.get(), store);
    return true;
}

bool rig_saved_save(const char *path, const rig_saved_store *store) {
    if (!path || !path[0] || !store) return false;
    int values = 0;
    for (int i = 0; i < store->count; i++) values += store->sections[i].count;
    // With nothing left to restore the file is removed, and a file that was not there counts as
    // success.
    if (values == 0) return unlink(path) == 0 || errno == ENOENT;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kMaxFile]);
    if (!buf) return false;
    const int len = rig_saved_format(store, buf.get(), kMaxFile);
    // Text that does not fit ends here, before anything is opened, so the file on disk stays as it
    // was.
    if (len < 0) return false;
    return rig_write_replace(path, (std::string(path) + ".tmp").c_str(), buf.get(), size_t(len));
}

// ---- consent records ---------------------------------------------------------------------------

bool rig_consent_add(rig_consent_record *record, const char *signature, bool has_read, double read, double proposed) {
    if (!record || !signature || !signature[0] || std::strlen(signature) >= 160 || record->count >= RIG_CONSENT_ENTRIES)
        return false;
    // Unlike rig_saved_add, this does not look for a repeated signature: a second one becomes an
    // entry of its own and counts in the comparison of list lengths.
    rig_consent_entry &e = record->entries[record->count++];
    copy_flat(e.signature, sizeof e.signature, signature);
    e.has_read = has_read;
    e.read = has_read ? read : 0.0;
    e.proposed = proposed;
    return true;
}

int rig_consent_format(const rig_consent_record *record, char *buf, size_t size) {
    if (!record || !buf || !size) return -1;
    size_t used = 0;
    buf[0] = '\0';
    const int a = record->answer;
    // Only "apply" and "never" are kept as lasting answers. Anything else, "once" included, is
    // written as "ask", so the question comes up again.
    bool ok = put(buf, size, &used, "answer=%s\n", a == RIG_CONSENT_APPLY ? "apply" : a == RIG_CONSENT_NEVER ? "never" : "ask");
    for (int i = 0; ok && i < record->count && i < RIG_CONSENT_ENTRIES; i++) {
        const rig_consent_entry &e = record->entries[i];
        // A question mark stands for a value that was not read, which keeps it apart from a value
        // read as 0.
        char read[40] = "?";
        if (e.has_read) std::snprintf(read, sizeof read, "%.17g", e.read);
        ok = put(buf, size, &used, "%s\t%s\t%.17g\n", e.signature, read, e.proposed);
    }
    return ok ? int(used) : -1;
}

bool rig_consent_parse_text(const char *text, rig_consent_record *record) {
    if (!record) return false;
    std::memset(record, 0, sizeof *record);
    bool answered = false;
    each_line(text, [&](const std::string &line) {
        // rfind with position 0 tests only the start of the line. If several valid answers are
        // present, the last one stands.
        if (line.rfind("answer=", 0) == 0) {
            const int a = rig_consent_parse(line.c_str() + 7);
            if (a >= RIG_CONSENT_ASK && a <= RIG_CONSENT_NEVER) {
                record->answer = a;
                answered = true;
            }
            return;
        }
        std::string sig, read, proposed;
        double r = 0.0, p = 0.0;
        if (!split3(line, &sig, &read, &proposed)) return;
        const bool known = read != "?";
        // An entry with a broken number is dropped whole. The list is then shorter than the
        // current one, so rig_consent_check asks again and does not act on half an agreement.
        if ((known && !whole_double(read, &r)) || !whole_double(proposed, &p)) return;
        rig_consent_add(record, sig.c_str(), known, r, p);
    });
    // Entries without a valid answer mean nothing, so the record goes back to empty.
    if (!answered) std::memset(record, 0, sizeof *record);
    return answered;
}

// Decides whether a stored answer still covers the settings proposed now. It returns that answer
// with reason 0, or asks again with 1 for no usable answer, 2 for a changed list and 3 for a radio
// whose values have moved.
int rig_consent_check(const rig_consent_record *stored, const rig_consent_record *current, int *reason) {
    auto result = [&](int answer, int why) {
        if (reason) *reason = why;
        return answer;
    };
    if (!stored || !current || stored->answer == RIG_CONSENT_ASK || stored->answer == RIG_CONSENT_ONCE ||
        (stored->answer != RIG_CONSENT_APPLY && stored->answer != RIG_CONSENT_NEVER))
        return result(RIG_CONSENT_ASK, 1);
    if (stored->count != current->count) return result(RIG_CONSENT_ASK, 2);
    // An entry matches on its signature and its proposed value together, so proposing a different
    // value for the same setting counts as a changed list.
    auto stored_entry = [&](const rig_consent_entry &c) -> const rig_consent_entry * {
        for (int k = 0; k < stored->count; k++)
            if (std::strcmp(stored->entries[k].signature, c.signature) == 0 &&
                std::fabs(stored->entries[k].proposed - c.proposed) < kSame)
                return &stored->entries[k];
        return nullptr;
    };
    for (int i = 0; i < current->count; i++)
        if (!stored_entry(current->entries[i])) return result(RIG_CONSENT_ASK, 2);
    // What the radio reads matters only for "apply"; a "never" stands whatever the values are now.
    if (stored->answer == RIG_CONSENT_APPLY) {
        for (int i = 0; i < current->count; i++) {
            const rig_consent_entry &c = current->entries[i];
            const rig_consent_entry *s = stored_entry(c);
            if (!c.has_read || !s->has_read) continue;
            // The value may be the one read when the answer was given or the one that was agreed
            // to. With 5 read and 10 proposed then, 5 or 10 now keeps the answer, while 7 means
            // someone changed the radio and it asks again.
            if (std::fabs(c.read - s->read) >= kSame && std::fabs(c.read - s->proposed) >= kSame)
                return result(RIG_CONSENT_ASK, 3);
        }
    }
    return result(stored->answer, 0);
}

// ---- values in words ---------------------------------------------------------------------------

void format_number(double value, char buf[48]) {
    long long w = 0;
    // Below 1e15 there are at most 15 digits, so with sign and commas the text stays well within
    // the 48 bytes.
    if (whole(value, &w) && std::fabs(value) < 1e15) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%llu", (unsigned long long)(w < 0 ? -w : w));
        const size_t n = std::strlen(digits);
        size_t o = 0;
        if (w < 0) buf[o++] = '-';
        for (size_t i = 0; i < n; i++) {
            // A comma goes in where the digits still to come are a multiple of three: with the
            // eight digits of 14074000 that is before the third and the sixth, giving 14,074,000.
            if (i && (n - i) % 3 == 0) buf[o++] = ',';
            buf[o++] = digits[i];
        }
        buf[o] = '\0';
        return;
    }
    std::snprintf(buf, 48, "%.3f", value);
    // Zeros are trimmed only behind a decimal point, so "2.500" becomes "2.5" and "0.000" becomes
    // "0".
    if (std::strchr(buf, '.')) {
        size_t n = std::strlen(buf);
        while (n > 0 && buf[n - 1] == '0') buf[--n] = '\0';
        if (n > 0 && buf[n - 1] == '.') buf[--n] = '\0';
    }
}

namespace {

bool table_words(const omni_value_table &t, long long v, char *buf, size_t size) {
    // Kind 1 is a list of codes with labels, and a code that is not listed has no words. Kind 2,
    // further down, computes a number from the code.
    if (t.kind == 1) {
        for (int i = 0; i < t.count && i < OMNI_TABLE_ENTRIES; i++)
            if (t.codes[i] == v) {
                text_copy(buf, size, t.labels[i]);
                return true;
            }
        return false;
    }
    if (t.kind != 2) return false;
    // Tested before the range, because the code for off may lie outside the scale or would
    // otherwise be shown as a number.
    if (t.has_off && t.off_code == v) {
        text_copy(buf, size, t.off_label);
        return true;
    }
    // A last below first means the scale has no upper end.
    if (v < t.first || (t.last >= t.first && v > t.last)) return false;
    char number[48];
    // With first 1, step 50 and base 100, code 5 gives (5 - 1) * 50 + 100 = 300, shown as "300 Hz"
    // if the unit is Hz.
    format_number(double(v - t.first) * t.step + t.base, number);
    std::snprintf(buf, size, "%s%s%s", number, t.unit[0] ? " " : "", t.unit);
    return true;
}

}  // namespace

bool rig_value_words(const omni_setting_decl *setting, double value, uint32_t mode, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    long long v = 0;
    if (!setting || !buf || !size || !whole(value, &v)) return false;
    // The first pass takes only tables made for this mode, the second those for no particular
    // mode, so a special table wins wherever it stands in the list.
    for (int pass = 0; pass < 2; pass++)
        for (const omni_value_table &t : setting->tables) {
            const bool fits = pass == 0 ? (t.mode != 0 && uint32_t(t.mode) == mode) : t.mode == 0;
            if (fits && table_words(t, v, buf, size)) return true;
        }
    buf[0] = '\0';
    return false;
}

void rig_value_text(const omni_setting_decl *setting, double value, uint32_t mode, char *buf, size_t size) {
    if (!buf || !size) return;
    if (rig_value_words(setting, value, mode, buf, size)) return;
    char number[48];
    format_number(value, number);
    bool other_mode = false;
    // Looks for a table belonging to another mode. If there is one, the meaning of the raw number
    // depends on the mode, so the mode it was read in is added, as in "12 (read in USB)".
    for (int i = 0; setting && i < 2; i++) {
        const omni_value_table &t = setting->tables[i];
        if (t.kind != 0 && t.mode != 0 && uint32_t(t.mode) != mode) other_mode = true;
    }
    if (mode > 0 && other_mode) {
        char name[24];
        text_copy(name, sizeof name, rig_mode_name(mode));
        for (char *p = name; *p; p++)
            if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
        std::snprintf(buf, size, "%s (read in %s)", number, name);
    } else {
        text_copy(buf, size, number);
    }
}

// ---- pickers -----------------------------------------------------------------------------------

const omni_passband *rig_rx_passband_pick(const omni_passband *passbands, int count, uint32_t read_mode, uint32_t other_mode) {
    if (!passbands || count <= 0) return nullptr;
    auto find = [&](const char *name) -> const omni_passband * {
        for (int i = 0; i < count; i++)
            if (strcasecmp(passbands[i].name, name) == 0) return &passbands[i];
        return nullptr;
    };
    // The mode read from the radio decides only when it is known and differs from other_mode;
    // otherwise other_mode is used.
    const bool use_read = read_mode != 0 && read_mode != other_mode;
    const uint32_t mode = use_read ? read_mode : other_mode;
    // Without a differing read mode, the two upper-sideband modes try the digital passband first.
    // If the rig file has none, the table below supplies the ordinary name.
    if (!use_read && (mode == RIG_MODE_USB || mode == RIG_MODE_DATA_USB))
        if (const omni_passband *p = find("DIG_U")) return p;
    // Indexed by the mode number, so the order must follow the mode constants. Entry 0 has no name
    // and is ruled out by the next line.
    static const char *const names[] = {nullptr, "SSB_L", "SSB_U", "CW", "CW", "AM", "FM", "DIG_L", "DIG_U", "FM"};
    if (mode == 0 || mode >= std::size(names)) return nullptr;
    return find(names[mode]);
}

void rig_manual_filter_names(const omni_manual *manuals, int count, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    static const char *const words[] = {"filter", "width", "bandwidth", "dsp", "passband", "shift", "cut"};
    size_t used = 0;
    int taken = 0;
    for (int i = 0; manuals && i < count && taken < 3; i++) {
        bool hit = false;
        // A setting that contains several of the words still counts once.
        for (const char *w : words)
            if (strcasestr(manuals[i].setting, w)) hit = true;
        if (!hit) continue;
        const size_t before = used;
        if (!put(buf, size, &used, "%s%s", taken ? ", " : "", manuals[i].setting)) {
            // put may have left part of a name behind; cutting at the old end keeps the complete
            // names before it.
            buf[before] = '\0';
            return;
        }
        taken++;
    }
}

// Writes a side file, flushes it and renames it over the target, so a reader finds either the old
// content or the new. Both paths must be on one file system, because rename does not cross from
// one to another.
bool rig_write_replace(const char *path, const char *side, const char *data, size_t len) {
    const int fd = open(side, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < len) {
        const ssize_t w = write(fd, data + done, len - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    // The data is flushed before the rename; otherwise a power cut could leave the new name on a
    // file whose content had not reached the disk.
    const bool synced = done == len && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released on failure as well. A
    // failure removes the side file and leaves the target as it was.
    if (close(fd) != 0 || !synced || rename(side, path) != 0) {
        unlink(side);
        return false;
    }
    return true;
}
