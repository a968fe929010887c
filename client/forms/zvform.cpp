/*
 * Reads the line-based form format into a form_doc and writes the same format from a form_doc that
 * came from an HTML form. read_header stops behind the [fields] line, and zvform_parse continues
 * with the same line_reader through the items and the message. Field names collected from the
 * items are what the tags of message and subject are checked against, so the sections have a fixed
 * order. The first error ends a parse: fail() stores line and text and its false is passed up.
 * Parsing uses static buffers, so two parses must not run at the same time.
 */
#include "client/forms/zvform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/forms/form_text.h"
#include "common/payloads/crypto_keyring.h"
#include "common/payloads/zvform_pkg.h"
#include "common/text.h"

namespace {

using sv = std::string_view;

constexpr int MAX_NODES = 508;  // layout nodes of a text form, closing break and buttons included
// These limits count bytes, not characters: a label of 130 two-byte letters is 260 bytes and is
// refused.
constexpr size_t LABEL_MAX = 255;
constexpr size_t OPTION_VALUE_MAX = 8191;
constexpr size_t CHOICES_MAX = 4095;
constexpr size_t CHOICE_MAX = 63;
constexpr size_t CHECK_VALUE_MAX = 63;
constexpr size_t TEXT_DEFAULT_MAX = 511;
constexpr size_t MESSAGE_MAX = 8191;
constexpr size_t FIELD_NAME_MAX = 47;
constexpr size_t TAG_SCAN_MAX = 2047;  // bytes of a message line whose tags are checked

// Returns a narrower view of the same bytes, so the result lives only as long as the text behind
// s. A line of blanks gives an empty view.
sv trim(sv s) {
    while (!s.empty() && forms_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && forms_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool eq_nocase(sv a, const char *b) { return forms_eq_nocase(a.data(), a.size(), b); }

bool fail(zvform_error *err, int line, const char *fmt, ...) {
    if (err) {
        err->line = line;
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(err->message, sizeof err->message, fmt, ap);
        va_end(ap);
    }
    return false;
}

// The lines of a file: LF ends a line, a CR before it is dropped.
struct line_reader {
    sv text;
    size_t pos = 0;
    // Number of the line last returned, counted from 1; 0 before the first call.
    int number = 0;
    // A final LF does not produce an extra empty line: "a\nb\n" gives two lines. The view handed
    // out points into text.
    bool next(sv *line) {
        if (pos >= text.size()) return false;
        size_t e = text.find('\n', pos);
        const size_t stop = e == sv::npos ? text.size() : e;
        *line = text.substr(pos, stop - pos);
        // A CR is dropped only in front of an LF. One at the very end of a file without a final LF
        // stays in the line, and line_clean then refuses it as a control character.
        if (e != sv::npos && !line->empty() && line->back() == '\r') line->remove_suffix(1);
        pos = e == sv::npos ? text.size() : e + 1;
        number++;
        return true;
    }
};

// Control characters (other than TAB) and UTF-8 of one line; false with the message.
bool line_clean(sv line, int number, zvform_error *err) {
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // This refuses NUL bytes as well, so the later uses of the text as C strings do not end
        // early.
        if ((c < 32 && c != '\t') || c == 127)
            return fail(err, number, "line %d %s.", number, "contains a control character");
        size_t follow = 0;
        if (c >= 0x80) {
            // The lead byte decides how many bytes follow. 0x80 to 0xC1 and 0xF5 upward cannot
            // start a sequence.
            if (c >= 0xC2 && c <= 0xDF)
                follow = 1;
            else if (c >= 0xE0 && c <= 0xEF)
                follow = 2;
            else if (c >= 0xF0 && c <= 0xF4)
                follow = 3;
            else
                return fail(err, number, "line %d %s.", number, "is not valid UTF-8");
            // The sequence would run past the line's end: a three-byte lead at index 8 of a
            // 10-byte line needs index 10. Testing here keeps the loop below within the view.
            if (i + follow >= line.size())
                return fail(err, number, "line %d %s.", number, "is not valid UTF-8");
            for (size_t k = 1; k <= follow; k++) {
                const unsigned char b = static_cast<unsigned char>(line[i + k]);
                if (b < 0x80 || b > 0xBF)
                    return fail(err, number, "line %d %s.", number, "is not valid UTF-8");
            }
        }
        i += follow + 1;
    }
    return true;
}

bool is_whole_number(sv s, long max, long *out) {
    // Nine digits at most keep v within a 32-bit long, as 999999999 is below 2^31 - 1. Signs and
    // blanks are refused, leading zeros are accepted, and *out is left alone on failure.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// Accepts an empty category or a relative path of parts of 1 to 40 bytes. "Nets/Daily" passes;
// "/Nets", "Nets/", "Nets//Daily" and "../Nets" do not, because an empty or dotted part is
// refused. A backslash is refused anywhere.
bool category_ok(sv c) {
    if (c.empty()) return true;
    if (c.find('\\') != sv::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = c.find('/', start);
        const sv part = c.substr(start, slash == sv::npos ? sv::npos : slash - start);
        if (part.empty() || part.size() > 40 || part == "." || part == "..") return false;
        if (slash == sv::npos) return true;
        start = slash + 1;
    }
}

void put(char *dst, size_t cap, sv s) { text_copy(dst, cap, s.data(), s.size()); }

// Line 1 and the header; on success *rd stands after the "[fields]" line.
bool read_header(sv text, zvform_info *info, zvform_error *err, line_reader *rd) {
    // Cleared before the first check, so after an error info holds just the header lines read up
    // to that point. The version is 1 when the header does not give one.
    std::memset(info, 0, sizeof *info);
    info->version = 1;
    if (text.size() > ZVFORM_MAX_FILE)
        return fail(err, 0, "The file is longer than %d bytes.", int(ZVFORM_MAX_FILE));
    if (text.empty()) return fail(err, 1, "line 1: a form file starts with \"zvform 1\".");
    if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
        return fail(err, 1, "The file starts with a byte order mark. Save it as UTF-8 without one.");
    rd->text = text;
    sv line;
    rd->next(&line);
    if (!line_clean(line, 1, err)) return false;
    sv first = trim(line.substr(0, 31));
    long version = 0;
    // Only the shape is checked here. "zvform 2" passes and is answered by the version message
    // below, while "zvform x" stops here.
    if (first.substr(0, 7) != "zvform " || !is_whole_number(trim(first.substr(7)), 999999999, &version))
        return fail(err, 1, "line 1: a form file starts with \"zvform 1\".");
    if (version != 1)
        return fail(err, 1, "line 1: this is form file format %ld; this version of Zevra reads format 1.",
                    version);
    bool seen[6] = {};
    // The position in this table is the key's number; LIMITS, seen and the switch below use the
    // same order and have to change together.
    static constexpr const char *KEYS[] = {"name",     "version", "author",
                                           "category", "subject", "from-winlink"};
    while (rd->next(&line)) {
        const int n = rd->number;
        if (!line_clean(line, n, err)) return false;
        const sv t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            if (!eq_nocase(t, "[fields]")) return fail(err, n, "line %d: expected [fields] here.", n);
            // The name can be demanded only here, where the header ends, because header lines may
            // come in any order.
            if (!info->name[0]) return fail(err, n, "line %d: the header needs a name: line.", n);
            info->fields_line = n;
            // The reader has already moved past this line, so the offset is that of the first byte
            // of the fields section.
            info->fields_offset = rd->pos;
            return true;
        }
        // The first colon splits the line, so the value may hold more of them: "subject: Re: net"
        // gives "Re: net".
        const size_t colon = line.find(':');
        if (colon == sv::npos || colon == 0) return fail(err, n, "line %d: a header line is key: value.", n);
        // The longest known key has 12 bytes, so a key cut to 23 cannot turn into a known one.
        // Letter case is folded next, so "Name:" works too.
        std::string key(line.substr(0, std::min<size_t>(colon, 23)));
        for (char &c : key) c = forms_lower(c);
        const sv value = trim(line.substr(colon + 1));
        int k = -1;
        for (int i = 0; i < 6; i++)
            if (key == KEYS[i]) k = i;
        // Unknown keys are passed over, even when repeated, and so are not an error.
        if (k < 0) continue;
        if (seen[k]) return fail(err, n, "line %d: \"%s\" is given twice.", n, key.c_str());
        seen[k] = true;
        // The 0 for version is never used as a limit, since the length test below skips k == 1;
        // the number check covers that key.
        static constexpr size_t LIMITS[] = {ZVFORM_NAME_MAX, 0, 47, 95, 255, 255};
        if (k == 0 && value.empty()) return fail(err, n, "line %d: the name is empty.", n);
        if (k != 1 && value.size() > LIMITS[k])
            return fail(err, n, "line %d: \"%s\" is longer than %d bytes.", n, key.c_str(), int(LIMITS[k]));
        long v = 0;
        switch (k) {
            case 0:
                put(info->name, sizeof info->name, value);
                break;
            case 1:
                if (!is_whole_number(value, 999999, &v) || v < 1)
                    return fail(err, n, "line %d: version is a whole number from 1 to 999999.", n);
                info->version = int32_t(v);
                break;
            case 2:
                put(info->author, sizeof info->author, value);
                break;
            case 3:
                if (!category_ok(value))
                    return fail(err, n, "line %d: a category is words separated by / (no empty part, no ..).",
                                n);
                put(info->category, sizeof info->category, value);
                break;
            case 4:
                put(info->subject, sizeof info->subject, value);
                // Kept for zvform_parse, which can check the subject's tags only after the fields
                // are known and then has to report this line.
                info->subject_line = n;
                break;
            default:
                put(info->from_winlink, sizeof info->from_winlink, value);
                break;
        }
    }
    return fail(err, rd->number < 1 ? 1 : rd->number, "There is no [fields] section.");
}

// The first field name a "<var NAME>" tag of text names that is not among names; "" when all are.
std::string first_unknown_var(sv text, const std::vector<std::string> &names) {
    // Tags are matched exactly, with letter case: a field "callsign" does not satisfy "<var
    // Callsign>".
    size_t p = 0;
    while ((p = text.find("<var", p)) != sv::npos) {
        // "<var" counts as a tag only with a blank or line break behind it, so "<variable>" is
        // ordinary text.
        if (p + 4 >= text.size() ||
            !(forms_blank(text[p + 4]) || text[p + 4] == '\n' || text[p + 4] == '\r')) {
            p += 4;
            continue;
        }
        size_t s = p + 4;
        while (s < text.size() && forms_blank(text[s])) s++;
        const size_t gt = text.find('>', s);
        // A tag that is never closed is ordinary text, and without a further '>' no later tag can
        // be complete either, so the search ends.
        if (gt == sv::npos) return "";
        sv name = text.substr(s, gt - s);
        while (!name.empty() && forms_blank(name.back())) name.remove_suffix(1);
        if (name.size() > FIELD_NAME_MAX) name = name.substr(0, FIELD_NAME_MAX);
        bool known = false;
        for (const std::string &n : names)
            if (n == name) known = true;
        if (!known) return std::string(name);
        p = gt + 1;
    }
    return "";
}

// A quoted text at *p ('"'): \" \\ and \n read, any other backslash kept. 0 ok, 1 no closing quote.
int read_quoted(sv line, size_t *p, std::string *out) {
    // On success *p moves behind the closing quote, ready for the next part of the line. On
    // failure it stays where it was.
    out->clear();
    size_t i = *p + 1;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            *p = i + 1;
            return 0;
        }
        // A backslash before any other character is copied like a normal one, so "C:\dir" keeps it
        // while "a\\b" gives a single backslash.
        if (c == '\\' && i + 1 < line.size()) {
            const char d = line[i + 1];
            if (d == '"' || d == '\\') {
                *out += d;
                i += 2;
                continue;
            }
            if (d == 'n') {
                *out += '\n';
                i += 2;
                continue;
            }
        }
        *out += c;
        i++;
    }
    return 1;
}

