/*
 * Lays a form_doc out from top to bottom and writes it as a PDF with live fields. The walk over
 * the nodes moves a pen down the current page, appends drawing operators to that page's content
 * string and records fields for the controls it draws. Once the page and field counts are final,
 * object numbers are worked out from them and the objects are joined in memory, with their byte
 * offsets kept for the cross-reference table. The layout helpers share one static work record,
 * reset before the walk and again before the file is opened.
 */
#include "client/forms/form_pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/forms/form_text.h"
#include "common/text.h"

namespace {

// Page and type, in PDF points.
constexpr double PAGE_W = 612, PAGE_H = 792;
// PDF y grows upward, so the pen starts at TOP and falls towards BOTTOM; the margins are 48 points
// on all sides (792 - 744, 612 - 564).
constexpr double LEFT = 48, TOP = 744, BOTTOM = 48;
constexpr double USABLE_W = 516, RIGHT = 564;
// Courier glyphs are all 0.6 of the font size wide, so 9 point text takes 5.4 points a byte and
// widths follow from strlen alone.
constexpr double CHAR_W = 9 * 0.6;
constexpr int MAX_PAGES = 64;
constexpr int MAX_FIELDS = 512;
constexpr size_t FIELD_VALUE_MAX = 8191;
constexpr size_t PROSE_LINE = 95;
constexpr int GRID_ROWS = 64, GRID_COLS = 32;

enum field_type { PF_TEXT = 0, PF_MULTI = 1, PF_CHECK = 2 };

struct pdf_field {
    int page;
    double x, y, w, h;  // bottom-left corner and size
    int type;
    bool checked;
    std::string value;
};

struct pdf_work {
    std::vector<std::string> pages;
    std::vector<pdf_field> fields;
    double y = TOP;
};

pdf_work s_work;

// A PDF string of the bytes 32..126, with ( ) and \ escaped; a line end becomes line_end
// (dropped when null), other control bytes are dropped.
std::string pdf_str(const char *s, const char *line_end = nullptr) {
    std::string out = "(";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        // Must come before the filter below, which drops the newline byte itself (10 is under 32).
        // line_end goes in unescaped, so a backslash and n reach the file as a PDF escape.
        if (*p == '\n' && line_end) out += line_end;
        if (*p < 32 || *p > 126) continue;
        if (*p == '(' || *p == ')' || *p == '\\') out += '\\';
        out += char(*p);
    }
    return out + ")";
}

