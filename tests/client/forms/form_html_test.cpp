// The standard forms reader over hand-written pages: message variables, Flip2 check boxes, radio
// groups, long paragraphs, entities and UTF-8, nested tables, the node and option limits, titles,
// the message built from the template, and whole forms loaded from a folder with their template.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/forms/form_doc.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::named;
using forms_fixture::new_doc;

// Collects the text of plain and heading nodes in document order, leaving out fields, line breaks
// and buttons, so that a test can compare what a reader would see.
std::vector<std::string> texts(const form_doc *d) {
    std::vector<std::string> t;
    for (int i = 0; i < d->count; i++)
        if (d->nodes[i].kind == FORM_TEXT || d->nodes[i].kind == FORM_HEADING)
            t.emplace_back(d->nodes[i].text);
    return t;
}

// The page goes in with its length and, by default, without a context. Tests reuse one document
// for several calls, so each parse has to replace what the one before left there.
bool parse(form_doc *d, const std::string &page, const form_msg_ctx *ctx = nullptr) {
    return form_html_parse(page.data(), page.size(), ctx, d);
}

TEST(FormHtml, CallsignTakesTheSender) {
    auto d = new_doc();
    // The first value holds a '>' inside its quotes, so the tag must not end there. The three
    // inputs cover a known variable, a known one beside an unknown one, and an unknown one alone.
    const std::string page =
        "<html><body><p>From: <input type=\"text\" name=\"from\" value=\"<Callsign>\" size=\"10\" required>"
        "<input type=hidden name=stamp value='{MsgDate} {Unknown}'>"
        "<input name=\"odd\" value=\"{NotAVariable}\"></body></html>";
    form_msg_ctx ctx{};
    ctx.sender = "W1AW";
    ctx.date = "2026-12-18";
    ASSERT_TRUE(parse(d.get(), page, &ctx));
    ASSERT_NE(named(d.get(), "from"), nullptr);
    EXPECT_STREQ(named(d.get(), "from")->value, "W1AW");
    EXPECT_EQ(named(d.get(), "from")->size, 10);
    EXPECT_TRUE(named(d.get(), "from")->required);
    // The date is filled in and {Unknown} becomes nothing, which leaves the blank that stood
    // between them at the end.
    EXPECT_STREQ(named(d.get(), "stamp")->value, "2026-12-18 ");
    // A size of -1 marks a field that is not shown, here because of type=hidden.
    EXPECT_EQ(named(d.get(), "stamp")->size, -1);
    EXPECT_STREQ(named(d.get(), "odd")->value, "");
    // A context without a sender still substitutes, giving an empty value; that differs from
    // passing no context, where the variable stays as written.
    form_msg_ctx none{};
    ASSERT_TRUE(parse(d.get(), page, &none));
    EXPECT_STREQ(named(d.get(), "from")->value, "");
    // Without a context nothing is substituted.
    ASSERT_TRUE(parse(d.get(), page, nullptr));
    EXPECT_STREQ(named(d.get(), "from")->value, "<Callsign>");
}

TEST(FormHtml, CheckBoxesAndRadioGroups) {
    auto d = new_doc();
    const std::string page =
        "<body><input type=\"checkbox\" name=\"x1\" onclick=\"Flip2('real','Y')\"> <b>Real</b> event"
        "<input type=\"checkbox\" name=\"drill\" value=\"Exercise\" checked><span>Drill</span>"
        "<p><input type=\"radio\" name=\"prio\" value=\"a\"> Routine"
        "<input type=\"radio\" name=\"prio\" value=\"b\" checked> Urgent</p>"
        "<input type=\"checkbox\" name=\"late\"><p>Cancelled label</p></body>";
    ASSERT_TRUE(parse(d.get(), page));
    const form_node *real = named(d.get(), "real");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->kind, FORM_CHECK);
    // The value of a Flip2 box is "true", not the 'Y' given in the call.
    EXPECT_STREQ(real->check_value, "true");
    EXPECT_STREQ(real->text, "Real");
    EXPECT_FALSE(real->checked);
    const form_node *drill = named(d.get(), "drill");
    EXPECT_STREQ(drill->check_value, "Exercise");
    EXPECT_TRUE(drill->checked);
    // For a checked box the node's value is its check_value; for the radio group below it is the
    // value of the selected option.
    EXPECT_STREQ(form_node_value(drill), "Exercise");
    EXPECT_STREQ(drill->text, "Drill");
    const form_node *prio = named(d.get(), "prio");
    ASSERT_EQ(prio->kind, FORM_RADIO);
    // Both radio inputs share the name "prio" and must become options of a single node, in page
    // order, so "b" is option 1.
    int groups = 0;
    for (int i = 0; i < d->count; i++) groups += d->nodes[i].kind == FORM_RADIO;
    EXPECT_EQ(groups, 1);
    ASSERT_EQ(prio->option_count, 2);
    EXPECT_EQ(prio->selected, 1);
    EXPECT_STREQ(prio->options[0].label, "Routine");
    EXPECT_STREQ(prio->options[1].label, "Urgent");
    EXPECT_STREQ(form_node_value(prio), "b");
    // A paragraph before the text cancels the label.
    EXPECT_STREQ(named(d.get(), "late")->text, "");
}