// The order matters: the first five values index NODE_OF in parse_item, and each value is a bit
// number for B().
enum item_kind { K_TEXT, K_AREA, K_CHOICE, K_RADIO, K_CHECK, K_HEADING, K_NOTE, K_ROW, K_END };
struct kind_row {
    const char *word;
    item_kind kind;
    // True when the item takes a name and holds a value. Items without it go straight from the
    // kind to the quoted text, or take nothing more.
    bool field;
};
constexpr kind_row KINDS[] = {
    {"text", K_TEXT, true},   {"area", K_AREA, true},   {"choice", K_CHOICE, true},
    {"radio", K_RADIO, true}, {"check", K_CHECK, true}, {"heading", K_HEADING, false},
    {"note", K_NOTE, false},  {"row", K_ROW, false},    {"end", K_END, false},
};

enum option_id { O_REQUIRED, O_COLS, O_ROWS, O_DEFAULT, O_CHOICES, O_VALUE };
struct option_row {
    const char *word;
    option_id id;
    unsigned kinds;  // bit per item_kind it applies to
};
constexpr unsigned B(item_kind k) { return 1u << k; }
// No option carries the bit of heading or note, so any option on those is refused. For cols the
// mask is 1 | 2 = 3; radio has bit 8, and 3 & 8 is 0, so cols on a radio is an error.
constexpr option_row OPTIONS[] = {
    {"required", O_REQUIRED, B(K_TEXT) | B(K_AREA) | B(K_CHOICE) | B(K_RADIO) | B(K_CHECK)},
    {"cols", O_COLS, B(K_TEXT) | B(K_AREA)},
    {"rows", O_ROWS, B(K_AREA)},
    {"default", O_DEFAULT, B(K_TEXT) | B(K_AREA) | B(K_CHOICE) | B(K_RADIO) | B(K_CHECK)},
    {"choices", O_CHOICES, B(K_CHOICE) | B(K_RADIO)},
    {"value", O_VALUE, B(K_CHECK)},
};

