// Text forms: each mistake reported with its exact sentence and line, the starter text parsed
// into its nodes, fill tokens, rows, the message's end, file names, content ids, and a standard
// form converted into a text form that parses again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/forms/zvform.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::new_doc;

const std::string HEAD = "zvform 1\nname: Test\n";
const std::string FIELDS = "[fields]\ntext a \"A\"\n";
const std::string MSG = "[message]\nA is <var a>\n";

struct error_case {
    std::string text;
    // Counted from 1; 0 marks an error about the file as a whole, here its size.
    int line;
    std::string message;
};

TEST(Zvform, MistakesAreReportedInWords) {
    std::string big = HEAD + FIELDS + MSG;
    // One byte over the limit of 16384. The padding continues after a complete form, so size is
    // the reason for the refusal. The same text behind a byte order mark must give the same
    // sentence, which pins the size check ahead of the mark check.
    big.resize(16385, '#');
    const error_case cases[] = {
        {big, 0, "The file is longer than 16384 bytes."},
        {"\xEF\xBB\xBF" + big, 0, "The file is longer than 16384 bytes."},
        {"", 1, "line 1: a form file starts with \"zvform 1\"."},
        {"zvform one\n", 1, "line 1: a form file starts with \"zvform 1\"."},
        {"\xEF\xBB\xBFzvform 1\nname: x\n" + FIELDS + MSG, 1,
         "The file starts with a byte order mark. Save it as UTF-8 without one."},
        {"zvform 2\n", 1, "line 1: this is form file format 2; this version of Zevra reads format 1."},
        {"zvform 1\nname: x\x01y\n", 2, "line 2 contains a control character."},
        {"zvform 1\nname: \xC3(\n", 2, "line 2 is not valid UTF-8."},
        {"zvform 1\n[options]\n", 2, "line 2: expected [fields] here."},
        {"zvform 1\nauthor: me\n[fields]\n", 3, "line 3: the header needs a name: line."},
        {"zvform 1\nname x\n", 2, "line 2: a header line is key: value."},
        {HEAD + "Name: again\n", 3, "line 3: \"name\" is given twice."},
        {"zvform 1\nname: " + std::string(64, 'n') + "\n", 2, "line 2: \"name\" is longer than 63 bytes."},
        {"zvform 1\nname:   \n", 2, "line 2: the name is empty."},
        {HEAD + "version: 0\n", 3, "line 3: version is a whole number from 1 to 999999."},
        {HEAD + "version: 12a\n", 3, "line 3: version is a whole number from 1 to 999999."},
        {HEAD + "category: a//b\n", 3, "line 3: a category is words separated by / (no empty part, no ..)."},
        {HEAD, 2, "There is no [fields] section."},
        {HEAD + "[fields]\n[msg]\n", 4, "line 4: expected [message] here."},
        {HEAD + "[fields]\nbutton b \"B\"\n", 4, "line 4: unknown field kind 'button'."},
        {HEAD + "[fields]\nrow x\n", 4, "line 4: 'row' takes nothing after it."},
        {HEAD + "[fields]\nrow\nrow\n", 5, "line 5: a row inside a row."},
        {HEAD + "[fields]\nend\n", 4, "line 4: 'end' with no row."},
        {HEAD + "[fields]\ntext Bad \"B\"\n", 4, "line 4: a field name is 1 to 47 letters a-z, digits or _."},
        {HEAD + FIELDS + "text a \"Again\"\n", 5, "line 5: the name 'a' is used twice."},
        {HEAD + "[fields]\ntext a B\n", 4, "line 4: expected the label in \"quotes\" after the name."},
        {HEAD + "[fields]\nnote plain\n", 4, "line 4: expected the text in \"quotes\"."},
        {HEAD + "[fields]\ntext a \"A\n", 4, "line 4: the closing quote is missing."},
        {HEAD + "[fields]\ntext a \"" + std::string(256, 'l') + "\"\n", 4,
         "line 4: the text is longer than 255 bytes."},
        {HEAD + "[fields]\ntext a \"A\" x y\n", 4, "line 4: unknown option 'x'."},
        {HEAD + "[fields]\ntext a \"A\" \"q\"\n", 4, "line 4: unexpected text after the label."},
        {HEAD + "[fields]\ntext a \"A\" required=yes\n", 4, "line 4: 'required' takes no value."},
        {HEAD + "[fields]\ntext a \"A\" cols=81\n", 4, "line 4: cols is a number from 1 to 80."},
        {HEAD + "[fields]\narea a \"A\" rows=0\n", 4, "line 4: rows is a number from 1 to 40."},
        {HEAD + "[fields]\ntext a \"A\" default=\n", 4, "line 4: default= has no value."},
        {HEAD + "[fields]\nchoice a \"A\" choices\n", 4, "line 4: choices= has no value."},
        {HEAD + "[fields]\ncheck a \"A\" value=\"" + std::string(64, 'v') + "\"\n", 4,
         "line 4: value= is missing or longer than 63 bytes."},
        {HEAD + "[fields]\ntext a \"A\" rows=3\n", 4, "line 4: 'rows' does not apply to text."},
        {HEAD + "[fields]\nrow\nheading \"H\"\n", 5, "line 5: a heading cannot be inside a row."},
        {HEAD + "[fields]\nrow\narea a \"A\"\nend\n", 5, "line 5: area cannot be inside a row."},
        {HEAD + "[fields]\nchoice a \"A\"\n", 4, "line 4: choice needs choices=\"a|b|c\"."},
        {HEAD + "[fields]\nradio a \"A\" choices=\"x||y\"\n", 4, "line 4: a choice is empty."},
        {HEAD + "[fields]\nchoice a \"A\" choices=\"x|y\" default=z\n", 4,
         "line 4: the default \"z\" is not one of the choices."},
        {HEAD + "[fields]\ntext a \"A\" default=\"" + std::string(512, 'd') + "\"\n", 4,
         "line 4: the default is longer than 511 bytes."},
        {HEAD + "[fields]\nrow\ntext a \"A\"\n[message]\nx\n", 4, "line 4: this row never ends (add 'end')."},
        {HEAD + "[fields]\nrow\ntext a \"A\"\n", 4, "line 4: this row never ends (add 'end')."},
        {HEAD + FIELDS, 4, "There is no [message] section."},
        {HEAD + FIELDS + "[message]\nok\nuses <var b> here\n", 7,
         "line 7: the message uses <var b> but no field has that name."},
        {HEAD + FIELDS + "[message]\n   \n\t\n", 5, "line 5: the [message] section has no text."},
        {HEAD + "subject: S <var zz>\n" + FIELDS + MSG, 3,
         "line 3: the subject uses <var zz> but no field has that name."},
        {HEAD + FIELDS + "[message]\n" + std::string(8192, 'm') + "\n", 6,
         "line 6: the message is longer than 8191 bytes."},
    };
    // One document serves all the cases, so a failed parse must leave it fit for the next one.
    auto d = new_doc();
    for (const error_case &c : cases) {
        // Zeroed for each case, so a sentence or line left by the previous case cannot make this
        // one pass.
        zvform_error err{};
        // The null arguments are the fill values and the info result; both are optional, and
        // errors are still reported without them.
        EXPECT_FALSE(zvform_parse(c.text.data(), c.text.size(), nullptr, d.get(), nullptr, &err))
            << c.message;
        EXPECT_EQ(std::string(err.message), c.message);
        EXPECT_EQ(err.line, c.line) << c.message;
    }
}

