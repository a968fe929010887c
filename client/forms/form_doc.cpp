/*
 * Reads a form's HTML page into a flat list of nodes and turns the filled nodes back into a mail's
 * subject and body. form_doc_load finds the page through the template, parses it tag by tag, and
 * then attaches the template's subject and message. During a parse the helpers share one
 * html_parser, which tracks table cells, the open select and a label waiting for its text. Node
 * values are read through form_node_value, so serializing and harvesting agree on what counts as
 * filled. Nodes and texts have fixed sizes; what does not fit is cut or dropped.
 */
#include "client/forms/form_doc.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/client_platform.h"
#include "client/forms/form_inputs.h"
#include "client/forms/form_text.h"
#include "common/text.h"

namespace {

// Deeper tables still count in depth, but their nodes are never marked in_grid.
constexpr int TABLE_LEVELS = 16;  // nesting levels whose grid state is tracked
constexpr size_t RUN_MAX = 4096;  // one decoded text run
constexpr size_t NODE_TEXT_MAX = 255;
constexpr size_t SUBST_MAX = 512;  // a substituted initial value
constexpr size_t FILE_MAX = 16u << 20;

bool contains_nocase(const char *hay, const char *needle) {
    return forms_find_nocase(hay, hay + std::strlen(hay), needle);
}

// ---- text decoding ----

// The output of decode_text: whole replacements or nothing, white space folded.
struct text_out {
    char *out;
    size_t cap, n = 0;
    bool space = false, full = false;
    // A piece goes in whole or ends the output. With cap 8 and 6 bytes used, "..." would need 10,
    // so full is set and later, shorter pieces are refused too; the text is cut at one point and
    // gets no gaps. A pending blank is written only between two pieces, which trims both ends.
    void put(const char *s) {
        if (full) return;
        size_t k = std::strlen(s);
        if (k == 0) return;
        const bool gap = space && n > 0;
        if (n + k + (gap ? 1 : 0) + 1 > cap) {
            full = true;
            return;
        }
        if (gap) out[n++] = ' ';
        space = false;
        std::memcpy(out + n, s, k);
        n += k;
        out[n] = 0;
    }
    void blank() { space = true; }
};

struct entity_row {
    const char *name;
    const char *text;
};
constexpr entity_row NAMED[] = {
    {"amp", "&"},      {"lt", "<"},     {"gt", ">"},     {"quot", "\""},  {"apos", "'"},   {"nbsp", " "},
    {"rsquo", "'"},    {"lsquo", "'"},  {"ldquo", "\""}, {"rdquo", "\""}, {"mdash", "--"}, {"ndash", "-"},
    {"hellip", "..."}, {"deg", " deg"}, {"bull", "*"},   {"middot", "."}, {"times", "x"},
};

struct code_row {
    uint32_t code;
    const char *text;
};
// Numeric references.
constexpr code_row NUMERIC[] = {
    {133, "..."}, {145, "'"},    {146, "'"},    {147, "\""},  {148, "\""}, {150, "-"},
    {151, "--"},  {176, " deg"}, {8211, "-"},   {8212, "--"}, {8216, "'"}, {8217, "'"},
    {8220, "\""}, {8221, "\""},  {8230, "..."}, {32, " "},
};
// Code points of UTF-8 text (and of Latin-1 bytes from 160 to 215).
constexpr code_row UNICODE[] = {
    {160, " "},   {169, "(C)"}, {174, "(R)"},  {176, " deg"},  {183, "*"},   {8226, "*"},  {9642, "*"},
    {9679, "*"},  {188, "1/4"}, {189, "1/2"},  {190, "3/4"},   {215, "x"},   {8211, "-"},  {8212, "--"},
    {8213, "--"}, {8216, "'"},  {8217, "'"},   {8218, "'"},    {8242, "'"},  {8220, "\""}, {8221, "\""},
    {8222, "\""}, {8243, "\""}, {8230, "..."}, {8482, "(TM)"}, {8592, "<-"}, {8594, "->"},
};

const char *code_text(const code_row *rows, size_t n, uint32_t code) {
    for (size_t i = 0; i < n; i++)
        if (rows[i].code == code) return rows[i].text;
    return nullptr;
}

// A mapped blank goes through the folding, so "a &nbsp; b" becomes "a b". A null text, a character
// without a mapping, is dropped.
void put_mapped(text_out *o, const char *t) {
    if (!t) return;
    if (std::strcmp(t, " ") == 0)
        o->blank();
    else
        o->put(t);
}

// An entity at p ('&'): the bytes it takes (0 when it is none of ours), its text in *text.
size_t read_entity(const char *p, const char *end, const char **text) {
    const char *semi = nullptr;
    // The search is short so that a plain '&' in running text does not pair with a far-off
    // semicolon. For "&rsquo;" the name has 5 letters and the result is 7, with '&' and ';'
    // counted.
    for (const char *q = p + 1; q < end && q <= p + 12; q++)
        if (*q == ';') {
            semi = q;
            break;
        }
    if (!semi) return 0;
    const char *name = p + 1;
    const size_t n = size_t(semi - name);
    if (n == 0) return 0;
    if (name[0] == '#') {
        uint32_t v = 0;
        size_t i = 1;
        const bool hex = n > 1 && (name[1] == 'x' || name[1] == 'X');
        if (hex) i = 2;
        if (i >= n) return 0;
        for (; i < n; i++) {
            const char c = name[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && forms_lower(c) >= 'a' && forms_lower(c) <= 'f')
                d = forms_lower(c) - 'a' + 10;
            else
                return 0;
            v = v * (hex ? 16 : 10) + uint32_t(d);
            // Checked after each digit, so v stays small enough that the next multiplication
            // cannot overflow 32 bits.
            if (v > 0x10FFFF) return 0;
        }
        // Overwritten by the next call, so the caller has to use the text at once.
        static char one[2];
        const char *t = code_text(NUMERIC, std::size(NUMERIC), v);
        // A code without a row stands for itself in this range: "&#65;" gives "A". Other codes
        // return 0, and the reference then comes out as it was written.
        if (!t && v >= 1 && v <= 126) {
            one[0] = char(v);
            one[1] = 0;
            t = one;
        }
        if (!t) return 0;
        *text = t;
        return n + 2;
    }
    if (n > 11) return 0;
    for (const entity_row &r : NAMED)
        if (std::strlen(r.name) == n && std::memcmp(r.name, name, n) == 0) {
            *text = r.text;
            return n + 2;
        }
    return 0;
}

// Plain ASCII for a fixed-pitch display: white space folded and trimmed, entities and UTF-8
// mapped by the tables above, every other character dropped. The output length.
size_t decode_text(const char *src, size_t len, char *out, size_t cap) {
    // The output is terminated whenever cap is above 0, and decoding stops at the first piece that
    // does not fit.
    if (!out || cap == 0) return 0;
    out[0] = 0;
    text_out o{out, cap};
    const char *p = src, *end = src + len;
    char one[2] = {0, 0};
    while (p < end && !o.full) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (forms_space(char(c))) {
            o.blank();
            p++;
        } else if (c == '&') {
            const char *t = nullptr;
            const size_t k = read_entity(p, end, &t);
            if (k) {
                put_mapped(&o, t);
                p += k;
            } else {
                // Only the '&' is consumed; the letters after it follow as plain text.
                o.put("&");
                p++;
            }
        } else if (c < 0x80) {
            if (c >= 32 && c != 127) {
                one[0] = char(c);
                o.put(one);
            }
            p++;
        } else {
            size_t need = 0;
            uint32_t cp = 0;
            // The first byte tells how many bytes follow: one, two or three. C0, C1 and bytes
            // above F4 never start a valid sequence, so need stays 0 for them.
            if (c >= 0xC2 && c <= 0xDF) {
                need = 1;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need = 2;
                cp = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                need = 3;
                cp = c & 0x07;
            }
            bool ok = need > 0 && size_t(end - p) > need;
            // Each following byte adds 6 bits. E2 80 99 starts with 2, becomes 0x80 and then
            // 0x2019, which is 8217 and maps to an apostrophe.
            for (size_t i = 1; ok && i <= need; i++) {
                const unsigned char b = static_cast<unsigned char>(p[i]);
                if ((b & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (b & 0x3F);
            }
            if (ok) {
                // A valid character without a row is skipped whole, so none of its bytes is read
                // again as Latin-1.
                put_mapped(&o, code_text(UNICODE, std::size(UNICODE), cp));
                p += need + 1;
            } else {
                // Not a sequence: a Latin-1 byte (a cut longer sequence drops its first byte).
                if (c >= 160 && c <= 215) put_mapped(&o, code_text(UNICODE, std::size(UNICODE), c));
                p++;
            }
        }
    }
    return o.n;
}

// ---- attributes ----

// The value of attribute name in the area [a, end): true when present; the value cut to cap.
bool attr_get(const char *a, const char *end, const char *name, char *out, size_t cap) {
    // A missing attribute leaves an empty string, so callers may ignore the result. With a null
    // out the call only tests for presence, as for "checked".
    if (out && cap) out[0] = 0;
    const char *p = a;
    while (p < end) {
        while (p < end && (forms_space(*p) || *p == '/')) p++;
        if (p >= end) break;
        const char *ns = p;
        while (p < end && *p != '=' && !forms_space(*p) && *p != '>') p++;
        const size_t nlen = size_t(p - ns);
        // An attribute without '=' keeps this empty range as its value and still counts as
        // present.
        const char *vs = p, *ve = p;
        if (p < end && *p == '=') {
            // Blanks may stand before a value, as the tag's end was found with them.
            const char *v = p + 1;
            while (v < end && forms_blank(*v)) v++;
            p = forms_attr_value(v, end, &vs, &ve);
        } else if (nlen == 0) {
            p++;  // a '>' inside the area (one the tag's end took for quoted, or a bare value stopped at): past it
            continue;
        }
        // Returns at the first match, so a repeated attribute has no effect.
        if (nlen && forms_eq_nocase(ns, nlen, name)) {
            if (out && cap) text_copy(out, cap, vs, size_t(ve - vs));
            return true;
        }
    }
    return false;
}

// A missing or non-numeric value gives 0, and trailing text is ignored: "50%" gives 50.
int attr_int(const char *a, const char *end, const char *name) {
    char v[32];
    if (!attr_get(a, end, name, v, sizeof v)) return 0;
    return std::atoi(v);
}

// style="display: none" in any spelling of case and blanks.
bool style_is_hidden(const char *a, const char *end) {
    char style[256];
    if (!attr_get(a, end, "style", style, sizeof style)) return false;
    for (char *q = style; *q; q++) *q = forms_lower(*q);
    // Goes on after a miss, since the word may first stand inside another property or with another
    // value.
    for (const char *d = std::strstr(style, "display"); d; d = std::strstr(d + 1, "display")) {
        const char *q = d + 7;
        while (*q == ' ' || *q == '\t') q++;
        if (*q != ':') continue;
        q++;
        while (*q == ' ' || *q == '\t') q++;
        if (std::strncmp(q, "none", 4) == 0) return true;
    }
    return false;
}

// Flip2('A','B') in an onclick: A (47 bytes) and B (63, may stay empty); false without A.
bool parse_flip2(const char *onclick, char *a, size_t acap, char *b, size_t bcap) {
    // For Flip2('Box1','Yes') a becomes "Box1" and b "Yes". The four quotes are searched for in
    // turn, so blanks around the arguments do not matter.
    a[0] = b[0] = 0;
    const char *p = std::strstr(onclick, "Flip2");
    if (!p) return false;
    p = std::strchr(p, '(');
    if (!p) return false;
    const char *q1 = std::strchr(p, '\'');
    if (!q1) return false;
    const char *q2 = std::strchr(q1 + 1, '\'');
    // Without a second quote, or with nothing between the two, there is no name to use.
    if (!q2 || q2 == q1 + 1) return false;
    text_copy(a, acap, q1 + 1, size_t(q2 - q1 - 1));
    const char *q3 = std::strchr(q2 + 1, '\'');
    if (q3) {
        const char *q4 = std::strchr(q3 + 1, '\'');
        if (q4) text_copy(b, bcap, q3 + 1, size_t(q4 - q3 - 1));
    }
    return true;
}

// The onclick words are tried first, and only for type "button"; if none matches, the caption
// decides. Rows are tried in order and the first hit wins, so a caption "Export and print" gives
// FORM_ACT_PRINT.
int button_action(const char *type, const char *onclick, const char *value) {
    struct word_row {
        const char *word;
        int action;
    };
    static constexpr word_row BY_ONCLICK[] = {
        {"window.print", FORM_ACT_PRINT}, {"print(", FORM_ACT_PRINT},    {"SaveData", FORM_ACT_SAVE},
        {"ExportData", FORM_ACT_SAVE},    {"createjson", FORM_ACT_SAVE}, {"load", FORM_ACT_LOAD},
        {"import", FORM_ACT_LOAD},        {"restore", FORM_ACT_LOAD},    {"getFileOfType", FORM_ACT_LOAD},
        {"attach", FORM_ACT_ATTACH},
    };
    static constexpr word_row BY_VALUE[] = {
        {"print", FORM_ACT_PRINT},  {"attach", FORM_ACT_ATTACH}, {"save", FORM_ACT_SAVE},
        {"export", FORM_ACT_SAVE},  {"load", FORM_ACT_LOAD},     {"import", FORM_ACT_LOAD},
        {"restore", FORM_ACT_LOAD},
    };
    if (forms_eq_nocase(type, std::strlen(type), "button") && onclick[0])
        for (const word_row &r : BY_ONCLICK)
            if (contains_nocase(onclick, r.word)) return r.action;
    for (const word_row &r : BY_VALUE)
        if (contains_nocase(value, r.word)) return r.action;
    return FORM_ACT_NONE;
}

// ---- message variables ----

void replace_all(char *buf, size_t cap, const char *name, const char *value) {
    // Works in place, and a null value counts as empty. The search resumes behind the inserted
    // text, so a value that contains the name itself is not replaced again and the loop ends.
    const size_t nlen = std::strlen(name), vlen = value ? std::strlen(value) : 0;
    char *p = buf;
    while ((p = std::strstr(p, name)) != nullptr) {
        const size_t tail = std::strlen(p + nlen);
        const size_t at = size_t(p - buf);
        if (at + vlen + tail + 1 > cap) {
            // Cut to fit: the value first, then as much of the rest as there is room for.
            const size_t vk = std::min(vlen, cap - 1 - at);
            // Copied first, because writing the value may run over the text behind the name.
            std::string rest(p + nlen);
            std::memcpy(p, value ? value : "", vk);
            const size_t rk = std::min(rest.size(), cap - 1 - at - vk);
            std::memcpy(p + vk, rest.data(), rk);
            p[vk + rk] = 0;
            p += vk;
            continue;
        }
        // The ranges overlap, hence memmove; the extra byte carries the terminator along.
        std::memmove(p + vlen, p + nlen, tail + 1);
        if (vlen) std::memcpy(p, value, vlen);
        p += vlen;
    }
}

// Fills the message variables of an initial value, then removes what is left of {..} and <..>.
void apply_subst(const form_msg_ctx *ctx, char *value, size_t cap) {
    char buf[SUBST_MAX];
    text_copy(buf, sizeof buf, value);
    // Each name includes its closing bracket, so {MsgDate} cannot match the start of {MsgDateTime}
    // and the order of the rows is free.
    const struct {
        const char *name;
        const char *value;
    } vars[] = {
        {"<MsgSender>", ctx->sender},
        {"<Callsign>", ctx->sender},
        {"<MsgDateTime>", ctx->datetime},
        {"<MsgDate>", ctx->date},
        {"<MsgTime>", ctx->time},
        {"{MsgSender}", ctx->sender},
        {"{Callsign}", ctx->sender},
        {"{MsgDateTime}", ctx->datetime},
        {"{MsgDate}", ctx->date},
        {"{MsgTime}", ctx->time},
        {"{Date}", ctx->date},
        {"{Latitude}", ctx->lat},
        {"{Longitude}", ctx->lon},
        {"{GPS_SIGNED_DECIMAL}", ctx->latlon},
        {"{GridSquare}", ctx->grid},
        {"{Location_Source}", ctx->source},
    };
    for (const auto &v : vars) replace_all(buf, sizeof buf, v.name, v.value);
    // Unknown variables vanish with their brackets: "at {Speed} kn" becomes "at  kn". Substitution
    // ran first, so brackets inside an inserted value are treated the same way. An unclosed
    // bracket, or one whose close is more than 40 bytes on, ends the clean-up there.
    for (;;) {
        char *open_brace = std::strchr(buf, '{'), *open_angle = std::strchr(buf, '<');
        // Takes whichever opening bracket comes first in the text.
        char *open = open_angle && (!open_brace || open_angle <= open_brace) ? open_angle : open_brace;
        if (!open) break;
        char *close = std::strchr(open, *open == '<' ? '>' : '}');
        if (!close || close - open > 40) break;
        std::memmove(open, close + 1, std::strlen(close + 1) + 1);
    }
    text_copy(value, cap, buf);
}

// ---- the page parser ----

struct table_level {
    // Index of the first node that can belong to the table's content.
    int start;
    // Another table opened inside this one. Only tables without an inner table are marked as
    // grids.
    bool nested;
};

// State of one parse. Bold and heading are counters because such tags may nest, and the closing
// tags never take them below 0.
struct html_parser {
    form_doc *doc;
    const form_msg_ctx *ctx;
    int bold = 0, heading = 0;
    int depth = 0;
    table_level tables[TABLE_LEVELS] = {};
    // The first is the next free column of the row, the second the column of the current cell,
    // which later nodes of that cell repeat.
    int column = 0, cell_column = 0;
    // Set between a cell's tag and its first content node, which then takes over the cell's place
    // and span.
    bool cell_pending = false;
    int cell_colspan = 1;
    int open_list = -1;                 // node of the open select
    const char *option_text = nullptr;  // start of the open option's text
    int option_index = -1;
    char *capture = nullptr;  // a label waiting for its text
    size_t capture_cap = 0;
};

// For a cell with colspan 2 holding "Name" and an input, followed by a cell "X", the text gets
// column 0 with colspan 2, the input column 0, and "X" column 2. Returns null when the doc is
// full, which each caller that uses the node has to check.
form_node *add_node(html_parser *ps, int kind) {
    form_node *n = form_doc_add(ps->doc, kind);
    if (!n) return nullptr;
    n->table_depth = ps->depth;
    // Breaks do not use up a pending cell, so a cell that opens with a line break still starts at
    // its first real content.
    if (kind == FORM_PARA || kind == FORM_ROW) return n;
    if (ps->cell_pending) {
        n->cell_start = 1;
        n->column = ps->column;
        n->colspan = ps->cell_colspan;
        ps->cell_column = ps->column;
        ps->column += ps->cell_colspan;
        ps->cell_pending = false;
    } else {
        n->column = ps->cell_column;
    }
    return n;
}

void flush_text(html_parser *ps, const char *s, const char *e) {
    if (!s || e <= s) return;
    static char run[RUN_MAX];
    const size_t n = decode_text(s, size_t(e - s), run, sizeof run);
    // Leaves before the capture is looked at, so blanks between a box and its label do not use up
    // the wait for the label.
    if (n == 0) return;
    // The text becomes the label of the box or radio button before it and adds no node of its own.
    if (ps->capture) {
        text_copy(ps->capture, ps->capture_cap, run, n);
        ps->capture = nullptr;
        return;
    }
    // A long run is split over several nodes of up to 255 bytes. If the doc fills up midway, the
    // rest is dropped.
    for (size_t at = 0; at < n;) {
        size_t skip = 0;
        const size_t take = forms_line_cut(run + at, n - at, NODE_TEXT_MAX, &skip);
        const size_t next = at + skip;
        form_node *node = add_node(ps, ps->heading > 0 ? FORM_HEADING : FORM_TEXT);
        if (!node) return;
        text_copy(node->text, sizeof node->text, run + at, take);
        node->bold = ps->bold > 0;
        at = next;
    }
}

// The option text since its tag becomes its label (and its value when that is still empty).
void end_option(html_parser *ps, const char *end) {
    if (!ps->option_text) return;
    if (ps->open_list >= 0 && ps->option_index >= 0) {
        form_option &o = ps->doc->nodes[ps->open_list].options[ps->option_index];
        char label[64];
        if (decode_text(ps->option_text, size_t(end - ps->option_text), label, sizeof label) > 0) {
            text_copy(o.label, sizeof o.label, label);
            // An explicit value attribute wins: value "r" with the text "Routine" keeps "r" as
            // value and shows "Routine". Without the attribute both are "Routine".
            if (!o.value[0]) text_copy(o.value, sizeof o.value, label);
        }
    }
    ps->option_text = nullptr;
}

bool inline_tag(const char *name, size_t n) {
    // These tags may stand between a box and its label without ending the wait for the label text.
    static constexpr const char *INLINE[] = {"span", "font", "small", "big", "b",   "strong",
                                             "i",    "em",   "u",     "a",   "sub", "sup"};
    for (const char *t : INLINE)
        if (forms_eq_nocase(name, n, t)) return true;
    return false;
}

void take_input(html_parser *ps, const char *a, const char *e) {
    char type[16], name[48], value[SUBST_MAX], onclick[256];
    if (!attr_get(a, e, "type", type, sizeof type)) type[0] = 0;
    attr_get(a, e, "name", name, sizeof name);
    // Cut to 63 bytes although the buffer is larger, because apply_subst may make the text longer
    // in the same buffer.
    attr_get(a, e, "value", value, 64);
    attr_get(a, e, "onclick", onclick, sizeof onclick);
    const size_t tl = std::strlen(type);
    // An input without a type counts as a text field.
    const bool texty = tl == 0 || forms_eq_nocase(type, tl, "text") || forms_eq_nocase(type, tl, "number") ||
                       forms_eq_nocase(type, tl, "date");
    const bool hidden = forms_eq_nocase(type, tl, "hidden");
    if (texty || hidden) {
        form_node *n = add_node(ps, FORM_FIELD);
        if (!n) return;
        text_copy(n->name, sizeof n->name, name);
        if (ps->ctx && value[0]) apply_subst(ps->ctx, value, sizeof value);
        text_copy(n->value, sizeof n->value, value);
        if (hidden) {
            // Marks the field as hidden. It keeps its name and value for the mail, but
            // form_node_shown_field answers false for it.
            n->size = -1;
        } else {
            n->size = attr_int(a, e, "size");
            n->required = attr_get(a, e, "required", nullptr, 0);
        }
        return;
    }
    char fa[48], fb[64];
    const bool flip = parse_flip2(onclick, fa, sizeof fa, fb, sizeof fb);
    if (forms_eq_nocase(type, tl, "checkbox")) {
        form_node *n = add_node(ps, FORM_CHECK);
        if (!n) return;
        // The name in the Flip2 call takes the place of the input's own name attribute.
        text_copy(n->name, sizeof n->name, flip ? fa : name);
        text_copy(n->check_value, sizeof n->check_value, value[0] ? value : "true");
        n->checked = attr_get(a, e, "checked", nullptr, 0);
        ps->capture = n->text;
        ps->capture_cap = sizeof n->text;
        return;
    }
    if (forms_eq_nocase(type, tl, "radio")) {
        // Radio buttons of one name share a single node, placed where the first of them stood.
        // Three inputs named "Prio" give one node with three options. The comparison here minds
        // case.
        const char *group = flip ? fa : name;
        form_doc *doc = ps->doc;
        form_node *g = nullptr;
        for (int i = 0; i < doc->count && !g; i++)
            if (doc->nodes[i].kind == FORM_RADIO && std::strcmp(doc->nodes[i].name, group) == 0)
                g = &doc->nodes[i];
        if (!g) {
            g = add_node(ps, FORM_RADIO);
            if (!g) return;
            text_copy(g->name, sizeof g->name, group);
        }
        // Further buttons of a full group are dropped. No capture is set for them, so the text
        // behind them becomes an ordinary text node.
        if (g->option_count >= FORM_MAX_OPTIONS) return;
        form_option &o = g->options[g->option_count];
        const char *v = flip && fb[0] ? fb : value;
        text_copy(o.value, sizeof o.value, v);
        // The value serves as label until text after the button replaces it through the capture
        // below.
        text_copy(o.label, sizeof o.label, v);
        // Each checked button overwrites the one before, so the last one wins.
        if (attr_get(a, e, "checked", nullptr, 0)) g->selected = g->option_count;
        g->option_count++;
        ps->capture = o.label;
        ps->capture_cap = sizeof o.label;
        return;
    }
    const bool submit = forms_eq_nocase(type, tl, "submit");
    if (submit || forms_eq_nocase(type, tl, "button")) {
        form_node *n = add_node(ps, FORM_BUTTON);
        if (!n) return;
        text_copy(n->text, sizeof n->text, value[0] ? value : "Submit");
        n->action = button_action(type, onclick, value);
        return;
    }
    if (forms_eq_nocase(type, tl, "reset")) {
        form_node *n = add_node(ps, FORM_RESET);
        if (n) text_copy(n->text, sizeof n->text, value[0] ? value : "Reset");
    }
}

// The '>' that ends the tag at lt, or null. A quote that opens an attribute value (right after
// '=') runs to its match, so value="<Callsign>" stays whole; other quotes are plain characters.
const char *tag_close(const char *lt, const char *end) {
    for (const char *p = lt + 1; p < end; p++) {
        if (*p == '>') return p;
        if (*p != '=') continue;
        const char *q = p + 1;
        while (q < end && (*q == ' ' || *q == '\t')) q++;
        if (q < end && (*q == '"' || *q == '\'')) {
            const char *close = static_cast<const char *>(std::memchr(q + 1, *q, size_t(end - q - 1)));
            // A quote that never closes makes the tag run to the end of the page.
            if (!close) return nullptr;
            p = close;
        }
    }
    return nullptr;
}

// Position after the closing tag "</name" (any case) from p, or null when there is none.
const char *skip_to_close(const char *p, const char *end, const char *name, const char **close_start) {
    // close_start is set to the '<' of the closing tag, and only when one is found. A closing tag
    // without '>' gives end.
    std::string needle = std::string("</") + name;
    const char *c = forms_find_nocase(p, end, needle.c_str());
    if (!c) return nullptr;
    if (close_start) *close_start = c;
    const char *gt = static_cast<const char *>(std::memchr(c, '>', size_t(end - c)));
    return gt ? gt + 1 : end;
}

}  // namespace

void form_doc_clear(form_doc *doc) {
    // Nodes are zeroed when added; the texts and the count make a doc empty.
    doc->count = 0;
    doc->title[0] = doc->subject[0] = doc->message[0] = 0;
}

form_node *form_doc_add(form_doc *doc, int32_t kind) {
    // The count never passes FORM_MAX_NODES; callers get null and have to carry on without the
    // node.
    if (doc->count >= FORM_MAX_NODES) return nullptr;
    form_node *n = &doc->nodes[doc->count++];
    // Every field set as a zeroed node would have it; the text buffers are cleared by their first
    // byte only (they are read up to their terminator), which spares 16 KB of writes a node.
    n->kind = kind;
    n->text[0] = n->name[0] = n->value[0] = n->check_value[0] = 0;
    // The option entries themselves are not cleared, so only the first option_count of them may be
    // read.
    n->option_count = 0;
    n->selected = -1;
    n->checked = 0;
    n->action = FORM_ACT_NONE;
    n->required = 0;
    n->size = n->rows = 0;
    n->cell_start = n->bold = n->in_grid = 0;
    n->table_depth = n->column = 0;
    n->colspan = 1;
    return n;
}

const char *form_node_value(const form_node *n) {
    switch (n->kind) {
        case FORM_FIELD:
        case FORM_AREA:
            return n->value;
        case FORM_CHOICE:
        case FORM_RADIO:
            // No choice is stored as -1, which reads as an empty value like any other index out of
            // range.
            return n->selected >= 0 && n->selected < n->option_count ? n->options[n->selected].value : "";
        case FORM_CHECK:
            // An unchecked box reads as empty, so form_serialize does not count it as filled and
            // its tag in the message yields nothing.
            return n->checked ? n->check_value : "";
        default:
            return "";
    }
}

bool form_node_shown_field(const form_node *n) {
    switch (n->kind) {
        case FORM_FIELD:
        case FORM_AREA:
            // Hidden inputs, text areas and selects are stored with size -1.
            return n->size != -1;
        case FORM_CHOICE:
        case FORM_CHECK:
        case FORM_RADIO:
            return true;
        default:
            return false;
    }
}

// Walks from tag to tag. The text from run up to the next '<' is pending and must be flushed or
// dropped before that tag changes any state, since its node takes the depth, boldness and cell in
// force before the tag. Returns true when at least one node came out.
bool form_html_parse(const char *page, size_t len, const form_msg_ctx *ctx, form_doc *doc) {
    form_doc_clear(doc);
    if (!page) return false;
    html_parser ps{doc, ctx};
    const char *p = page, *end = page + len;
    const char *run = p;  // pending text
    int area = -1;        // node of the open text area (raw mode)
    while (p < end) {
        const char *lt = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!lt) break;
        // A comment.
        if (end - lt >= 4 && std::memcmp(lt + 1, "!--", 3) == 0) {
            // A comment without an end swallows the rest of the page.
            const char *c = forms_find_nocase(lt + 4, end, "-->");
            const char *after = c ? c + 3 : end;
            if (area >= 0) {
                run = after;
            } else {
                if (!ps.option_text && ps.open_list < 0) flush_text(&ps, run, lt);
                run = after;
            }
            p = after;
            continue;
        }
        // Without a closing '>' the tag takes the rest of the page. tag_end is where parsing goes
        // on, while tend bounds the attributes and leaves the '>' out.
        const char *gt = tag_close(lt, end);
        const char *tag_end = gt ? gt + 1 : end;
        const char *tend = gt ? gt : end;
        const bool closing = lt + 1 < end && lt[1] == '/';
        const char *ns = lt + (closing ? 2 : 1);
        const char *ne = ns;
        while (ne < tend && !forms_space(*ne) && *ne != '/' && *ne != '>') ne++;
        const size_t nl = size_t(ne - ns);
        const char *attrs = ne;

        // Inside a text area only its closing tag has an effect; other tags are stepped over and
        // make no nodes.
        if (area >= 0) {
            if (closing && forms_eq_nocase(ns, nl, "textarea")) {
                form_node &n = doc->nodes[area];
                decode_text(run, size_t(lt - run), n.value, sizeof n.value);
                area = -1;
            }
            run = p = tag_end;
            continue;
        }
        if (!closing && (forms_eq_nocase(ns, nl, "script") || forms_eq_nocase(ns, nl, "style") ||
                         forms_eq_nocase(ns, nl, "head"))) {
            if (!ps.option_text && ps.open_list < 0) flush_text(&ps, run, lt);
            // The close of a head may be missing or come too late, so a body tag found before it
            // ends the head instead. With neither, the rest of the page is skipped.
            const bool head = forms_eq_nocase(ns, nl, "head");
            const char *close_start = nullptr;
            const char *after =
                skip_to_close(tag_end, end, head ? "head" : std::string(ns, nl).c_str(), &close_start);
            if (head) {
                const char *body = forms_find_nocase(tag_end, end, "<body");
                if (body && (!after || body < close_start)) after = body;
            }
            run = p = after ? after : end;
            continue;
        }

        // Text before the tag.
        if (ps.open_list >= 0) {
            // An option ends at the next option or at any closing tag, so its own end tag may be
            // missing. Text in a select outside an option is not kept.
            if (ps.option_text && (closing || forms_eq_nocase(ns, nl, "option"))) end_option(&ps, lt);
        } else {
            flush_text(&ps, run, lt);
        }
        // Runs after the flush, so text directly before this tag could still become the label.
        // Closing tags are tested by the same names, so "</b>" does not end the wait.
        if (ps.capture && !inline_tag(ns, nl)) ps.capture = nullptr;

        if (closing) {
            if (forms_eq_nocase(ns, nl, "b") || forms_eq_nocase(ns, nl, "strong")) {
                if (ps.bold > 0) ps.bold--;
            } else if (forms_eq_nocase(ns, nl, "th")) {
                if (ps.bold > 0) ps.bold--;
            } else if (forms_eq_nocase(ns, nl, "table")) {
                // Marks the nodes added since the table opened, provided no other table was opened
                // inside it. A layout table around others is thus left unmarked.
                if (ps.depth >= 1 && ps.depth <= TABLE_LEVELS && !ps.tables[ps.depth - 1].nested)
                    for (int i = ps.tables[ps.depth - 1].start; i < doc->count; i++)
                        if (doc->nodes[i].table_depth >= ps.depth) doc->nodes[i].in_grid = 1;
                if (ps.depth > 0) ps.depth--;
                // Added after depth went down, so the row break belongs to the level around the
                // table, like the one added when it opened.
                add_node(&ps, FORM_ROW);
            } else if (forms_eq_nocase(ns, nl, "tr")) {
                add_node(&ps, FORM_ROW);
            } else if (forms_eq_nocase(ns, nl, "p")) {
                add_node(&ps, FORM_PARA);
            } else if (nl == 2 && forms_lower(ns[0]) == 'h' && ns[1] >= '1' && ns[1] <= '6') {
                if (ps.heading > 0) ps.heading--;
                add_node(&ps, FORM_PARA);
            } else if (forms_eq_nocase(ns, nl, "select")) {
                ps.open_list = -1;
                ps.option_text = nullptr;
            }
        } else if (forms_eq_nocase(ns, nl, "b") || forms_eq_nocase(ns, nl, "strong")) {
            ps.bold++;
        } else if (forms_eq_nocase(ns, nl, "td") || forms_eq_nocase(ns, nl, "th")) {
            int span = attr_int(attrs, tend, "colspan");
            // A cell that stayed empty still takes its columns, so the next ones keep their place.
            if (ps.cell_pending) ps.column += ps.cell_colspan;
            ps.cell_pending = true;
            // A missing, zero or negative colspan counts as 1, so each cell moves the column on.
            ps.cell_colspan = span < 1 ? 1 : span;
            if (forms_eq_nocase(ns, nl, "th")) ps.bold++;
        } else if (forms_eq_nocase(ns, nl, "table")) {
            // Tells the enclosing table that it is not an innermost one; its own close then marks
            // nothing.
            if (ps.depth >= 1 && ps.depth <= TABLE_LEVELS) ps.tables[ps.depth - 1].nested = true;
            // The row break added next takes index count, so the content starts one later. The
            // break goes in before depth is raised and keeps the outer level.
            if (ps.depth < TABLE_LEVELS) ps.tables[ps.depth] = {doc->count + 1, false};
            add_node(&ps, FORM_ROW);
            ps.depth++;
            ps.column = 0;
            ps.cell_pending = false;  // a cell left open belongs to the row that ended, not this one
        } else if (forms_eq_nocase(ns, nl, "tr")) {
            add_node(&ps, FORM_ROW);
            // Columns count anew in each row, and a cell left empty at the end of the last row
            // must not shift this one.
            ps.column = 0;
            ps.cell_pending = false;
        } else if (forms_eq_nocase(ns, nl, "p") || forms_eq_nocase(ns, nl, "hr") ||
                   forms_eq_nocase(ns, nl, "br")) {
            add_node(&ps, FORM_PARA);
        } else if (nl == 2 && forms_lower(ns[0]) == 'h' && ns[1] >= '1' && ns[1] <= '6') {
            ps.heading++;
        } else if (forms_eq_nocase(ns, nl, "title")) {
            const char *close = forms_find_nocase(tag_end, end, "</");
            decode_text(tag_end, size_t((close ? close : end) - tag_end), doc->title, sizeof doc->title);
        } else if (forms_eq_nocase(ns, nl, "textarea")) {
            form_node *n = add_node(&ps, FORM_AREA);
            if (n) {
                attr_get(attrs, tend, "name", n->name, sizeof n->name);
                n->rows = attr_int(attrs, tend, "rows");
                if (style_is_hidden(attrs, tend)) n->size = -1;
                // Switches to raw mode until the closing tag; the text then becomes the node's
                // value.
                area = int(n - doc->nodes);
            } else {
                // No room for the area: its text is skipped all the same.
                const char *after = skip_to_close(tag_end, end, "textarea", nullptr);
                run = p = after ? after : end;
                continue;
            }
        } else if (forms_eq_nocase(ns, nl, "select")) {
            const bool hidden = style_is_hidden(attrs, tend);
            // A hidden select is stored as a hidden field without options, and open_list stays -1
            // for it.
            form_node *n = add_node(&ps, hidden ? FORM_FIELD : FORM_CHOICE);
            if (n) {
                attr_get(attrs, tend, "name", n->name, sizeof n->name);
                if (hidden)
                    n->size = -1;
                else
                    ps.open_list = int(n - doc->nodes);
            }
        } else if (forms_eq_nocase(ns, nl, "option")) {
            if (ps.open_list >= 0) {
                form_node &l = doc->nodes[ps.open_list];
                if (l.option_count < FORM_MAX_OPTIONS) {
                    form_option &o = l.options[l.option_count];
                    attr_get(attrs, tend, "value", o.value, sizeof o.value);
                    // The last option marked as selected wins.
                    if (attr_get(attrs, tend, "selected", nullptr, 0)) l.selected = l.option_count;
                    ps.option_index = l.option_count++;
                    ps.option_text = tag_end;
                } else {
                    // Options beyond FORM_MAX_OPTIONS are ignored together with their text.
                    ps.option_index = -1;
                    ps.option_text = nullptr;
                }
            }
        } else if (forms_eq_nocase(ns, nl, "input")) {
            take_input(&ps, attrs, tend);
        }
        run = p = tag_end;
    }
    // Text after the last tag. What follows an unclosed text area or select is dropped.
    if (area < 0 && ps.open_list < 0) flush_text(&ps, run, end);
    // Without a title from the page, the first heading names the form.
    if (!doc->title[0])
        for (int i = 0; i < doc->count; i++)
            if (doc->nodes[i].kind == FORM_HEADING) {
                text_copy(doc->title, sizeof doc->title, doc->nodes[i].text);
                break;
            }
    return doc->count > 0;
}