struct field_options {
    bool required = false;
    int cols = 0, rows = 0;
    // The flags tell an option that was not given from one given as empty: default="" sets
    // has_default with an empty def.
    bool has_default = false, has_choices = false, has_value = false;
    std::string def, choices, value;
};

// The parse's own state.
struct parse_state {
    form_doc *doc;
    zvform_error *err;
    int line = 0;
    bool failed = false;
    // Every node of a text form is added through here, so the limit holds for all of them. Null
    // means the error is already stored and the caller has to return false.
    form_node *add(int32_t kind) {
        if (doc->count >= MAX_NODES) {
            fail(err, line, "line %d: the form is too big to draw (more than %d items).", line, MAX_NODES);
            failed = true;
            return nullptr;
        }
        return form_doc_add(doc, kind);
    }
};

// Lower-case letters, digits and '_' only. Names therefore hold no blank and no '>', which would
// break up a "<var NAME>" tag.
bool name_ok(sv n) {
    if (n.empty() || n.size() > FIELD_NAME_MAX) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// One item line of the fields section.
bool parse_item(sv line, int n, const zvform_fill *fill, parse_state *ps, std::vector<std::string> *names,
                bool *in_row, int *row_line) {
    // p is the read position and moves through kind, name, label and options in turn. The option
    // and choice checks come before the item's first node is added, so an item with such an error
    // leaves no nodes of its own.
    zvform_error *err = ps->err;
    size_t p = 0;
    while (p < line.size() && forms_blank(line[p])) p++;
    size_t e = p;
    while (e < line.size() && !forms_blank(line[e]) && line[e] != '"') e++;
    const sv word = line.substr(p, e - p);
    if (word.empty()) return fail(err, n, "line %d: expected a field kind.", n);
    const kind_row *kr = nullptr;
    for (const kind_row &r : KINDS)
        if (word == r.word) kr = &r;
    if (!kr) {
        const std::string w(word);
        return fail(err, n, "line %d: unknown field kind '%.30s'.", n, w.c_str());
    }
    p = e;
    // A row adds no node when it starts. While in_row is set the items leave out their closing
    // break, and 'end' adds a single one: row, text a, text b, end gives label, field, label,
    // field, break.
    if (kr->kind == K_ROW || kr->kind == K_END) {
        if (!trim(line.substr(p)).empty())
            return fail(err, n, "line %d: '%s' takes nothing after it.", n, kr->word);
        if (kr->kind == K_ROW) {
            if (*in_row) return fail(err, n, "line %d: a row inside a row.", n);
            *in_row = true;
            *row_line = n;
            return true;
        }
        if (!*in_row) return fail(err, n, "line %d: 'end' with no row.", n);
        *in_row = false;
        return ps->add(FORM_PARA) != nullptr;
    }
    std::string name;
    if (kr->field) {
        // Tested before the name is read, so names never grows beyond ZVFORM_MAX_FIELDS.
        if (int(names->size()) >= ZVFORM_MAX_FIELDS)
            return fail(err, n, "line %d: a form has at most %d fields.", n, ZVFORM_MAX_FIELDS);
        while (p < line.size() && forms_blank(line[p])) p++;
        e = p;
        while (e < line.size() && !forms_blank(line[e]) && line[e] != '"') e++;
        name.assign(line.substr(p, e - p));
        if (!name_ok(name))
            return fail(err, n, "line %d: a field name is 1 to %d letters a-z, digits or _.", n,
                        int(FIELD_NAME_MAX));
        for (const std::string &x : *names)
            if (x == name) return fail(err, n, "line %d: the name '%s' is used twice.", n, name.c_str());
        p = e;
    }
    while (p < line.size() && forms_blank(line[p])) p++;
    if (p >= line.size() || line[p] != '"')
        return kr->field ? fail(err, n, "line %d: expected the label in \"quotes\" after the name.", n)
                         : fail(err, n, "line %d: expected the text in \"quotes\".", n);
    std::string label;
    if (read_quoted(line, &p, &label)) return fail(err, n, "line %d: the closing quote is missing.", n);
    if (label.size() > LABEL_MAX)
        return fail(err, n, "line %d: the text is longer than %d bytes.", n, int(LABEL_MAX));

    field_options fo;
    // Options may come in any order. When one is repeated, the last one counts: cols=5 cols=9
    // gives 9.
    for (;;) {
        while (p < line.size() && forms_blank(line[p])) p++;
        if (p >= line.size()) break;
        e = p;
        while (e < line.size() && !forms_blank(line[e]) && line[e] != '=' && line[e] != '"') e++;
        // The next character is '=' or a quote, so there is no option name to read.
        if (e == p) return fail(err, n, "line %d: unexpected text after the label.", n);
        const std::string opt(line.substr(p, e - p));
        const option_row *orow = nullptr;
        if (opt.size() <= 23)
            for (const option_row &r : OPTIONS)
                if (opt == r.word) orow = &r;
        if (!orow) return fail(err, n, "line %d: unknown option '%.20s'.", n, opt.c_str());
        if (!(orow->kinds & B(kr->kind)))
            return fail(err, n, "line %d: '%s' does not apply to %s.", n, orow->word, kr->word);
        p = e;
        bool has_value = false;
        std::string value;
        // The '=' must follow directly. In "cols = 10" the option ends at the blank, has no value,
        // and the cols check below reports it.
        if (p < line.size() && line[p] == '=') {
            p++;
            if (p < line.size() && line[p] == '"') {
                if (read_quoted(line, &p, &value))
                    return fail(err, n, "line %d: the closing quote is missing.", n);
                has_value = true;
            } else {
                e = p;
                while (e < line.size() && !forms_blank(line[e]) && line[e] != '"') e++;
                value.assign(line.substr(p, e - p));
                p = e;
                // An empty value counts only in quotes: default="" is accepted, a bare default= is
                // not.
                has_value = !value.empty();
                // The options excepted here give their own messages further down.
                if (!has_value && orow->id != O_REQUIRED && orow->id != O_COLS && orow->id != O_ROWS &&
                    orow->id != O_VALUE)
                    return fail(err, n, "line %d: %s= has no value.", n, orow->word);
            }
            if (value.size() > OPTION_VALUE_MAX)
                return fail(err, n, "line %d: the value of %s is too long.", n, orow->word);
            if (orow->id == O_REQUIRED) return fail(err, n, "line %d: 'required' takes no value.", n);
        }
        // Receives the number for cols and rows; the range is enforced by the maximum passed along
        // and the test for below 1.
        long num = 0;
        switch (orow->id) {
            case O_REQUIRED:
                fo.required = true;
                break;
            case O_COLS:
                if (!has_value || !is_whole_number(value, 80, &num) || num < 1)
                    return fail(err, n, "line %d: cols is a number from 1 to 80.", n);
                fo.cols = int(num);
                break;
            case O_ROWS:
                if (!has_value || !is_whole_number(value, 40, &num) || num < 1)
                    return fail(err, n, "line %d: rows is a number from 1 to 40.", n);
                fo.rows = int(num);
                break;
            case O_DEFAULT:
                if (!has_value) return fail(err, n, "line %d: default= has no value.", n);
                fo.has_default = true;
                fo.def = value;
                break;
            case O_CHOICES:
                if (!has_value) return fail(err, n, "line %d: choices= has no value.", n);
                if (value.size() > CHOICES_MAX)
                    return fail(err, n, "line %d: the choices are longer than %d bytes.", n,
                                int(CHOICES_MAX));
                fo.has_choices = true;
                fo.choices = value;
                break;
            case O_VALUE:
                if (!has_value || value.size() > CHECK_VALUE_MAX)
                    return fail(err, n, "line %d: value= is missing or longer than %d bytes.", n,
                                int(CHECK_VALUE_MAX));
                fo.has_value = true;
                fo.value = value;
                break;
        }
    }
    ps->line = n;
    // A heading ends with its own break, which would split a row, so it is refused there.
    if (kr->kind == K_HEADING) {
        if (*in_row) return fail(err, n, "line %d: a heading cannot be inside a row.", n);
        form_node *h = ps->add(FORM_HEADING);
        if (!h) return false;
        put(h->text, sizeof h->text, label);
        return ps->add(FORM_PARA) != nullptr;
    }
    if (kr->kind == K_NOTE) {
        form_node *t = ps->add(FORM_TEXT);
        if (!t) return false;
        put(t->text, sizeof t->text, label);
        // Inside a row the note stays on the line with its neighbours; outside it gets its own
        // break.
        return *in_row || ps->add(FORM_PARA) != nullptr;
    }
    // Both put a break between label and control, which would split the row.
    if (*in_row && (kr->kind == K_AREA || kr->kind == K_RADIO))
        return fail(err, n, "line %d: %s cannot be inside a row.", n, kr->word);
    std::vector<std::string> choices;
    if (kr->kind == K_CHOICE || kr->kind == K_RADIO) {
        if (!fo.has_choices) return fail(err, n, "line %d: %s needs choices=\"a|b|c\".", n, kr->word);
        size_t s = 0;
        for (;;) {
            // Each part between bars must be non-empty, so "a||b", "|a" and "a|" are errors, and
            // so is choices="".
            const size_t bar = fo.choices.find('|', s);
            std::string c = fo.choices.substr(s, bar == std::string::npos ? std::string::npos : bar - s);
            if (c.empty()) return fail(err, n, "line %d: a choice is empty.", n);
            if (c.size() > CHOICE_MAX)
                return fail(err, n, "line %d: a choice is longer than %d bytes.", n, int(CHOICE_MAX));
            // Tested before the push, which also bounds the writes into c->options further down.
            if (int(choices.size()) >= FORM_MAX_OPTIONS)
                return fail(err, n, "line %d: at most %d choices.", n, FORM_MAX_OPTIONS);
            choices.push_back(std::move(c));
            if (bar == std::string::npos) break;
            s = bar + 1;
        }
    }
    static char s_filled[FORM_VALUE_MAX];
    // The buffer is static and still holds the previous item's default, so it is emptied even when
    // this item has none.
    s_filled[0] = 0;
    // Tokens are replaced before the checks below, so length and choice are judged by the
    // filled-in text and not by "$MYCALL".
    if (fo.has_default) zvform_subst(fill, fo.def.c_str(), s_filled, sizeof s_filled);
    const size_t filled_len = std::strlen(s_filled);
    if (kr->kind == K_TEXT && filled_len > TEXT_DEFAULT_MAX)
        return fail(err, n, "line %d: the default is longer than %d bytes.", n, int(TEXT_DEFAULT_MAX));
    int chosen = -1;
    // The comparison is exact. With equal choices the last one is selected. Without a default
    // chosen stays -1, which means no selection.
    if (fo.has_default && (kr->kind == K_CHOICE || kr->kind == K_RADIO)) {
        for (size_t i = 0; i < choices.size(); i++)
            if (choices[i] == s_filled) chosen = int(i);
        if (chosen < 0)
            return fail(err, n, "line %d: the default \"%.40s\" is not one of the choices.", n, s_filled);
    }
    // A check box carries its label in its own node, so it gets no text node in front.
    if (kr->kind != K_CHECK) {
        form_node *t = ps->add(FORM_TEXT);
        if (!t) return false;
        std::string shown = label;
        if (fo.required) shown += " *";
        put(t->text, sizeof t->text, shown);
        // Puts the control of an area or radio group under its label; the other kinds stay beside
        // it.
        if ((kr->kind == K_AREA || kr->kind == K_RADIO) && !ps->add(FORM_PARA)) return false;
    }
    // Indexed by item_kind from K_TEXT to K_CHECK; headings, notes and rows have returned before
    // this point.
    static constexpr int32_t NODE_OF[] = {FORM_FIELD, FORM_AREA, FORM_CHOICE, FORM_RADIO, FORM_CHECK};
    form_node *c = ps->add(NODE_OF[kr->kind]);
    if (!c) return false;
    put(c->name, sizeof c->name, name);
    c->required = fo.required;
    switch (kr->kind) {
        case K_TEXT:
            // 0 when cols was not given.
            c->size = fo.cols;
            // The length was checked above, so this copy does not shorten the default.
            text_copy(c->value, TEXT_DEFAULT_MAX + 1, s_filled);
            break;
        case K_AREA:
            c->size = fo.cols;
            c->rows = fo.rows;
            text_copy(c->value, sizeof c->value, s_filled);
            break;
        case K_CHOICE:
        case K_RADIO:
            for (size_t i = 0; i < choices.size(); i++) {
                // The format has one text per choice, so label and value are the same.
                put(c->options[i].label, sizeof c->options[i].label, choices[i]);
                put(c->options[i].value, sizeof c->options[i].value, choices[i]);
            }
            c->option_count = int32_t(choices.size());
            c->selected = chosen;
            break;
        default:
            put(c->text, sizeof c->text, label);
            // "Yes" stands in only when the option is missing; value="" is kept as an empty value.
            put(c->check_value, sizeof c->check_value, fo.has_value ? sv(fo.value) : sv("Yes"));
            // Only the word "on", in any letter case, ticks the box; default="yes" leaves it
            // clear.
            c->checked = eq_nocase(s_filled, "on");
            break;
    }
    // Recorded last, after the nodes are in place, so names holds the fields that were completely
    // accepted.
    names->push_back(name);
    return *in_row || ps->add(FORM_PARA) != nullptr;
}

}  // namespace