// Pushes three counts just past their limits: fields, drawn nodes and choices of one field. The
// texts are otherwise well formed, so the limit is what stops the parse.
TEST(Zvform, LimitsOfFieldsAndNodes) {
    auto d = new_doc();
    std::string t = HEAD + "[fields]\n";
    for (int i = 0; i < 129; i++) t += "check c" + std::to_string(i) + " \"C\"\n";
    t += MSG;
    zvform_error err{};
    EXPECT_FALSE(zvform_parse(t.data(), t.size(), nullptr, d.get(), nullptr, &err));
    EXPECT_STREQ(err.message, "line 132: a form has at most 128 fields.");
    // 254 notes make 508 nodes; the closing break and buttons do not fit.
    t = HEAD + "[fields]\n";
    for (int i = 0; i < 254; i++) t += "note \"n\"\n";
    t += "[message]\nx\n";
    EXPECT_FALSE(zvform_parse(t.data(), t.size(), nullptr, d.get(), nullptr, &err));
    EXPECT_STREQ(err.message, "line 259: the form is too big to draw (more than 508 items).");
    // 65 choices.
    std::string many;
    // Builds "0|1|...|64": the bar goes before each item but the first, because an empty choice
    // would be a different error.
    for (int i = 0; i < 65; i++) many += (i ? "|" : "") + std::to_string(i);
    t = HEAD + "[fields]\nchoice a \"A\" choices=\"" + many + "\"\n" + MSG;
    EXPECT_FALSE(zvform_parse(t.data(), t.size(), nullptr, d.get(), nullptr, &err));
    EXPECT_STREQ(err.message, "line 4: at most 64 choices.");
}

