/*
 * Turns a filled form into the form.zvfd text and reads such text back. The field list comes from
 * the template's tags first, then from the page's inputs, so two stations holding the same form
 * get the same order and the file needs no names. A build runs in three steps: list the fields,
 * ask a callback for each value, then encode the values behind the form's fingerprint. Several
 * functions keep static work buffers, so they must not be entered twice at once.
 */
#include "client/forms/form_data.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/forms/form_text.h"
#include "client/models/compose_model.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"

namespace {

constexpr size_t HEADER_LEN = 16;             // "zvfd 1 " + 8 digits + LF
constexpr size_t HARVEST_FILE_MAX = 2097152;  // template or page read for a harvest

// Appends text with every CR that directly precedes an LF left out.
void append_lf(std::string *buf, const char *s, size_t n) {
    // Two forms that differ only in CR LF against LF line ends thus hash alike. A lone CR, or one
    // that is the last byte, is kept.
    for (size_t i = 0; i < n; i++)
        if (!(s[i] == '\r' && i + 1 < n && s[i + 1] == '\n')) *buf += s[i];
}

// The variable tags of one line [s, e) added to names (not twice in any case).
void collect_tags(const char *s, const char *e, char (*names)[48], int cap, int *count) {
    // Five bytes are the least a tag start needs: "<var" and one blank.
    for (const char *p = s; p + 5 <= e && *count < cap; p++) {
        if (!forms_starts_nocase(p, size_t(e - p), "<var") || !(p[4] == ' ' || p[4] == '\t')) continue;
        const char *n = p + 5;
        while (n < e && forms_blank(*n)) n++;
        const char *gt = static_cast<const char *>(std::memchr(n, '>', size_t(e - n)));
        // No '>' is left on this line, so no later tag on it can be complete either.
        if (!gt) return;
        const char *ne = gt;
        while (ne > n && forms_blank(ne[-1])) ne--;
        const size_t len = size_t(ne - n);
        // The loop's own p++ then steps past the '>', also when the name is refused below.
        p = gt;
        // Names that would not fit the 48-byte entry are skipped, not cut, so a cut name can never
        // collide with another one.
        if (len < 1 || len > 47) continue;
        char name[48];
        text_copy(name, sizeof name, n, len);
        bool seen = false;
        for (int i = 0; i < *count && !seen; i++) seen = forms_same_nocase(names[i], name);
        if (!seen) text_copy(names[(*count)++], 48, name);
    }
}

}  // namespace

// The zero byte marks where the template ends, so "ab" with page "c" and "a" with page "bc" hash
// differently. A null page adds no zero byte, so a template alone and a template with an empty
// page also differ.
void form_data_hash8_page(const char *tmpl, size_t len, const char *page, size_t page_len, char out[9]) {
    std::string buf;
    buf.reserve(len + page_len + 1);
    if (tmpl) append_lf(&buf, tmpl, len);
    if (page) {
        buf += '\0';
        append_lf(&buf, page, page_len);
    }
    char hex[65];
    // Stays as the result when the hash call fails, so out holds eight digits and a terminator
    // either way.
    std::strcpy(out, "00000000");
    if (map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), hex) == 0) {
        std::memcpy(out, hex, 8);
        out[8] = 0;
    }
}

void form_data_hash8(const char *tmpl, size_t len, char out[9]) {
    form_data_hash8_page(tmpl, len, nullptr, 0, out);
}

// Only the first subject line and the message count. In a text form the message starts on the line
// after "[message]"; in other templates it starts on the "Msg:" line itself, whose rest may
// already hold tags. Once in the message, the mode lasts to the end, so a later "Subject:" line is
// ordinary message text.
int form_data_field_order(const char *tmpl, size_t len, char (*names)[48], int cap) {
    if (!tmpl || !names || cap <= 0) return 0;
    const bool text_form = len >= 6 && std::memcmp(tmpl, "zvform", 6) == 0;
    const char *end = tmpl + len;
    int count = 0;
    bool subject_done = false, in_msg = false;
    for (const char *p = tmpl; p < end;) {
        const char *le = p;
        while (le < end && *le != '\r' && *le != '\n') le++;
        const size_t n = size_t(le - p);
        if (in_msg) {
            collect_tags(p, le, names, cap, &count);
        } else if (text_form && n >= 9 && std::memcmp(p, "[message]", 9) == 0) {
            in_msg = true;
            subject_done = true;
        } else if (!text_form && n >= 4 && forms_starts_nocase(p, n, "Msg:")) {
            in_msg = true;
            subject_done = true;
            collect_tags(p + 4, le, names, cap, &count);
        } else if (!subject_done && n >= 8 && forms_starts_nocase(p, n, "Subject:")) {
            subject_done = true;
            collect_tags(p + 8, le, names, cap, &count);
        }
        // One line end: CR LF, LF or CR.
        if (le < end && *le == '\r' && le + 1 < end && le[1] == '\n') le++;
        p = le < end ? le + 1 : end;
    }
    return count;
}