bool zvform_header(const char *text, size_t len, zvform_info *info, zvform_error *err) {
    // Takes the header when the caller wants just the yes or no and passes a null info.
    zvform_info scratch;
    if (err) std::memset(err, 0, sizeof *err);
    line_reader rd;
    return read_header(sv(text ? text : "", text ? len : 0), info ? info : &scratch, err, &rd);
}

bool zvform_parse(const char *text, size_t len, const zvform_fill *fill, form_doc *doc, zvform_info *info,
                  zvform_error *err) {
    static zvform_info s_info;
    zvform_info *hi = info ? info : &s_info;
    // Cleared first, so after success the line is 0 and the message empty.
    if (err) std::memset(err, 0, sizeof *err);
    // The document is emptied before anything is read, and doc must not be null. After a later
    // error it may hold the title and the nodes of earlier items, so it is complete only when true
    // is returned.
    form_doc_clear(doc);
    line_reader rd;
    const sv all(text ? text : "", text ? len : 0);
    if (!read_header(all, hi, err, &rd)) return false;
    put(doc->title, sizeof doc->title, hi->name);

    parse_state ps{doc, err};
    std::vector<std::string> names;
    bool in_row = false;
    int row_line = 0;
    sv line;
    bool at_message = false;
    int message_line = 0;
    while (rd.next(&line)) {
        const int n = rd.number;
        ps.line = n;
        if (!line_clean(line, n, err)) return false;
        const sv t = trim(line);
        // Blank lines and '#' lines are skipped in this section. In the message both are text.
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            if (!eq_nocase(t, "[message]")) return fail(err, n, "line %d: expected [message] here.", n);
            // Points at the line where the row began, since that is where the missing 'end'
            // belongs.
            if (in_row) return fail(err, row_line, "line %d: this row never ends (add 'end').", row_line);
            at_message = true;
            message_line = n;
            break;
        }
        if (!parse_item(line, n, fill, &ps, &names, &in_row, &row_line)) return false;
        if (ps.failed) return false;
    }
    if (!at_message) {
        if (in_row) return fail(err, row_line, "line %d: this row never ends (add 'end').", row_line);
        return fail(err, rd.number, "There is no [message] section.");
    }
    // The message, exactly as written; the line that ends each non-blank stretch is remembered.
    std::string msg;
    size_t keep = 0;  // length up to the last non-blank line
    int keep_line = message_line;
    // Used only to find the line to report when the message is too long.
    std::vector<std::pair<size_t, int>> ends;  // message length after each line, and its number
    while (rd.next(&line)) {
        const int n = rd.number;
        if (!line_clean(line, n, err)) return false;
        // Tags are checked line by line, so a tag split over two lines is not seen as one.
        const std::string unknown = first_unknown_var(line.substr(0, TAG_SCAN_MAX), names);
        if (!unknown.empty())
            return fail(err, n, "line %d: the message uses <var %s> but no field has that name.", n,
                        unknown.c_str());
        msg.append(line.data(), line.size());
        // Each line gets an LF whatever its ending was in the file.
        msg += '\n';
        ends.emplace_back(msg.size(), n);
        if (!trim(line).empty()) {
            // Trailing blank lines are dropped, inner and leading ones stay. For the lines A,
            // blank, B, blank the sizes are 2, 3, 5, 6, so keep is 5.
            keep = msg.size();
            keep_line = n;
        }
    }
    if (keep == 0)
        return fail(err, message_line, "line %d: the [message] section has no text.", message_line);
    msg.resize(keep);
    // Measured after the trailing blank lines are gone, so those never make a message too long.
    if (msg.size() > MESSAGE_MAX) {
        int at = keep_line;
        // Finds the first line whose end lies beyond the limit, which is the line the user has to
        // shorten from.
        for (const auto &[size, number] : ends)
            if (size > MESSAGE_MAX) {
                at = number;
                break;
            }
        return fail(err, at, "line %d: the message is longer than %d bytes.", at, int(MESSAGE_MAX));
    }
    put(doc->message, sizeof doc->message, msg);
    // A form without a subject uses its name, and tags in that are checked as well.
    const sv subject = hi->subject[0] ? sv(hi->subject) : sv(hi->name);
    const std::string unknown = first_unknown_var(subject, names);
    if (!unknown.empty())
        return fail(err, hi->subject_line, "line %d: the subject uses <var %s> but no field has that name.",
                    hi->subject_line, unknown.c_str());
    put(doc->subject, sizeof doc->subject, subject);
    ps.line = rd.number;
    form_node *b;
    // The break and the two buttons count against MAX_NODES, so the items can use at most 505 of
    // the 508 nodes.
    if (!ps.add(FORM_PARA) || !(b = ps.add(FORM_BUTTON))) return false;
    put(b->text, sizeof b->text, "Submit");
    if (!(b = ps.add(FORM_RESET))) return false;
    put(b->text, sizeof b->text, "Reset");
    // Filled in only by a complete parse; zvform_header leaves the count at 0.
    hi->field_count = int32_t(names.size());
    return true;
}