// The part of a node that is compared for each position. Text and name are empty strings where the
// kind has none, as a break has neither.
struct node_want {
    int kind;
    std::string text;
    std::string name;
};

// Checks the starter text node by node, then the details that depend on its options, then the
// header-only reader. A change to the starter text or to the breaks the parser inserts shifts the
// indexes used further down.
TEST(Zvform, StarterParsesIntoItsNodes) {
    auto d = new_doc();
    // Zeroed first, so the members not set here hold nothing. The callsign is the one value given,
    // and it has to show up as the default of the first field.
    zvform_fill fill{};
    fill.mycall = "N0CALL";
    zvform_info info{};
    zvform_error err{};
    const std::string s = zvform_starter();
    int lines = 0;
    // Adds 1 for each newline and 0 otherwise, so the count equals the lines as long as the text
    // ends with a newline.
    for (char c : s) lines += c == '\n';
    EXPECT_EQ(lines, 26);
    ASSERT_TRUE(zvform_parse(s.data(), s.size(), &fill, d.get(), &info, &err)) << err.message;
    // The order is the drawing order. A plain field is a break, its label and its input; a check
    // carries its label in its own node; an area gets a second break, which puts it under its
    // label. The two breaks in a row near the end are the closing one of the fields and the one
    // before the buttons.
    const node_want want[] = {
        {FORM_HEADING, "My new form", ""},
        {FORM_PARA, "", ""},
        {FORM_TEXT, "Callsign *", ""},
        {FORM_FIELD, "", "callsign"},
        {FORM_PARA, "", ""},
        {FORM_TEXT, "Name", ""},
        {FORM_FIELD, "", "name"},
        {FORM_PARA, "", ""},
        {FORM_TEXT, "Status", ""},
        {FORM_CHOICE, "", "status"},
        {FORM_PARA, "", ""},
        {FORM_CHECK, "I have traffic", "traffic"},
        {FORM_PARA, "", ""},
        {FORM_TEXT, "Notes", ""},
        {FORM_PARA, "", ""},
        {FORM_AREA, "", "notes"},
        {FORM_PARA, "", ""},
        {FORM_TEXT, "Send this to net control.", ""},
        {FORM_PARA, "", ""},
        {FORM_PARA, "", ""},
        {FORM_BUTTON, "Submit", ""},
        {FORM_RESET, "Reset", ""},
    };
    // Must stop the test on a mismatch, since the loop below indexes want by the document's count
    // and would read past its end if the document were longer.
    ASSERT_EQ(d->count, int(std::size(want)));
    for (int i = 0; i < d->count; i++) {
        EXPECT_EQ(d->nodes[i].kind, want[i].kind) << i;
        EXPECT_EQ(std::string(d->nodes[i].text), want[i].text) << i;
        EXPECT_EQ(std::string(d->nodes[i].name), want[i].name) << i;
    }
    // Index 3 is the callsign input, 9 the status choice, 11 the traffic check and 15 the notes
    // area, counted in the table above.
    EXPECT_EQ(d->nodes[3].size, 10);
    EXPECT_STREQ(d->nodes[3].value, "N0CALL");
    EXPECT_TRUE(d->nodes[3].required);
    EXPECT_EQ(d->nodes[9].option_count, 3);
    // An index into the options, so 0 means the first one, "Available", is chosen.
    EXPECT_EQ(d->nodes[9].selected, 0);
    EXPECT_STREQ(d->nodes[9].options[0].label, "Available");
    EXPECT_STREQ(d->nodes[11].check_value, "Yes");
    EXPECT_EQ(d->nodes[15].rows, 4);
    EXPECT_STREQ(d->title, "My new form");
    // The <var ...> tags stay as written after parsing. Their values are not known until the form
    // is filled in, so only the default values are expanded at this stage.
    EXPECT_STREQ(d->subject, "My new form <var callsign>");
    EXPECT_STREQ(
        d->message,
        "From <var callsign> (<var name>)\nStatus: <var status>\nTraffic: <var traffic>\n<var notes>\n");
    // Counts inputs, not nodes: callsign, name, status, traffic and notes make 5 of the 22 nodes.
    EXPECT_EQ(info.field_count, 5);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.fields_line, 12);
    EXPECT_EQ(info.subject_line, 6);
    zvform_info head{};
    // Reads the header without a document. A fresh info is used, so the name and offset checked
    // below cannot come from the full parse.
    ASSERT_TRUE(zvform_header(s.data(), s.size(), &head, &err));
    EXPECT_STREQ(head.name, "My new form");
    // The offset is in bytes and points just past the [fields] line, at the first field line,
    // which here begins with "heading".
    EXPECT_EQ(s.compare(head.fields_offset, 7, "heading"), 0);
}