TEST(FormHtml, LongParagraphsCutAtSpaces) {
    auto d = new_doc();
    // Words of differing length are added until the text reaches 600 bytes, then it is cut to
    // exactly 600, which may leave part of a word or a blank at the end.
    std::string para;
    while (para.size() < 600) para += "word" + std::to_string(para.size() % 97) + " ";
    para.resize(600);
    ASSERT_TRUE(parse(d.get(), "<p>" + para + "</p>"));
    const auto t = texts(d.get());
    // A node takes at most 255 bytes, so two hold at most 510 and 600 bytes need a third.
    ASSERT_EQ(t.size(), 3u);
    std::string joined;
    for (const std::string &s : t) {
        EXPECT_LE(s.size(), 255u);
        EXPECT_NE(s.front(), ' ');
        EXPECT_NE(s.back(), ' ');
        // The blank at each cut is dropped by the reader, so one is put back between pieces. The
        // result equals the source only if no word was split, lost or repeated.
        joined += (joined.empty() ? "" : " ") + s;
    }
    // Blanks at the end of the paragraph are not kept by the reader, so they are removed from the
    // expected text too.
    std::string folded = para;
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    EXPECT_EQ(joined, folded);
}

TEST(FormHtml, EntitiesAndUtf8BecomeAscii) {
    struct entity_case {
        const char *html, *text;
    };
    const entity_case cases[] = {
        {"a&#8212;b", "a--b"},
        {"wait&hellip;", "wait..."},
        {"20\xC2\xB0"
         "C",
         "20 degC"},
        {"&unknown; x", "&unknown; x"},
        {"R&amp;D &lt;ok&gt;", "R&D <ok>"},
        {"&#x2014;&#233;", "--&#233;"},
        {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "caf \"q\""},
        {"a  \n\t b&nbsp;&nbsp;c", "a b c"},
        {"\xA9 2026", "(C) 2026"},
        {"5 &times 3", "5 &times 3"},
    };
    auto d = new_doc();
    for (const entity_case &c : cases) {
        ASSERT_TRUE(parse(d.get(), std::string("<p>") + c.html + "</p>")) << c.html;
        ASSERT_FALSE(texts(d.get()).empty()) << c.html;
        // Only the first text node is compared; the document is reused, so a leftover from the
        // previous case would fail here.
        EXPECT_EQ(texts(d.get())[0], c.text) << c.html;
    }
}

// Attribute values written with blanks after '=' or beside stray quotes: each page ends, with
// the values a browser would see.
TEST(FormHtml, AttributeValuesWithBlanksAndStrayQuotes) {
    struct attr_case {
        const char *page, *name, *value;
    };
    // A blank, a tab or nothing may stand between '=' and the opening quote, and a quoted '>'
    // belongs to the name or value. In the last case the stray quoted word is passed over and the
    // attributes after it are still read.
    const attr_case cases[] = {
        {"<input name= \"a>b\" value=x>", "a>b", "x"},
        {"<input name=c value= 'spaced one'>", "c", "spaced one"},
        {"<input name=d\tvalue=\t\"tabbed\">", "d", "tabbed"},
        {"<input \"stray=quote\" name=e value=\"v>w\">", "e", "v>w"},
    };
    auto d = new_doc();
    for (const attr_case &c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(parse(d.get(), c.page));
        const form_node *n = named(d.get(), c.name);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->value, c.value);
    }
    // A quote that opens no value is a plain character: the tag ends at the first '>' after it.
    ASSERT_TRUE(parse(d.get(), "<input name=f \"q>\" value=z>after"));
    ASSERT_NE(named(d.get(), "f"), nullptr);
    // The tag already ended at the '>' after q, so value=z lies outside it and the field stays
    // empty.
    EXPECT_STREQ(named(d.get(), "f")->value, "");
}