// The text has to pass zvform_parse itself: every tag in its subject and message names a field
// declared in it, so renaming one means changing both. The '#' line with <var NAME> has to stay
// above [message]; below it the line would be message text with an unknown field.
const char *zvform_starter() {
    return "zvform 1\n"
           "name: My new form\n"
           "version: 1\n"
           "author: \n"
           "category: \n"
           "subject: My new form <var callsign>\n"
           "\n"
           "# One line per item: KIND NAME \"Label\" options. Kinds: text, area, choice,\n"
           "# radio, check, heading, note, row ... end. Options: required, cols=N, rows=N,\n"
           "# default=\"...\", choices=\"a|b|c\", value=\"...\" (for check).\n"
           "# Fill-in tokens for default=: $MYCALL $MYNAME $GRID $UTCDATE $UTCTIME $DATE $TIME $SEQ\n"
           "[fields]\n"
           "heading \"My new form\"\n"
           "text   callsign \"Callsign\" required cols=10 default=$MYCALL\n"
           "text   name     \"Name\"\n"
           "choice status   \"Status\" choices=\"Available|Busy|Off duty\" default=\"Available\"\n"
           "check  traffic  \"I have traffic\" value=\"Yes\"\n"
           "area   notes    \"Notes\" rows=4\n"
           "note \"Send this to net control.\"\n"
           "\n"
           "# The message is everything below. <var NAME> is the value of that field.\n"
           "[message]\n"
           "From <var callsign> (<var name>)\n"
           "Status: <var status>\n"
           "Traffic: <var traffic>\n"
           "<var notes>\n";
}

