// PDF output checked with real tools: qpdf's structure check, pypdf's view of the form fields
// and pages, and pdftotext's layout of the drawn text; the drawing operators are read straight
// from the uncompressed page content for the geometry the layout rules fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "client/forms/form_pdf.h"
#include "client/forms/zvform.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::new_doc;
using forms_fixture::run;

// pypdf's fields ("name=value" lines, sorted) and the page count.
const char *FIELDS_PY = R"PY(
import sys
from pypdf import PdfReader
r = PdfReader(sys.argv[1])
f = r.get_fields() or {}
print("pages=%d" % len(r.pages))
for k in sorted(f, key=lambda n: int(n[1:])):
    v = f[k].get("/V")
    print("%s=%s" % (k, "" if v is None else str(v)))
)PY";

struct pdf_check {
    std::string fields;  // pypdf's lines
    std::string layout;  // pdftotext -layout
    std::string file;
};

pdf_check check_pdf(const std::string &dir, const std::string &path) {
    pdf_check c;
    const auto q = run("/usr/bin/qpdf", {"--check", path}, dir);
    EXPECT_EQ(q.code, 0) << q.output;
    EXPECT_NE(q.output.find("No syntax or stream encoding errors found"), std::string::npos) << q.output;
    test_write_file(dir + "/fields.py", FIELDS_PY);
    const auto f = run("/usr/bin/python3", {dir + "/fields.py", path}, dir);
    EXPECT_EQ(f.code, 0) << f.output;
    c.fields = f.output;
    const auto t = run("/usr/bin/pdftotext", {"-layout", path, "-"}, dir);
    EXPECT_EQ(t.code, 0) << t.output;
    c.layout = t.output;
    c.file = test_read_file(path);
    return c;
}