// Uses CRLF line ends throughout, so a carriage return left on a name, option or message line
// would break one of the exact comparisons.
TEST(Zvform, FillTokensRowsChecksAndTheMessageEnd) {
    auto d = new_doc();
    // The cases sit in the defaults. default=ON turns a check on whatever the letter case, while
    // default=yes does not, even beside a value= option. $MYCALLS begins like a token but is a
    // longer word, so it must stay as it is.
    const std::string t =
        "zvform 1\r\nname: Net check-in\r\n[fields]\r\nrow\r\ntext id \"Id\" default=\"$MYCALL-$SEQ\"\r\n"
        "check here \"Here\" default=ON\r\ncheck yes \"Yes\" default=yes value=\"Present\"\r\nend\r\n"
        "text s \"S\" default=$MYCALLS\r\n[message]\r\n<var id> <var here>\r\n\r\n  \r\n";
    zvform_fill fill{};
    fill.mycall = "G4XYZ";
    fill.seq = 42;
    zvform_error err{};
    zvform_info info{};
    ASSERT_TRUE(zvform_parse(t.data(), t.size(), &fill, d.get(), &info, &err)) << err.message;
    EXPECT_EQ(info.version, 1);  // no version line
    std::vector<int> kinds;
    for (int i = 0; i < d->count; i++) kinds.push_back(d->nodes[i].kind);
    // The three inputs of the row follow one another with no break between them; the first break
    // comes after 'end'.
    EXPECT_EQ(kinds, (std::vector<int>{FORM_TEXT, FORM_FIELD, FORM_CHECK, FORM_CHECK, FORM_PARA, FORM_TEXT,
                                       FORM_FIELD, FORM_PARA, FORM_PARA, FORM_BUTTON, FORM_RESET}));
    EXPECT_STREQ(d->nodes[1].value, "G4XYZ-42");
    EXPECT_TRUE(d->nodes[2].checked);
    EXPECT_FALSE(d->nodes[3].checked);
    EXPECT_STREQ(d->nodes[3].check_value, "Present");
    EXPECT_STREQ(d->nodes[6].value, "$MYCALLS");
    // The blank lines and the line of spaces at the end are dropped, and one plain newline closes
    // the message.
    EXPECT_STREQ(d->message, "<var id> <var here>\n");
    // With no subject: line, the form's name takes its place.
    EXPECT_STREQ(d->subject, "Net check-in");
    char body[64];
    form_serialize(d.get(), nullptr, 0, body, sizeof body);
    // Follows the message: <var id> gives the expanded default, and the ticked check gives "Yes",
    // the value it has when no value= is written.
    EXPECT_STREQ(body, "G4XYZ-42 Yes\n");
    // No context: both tokens vanish.
    ASSERT_TRUE(zvform_parse(t.data(), t.size(), nullptr, d.get(), nullptr, &err));
    // "$MYCALL-$SEQ" loses both tokens and keeps the dash between them. The result also shows that
    // the second parse replaced the earlier value in the same document.
    EXPECT_STREQ(d->nodes[1].value, "-");
    char out[32];
    // The grid is not set, so $GRID becomes nothing, $SEQ becomes 42, and the unknown $X and the
    // lone $ at the end are copied unchanged.
    zvform_subst(&fill, "$GRID$SEQ$X$", out, sizeof out);
    EXPECT_STREQ(out, "42$X$");
}