bool form_txt_attach(const char *text, size_t len, form_doc *doc) {
    doc->subject[0] = doc->message[0] = 0;
    if (!text) return false;
    const char *p = text, *end = text + len;
    bool in_msg = false;
    size_t mlen = 0;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *le = nl ? nl : end;
        const char *next = nl ? nl + 1 : end;
        // Only a CR before an LF is part of the line end.
        if (le > p && le[-1] == '\r' && nl) le--;
        const size_t n = size_t(le - p);
        if (!in_msg) {
            if (forms_starts_nocase(p, n, "Subject:")) {
                const char *v = p + 8;
                while (v < le && forms_space(*v)) v++;
                text_copy(doc->subject, sizeof doc->subject, v, size_t(le - v));
            } else if (n >= 4 && forms_starts_nocase(p, n, "Msg:")) {
                // From here on each line belongs to the message, including one that begins with
                // "Subject:".
                in_msg = true;
                const char *v = p + 4;
                while (v < le && (*v == ' ' || *v == '\t')) v++;
                if (v < le) {
                    // mlen never passes the last byte of the buffer, so the subtraction cannot
                    // wrap. Once the message is full, the copies have length 0.
                    const size_t k = std::min(size_t(le - v), sizeof doc->message - 1 - mlen);
                    std::memcpy(doc->message + mlen, v, k);
                    mlen += k;
                    // Added only when the terminator still fits behind it.
                    if (mlen + 1 < sizeof doc->message) doc->message[mlen++] = '\n';
                    doc->message[mlen] = 0;
                }
            }
        } else {
            const size_t k = std::min(n, sizeof doc->message - 1 - mlen);
            std::memcpy(doc->message + mlen, p, k);
            mlen += k;
            if (mlen + 1 < sizeof doc->message) doc->message[mlen++] = '\n';
            doc->message[mlen] = 0;
        }
        p = next;
    }
    return doc->subject[0] || doc->message[0];
}