// The page is a length of bytes, not a terminated text: nothing past it is read.
TEST(FormHtml, ReadsNoFurtherThanTheLength) {
    const std::string whole = "<p>inside <input name=a value=\"cut here\"></p>the rest";
    // The cut falls just before "here", inside the quoted value, so the input tag has neither a
    // closing quote nor a '>'.
    const size_t len = whole.find("here");
    // A vector of exactly this size has no zero byte after it, so a memory checker can catch a
    // read past the end, which a std::string would hide.
    std::vector<char> piece(whole.begin(), whole.begin() + long(len));  // no terminator after it
    auto d = new_doc();
    ASSERT_TRUE(form_html_parse(piece.data(), piece.size(), nullptr, d.get()));
    // The unfinished input tag adds no text, and the paragraph before it is kept without its
    // trailing blank.
    EXPECT_EQ(texts(d.get()), std::vector<std::string>{"inside"});
    // Twelve bytes are "<p>inside <i": three for the tag, seven for the word and its blank, two
    // for the start of the next tag.
    std::vector<char> text_only(whole.begin(), whole.begin() + 12);
    ASSERT_TRUE(form_html_parse(text_only.data(), text_only.size(), nullptr, d.get()));
    EXPECT_EQ(texts(d.get()), std::vector<std::string>{"inside"});  // the cut tag ends the page
}

// A bare value that runs into a quoted '>' of the tag ends there, and the reader steps over that
// '>' to the next attribute: the page is read to its end (it once held the reader in an endless
// loop).
TEST(FormHtml, ABareValueEndingAtAQuotedAngleEndsNoRead) {
    // The three pages put the quote after a long bare value, after a single letter and after a
    // digit in a table cell.
    auto d = new_doc();
    for (const char *page : {"<input name=n s =i4zevalue=\"<Callsign>\"><p>after</p>",
                             "<input name=a value=x\"y>z\" size=3><p>after</p>",
                             "<td colspan=2'>'>cell</td><p>after</p>"}) {
        ASSERT_TRUE(parse(d.get(), page)) << page;
        const std::vector<std::string> t = texts(d.get());
        // Other texts may come first, such as "cell" in the third page, so the check is that the
        // last paragraph is among them.
        EXPECT_NE(std::find(t.begin(), t.end(), "after"), t.end()) << page;
    }
}

TEST(FormHtml, OnlyTheInnerTableIsAGrid) {
    auto d = new_doc();
    // The outer table only lays out the page: one of its cells holds another table. The inner one
    // holds no table and is therefore the grid.
    const std::string page =
        "<table><tr><td>Outer</td><td><table><tr><th colspan=2>Inner</th></tr>"
        "<tr><td>Name</td><td><input name=n size=12></td></tr></table></td></tr>"
        "<tr><td>After</td></tr></table>";
    ASSERT_TRUE(parse(d.get(), page));
    for (int i = 0; i < d->count; i++) {
        const form_node &n = d->nodes[i];
        const std::string t = n.text;
        if (t == "Outer" || t == "After") {
            EXPECT_FALSE(n.in_grid) << t;
        }
        if (t == "Inner" || t == "Name") {
            EXPECT_TRUE(n.in_grid) << t;
        }
        if (t == "Inner" || t == "Name") {
            EXPECT_EQ(n.column, 0) << t;  // the outer cell around the inner table is no column of it
        }
        if (t == "Inner") {
            EXPECT_TRUE(n.bold);
            // The heading cell spans both columns, and <th> makes its text bold. Its depth of 2
            // counts the outer table as well.
            EXPECT_EQ(n.colspan, 2);
            EXPECT_TRUE(n.cell_start);
            EXPECT_EQ(n.table_depth, 2);
        }
    }
    const form_node *field = named(d.get(), "n");
    EXPECT_TRUE(field->in_grid);
    EXPECT_TRUE(field->cell_start);
    // "Name" takes column 0 of its row, so the input in the next cell is in column 1; the count
    // starts again with each row.
    EXPECT_EQ(field->column, 1);
    // Empty cells keep their columns: the text after them stands in column 3.
    ASSERT_TRUE(
        parse(d.get(), "<table><tr><td colspan=2></td><td></td><td>Late</td><td>Next</td></tr></table>"));
    std::vector<int> columns;
    for (int i = 0; i < d->count; i++)
        if (d->nodes[i].kind == FORM_TEXT) columns.push_back(d->nodes[i].column);
    // The first cell spans columns 0 and 1 and the empty one takes column 2, so the texts fall in
    // 3 and 4.
    EXPECT_EQ(columns, (std::vector<int>{3, 4}));
}