TEST(FormPdf, TitleOnlyFormIsOnePageWithAnEmptyForm) {
    TestTempDir dir("forms-pdf");
    auto d = new_doc();
    snprintf(d->title, sizeof d->title, "Net (check) \\ in");
    const std::string path = dir.path + "/title.pdf";
    ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
    const pdf_check c = check_pdf(dir.path, path);
    EXPECT_EQ(c.file.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_NE(c.file.find("xref\n0 9\n"), std::string::npos);  // 8 objects besides object 0
    EXPECT_NE(c.file.find("<< /Fields [] /NeedAppearances true"), std::string::npos);
    EXPECT_NE(c.file.find("BT /F2 12.0 Tf 48.00 732.00 Td (Net \\(check\\) \\\\ in) Tj ET"),
              std::string::npos);
    EXPECT_EQ(c.fields, "pages=1\n");
    EXPECT_NE(c.layout.find("Net (check) \\ in"), std::string::npos);
    EXPECT_FALSE(form_print_to_pdf(d.get(), (dir.path + "/no/such/dir/x.pdf").c_str()));
}

TEST(FormPdf, FieldsHoldTheirValues) {
    TestTempDir dir("forms-pdf2");
    const std::string form =
        "zvform 1\nname: Shelter report\n[fields]\n"
        "text   oper   \"Operator 1\" cols=20 default=\"Zo\xC3\xAB (Chef) \\\\ 1\"\n"
        "text   wide   \"Location\" cols=80 default=\"Hall\"\n"
        "choice pri    \"Priority\" choices=\"Low|High\" default=\"High\"\n"
        "check  open   \"Open now\" default=on\n"
        "check  full   \"Full\"\n"
        "radio  kind   \"Kind\" choices=\"Red|Blue\" default=\"Blue\"\n"
        "area   notes  \"Notes\" rows=3 default=\"two\\nlines\"\n"
        "[message]\n<var oper>\n";
    auto d = new_doc();
    zvform_error err{};
    ASSERT_TRUE(zvform_parse(form.data(), form.size(), nullptr, d.get(), nullptr, &err)) << err.message;
    // The choice's values differ from its labels: the PDF shows the label. A size the text
    // form cannot write reaches past the right edge.
    for (int i = 0; i < d->count; i++) {
        if (std::string(d->nodes[i].name) == "pri") snprintf(d->nodes[i].options[1].value, 64, "3");
        if (std::string(d->nodes[i].name) == "wide") d->nodes[i].size = 200;
    }
    const std::string path = dir.path + "/fields.pdf";
    ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
    const pdf_check c = check_pdf(dir.path, path);
    EXPECT_EQ(
        c.fields,
        "pages=1\nf0=Zo\xC3\xAB (Chef) \\ 1\nf1=Hall\nf2=High\nf3=/Yes\nf4=/Off\nf5=Blue\nf6=two\nlines\n");
    for (const char *label :
         {"Shelter report", "Operator 1", "Location", "Priority", "Open now", "Kind", "Notes"})
        EXPECT_NE(c.layout.find(label), std::string::npos) << label << "\n" << c.layout;
    // A size-20 field after a 10-character label: a box at x 110, 118 wide; size 200 stops at 564.
    EXPECT_NE(c.file.find("0.60 w 110.00 "), std::string::npos);
    EXPECT_NE(c.file.find(" 118.00 16.00 re S"), std::string::npos);
    EXPECT_NE(c.file.find("0.60 w 99.20 "), std::string::npos);  // "Location": 48 + 8 x 5.4 + 8
    EXPECT_NE(c.file.find(" 464.80 16.00 re S"), std::string::npos);
    EXPECT_NE(c.file.find("/V <FEFF005A006F00EB"), std::string::npos);  // UTF-16 with its mark
    EXPECT_NE(c.file.find("/Ff 4096"), std::string::npos);
}

TEST(FormPdf, ProseLinesAndThePageLimit) {
    TestTempDir dir("forms-pdf3");
    auto d = new_doc();
    std::string words;
    while (words.size() < 200) words += "shelter ";
    words.resize(199);
    form_doc_add(d.get(), FORM_TEXT);
    snprintf(d->nodes[0].text, 256, "%s", words.c_str());
    form_doc_add(d.get(), FORM_PARA);
    form_doc_add(d.get(), FORM_TEXT);
    snprintf(d->nodes[2].text, 256, "%s", std::string(200, 'w').c_str());
    const std::string path = dir.path + "/prose.pdf";
    ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
    const std::string file = check_pdf(dir.path, path).file;
    const std::regex tj(R"(BT /F1 9\.0 Tf 48\.00 [0-9.]+ Td \(([^)]*)\) Tj ET)");
    std::vector<size_t> lengths;
    for (auto it = std::sregex_iterator(file.begin(), file.end(), tj); it != std::sregex_iterator(); ++it) {
        const std::string line = (*it)[1];
        lengths.push_back(line.size());
        if (line[0] != 'w') {
            EXPECT_NE(line.back(), ' ');
            EXPECT_NE(line.front(), ' ');
        }
    }
    ASSERT_EQ(lengths.size(), 6u);
    for (size_t i = 0; i < 3; i++) EXPECT_LE(lengths[i], 95u);
    EXPECT_EQ(lengths[3], 95u);
    EXPECT_EQ(lengths[4], 95u);
    EXPECT_EQ(lengths[5], 10u);

    // Far more than 64 pages hold: drawing goes on on page 64, every field still a field.
    auto big = new_doc();
    while (big->count < FORM_MAX_NODES) {
        form_node *n = form_doc_add(big.get(), FORM_AREA);
        snprintf(n->name, sizeof n->name, "a%d", big->count);
        n->rows = 40;
    }
    const std::string many = dir.path + "/many.pdf";
    ASSERT_TRUE(form_print_to_pdf(big.get(), many.c_str()));
    const std::string fields = check_pdf(dir.path, many).fields;
    EXPECT_EQ(fields.substr(0, 9), "pages=64\n");
    EXPECT_NE(fields.find("\nf511=\n"), std::string::npos);
}

// What the operator typed on several lines is printed on several lines (a wide character or
// not); in a one-line field of a grid its lines are words apart. The title a page takes from
// its first heading is printed once.
TEST(FormPdf, LineEndsAreKeptAndTheTitleIsPrintedOnce) {
    TestTempDir dir("forms-pdf6");
    const struct {
        const char *name, *page, *value, *fields;
        std::vector<std::string> lines;  // each a line of pdftotext's layout, whole or at its end
        const char *title;               // the page's heading, printed once (null: none)
    } rows[] = {
        {"an area",
         "<h2>Report</h2><p>Notes<br><textarea name=n rows=3></textarea></p>",
         "Send sandbags.\nTrucks at 14:00.",
         "pages=1\nf0=Send sandbags.\nTrucks at 14:00.\n",
         {"Send sandbags.", "Trucks at 14:00."},
         "Report"},
        {"an area with a wide character",
         "<h2>Sent</h2><textarea name=n rows=3></textarea>",
         "Zo\xC3\xAB\nnext",
         "pages=1\nf0=Zo\xC3\xAB\nnext\n",
         {"next"},
         "Sent"},
        {"an area in a grid cell",
         "<table><tr><td>Notes</td><td><textarea name=n rows=2></textarea></td></tr></table>",
         "Send sandbags.\nTrucks at 14:00.",
         "pages=1\nf0=Send sandbags. Trucks at 14:00.\n",
         {"Send sandbags. Trucks at 14:00."},
         nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto d = new_doc();
        ASSERT_TRUE(form_html_parse(row.page, std::strlen(row.page), nullptr, d.get()));
        for (int i = 0; i < d->count; i++)
            if (d->nodes[i].kind == FORM_AREA)
                snprintf(d->nodes[i].value, sizeof d->nodes[i].value, "%s", row.value);
        const std::string path = dir.path + "/lines.pdf";
        ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
        const pdf_check c = check_pdf(dir.path, path);
        EXPECT_EQ(c.fields, row.fields);
        std::vector<std::string> layout;
        for (size_t a = 0, b; (b = c.layout.find('\n', a)) != std::string::npos; a = b + 1)
            layout.push_back(c.layout.substr(a, b - a));
        for (const std::string &want : row.lines) {
            const bool printed = std::any_of(layout.begin(), layout.end(),
                                             [&](const std::string &l) { return l.ends_with(want); });
            EXPECT_TRUE(printed) << want << "\n" << c.layout;
        }
        if (row.title) {
            EXPECT_EQ(std::count(layout.begin(), layout.end(), row.title), 1) << c.layout;
        }
    }
}

// A text too long to stand before its field on one line is prose; the field gets its own line,
// so nothing lies past the right edge.
TEST(FormPdf, ALongTextIsNoLabel) {
    TestTempDir dir("forms-pdf5");
    const std::string page =
        "<p>This form is sent over the air as a mail and the station keeps a copy of it, so say it "
        "plainly.</p>"
        "<input type=checkbox name=ack> Acknowledged<p>Short:</p><input name=s size=10>";
    auto d = new_doc();
    ASSERT_TRUE(form_html_parse(page.data(), page.size(), nullptr, d.get()));
    const std::string path = dir.path + "/long.pdf";
    ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
    const pdf_check c = check_pdf(dir.path, path);
    EXPECT_EQ(c.fields, "pages=1\nf0=/Off\nf1=\n");
    EXPECT_NE(c.file.find("Td (Acknowledged) Tj"), std::string::npos);
    EXPECT_NE(c.file.find("Td (Short:) Tj"), std::string::npos);
    const std::regex rect(R"(/Rect \[([0-9.]+) [0-9.]+ ([0-9.]+) [0-9.]+\])");
    int rects = 0;
    for (auto it = std::sregex_iterator(c.file.begin(), c.file.end(), rect); it != std::sregex_iterator();
         ++it, rects++)
        EXPECT_LE(std::stod((*it)[2]), 564.0) << (*it)[0];
    EXPECT_EQ(rects, 2);
}

#define LONG_CELL                                                                                     \
    "A description far too long for the narrow column it sits in, cut where the column ends, "    \
    "and more"

TEST(FormPdf, InnermostTablesAreGrids) {
    TestTempDir dir("forms-pdf4");
    auto d = new_doc();
    const std::string page =
        "<table><tr><th colspan=2>Resources requested</th></tr>"
        "<tr><td>Qty</td><td><input name=qty size=4 value=12></td></tr>"
        "<tr><td>" LONG_CELL "</td><td><input type=checkbox name=ok checked></td></tr>"
        "<tr><td>Notes</td><td><textarea name=notes rows=2>a\nb</textarea></td></tr>"
        "</table>";
    ASSERT_TRUE(form_html_parse(page.data(), page.size(), nullptr, d.get()));
    const std::string path = dir.path + "/grid.pdf";
    ASSERT_TRUE(form_print_to_pdf(d.get(), path.c_str()));
    const pdf_check c = check_pdf(dir.path, path);
    EXPECT_EQ(c.fields, "pages=1\nf0=12\nf1=/Yes\nf2=a b\n");
    EXPECT_NE(c.file.find("0.40 w 48.00 "), std::string::npos);
    EXPECT_NE(c.file.find("BT /F2 9.0 Tf "), std::string::npos);  // the bold header cell
    EXPECT_NE(c.layout.find("Resources requested"), std::string::npos) << c.layout;
    EXPECT_NE(c.layout.find("Qty"), std::string::npos) << c.layout;
    // In a cell the text area is a one-line field.
    EXPECT_EQ(c.file.find("/Ff 4096"), std::string::npos);

    // The cells' boxes (left edge and width) and the texts drawn in them.
    const std::regex box(R"(0\.40 w ([0-9.]+) [0-9.]+ ([0-9.]+) [0-9.]+ re S)");
    std::vector<std::pair<double, double>> cells;
    for (auto it = std::sregex_iterator(c.file.begin(), c.file.end(), box); it != std::sregex_iterator(); ++it)
        cells.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    const auto text_x = [&](const std::string &start, std::string *text) {
        const std::regex tj("Td \\((" + start + "[^)]*)\\) Tj");
        std::smatch m;
        if (!std::regex_search(c.file, m, tj)) return -1.0;
        *text = m[1];
        const size_t at = size_t(m.position(0));
        const size_t td = c.file.rfind("Tf ", at);
        return std::stod(c.file.substr(td + 3));
    };
    // The narrowest box around x (the header cell spans both columns).
    const auto cell_of = [&](double x) {
        std::pair<double, double> best(-1.0, 0.0);
        for (const auto &[left, w] : cells)
            if (x >= left && x < left + w && (best.second == 0 || w < best.second)) best = {left, w};
        return best;
    };
    std::string long_text, qty;
    const double long_x = text_x("A description", &long_text), qty_x = text_x("Qty", &qty);
    const auto [left0, w0] = cell_of(long_x);
    ASSERT_GT(w0, 0);
    // Too long for its column: cut to the characters that fit and drawn 3 points inside.
    EXPECT_NEAR(long_x, left0 + 3, 0.01);
    EXPECT_EQ(long_text.size(), size_t((w0 - 6) / 5.4));
    EXPECT_EQ(std::string(LONG_CELL).rfind(long_text, 0), 0u);
    EXPECT_LT(long_text.size(), std::strlen(LONG_CELL));
    // A short text is centred in its cell.
    EXPECT_NEAR(qty_x, left0 + (w0 - 3 * 5.4) / 2, 0.01);
}

}  // namespace