namespace {

// The template with each "<var name>" replaced by that field's value and short markup dropped.
void substitute(const form_doc *doc, const char *tmpl, char *out, size_t cap) {
    size_t n = 0;
    auto put = [&](const char *s, size_t k) {
        // Output past cap is cut without a signal; one byte always stays free for the terminator.
        if (n + 1 >= cap) return;
        k = std::min(k, cap - 1 - n);
        std::memcpy(out + n, s, k);
        n += k;
    };
    const char *p = tmpl;
    while (*p) {
        if (*p != '<') {
            const char *lt = std::strchr(p, '<');
            const size_t k = lt ? size_t(lt - p) : std::strlen(p);
            put(p, k);
            p += k;
            continue;
        }
        const char *gt = std::strchr(p, '>');
        if (forms_starts_nocase(p, std::strlen(p), "<var") && forms_space(p[4])) {
            // No '>' follows anywhere, so the '<' is passed on as a plain character.
            if (!gt) {
                put(p, 1);
                p++;
                continue;
            }
            const char *s = p + 4, *e = gt;
            while (s < e && forms_space(*s)) s++;
            while (e > s && forms_space(e[-1])) e--;
            char name[48];
            text_copy(name, sizeof name, s, size_t(e - s));
            // The first node of that name with a value is used, so an empty duplicate does not
            // hide a filled one. A name without a value leaves nothing in the text. Values are
            // written out unscanned, so brackets typed by the user survive.
            for (int i = 0; i < doc->count; i++) {
                const form_node &nd = doc->nodes[i];
                const char *v = form_node_value(&nd);
                if (nd.name[0] && std::strcmp(nd.name, name) == 0 && v[0]) {
                    put(v, std::strlen(v));
                    break;
                }
            }
            p = gt + 1;
            continue;
        }
        // Drops tags such as "<br>", whose '>' comes less than 24 bytes after the '<'. Anything
        // longer stays as text, starting with the '<' written below.
        if (gt && gt - p < 24) {
            p = gt + 1;
            continue;
        }
        put(p, 1);
        p++;
    }
    out[n] = 0;
}

}  // namespace