TEST(FormHtml, LimitsDropWithoutError) {
    auto d = new_doc();
    std::string page = "<select name=s>";
    // Seventy options without closing tags: each label has to end where the next <option> begins.
    for (int i = 0; i < 70; i++)
        page += "<option value=v" + std::to_string(i) + ">Label " + std::to_string(i);
    page += "</select>";
    // The line breaks take up the remaining nodes, so the input after them finds no room.
    for (int i = 0; i < 600; i++) page += "<br>";
    page += "<input name=last>";
    ASSERT_TRUE(parse(d.get(), page));
    EXPECT_EQ(d->count, FORM_MAX_NODES);
    const form_node *s = named(d.get(), "s");
    ASSERT_NE(s, nullptr);
    // The first 64 options are kept, v0 to v63, and the last six are dropped, while the parse
    // still returns true.
    EXPECT_EQ(s->option_count, 64);
    EXPECT_STREQ(s->options[63].value, "v63");
    EXPECT_STREQ(s->options[63].label, "Label 63");
    // The input beyond the node limit is left out altogether, so looking up its name finds
    // nothing.
    EXPECT_EQ(named(d.get(), "last"), nullptr);
}

TEST(FormHtml, TitlesAndHeadings) {
    auto d = new_doc();
    ASSERT_TRUE(
        parse(d.get(), "<html><head><title>Hidden</title></head><BODY><H2>Damage Report</H2><p>x</p>"));
    // The title comes from the heading in the body, not from <title>, and <title> adds no node
    // either: the heading is node 0.
    EXPECT_STREQ(d->title, "Damage Report");
    EXPECT_EQ(d->nodes[0].kind, FORM_HEADING);
    ASSERT_TRUE(parse(d.get(), "<p>no heading</p>"));
    // A page without a heading must clear the title left by the page before it.
    EXPECT_STREQ(d->title, "");
    ASSERT_TRUE(
        parse(d.get(),
              "<script>document.write('<p>x</p>')</script><style>p{}</style><!-- <p>c</p> --><p>kept</p>"));
    // The <p> tags inside the script string and the comment must not be taken for paragraphs of
    // the page.
    EXPECT_EQ(texts(d.get()), std::vector<std::string>{"kept"});
}

TEST(FormHtml, TextAreasSelectsAndButtons) {
    auto d = new_doc();
    // The display:none styles differ in case and blanks but must both be recognised. The first
    // option has no closing tag, and the last button has no caption.
    const std::string page =
        "<textarea name=msg rows=4>line one<b>x</b>\n line two</textarea>"
        "<textarea name=FormData style='display : none'>tmpl</textarea>"
        "<select name=pri><option value=1>Low<option value=3 selected>High</option></select>"
        "<select name=h style=\"DISPLAY:none\"><option>q</option></select>"
        "<input type=button value=\"Save\" onclick=\"SaveData()\"><input type=submit value=\"Print form\">"
        "<input type=button value=Go onclick=\"window.print()\"><input type=reset>";
    ASSERT_TRUE(parse(d.get(), page));
    const form_node *msg = named(d.get(), "msg");
    EXPECT_STREQ(msg->value, "line two");  // the text restarts after each tag
    EXPECT_EQ(msg->rows, 4);
    EXPECT_EQ(named(d.get(), "FormData")->size, -1);
    const form_node *pri = named(d.get(), "pri");
    EXPECT_EQ(pri->option_count, 2);
    EXPECT_STREQ(pri->options[1].label, "High");
    EXPECT_STREQ(form_node_value(pri), "3");
    // A select that is not shown turns into a plain field with size -1, so it needs no list on
    // screen.
    EXPECT_EQ(named(d.get(), "h")->kind, FORM_FIELD);
    EXPECT_EQ(named(d.get(), "h")->size, -1);
    std::vector<int> actions;
    for (int i = 0; i < d->count; i++)
        if (d->nodes[i].kind == FORM_BUTTON) actions.push_back(d->nodes[i].action);
    // SaveData() gives the save action; the submit button and the window.print() call both give
    // print.
    EXPECT_EQ(actions, (std::vector<int>{FORM_ACT_SAVE, FORM_ACT_PRINT, FORM_ACT_PRINT}));
    EXPECT_EQ(d->nodes[d->count - 1].kind, FORM_RESET);
    // A reset button without a value gets the caption "Reset", and it has its own kind rather than
    // an action.
    EXPECT_STREQ(d->nodes[d->count - 1].text, "Reset");
    // A reset empties the form instead of going back to the page's defaults: the text area loses
    // "line two", and the select loses the choice its markup had selected.
    form_reset(d.get());
    EXPECT_STREQ(named(d.get(), "msg")->value, "");
    EXPECT_EQ(named(d.get(), "pri")->selected, -1);
}