// Copies text and replaces the known $ tokens. The longest run of capitals counts, so "$DATE1"
// gives the date and a 1, while "$GRIDS", "$mycall" and "$5" stay as written. Known tokens vanish
// when fill or the value is null. Output beyond cap - 1 bytes is cut.
void zvform_subst(const zvform_fill *fill, const char *text, char *out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = 0;
    if (!text) return;
    size_t n = 0;
    auto emit = [&](const char *s, size_t k) {
        // n never exceeds cap - 1, so the subtraction cannot wrap and a byte is left for the
        // terminator.
        k = std::min(k, cap - 1 - n);
        std::memcpy(out + n, s, k);
        n += k;
        out[n] = 0;
    };
    // The first seven follow the order of vals below. SEQ, at index 7, has no entry there because
    // it is a number and is formatted apart.
    static constexpr const char *TOKENS[] = {"MYCALL",  "MYNAME", "GRID", "UTCDATE",
                                             "UTCTIME", "DATE",   "TIME", "SEQ"};
    for (const char *p = text; *p && n + 1 < cap;) {
        if (*p != '$') {
            emit(p, 1);
            p++;
            continue;
        }
        const char *s = p + 1, *e = s;
        while (*e >= 'A' && *e <= 'Z') e++;
        const sv run(s, size_t(e - s));
        int k = -1;
        for (int i = 0; i < 8; i++)
            if (run == TOKENS[i]) k = i;
        if (k < 0) {
            emit(p, size_t(e - p));
        } else if (fill) {
            const char *vals[] = {fill->mycall,  fill->myname, fill->grid, fill->utcdate,
                                  fill->utctime, fill->date,   fill->time};
            char seq[16];
            const char *v = nullptr;
            if (k == 7) {
                std::snprintf(seq, sizeof seq, "%d", fill->seq);
                v = seq;
            } else {
                v = vals[k];
            }
            if (v) emit(v, std::strlen(v));
        }
        // Behind the capitals, or behind a lone '$', so each round moves on by at least one
        // character.
        p = e;
    }
}

size_t zvform_file_name(const char *title, char *out, size_t cap) {
    if (!out || cap == 0) return 0;
    std::string s;
    if (title && cap > 9) {
        // ".zvform" and the terminator take 8 of the 9 bytes held back. With cap 20 the title may
        // use 11 bytes, and 11 + 7 = 18 fits.
        const size_t take = std::min<size_t>(60, cap - 9);
        for (size_t i = 0; title[i] && s.size() < take; i++) {
            const unsigned char c = static_cast<unsigned char>(title[i]);
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == ' ' || c == '-' || c == '_' || c >= 0x80;
            // Slashes, dots and colons become '_', so a title cannot name another folder or bring
            // its own extension. "Net/Log 1?" first gives "Net_Log 1_"; the trailing '_' is then
            // removed.
            s += keep ? char(c) : '_';
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '_')) s.pop_back();
        size_t lead = 0;
        while (lead < s.size() && s[lead] == ' ') lead++;
        s.erase(0, lead);
    }
    if (s.empty()) s = "form";
    // Tested on the bare name, before the extension is added.
    if (zvform_pkg_reserved_name(s.data(), s.size())) s += "-form";
    s += ".zvform";
    // The added "-form" can push the name past cap, as the room above was reckoned without it. The
    // fallback needs 12 bytes with its terminator; in a smaller buffer the result is empty and the
    // length 0.
    if (s.size() >= cap) s = cap > 12 ? "form.zvform" : "";
    text_copy(out, cap, s.c_str());
    return std::strlen(out);
}