// Either output may be null or have no room; the count is made all the same. It covers each named
// node with a value, hidden fields included.
int form_serialize(const form_doc *doc, char *subject, size_t subject_cap, char *body, size_t body_cap) {
    if (subject && subject_cap) substitute(doc, doc->subject, subject, subject_cap);
    if (body && body_cap) substitute(doc, doc->message, body, body_cap);
    int filled = 0;
    for (int i = 0; i < doc->count; i++)
        if (doc->nodes[i].name[0] && form_node_value(&doc->nodes[i])[0]) filled++;
    return filled;
}

// Empties the form and does not bring back the page's initial values. Names, option lists and
// layout stay, so the doc can be filled again without a new parse.
void form_reset(form_doc *doc) {
    for (int i = 0; i < doc->count; i++) {
        form_node &n = doc->nodes[i];
        if (n.kind == FORM_FIELD || n.kind == FORM_AREA) n.value[0] = 0;
        if (n.kind == FORM_CHOICE || n.kind == FORM_RADIO) n.selected = -1;
        if (n.kind == FORM_CHECK) n.checked = 0;
    }
}

bool form_doc_load(const char *template_path, const form_msg_ctx *ctx, form_doc *doc) {
    // Cleared first, so a failed load never leaves the previous form in place.
    form_doc_clear(doc);
    std::string tmpl, page;
    char page_path[1100];
    if (!template_path || !forms_read_file(template_path, FILE_MAX, &tmpl)) return false;
    if (!form_page_fs_find(template_path, tmpl.data(), tmpl.size(), page_path, sizeof page_path))
        return false;
    if (!forms_read_file(page_path, FILE_MAX, &page)) return false;
    if (!form_html_parse(page.data(), page.size(), ctx, doc)) {
        form_doc_clear(doc);
        return false;
    }
    // Has to follow the parse, which clears subject and message. Its result is not used: a
    // template with neither still loads.
    form_txt_attach(tmpl.data(), tmpl.size(), doc);
    return true;
}