// A field value: plain when it is ASCII, else UTF-16BE with its byte order mark, as hex, so
// what the operator typed is kept. A multi-line field keeps its line ends; in a one-line field a
// line end is a space, so the words of two lines stay apart. Other control characters are
// dropped either way.
std::string pdf_value(const std::string &v, bool lines) {
    bool wide = false;
    for (unsigned char c : v)
        if (c > 126) wide = true;
    if (!wide) return pdf_str(v.c_str(), lines ? "\\n" : " ");
    std::string out = "<FEFF";
    char hex[8];
    auto unit = [&](uint32_t u) {
        std::snprintf(hex, sizeof hex, "%04X", unsigned(u));
        out += hex;
    };
    for (size_t i = 0; i < v.size();) {
        uint32_t cp = 0;
        size_t k = text_utf8_next(v.data() + i, v.size() - i, &cp);
        if (k == 0) {  // not UTF-8: the byte as Latin-1
            cp = static_cast<unsigned char>(v[i]);
            k = 1;
        }
        i += k;
        if (cp == '\n') unit(lines ? 0x0A : 0x20);
        if (cp < 32 || cp == 127) continue;
        // Above the 16-bit range a character needs a surrogate pair: U+1F600 less 0x10000 is
        // 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + ">";
}

std::string &page() { return s_work.pages.back(); }

void new_page() {
    if (int(s_work.pages.size()) < MAX_PAGES) {
        s_work.pages.emplace_back();
        s_work.pages.back().reserve(4096);
        s_work.y = TOP;
    }
}

// Takes the height about to be drawn: at y 60 an advance of 18 would reach 42, under BOTTOM, so a
// new page is asked for. Read s_work.y only after this call, as it may jump back to TOP.
void need(double advance) {
    if (s_work.y - advance < BOTTOM) new_page();
}

// y is the baseline, so callers subtract the font size or a little more from the line's top. Font
// 1 is Courier and 2 is Courier-Bold.
void draw_text(int font, double size, double x, double y, const char *text) {
    char head[96];
    std::snprintf(head, sizeof head, "BT /F%d %.1f Tf %.2f %.2f Td ", font, size, x, y);
    page() += head;
    page() += pdf_str(text);
    page() += " Tj ET\n";
}

void draw_box(double lw, double x, double y, double w, double h) {
    char line[128];
    std::snprintf(line, sizeof line, "%.2f w %.2f %.2f %.2f %.2f re S\n", lw, x, y, w, h);
    page() += line;
}

std::string shown_value(const form_node &n) {
    if (n.kind == FORM_CHOICE || n.kind == FORM_RADIO) {
        if (n.selected < 0 || n.selected >= n.option_count) return "";
        return n.options[n.selected].label;
    }
    std::string v = n.value;
    if (v.size() > FIELD_VALUE_MAX) v.resize(FIELD_VALUE_MAX);
    return v;
}

// The live field over a drawn box; a text area is multi-line only on a line of its own (in a grid
// cell every control but a check box is one line).
void add_field(double x, double y, double w, double h, const form_node &n, bool multi_line = true) {
    if (int(s_work.fields.size()) >= MAX_FIELDS) return;
    pdf_field f;
    f.page = int(s_work.pages.size()) - 1;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    // Choices and radios become one-line text fields holding the selected option's label.
    f.type = n.kind == FORM_CHECK ? PF_CHECK : n.kind == FORM_AREA && multi_line ? PF_MULTI : PF_TEXT;
    f.checked = n.checked;
    if (f.type != PF_CHECK) f.value = shown_value(n);
    s_work.fields.push_back(std::move(f));
}

void heading(const char *text) {
    need(14);
    draw_text(2, 12, LEFT, s_work.y - 12, text);
    s_work.y -= 16;
}

void prose(const char *text) {
    const std::string s = text;
    for (size_t at = 0; at < s.size();) {
        size_t next = 0;
        const size_t len = forms_line_cut(s.data() + at, s.size() - at, PROSE_LINE, &next);
        need(11);
        draw_text(1, 9, LEFT, s_work.y - 9, s.substr(at, len).c_str());
        s_work.y -= 11;
        // Moves by next, not by len, so a cut can skip the break it made; the loop ends only if
        // forms_line_cut sets next above zero.
        at += next;
    }
}

double control_width(const form_node &n) {
    // Size 20 gives 20 * 5.4 + 10 = 118 points, size 2 is raised to 40 and size 100 is held to
    // 516. Without a size the width is that of 24 characters.
    if (n.size > 0) return std::clamp(n.size * CHAR_W + 10, 40.0, USABLE_W);
    return 139.6;
}

void label_field(const char *label, const form_node &n) {
    const bool area = n.kind == FORM_AREA, check = n.kind == FORM_CHECK;
    // The advance is the box height plus a 2 point gap: an area of 4 rows has a box of 50 and
    // advances 52. Without a row count it gets the height of 3 rows, 39.
    const double advance = area ? (n.rows > 0 ? n.rows * 11 + 8 : 41) : 18;
    need(advance);
    const size_t ll = label ? std::strlen(label) : 0;
    double x = LEFT;
    if (ll) {
        draw_text(1, 9, LEFT, s_work.y - 11, label);
        x = LEFT + double(ll) * CHAR_W + 8;
    }
    double w = check ? 11 : area ? (ll ? USABLE_W - (double(ll) * CHAR_W + 8) : USABLE_W) : control_width(n);
    if (x + w > RIGHT) w = RIGHT - x;
    const double h = area ? (n.rows > 0 ? n.rows * 11 + 6 : 39) : 16;
    if (check) {
        draw_box(0.6, x, s_work.y - 11, 11, 11);
        add_field(x, s_work.y - 11, 11, 11, n);
    } else {
        draw_box(0.6, x, s_work.y - h, w, h);
        add_field(x, s_work.y - h, w, h, n);
    }
    s_work.y -= advance;
}

// A label leaves its field room on the line (40 points, a check box 11); a longer text is drawn
// as prose and the field on a line of its own, so nothing is drawn past the page.
bool fits_as_label(const char *label, const form_node &field) {
    const double room = field.kind == FORM_CHECK ? 11 : 40;
    // With a 40 point field this admits labels of up to 86 characters, with a check box 92.
    return LEFT + double(std::strlen(label)) * CHAR_W + 8 + room <= RIGHT;
}

bool follows_label(const form_doc *doc, int i) {
    // Tested first so that walk may ask about i + 1 or i + 2 near the end of the nodes.
    if (i >= doc->count) return false;
    return !doc->nodes[i].in_grid && form_node_shown_field(&doc->nodes[i]);
}

struct grid_cell {
    int column, colspan;
    const form_node *text = nullptr, *control = nullptr;
};

bool is_control(const form_node &n) {
    return n.kind == FORM_FIELD || n.kind == FORM_AREA || n.kind == FORM_CHOICE || n.kind == FORM_CHECK ||
           n.kind == FORM_RADIO;
}

// Gathers the grid nodes into rows of cells, sizes the columns, then draws row by row. The widths
// depend on the whole table, so nothing can be drawn while gathering.
void emit_table(const form_doc *doc, int from, int to) {
    std::vector<std::vector<grid_cell>> rows;
    std::vector<grid_cell> row;
    bool stopped = false;
    for (int i = from; i < to && !stopped; i++) {
        const form_node &n = doc->nodes[i];
        if (n.kind == FORM_ROW) {
            if (!row.empty()) {
                if (int(rows.size()) >= GRID_ROWS) {
                    stopped = true;
                    break;
                }
                rows.push_back(std::move(row));
                // A moved-from vector has unspecified contents, so it is emptied before the next
                // row fills it.
                row.clear();
            }
            continue;
        }
        if (n.kind == FORM_PARA || n.kind == FORM_BUTTON || n.kind == FORM_RESET) continue;
        // The first node of a row opens a cell even without cell_start, so row.back() below is
        // valid.
        if (n.cell_start || row.empty()) {
            if (int(row.size()) >= GRID_COLS) continue;
            row.push_back({n.column, std::max(1, int(n.colspan))});
        }
        grid_cell &c = row.back();
        if ((n.kind == FORM_TEXT || n.kind == FORM_HEADING) && n.text[0] && !c.text) c.text = &n;
        if (is_control(n) && !c.control) c.control = &n;
    }
    if (!stopped && !row.empty() && int(rows.size()) < GRID_ROWS) rows.push_back(std::move(row));
    int ncols = 0;
    for (const auto &r : rows)
        for (const grid_cell &c : r) ncols = std::max(ncols, c.column + c.colspan);
    ncols = std::min(ncols, GRID_COLS);
    if (rows.empty() || ncols <= 0) return;

    // The control sits below the text, so the wider of the two decides: ten characters want 60, a
    // control of size 20 wants 124, and with 6 more the cell asks for 130.
    auto natural = [](const grid_cell &c) {
        const double tw = c.text ? double(std::strlen(c.text->text)) * CHAR_W + 6 : 0;
        double cw = 0;
        if (c.control) {
            if (c.control->kind == FORM_CHECK)
                cw = 20;
            else if (c.control->size > 0)
                cw = std::clamp(c.control->size * CHAR_W + 10, 40.0, USABLE_W) + 6;
            else
                cw = 145.6;
        }
        return std::max(tw, cw) + 6;
    };
    std::vector<double> width(size_t(ncols), 28.0);
    for (const auto &r : rows)
        for (const grid_cell &c : r)
            if (c.colspan == 1 && c.column >= 0 && c.column < ncols)
                width[size_t(c.column)] = std::max(width[size_t(c.column)], natural(c));
    // Spanning cells come after the single ones and share out only what is still lacking: two
    // columns of 28 under a cell wanting 130 get 37 more each.
    for (const auto &r : rows)
        for (const grid_cell &c : r) {
            if (c.colspan < 2 || c.column < 0 || c.column >= ncols) continue;
            const int last = std::min(ncols, c.column + c.colspan);
            double sum = 0;
            for (int k = c.column; k < last; k++) sum += width[size_t(k)];
            const double nat = natural(c);
            if (nat > sum)
                for (int k = c.column; k < last; k++) width[size_t(k)] += (nat - sum) / c.colspan;
        }
    double total = 0;
    for (double w : width) total += w;
    // Scales in proportion: at a total of 1032 a 100 point column becomes 50. No column goes under
    // 14.
    if (total > USABLE_W)
        for (double &w : width) w = std::max(14.0, w * USABLE_W / total);
    std::vector<double> edge(size_t(ncols) + 1, LEFT);
    for (int k = 0; k < ncols; k++) edge[size_t(k) + 1] = edge[size_t(k)] + width[size_t(k)];

    for (const auto &r : rows) {
        double h = 16;
        for (const grid_cell &c : r) {
            // Text over a one-line control needs 14 + 3 + 16 = 33 points; the tallest cell sets
            // the row.
            double ch = (c.text ? 14 : 3) + 3;
            if (c.control)
                ch +=
                    c.control->kind == FORM_AREA ? (c.control->rows > 0 ? c.control->rows * 11 + 6 : 39) : 16;
            h = std::max(h, ch);
        }
        // Comes before y is read, so a page break moves the whole row.
        need(h);
        const double y = s_work.y;
        for (const grid_cell &c : r) {
            const int c0 = std::clamp(c.column, 0, ncols), c1 = std::clamp(c.column + c.colspan, 0, ncols);
            const double left = edge[size_t(c0)], right = edge[size_t(c1)], w = right - left;
            draw_box(0.4, left, y - h, w, h);
            if (c.text) {
                const int fit = int(std::floor((w - 6) / CHAR_W));
                if (fit >= 1) {
                    const size_t full = std::strlen(c.text->text);
                    std::string t(c.text->text, std::min({full, size_t(fit), size_t(511)}));
                    // Centred by the full length, so a text too long for the cell would start too
                    // far left, and max pins it to the 3 point padding.
                    const double x = std::max(left + 3, left + (w - double(full) * CHAR_W) / 2);
                    draw_text(c.text->bold ? 2 : 1, 9, x, y - 12, t.c_str());
                }
            }
            if (c.control) {
                const double top = c.text ? y - 14 : y - 3;
                if (c.control->kind == FORM_CHECK) {
                    add_field(left + 3, top - 11, 11, 11, *c.control);
                } else {
                    // Stretches the field to 3 points above the row's bottom, but keeps it at
                    // least 9 high: in a 33 point row with text it runs from y - 14 to y - 30.
                    const double bottom = std::min(y - h + 3, top - 9);
                    add_field(left + 3, bottom, w - 6, top - bottom, *c.control, false);
                }
            }
        }
        s_work.y -= h;
    }
    s_work.y -= 4;
}

// The page opens with a heading of its title's words (a page's title and its first heading are
// often one): the title is not printed twice.
bool title_is_first_heading(const form_doc *doc) {
    for (int i = 0; i < doc->count; i++) {
        const form_node &n = doc->nodes[i];
        // These print no words. The first node past them decides, so a title equal to a later
        // heading is still printed.
        if (n.kind == FORM_PARA || n.kind == FORM_ROW || (n.kind == FORM_TEXT && !n.text[0])) continue;
        return n.kind == FORM_HEADING && std::strcmp(n.text, doc->title) == 0;
    }
    return false;
}

void walk(const form_doc *doc) {
    if (doc->title[0] && !title_is_first_heading(doc)) heading(doc->title);
    for (int i = 0; i < doc->count;) {
        const form_node &n = doc->nodes[i];
        if (n.in_grid) {
            int j = i;
            while (j < doc->count && doc->nodes[j].in_grid) j++;
            emit_table(doc, i, j);
            i = j;
            continue;
        }
        switch (n.kind) {
            case FORM_TEXT:
                if (!n.text[0]) break;
                // The text becomes the label of the field right after it. Both nodes are consumed,
                // and continue skips the i++ at the end.
                if (follows_label(doc, i + 1) && fits_as_label(n.text, doc->nodes[i + 1])) {
                    label_field(n.text, doc->nodes[i + 1]);
                    i += 2;
                    continue;
                }
                if (i + 1 < doc->count && doc->nodes[i + 1].kind == FORM_PARA && follows_label(doc, i + 2) &&
                    fits_as_label(n.text, doc->nodes[i + 2])) {
                    label_field(n.text, doc->nodes[i + 2]);
                    i += 3;
                    continue;
                }
                prose(n.text);
                break;
            case FORM_HEADING:
                if (n.text[0]) heading(n.text);
                break;
            case FORM_PARA:
            case FORM_ROW:
                s_work.y -= 2;
                break;
            case FORM_FIELD:
            case FORM_AREA:
                if (n.size != -1) label_field(n.name, n);
                break;
            case FORM_CHOICE:
            case FORM_RADIO:
                label_field(n.name, n);
                break;
            case FORM_CHECK:
                label_field(n.text, n);
                break;
            default:
                break;
        }
        i++;
    }
}

struct pdf_file {
    std::string out;
    std::vector<size_t> offsets;  // of objects 1..N-1
    void object(int number, const std::string &content) {
        // Objects may come in any order, but each number must be written, since a gap would stay
        // at offset 0 in the table. The offset is taken before the text is appended.
        if (offsets.size() < size_t(number)) offsets.resize(size_t(number));
        offsets[size_t(number) - 1] = out.size();
        out += std::to_string(number) + " 0 obj\n" + content + "\nendobj\n";
    }
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // Results are cut at 511 bytes, so page contents and field values are joined with + instead of
    // passing through here.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

}  // namespace

bool form_print_to_pdf(const form_doc *doc, const char *path) {
    if (!doc || !path) return false;
    s_work = pdf_work{};
    // The helpers draw on the last page, so one must exist before the walk; an empty form still
    // gives a one-page file.
    new_page();
    walk(doc);
    const int P = int(s_work.pages.size()), F = int(s_work.fields.size());
    // Numbers are fixed up front so an object can refer to a later one. With 2 pages and 3 fields,
    // pages are 5 and 7, their contents 6 and 8, fields 9 to 11, the ZapfDingbats font 12, the
    // AcroForm 13, and N is 14 with the reserved entry 0.
    const int N = 7 + 2 * P + F;
    const int fonts_zadb = 5 + 2 * P + F, acroform = 6 + 2 * P + F;
    pdf_file pf;
    pf.out = "%PDF-1.4\n";
    pf.object(1, fmt("<< /Type /Catalog /Pages 2 0 R /AcroForm %d 0 R >>", acroform));
    std::string kids = "<< /Type /Pages /Kids [";
    for (int k = 0; k < P; k++) kids += fmt("%d 0 R ", 5 + 2 * k);
    kids += fmt("] /Count %d >>", P);
    pf.object(2, kids);
    pf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    pf.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>");
    for (int k = 0; k < P; k++) {
        std::string pg =
            fmt("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.0f %.0f] /Resources << /Font << /F1 3 0 R "
                "/F2 4 0 R >> >> /Contents %d 0 R",
                PAGE_W, PAGE_H, 6 + 2 * k);
        std::string annots;
        // A widget is listed both here, to appear on its page, and in the AcroForm's /Fields, to
        // be editable.
        for (int j = 0; j < F; j++)
            if (s_work.fields[size_t(j)].page == k) annots += fmt("%d 0 R ", 5 + 2 * P + j);
        if (!annots.empty()) pg += " /Annots [" + annots + "]";
        pg += " >>";
        pf.object(5 + 2 * k, pg);
        const std::string &content = s_work.pages[size_t(k)];
        // /Length counts the content alone. Its operators each end in a newline, so endstream
        // starts on its own line.
        pf.object(6 + 2 * k, fmt("<< /Length %zu >>\nstream\n", content.size()) + content + "endstream");
    }
    for (int j = 0; j < F; j++) {
        const pdf_field &f = s_work.fields[size_t(j)];
        const std::string rect = fmt("[%.2f %.2f %.2f %.2f]", f.x, f.y, f.x + f.w, f.y + f.h);
        std::string obj;
        if (f.type == PF_CHECK) {
            // /V and /AS must name the same state, so both come from this one word.
            const char *state = f.checked ? "Yes" : "Off";
            obj = fmt("<< /Type /Annot /Subtype /Widget /FT /Btn /T (f%d) /Rect ", j) + rect +
                  fmt(" /F 4 /DA (/ZaDb 0 Tf 0 g) /MK << /BC [0 0 0] /CA (4) >> /V /%s /AS /%s >>", state,
                      state);
        } else {
            obj = fmt("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f%d) /Rect ", j) + rect +
                  fmt(" /F 4 /Ff %d /DA (/F1 9 Tf 0 g) /V ", f.type == PF_MULTI ? 4096 : 0) +
                  pdf_value(f.value, f.type == PF_MULTI) + " >>";
        }
        pf.object(5 + 2 * P + j, obj);
    }
    pf.object(fonts_zadb, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
    std::string form = "<< /Fields [";
    for (int j = 0; j < F; j++) form += fmt("%d 0 R ", 5 + 2 * P + j);
    // No appearance streams are written, so NeedAppearances asks the reader to build them; /DR
    // supplies the fonts named by the /DA strings.
    form +=
        fmt("] /NeedAppearances true /DA (/F1 9 Tf 0 g) /DR << /Font << /F1 3 0 R /F2 4 0 R /ZaDb %d 0 R >> "
            ">> >>",
            fonts_zadb);
    pf.object(acroform, form);
    // Taken before the table is appended, because startxref must give the offset of the word xref.
    const size_t xref = pf.out.size();
    pf.out += fmt("xref\n0 %d\n0000000000 65535 f \n", N);
    // Table entries must be exactly 20 bytes, which is why a space stands before the newline.
    for (size_t off : pf.offsets) pf.out += fmt("%010ld 00000 n \n", long(off));
    pf.out += fmt("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", N, xref);
    s_work = pdf_work{};

    FILE *file = std::fopen(path, "wb");
    if (!file) return false;
    const bool whole = std::fwrite(pf.out.data(), 1, pf.out.size(), file) == pf.out.size();
    // fclose comes first so the file is closed even after a short write; a failed final flush also
    // gives false.
    return std::fclose(file) == 0 && whole;
}