// Covers turning a title into a file name that Windows accepts too, and the 8-digit content id,
// which must not depend on the kind of line end.
TEST(Zvform, FileNamesAndContentIds) {
    // Device names such as con, COM1 and lpt9 get "-form" added, in any letter case and also after
    // a trailing space is cut, because Windows reserves them even with an extension. lptx and comm
    // only look similar and stay. A title with nothing usable left becomes "form", and UTF-8
    // letters are kept.
    const struct {
        const char *title, *file;
    } cases[] = {
        {"con", "con-form.zvform"},
        {"COM1", "COM1-form.zvform"},
        {"Aux", "Aux-form.zvform"},
        {"lpt9 ", "lpt9-form.zvform"},
        {"lptx", "lptx.zvform"},
        {"Net: check?", "Net_ check.zvform"},
        {"  spaced  ", "spaced.zvform"},
        {"", "form.zvform"},
        {"???", "form.zvform"},
        {"comm", "comm.zvform"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9.zvform"},
    };
    for (const auto &c : cases) {
        char out[128];
        // The return value is the length without the terminator, in bytes: the accented letter in
        // the last title counts as two.
        EXPECT_EQ(zvform_file_name(c.title, out, sizeof out), std::strlen(c.file)) << c.title;
        EXPECT_STREQ(out, c.file) << c.title;
    }
    char small[9];
    // "Anything.zvform" needs 16 bytes with its terminator. A buffer of 9 gets an empty name, not
    // a cut one that might lose the extension.
    zvform_file_name("Anything", small, sizeof small);
    EXPECT_STREQ(small, "");
    const std::string lf = zvform_starter();
    std::string crlf;
    // Rewrites each newline as CRLF, giving the same text as an editor using the other line ends
    // would save.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Eight hex digits and the terminator.
    char a[9], b[9], c[9];
    zvform_hash8(lf.data(), lf.size(), a);
    zvform_hash8(crlf.data(), crlf.size(), b);
    zvform_hash8("x\r", 2, c);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::strlen(a), 8u);
    EXPECT_STRNE(a, c);
    EXPECT_EQ(std::string(a).find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string copy = crlf;
    // Normalizing works in place and returns the new length, so the string must be cut to it or
    // the old tail would remain.
    copy.resize(zvform_normalize(copy.data(), copy.size()));
    EXPECT_EQ(copy, lf);
}

// Converts an HTML form together with its message template. The page is built so that names clash,
// sizes exceed the limits and texts hold characters the text format uses itself.
TEST(Zvform, StandardFormBecomesATextForm) {
    auto d = new_doc();
    const std::string page =
        "<h1>Damage  Report</h1><table><tr><td>Name</td><td><input name=\"Name\" size=100></td></tr></table>"
        "<p>Name (again)</p><input name=\"name.\" value=\"W1AW\"><input type=hidden name=h value=x>"
        "<p>Priority</p><select name=\"Pri|ority\"><option value=1>Low|ish<option value=3 selected>High "
        "\"now\"</select>"
        "<input type=checkbox name=ok value=Yes checked> All clear"
        "<textarea name=\"Notes\" rows=60>one</textarea>";
    ASSERT_TRUE(form_html_parse(page.data(), page.size(), nullptr, d.get()));
    const std::string tmpl =
        "Subject: Damage <var Name> <var h>\nMsg: Notes: <var Notes>\n<var name.> <var gone>";
    // Attached after the page is parsed, since it adds the subject and message to the same
    // document that the conversion then reads.
    form_txt_attach(tmpl.data(), tmpl.size(), d.get());
    // Room for the largest form file the parser accepts, 16384 bytes, and the terminator.
    static char out[16385];
    // Starts at -1, a value no count can have, so a conversion that never sets it is noticed.
    int dropped = -1;
    ASSERT_TRUE(zvform_from_winlink(d.get(), "ICS/Damage.txt", "W1AW", "FN31", out, sizeof out, &dropped));
    EXPECT_EQ(dropped, 2);  // the hidden h and the unknown gone
    const std::string t = out;
    // The double space in the heading becomes one.
    EXPECT_NE(t.find("name: Damage Report\n"), std::string::npos) << t;
    // The folder part of the given path becomes the category, and the whole path is kept as the
    // origin.
    EXPECT_NE(t.find("category: ICS\nfrom-winlink: ICS/Damage.txt\n"), std::string::npos) << t;
    // <var h> pointed at the dropped hidden field, so the tag goes and the space before it is
    // trimmed from the line's end.
    EXPECT_NE(t.find("subject: Damage <var name>\n\n[fields]\n"), std::string::npos) << t;
    // Names become lower case, and size=100 is brought down to 80 because the parser would refuse
    // more.
    EXPECT_NE(t.find("text   name \"Name\" cols=80\n"), std::string::npos) << t;
    // "name." reduces to "name", which is taken, so it becomes name_2. Its value equals the
    // callsign passed in and is written as the token, so another station using the form gets its
    // own call.
    EXPECT_NE(t.find("text   name_2 \"Name (again)\" default=$MYCALL\n"), std::string::npos) << t;
    // Bars and quotes would end a choice or the option itself, so both turn into slashes. The
    // default must be written the same way, or the parser would not find it among the choices.
    EXPECT_NE(t.find("choice pri_ority \"Priority\" choices=\"Low/ish|High /now/\" default=\"High /now/\"\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("check  ok \"All clear\" default=on\n"), std::string::npos) << t;
    // No label text is left for the area, so its name serves as the label, and rows=60 is lowered
    // to the limit of 40.
    EXPECT_NE(t.find("area   notes \"notes\" rows=40 default=\"one\"\n"), std::string::npos) << t;
    // Field tags follow the renaming done above. The tag for the unknown field vanishes, but the
    // space before it stays.
    EXPECT_NE(t.find("[message]\nNotes: <var notes>\n<var name_2> \n"), std::string::npos) << t;
    // What it wrote parses as a text form.
    auto again = new_doc();
    zvform_error err{};
    ASSERT_TRUE(zvform_parse(out, std::strlen(out), nullptr, again.get(), nullptr, &err))
        << err.message << "\n"
        << t;
    EXPECT_STREQ(again->title, "Damage Report");
    // An output too small fails.
    char tiny[64];
    EXPECT_FALSE(zvform_from_winlink(d.get(), "", nullptr, nullptr, tiny, sizeof tiny, &dropped));
}

}  // namespace