TEST(FormHtml, MessageFromTheTemplate) {
    auto d = new_doc();
    // Option texts without a value attribute serve as values too, so "c" yields Charlie.
    ASSERT_TRUE(parse(d.get(),
                      "<input name=a value=Alpha><input name=empty><select name=c><option>Bravo<option "
                      "selected>Charlie</select>"));
    const std::string tmpl =
        "Form: page.html\r\nSubject: Report <var a>\r\nMsg: First <var a>\r\nSecond: <var empty> <b>x</b>\r\n"
        "C=<var c><br>\r\n<var nosuch>end<not closed within reach of twenty-four\r\n\r\n";
    ASSERT_TRUE(form_txt_attach(tmpl.data(), tmpl.size(), d.get()));
    // Attaching stores the subject with its variables unfilled; they are replaced when the message
    // is built, so later edits still count.
    EXPECT_STREQ(d->subject, "Report <var a>");
    char subject[256], body[8192];
    EXPECT_EQ(form_serialize(d.get(), subject, sizeof subject, body, sizeof body), 2);
    EXPECT_STREQ(subject, "Report Alpha");
    // The empty field leaves the blanks on both sides of it, hence two before x. Tags such as <b>
    // and <br> are removed, an unknown variable becomes nothing, CR LF becomes LF, and a '<' with
    // no '>' after it stays as text.
    EXPECT_STREQ(body, "First Alpha\nSecond:  x\nC=Charlie\nend<not closed within reach of twenty-four\n\n");
    // Eight bytes hold seven characters and the terminator, so "Report Alpha" is cut to "Report ".
    // The body may be left out with a null buffer of size 0.
    char small[8];
    form_serialize(d.get(), small, sizeof small, nullptr, 0);
    EXPECT_STREQ(small, "Report ");
}

// A folder of standard forms: the template names its page, the page sits in a sibling folder.
TEST(FormHtml, LoadsAFormFromItsFolder) {
    TestTempDir dir("forms-html");
    const std::string root = dir.path + "/Standard_Forms";
    // The version file marks the root of the forms tree; with it, a template in General can find
    // its page in Pages.
    ASSERT_TRUE(forms_fixture::write(root + "/Standard_Forms_Version.dat", "1.0.4\r\n"));
    ASSERT_TRUE(
        forms_fixture::write(root + "/General/ICS213.txt",
                             "Form: ICS213_Initial.html, ICS213_Viewer.html\r\nSubject: ICS213 <var inc>\r\n"
                             "Msg:\r\nIncident: <var inc>\r\n"));
    ASSERT_TRUE(
        forms_fixture::write(root + "/Pages/ICS213_Initial.html",
                             "<html><head><title>General Message</title></head><body>"
                             "<p>Incident <input name=inc value=\"{MsgSender} drill\"></p></body></html>"));
    auto d = new_doc();
    form_msg_ctx ctx{};
    ctx.sender = "K7ABC";
    ASSERT_TRUE(form_doc_load((root + "/General/ICS213.txt").c_str(), &ctx, d.get()));
    EXPECT_TRUE(form_doc_has_html((root + "/General/ICS213.txt").c_str()));
    char subject[256], body[8192];
    form_serialize(d.get(), subject, sizeof subject, body, sizeof body);
    EXPECT_STREQ(subject, "ICS213 K7ABC drill");
    // "Msg:" stands alone on its line, and the body starts on the next one without a leading line
    // break.
    EXPECT_STREQ(body, "Incident: K7ABC drill\n");
    // A missing template or page: false and an empty doc.
    EXPECT_FALSE(form_doc_load((root + "/General/Missing.txt").c_str(), &ctx, d.get()));
    EXPECT_EQ(d->count, 0);
    ASSERT_TRUE(forms_fixture::write(root + "/General/NoPage.txt", "Form: Nowhere.html\r\nMsg: x\r\n"));
    // A good form is loaded first so that the document is full, and the failed load after it must
    // be what empties it.
    ASSERT_TRUE(form_doc_load((root + "/General/ICS213.txt").c_str(), &ctx, d.get()));
    EXPECT_FALSE(form_doc_load((root + "/General/NoPage.txt").c_str(), &ctx, d.get()));
    EXPECT_EQ(d->count, 0);
    EXPECT_STREQ(d->title, "");
    EXPECT_FALSE(form_doc_has_html((root + "/General/NoPage.txt").c_str()));
}

}  // namespace