// Empty values at the end are left out, while empty ones in between keep their line, since
// position is the only key. The values "a", "", "b", "" give the 16-byte header plus "a", an empty
// line and "b", 21 bytes in all.
size_t form_data_encode(const char *hash8, const char *const *values, int count, char *out, size_t cap) {
    if (!hash8 || std::strlen(hash8) != 8 || !out || cap <= 1 || count < 0 || (count > 0 && !values))
        return 0;
    int last = -1;
    for (int i = 0; i < count; i++)
        if (values[i] && values[i][0]) last = i;
    std::string f = "zvfd 1 ";
    f += hash8;
    f += '\n';
    for (int i = 0; i <= last; i++) {
        for (const char *v = values[i] ? values[i] : ""; *v; v++) {
            // A CR LF inside a value is therefore stored as a single escaped line feed.
            if (*v == '\r') continue;
            if (*v == '\\')
                f += "\\\\";
            else if (*v == '\n')
                f += "\\n";
            else
                f += *v;
        }
        f += '\n';
    }
    // The length returned leaves out the terminator, but cap has to hold it too.
    if (f.size() + 1 > cap) return 0;
    std::memcpy(out, f.c_str(), f.size() + 1);
    return f.size();
}

int form_data_decode(const char *text, size_t len, char hash8[9], char *buf, size_t cap, char **slots,
                     int nslots) {
    // The header is a fixed 16 bytes, so the fingerprint is at 7 to 14 and its line feed at 15.
    if (!text || len < HEADER_LEN || std::memcmp(text, "zvfd 1 ", 7) != 0 || text[15] != '\n') return -1;
    for (int i = 7; i < 15; i++)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return -1;
    // Set before the values are read, so hash8 may be filled even when the result is -1.
    if (hash8) {
        for (int i = 0; i < 8; i++) hash8[i] = forms_lower(text[7 + i]);
        hash8[8] = 0;
    }
    int count = 0;
    size_t used = 0;
    // A line feed at the very end closes the last value and does not start another. The encoder
    // drops trailing empty values, so the count may be below the number of fields; slots past it
    // are not written.
    for (size_t p = HEADER_LEN; p < len;) {
        if (count >= nslots || !buf || !slots) return -1;
        char *start = buf + used;
        while (p < len && text[p] != '\n') {
            char c = text[p++];
            if (c == '\\') {
                if (p >= len) return -1;
                const char d = text[p++];
                if (d == '\\')
                    c = '\\';
                else if (d == 'n')
                    c = '\n';
                else
                    return -1;
            }
            // Keeps one byte for the value's terminator.
            if (used + 1 >= cap) return -1;
            buf[used++] = c;
        }
        // An empty value never enters the loop above, so room for its terminator is checked here
        // as well.
        if (used >= cap) return -1;
        buf[used++] = 0;
        slots[count++] = start;
        if (p < len) p++;  // the line feed
    }
    return count;
}

bool form_fields_open(const char *tmpl, size_t len, const char *page, size_t page_len, form_fields *fields) {
    // With no page to scan, the page list must read as empty for the calls below and for
    // form_fields_free.
    std::memset(fields, 0, sizeof *fields);
    static char s_names[FORM_FIELDS_MAX + 1][48];
    // One more than the limit is asked for, so a 513th name shows up as too many instead of being
    // cut off unseen.
    const int n = form_data_field_order(tmpl, len, s_names, FORM_FIELDS_MAX + 1);
    if (page && page_len && !form_inputs_scan(page, page_len, &fields->page)) return false;
    static int s_vars[FORM_FIELDS_MAX + 1];
    const int nv = form_inputs_variables(&fields->page, s_vars, FORM_FIELDS_MAX + 1);
    auto page_var = [&](const char *name) -> const form_input * {
        for (int i = 0; i < nv; i++)
            if (forms_same_nocase(fields->page.items[s_vars[i]].name, name))
                return &fields->page.items[s_vars[i]];
        return nullptr;
    };
    // The array has one place beyond FORM_FIELDS_MAX: the 513th field is stored and then reported
    // as an overflow.
    auto add = [&](const char *name, const form_input *in) {
        if (fields->count > FORM_FIELDS_MAX) return false;
        form_field &f = fields->items[fields->count++];
        text_copy(f.name, sizeof f.name, name);
        f.kind = in ? in->kind : 0;
        // Points at the page input's own value, so it must not be used after form_fields_free.
        f.value = in ? in->value : "";
        return fields->count <= FORM_FIELDS_MAX;
    };
    bool ok = true;
    for (int i = 0; i < n && ok; i++) ok = add(s_names[i], page_var(s_names[i]));
    for (int i = 0; i < nv && ok; i++) {
        const form_input &in = fields->page.items[s_vars[i]];
        // Left out only when it comes from the page; a template tag of that name is still a field.
        if (forms_same_nocase(in.name, "FormData")) continue;
        bool present = false;
        for (int k = 0; k < fields->count && !present; k++)
            present = forms_same_nocase(fields->items[k].name, in.name);
        if (!present) ok = add(in.name, &in);
    }
    if (!ok) {
        form_fields_free(fields);
        return false;
    }
    return true;
}