size_t zvform_normalize(char *text, size_t len) {
    return zvform_pkg_normalize(reinterpret_cast<uint8_t *>(text), len);
}

void zvform_hash8(const char *text, size_t len, char out[9]) {
    // Set first, so out holds eight zeros if the hash fails. out needs its 9 bytes in either case.
    std::strcpy(out, "00000000");
    // Normalizing works in place, so it is done on a copy and the caller's text stays unchanged.
    // Texts that normalize to the same bytes get the same hash, the first 8 hex digits of their
    // SHA-256.
    std::string copy(text ? text : "", text ? len : 0);
    copy.resize(zvform_normalize(copy.data(), copy.size()));
    char hex[65];
    if (map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(copy.data()), copy.size(), hex) != 0) return;
    std::memcpy(out, hex, 8);
    out[8] = 0;
}

namespace {

// Runs of spaces and control characters as one space, ends trimmed, cut to max bytes without
// splitting a UTF-8 sequence.
std::string tidy(sv s, size_t max) {
    std::string out;
    bool gap = false;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127) {
            gap = true;
            continue;
        }
        // The space is written only when another character follows, which trims both ends: "  Net
        // \t log " gives "Net log". Line breaks fall away too, so a tidied value cannot start a
        // new line in the form file.
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += ch;
    }
    if (out.size() > max) {
        // Steps back while the first byte to be dropped is a continuation byte. With max 4 and
        // "abc" plus a two-byte letter, out[4] is one, so the cut moves to 3 and the whole letter
        // goes.
        size_t cut = max;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
        out.resize(cut);
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

// Writes what read_quoted reads back: quotes, backslashes and line breaks are escaped. Tabs and
// CRs become blanks; a CR inside a line would be refused by line_clean.
std::string quoted(sv s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '\n')
            q += "\\n";
        else if (c == '"')
            q += "\\\"";
        else if (c == '\\')
            q += "\\\\";
        else if (c == '\t' || c == '\r')
            q += ' ';
        else
            q += c;
    }
    return q + "\"";
}

// A text-form name made from an HTML field name.
std::string make_name(sv html, const std::vector<std::string> &taken) {
    // Letters and digits are kept in lower case and each run of other bytes becomes one '_': "Net
    // Control #" gives "net_control".
    std::string base;
    bool run = false;
    for (char ch : html) {
        const char c = forms_lower(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            base += c;
            run = false;
        } else if (!run) {
            base += '_';
            run = true;
        }
        // Stopping at 40 leaves 7 bytes below FIELD_NAME_MAX for the number added when a name is
        // taken.
        if (base.size() >= 40) break;
    }
    if (base.size() > 40) base.resize(40);
    while (!base.empty() && base.back() == '_') base.pop_back();
    if (base.empty()) base = "field";
    std::string name = base;
    // The second "call" becomes call_2, the third call_3. taken is finite, so a free number is
    // always found.
    for (int k = 2;; k++) {
        bool used = false;
        for (const std::string &t : taken)
            if (t == name) used = true;
        if (!used) return name;
        name = base + "_" + std::to_string(k);
    }
}

// Both passes of zvform_from_winlink use this one test, so the fields named in the first are those
// written in the second.
bool considered(const form_node &n) { return n.name[0] && form_node_shown_field(&n); }

struct name_map {
    // Parallel lists: html[i] is the original name and mine[i] its new one, so they must grow
    // together.
    std::vector<std::string> html, mine;
    // Null when the name is unknown. The pointer goes into mine and holds only until that list
    // changes.
    const char *find(sv h) const {
        for (size_t i = 0; i < html.size(); i++)
            if (html[i] == h) return mine[i].c_str();
        return nullptr;
    }
};

// Variable tags converted to the new names; the others removed and counted.
std::string convert_tags(sv text, const name_map &map, size_t max, int *dropped) {
    // "<var Msg Subject>" becomes "<var msg_subject>" when the map knows the name. Tags without a
    // field have to go, because zvform_parse refuses a tag that names none.
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
        const size_t t = text.find("<var", p);
        if (t == sv::npos || t + 4 >= text.size()) {
            out.append(text.substr(p));
            break;
        }
        const char after = text[t + 4];
        const size_t gt = text.find('>', t);
        // Not a complete tag: the four characters are copied as text and the search goes on behind
        // them.
        if (!(forms_blank(after) || after == '\n' || after == '\r') || gt == sv::npos) {
            out.append(text.substr(p, t + 4 - p));
            p = t + 4;
            continue;
        }
        out.append(text.substr(p, t - p));
        sv name = trim(text.substr(t + 4, gt - t - 4));
        const char *mine = map.find(name);
        if (mine)
            out += std::string("<var ") + mine + ">";
        else
            (*dropped)++;
        p = gt + 1;
    }
    if (out.size() > max) out.resize(max);
    return out;
}

std::string choice_text(const form_option &o) {
    // The label is what the user saw; the value serves when there is none. 63 bytes is what
    // parse_item accepts for a choice.
    std::string t = tidy(o.label[0] ? o.label : o.value, 63);
    for (char &c : t)
        if (c == '\\' || c == '|' || c == '"') c = '/';
    return t;
}

}  // namespace