// Only looks for the page and does not read or parse it, so form_doc_load may still fail after a
// true.
bool form_doc_has_html(const char *template_path) {
    std::string tmpl;
    char page_path[1100];
    return template_path && forms_read_file(template_path, FILE_MAX, &tmpl) &&
           form_page_fs_find(template_path, tmpl.data(), tmpl.size(), page_path, sizeof page_path);
}

const char *form_resource_path(const char *file_name) {
    // Shared by all calls, so a returned path is good only until the next successful call.
    static char s_path[1024];
    if (!file_name || !file_name[0]) return nullptr;
    const std::string exe = client_exe_dir();
    const std::string candidates[] = {
        std::string(client_data_subdir("forms")) + "/winlink/" + file_name,
        exe + "/resources/forms/" + file_name,
        std::string("resources/forms/") + file_name,
        std::string("client/resources/forms/") + file_name,
        std::string("../resources/forms/") + file_name,
        exe + "/../../resources/forms/" + file_name,
    };
    // The first path that exists wins, so a copy in the client's data folder goes before those in
    // the resource folders. A path too long for the buffer is passed over.
    for (const std::string &c : candidates) {
        struct stat st {};
        if (c.size() < sizeof s_path && stat(c.c_str(), &st) == 0) {
            text_copy(s_path, sizeof s_path, c.c_str());
            return s_path;
        }
    }
    return nullptr;
}