void form_fields_free(form_fields *fields) {
    if (!fields) return;
    form_inputs_free(&fields->page);
    fields->count = 0;
}

namespace {

size_t build_from(const form_fields *fields, const char *hash8, form_field_value_fn value, void *user,
                  char *out, size_t cap) {
    // Offsets are kept while the string grows, because growing may move its bytes; the pointers
    // are taken after the last append.
    std::string values;  // every value NUL-terminated, back to back
    std::vector<size_t> starts;
    static char s_value[FORM_VALUE_MAX];
    for (int i = 0; i < fields->count; i++) {
        // A callback that writes nothing yields an empty value, and the last byte is forced to
        // zero after the call.
        s_value[0] = 0;
        if (value) value(user, &fields->items[i], s_value, sizeof s_value);
        s_value[sizeof s_value - 1] = 0;
        starts.push_back(values.size());
        values += s_value;
        values += '\0';
    }
    std::vector<const char *> ptrs;
    for (size_t s : starts) ptrs.push_back(values.c_str() + s);
    return form_data_encode(hash8, ptrs.data(), int(ptrs.size()), out, cap);
}

}  // namespace

size_t form_data_build_page(const char *tmpl, size_t len, const char *page, size_t page_len,
                            form_field_value_fn value, void *user, char *out, size_t cap) {
    auto fields = std::make_unique<form_fields>();
    if (!form_fields_open(tmpl, len, page, page_len, fields.get())) return 0;
    size_t n = 0;
    // A form without fields gives 0, so no file is written for it.
    if (fields->count > 0) {
        char hash8[9];
        form_data_hash8_page(tmpl, len, page, page_len, hash8);
        n = build_from(fields.get(), hash8, value, user, out, cap);
    }
    form_fields_free(fields.get());
    return n;
}

size_t form_data_build(const char *tmpl, size_t len, form_field_value_fn value, void *user, char *out,
                       size_t cap) {
    auto fields = std::make_unique<form_fields>();
    // The page list stays empty here, so nothing has to be released with form_fields_free.
    std::memset(fields.get(), 0, sizeof *fields);
    static char s_names[FORM_FIELDS_MAX + 1][48];
    const int n = form_data_field_order(tmpl, len, s_names, FORM_FIELDS_MAX + 1);
    if (n < 1 || n > FORM_FIELDS_MAX) return 0;
    for (int i = 0; i < n; i++) {
        text_copy(fields->items[i].name, 48, s_names[i]);
        fields->items[i].value = "";
    }
    fields->count = n;
    char hash8[9];
    form_data_hash8(tmpl, len, hash8);
    return build_from(fields.get(), hash8, value, user, out, cap);
}

// The first non-empty node of that name wins. If such nodes exist but are all empty, the result is
// empty, so a field the user cleared does not fall back to the page's initial value.
void form_data_value_of(void *user, const form_field *field, char *out, size_t cap) {
    const form_doc *doc = static_cast<const form_doc *>(user);
    out[0] = 0;
    bool named = false;
    for (int i = 0; i < doc->count; i++) {
        const form_node &n = doc->nodes[i];
        if (!n.name[0] || !forms_same_nocase(n.name, field->name)) continue;
        named = true;
        const char *v = form_node_value(&n);
        if (v[0]) {
            text_copy(out, cap, v);
            return;
        }
    }
    if (named) return;
    // The page value of a box or radio button is what it sends when chosen, which says nothing
    // about it being chosen.
    if (field->kind == FORM_IN_CHECK || field->kind == FORM_IN_RADIO) return;
    text_copy(out, cap, field->value ? field->value : "");
}

void form_zvfd_prepare(client_state *cs, const char *template_path, const form_doc *doc) {
    if (!cs || !cs->compose) return;
    // Cleared before the first check, so each early return leaves no path from an earlier form.
    cs->compose->form_data_file.clear();
    if (!template_path || !doc) return;
    std::string tmpl, page;
    if (!forms_read_file(template_path, HARVEST_FILE_MAX, &tmpl)) return;
    char page_path[1100];
    const bool has_page =
        form_page_fs_find(template_path, tmpl.data(), tmpl.size(), page_path, sizeof page_path) &&
        forms_read_file(page_path, HARVEST_FILE_MAX, &page);
    std::unique_ptr<char[]> buf(new char[FORM_DATA_MAX]);
    const size_t n = form_data_build_page(tmpl.data(), tmpl.size(), has_page ? page.data() : nullptr,
                                          has_page ? page.size() : 0, form_data_value_of,
                                          const_cast<form_doc *>(doc), buf.get(), FORM_DATA_MAX);
    if (n == 0) return;
    const std::string path = std::string(client_data_subdir("form_data")) + "/form.zvfd";
    // Binary mode keeps the line feeds as they are; a CR added on Windows would be decoded as part
    // of a value and would break the header check.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const bool whole = std::fwrite(buf.get(), 1, n, f) == n;
    // Buffered bytes may only reach the disk on closing, so a failed fclose counts as a failed
    // write and the partial file is removed.
    if (std::fclose(f) != 0 || !whole) {
        std::remove(path.c_str());
        return;
    }
    cs->compose->form_data_file = path;
}