bool zvform_from_winlink(const form_doc *doc, const char *source_path, const char *callsign, const char *grid,
                         char *out, size_t cap, int *dropped) {
    int drop = 0;
    if (dropped) *dropped = 0;
    if (!doc || !out || cap == 0) return false;
    out[0] = 0;
    name_map map;
    // The names are settled before anything is written, since the subject comes ahead of the
    // fields and its tags need them. Only the first node of each HTML name counts; fields past the
    // limit are left out and their tags dropped.
    for (int i = 0; i < doc->count && int(map.mine.size()) < ZVFORM_MAX_FIELDS; i++) {
        const form_node &n = doc->nodes[i];
        if (!considered(n) || map.find(n.name)) continue;
        map.html.emplace_back(n.name);
        map.mine.push_back(make_name(n.name, map.mine));
    }
    std::string t = "zvform 1\nname: ";
    const std::string title = tidy(doc->title, 63);
    t += title.empty() ? "Copied form" : title;
    t += "\nversion: 1\n";
    const sv src = source_path ? sv(source_path) : sv();
    if (!src.empty()) {
        // The folder of the source becomes the category: "General/Weather/Report.html" gives
        // "General/Weather". A file without a folder, or a folder that a form header would refuse,
        // gives none.
        const size_t slash = src.rfind('/');
        if (slash != sv::npos) {
            const sv folder = src.substr(0, slash);
            if (folder.size() <= 95 && category_ok(folder)) t += "category: " + std::string(folder) + "\n";
        }
        t += "from-winlink: " + tidy(src, 255) + "\n";
    }
    const std::string subject =
        convert_tags(doc->subject[0] ? sv(doc->subject) : sv(doc->title), map, 512, &drop);
    t += "subject: " + tidy(subject, 255) + "\n\n[fields]\n";
    // Indexed by the node's kind, so a renumbering of the FORM_ kinds has to be followed here.
    static constexpr const char *KIND_WORD[] = {"", "", "", "", "text", "area", "choice", "check", "radio"};
    std::vector<bool> done(map.mine.size(), false);
    for (int i = 0; i < doc->count; i++) {
        const form_node &n = doc->nodes[i];
        if (n.kind == FORM_HEADING) {
            const std::string h = tidy(n.text, 199);
            if (!h.empty()) t += "heading " + quoted(h) + "\n";
            continue;
        }
        if (n.kind == FORM_TEXT) {
            const std::string h = tidy(n.text, 199);
            if (h.empty()) continue;
            // Looks past breaks for the next real node. Text right before a field is that field's
            // label and is fetched from there further down, so it must not appear as a note as
            // well. A check box has its own text, so text before it stays a note.
            int k = i + 1;
            while (k < doc->count && (doc->nodes[k].kind == FORM_PARA || doc->nodes[k].kind == FORM_ROW)) k++;
            if (k < doc->count && considered(doc->nodes[k]) && doc->nodes[k].kind != FORM_CHECK) continue;
            t += "note " + quoted(h) + "\n";
            continue;
        }
        if (!considered(n)) continue;
        size_t idx = 0;
        while (idx < map.html.size() && map.html[idx] != n.name) idx++;
        // Skips fields that found no place in the map and further nodes of a name already written,
        // as a form may use each name once.
        if (idx == map.html.size() || done[idx]) continue;
        done[idx] = true;
        const std::string &mine = map.mine[idx];
        std::string label;
        if (n.kind == FORM_CHECK) {
            label = tidy(n.text, 255);
        } else {
            // The mirror of the search above: the nearest node before the field, apart from
            // breaks, gives the label if it is text.
            int k = i - 1;
            while (k >= 0 && (doc->nodes[k].kind == FORM_PARA || doc->nodes[k].kind == FORM_ROW)) k--;
            if (k >= 0 && doc->nodes[k].kind == FORM_TEXT) label = tidy(doc->nodes[k].text, 255);
        }
        if (label.empty()) label = mine;
        char head[80];
        std::snprintf(head, sizeof head, "%-6s %s ", KIND_WORD[n.kind], mine.c_str());
        t += head + quoted(label);
        if (n.required) t += " required";
        if (n.kind == FORM_FIELD || n.kind == FORM_AREA) {
            // Held to the 80 and 40 that parse_item accepts; a larger number would make the copy
            // unreadable. Without a size the option is left out.
            if (n.size > 0) t += " cols=" + std::to_string(std::min(n.size, 80));
            if (n.kind == FORM_AREA && n.rows > 0) t += " rows=" + std::to_string(std::min(n.rows, 40));
            if (n.value[0]) {
                // A default equal to the given callsign or grid was most likely filled in for this
                // station, so the token is written and the copy fills in whatever station opens
                // it.
                if (callsign && callsign[0] && std::strcmp(n.value, callsign) == 0)
                    t += " default=$MYCALL";
                else if (grid && grid[0] && std::strcmp(n.value, grid) == 0)
                    t += " default=$GRID";
                else
                    t += " default=" + quoted(n.value);
            }
        } else if (n.kind == FORM_CHOICE || n.kind == FORM_RADIO) {
            std::string list;
            int count = 0;
            for (int o = 0; o < n.option_count && count < FORM_MAX_OPTIONS; o++) {
                const std::string c = choice_text(n.options[o]);
                if (c.empty()) continue;
                // Adds the bar before every choice but the first. Empty ones were skipped above,
                // because two bars in a row are an error to the parser.
                if (count++) list += '|';
                list += c;
            }
            t += " choices=\"" + list + "\"";
            if (n.selected >= 0 && n.selected < n.option_count) {
                // Made by the same function as the list, so the default has the same spelling as
                // its choice; parse_item compares them exactly.
                const std::string d = choice_text(n.options[n.selected]);
                if (!d.empty()) t += " default=" + quoted(d);
            }
        } else {
            // "Yes" is what the parser assumes without the option. An empty value is left out too
            // and so reads back as "Yes".
            if (n.check_value[0] && std::strcmp(n.check_value, "Yes") != 0)
                t += " value=" + quoted(n.check_value);
            if (n.checked) t += " default=on";
        }
        t += "\n";
    }
    t += "\n[message]\n";
    const std::string msg = convert_tags(doc->message, map, 16384, &drop);
    t += msg;
    if (msg.empty() || msg.back() != '\n') t += "\n";
    // Covers subject and message together, and is set even when the size test below fails.
    if (dropped) *dropped = drop;
    // The >= leaves a byte for the terminator. On failure out is still the empty string set at the
    // start, never a partial form.
    if (t.size() > ZVFORM_MAX_FILE || t.size() >= cap) return false;
    std::memcpy(out, t.c_str(), t.size() + 1);
    return true;
}
