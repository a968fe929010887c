// Page lookup in a real forms folder (the first comma part, ".html" added, exact name and exact
// case first, a sibling folder through the version file, no "/" in a name) and the input scan of
// a page as a browser would submit it, with the FormData message a page's script would build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/forms/form_inputs.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::write;

// One template with its Form: line and the page it should lead to. An empty result means that the
// search must fail.
struct lookup_case {
    const char *what;
    const char *template_file;  // below the root
    const char *form_line;
    const char *found;  // below the root; "" for none
};

TEST(FormInputs, FindsThePageOfATemplate) {
    TestTempDir dir("forms-lookup");
    const std::string root = dir.path + "/Standard_Forms";
    // Some names come in pairs to show which one wins: Exact beside Exact.html, and case.html
    // beside Case.html. UPPER.HTML has no lower-case twin, so it can be found only by ignoring
    // case.
    const char *files[] = {"Standard_Forms_Version.dat",
                           "ICS/ICS213.html",
                           "ICS/ICS213_Viewer.html",
                           "ICS/Plain.html",
                           "ICS/Exact",
                           "ICS/Exact.html",
                           "ICS/case.html",
                           "ICS/Case.html",
                           "ICS/UPPER.HTML",
                           "Other/Remote.html",
                           "Sub/Deep/Remote2.html",
                           "ICS/.Hidden.html"};
    for (const char *f : files) ASSERT_TRUE(write(root + "/" + f, "<p>x</p>"));
    // With the version file at the root, the search covers the whole tree: from Sub/Deep it
    // reaches Other, and from ICS it goes down into Sub/Deep. The names with a slash or backslash
    // point at a page that exists and must still be refused.
    const lookup_case cases[] = {
        {"first comma part only", "ICS/a.txt", "Form: ICS213.html, ICS213_Viewer.html", "ICS/ICS213.html"},
        {"trimmed, any case of Form:", "ICS/a.txt", "FORM:   ICS213_Viewer.html  ", "ICS/ICS213_Viewer.html"},
        {"name without .html", "ICS/a.txt", "Form: Plain", "ICS/Plain.html"},
        {"exact name before .html", "ICS/a.txt", "Form: Exact", "ICS/Exact"},
        {"exact case first", "ICS/a.txt", "Form: case.html", "ICS/case.html"},
        {"other case", "ICS/a.txt", "Form: upper.html", "ICS/UPPER.HTML"},
        {"sibling folder through the version file", "Sub/Deep/a.txt", "Form: Remote.html",
         "Other/Remote.html"},
        {"the template's own folder tree", "ICS/a.txt", "Form: Remote2", "Sub/Deep/Remote2.html"},
        {"a name with a slash", "ICS/a.txt", "Form: Other/Remote.html", ""},
        {"a name with a backslash", "ICS/a.txt", "Form: Other\\Remote.html", ""},
        {"a dot name is never listed", "ICS/a.txt", "Form: .Hidden.html", ""},
        {"no Form: line", "ICS/a.txt", "Subject: x", ""},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tpath = root + "/" + c.template_file;
        // The Form: line comes second, so the lookup has to go past the Subject line to find it.
        const std::string tmpl = std::string("Subject: s\r\n") + c.form_line + "\r\nMsg: m\r\n";
        ASSERT_TRUE(write(tpath, tmpl));
        char out[1100] = "unchanged";
        const bool ok = form_page_fs_find(tpath.c_str(), tmpl.data(), tmpl.size(), out, sizeof out);
        EXPECT_EQ(ok, c.found[0] != 0);
        // The path is compared only after a success; what the buffer holds after a failure is not
        // part of the test.
        if (c.found[0]) {
            EXPECT_EQ(std::string(out), root + "/" + c.found);
        }
    }
    // Without the version file the root is the template folder's parent: a sibling two levels up
    // is out of reach.
    ASSERT_EQ(std::remove((root + "/Standard_Forms_Version.dat").c_str()), 0);
    // For a template in Sub/Deep the root is now Sub, and Other lies beside Sub, not below it.
    const std::string tmpl = "Form: Remote.html\r\n";
    char out[1100];
    EXPECT_FALSE(
        form_page_fs_find((root + "/Sub/Deep/a.txt").c_str(), tmpl.data(), tmpl.size(), out, sizeof out));
    // A result that does not fit the output fails.
    const std::string t2 = "Form: Plain\r\n";
    // ICS/Plain.html exists, but its full path is longer than ten bytes; a shortened path would
    // name another file, so the call returns false.
    EXPECT_FALSE(form_page_fs_find((root + "/ICS/a.txt").c_str(), t2.data(), t2.size(), out, 10));
}

// Returns the first input with exactly this name, case included, or null. The pointer leads into
// the list and must not be used after form_inputs_free.
const form_input *input(const form_inputs &l, const char *name) {
    for (int i = 0; i < l.count; i++)
        if (std::string(l.items[i].name) == name) return &l.items[i];
    return nullptr;
}

TEST(FormInputs, ScansInputsAsABrowserSubmits) {
    // The inputs in the comment and in the script string must not be listed. The rest covers how
    // values are chosen, and names or kinds that are kept out of the variables.
    const std::string page =
        "<!-- <input name=commented> --><script>var s = '<input name=scripted>';</script>"
        "<INPUT type=checkbox name=off><input type=\"checkbox\" name=\"on\" checked>"
        "<input type=checkbox name=valued value=\"Y\" checked>"
        "<input name=plain value=\"caf&#233; &amp; &#0; &bogus; &#x41;\" id=p1>"
        "<textarea name=notes>\r\n\r\nsecond line</textarea>"
        "<select name=pick><option value=a>A<option value=b>B</select>"
        "<select name=chosen><option> First </option><option selected>  Second  </option></select>"
        "<input type=radio name=r value=1><input type=radio name=r value=2 checked>"
        "<input type=image name=img><input type=hidden name=FormData value=x>"
        "<input name=msgto><input name=Name><input name=attached_file value=f.xml>"
        "<input name=\"quoted\" value=\"a > b\"><input type=verylongtypenameover15 name=longtype>";
    form_inputs l;
    ASSERT_TRUE(form_inputs_scan(page.data(), page.size(), &l));
    EXPECT_EQ(input(l, "commented"), nullptr);
    EXPECT_EQ(input(l, "scripted"), nullptr);
    // A cleared box is listed with an empty value. A checked one gives its value attribute, or
    // "on" when it has none.
    EXPECT_STREQ(input(l, "off")->value, "");
    EXPECT_STREQ(input(l, "on")->value, "on");
    EXPECT_STREQ(input(l, "valued")->value, "Y");
    // Here &#233; becomes the two UTF-8 bytes of the letter and &#x41; becomes A, while &#0; and
    // the unknown entity stay as written.
    EXPECT_STREQ(input(l, "plain")->value, "caf\xC3\xA9 & &#0; &bogus; A");
    EXPECT_STREQ(input(l, "plain")->id, "p1");
    // One line break right after the <textarea> tag is dropped, as HTML asks; the second belongs
    // to the text.
    EXPECT_STREQ(input(l, "notes")->value, "\r\nsecond line");
    // With nothing marked as selected, a select submits its first option. An option without a
    // value attribute gives its text, with the blanks around it trimmed.
    EXPECT_STREQ(input(l, "pick")->value, "a");
    EXPECT_STREQ(input(l, "chosen")->value, "Second");
    EXPECT_STREQ(input(l, "quoted")->value, "a > b");
    // An input type that is not known is treated as a text field.
    EXPECT_EQ(input(l, "longtype")->kind, FORM_IN_TEXT);
    EXPECT_EQ(input(l, "img")->kind, FORM_IN_OTHER);
    int vars[64];
    // Fills the array with indexes into the list, not with copies, and returns how many there are.
    const int n = form_inputs_variables(&l, vars, 64);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.emplace_back(l.items[vars[i]].name);
    // Left out are the image button, msgto, Name and attached_file, while the cleared box stays
    // in. The two radios share one entry.
    EXPECT_EQ(names, (std::vector<std::string>{"off", "on", "valued", "plain", "notes", "pick", "chosen", "r",
                                               "FormData", "quoted", "longtype"}));
    // The checked radio stands for its name.
    EXPECT_STREQ(l.items[vars[7]].value, "2");
    // Message names are compared without regard to case but as whole words, so "names" is not
    // taken for "name".
    EXPECT_TRUE(form_inputs_is_message_var("MsgTo"));
    EXPECT_TRUE(form_inputs_is_message_var("name"));
    EXPECT_FALSE(form_inputs_is_message_var("names"));
    form_inputs_free(&l);
    // After the free the list is empty and can be used again, as the scan below does. Freeing null
    // does nothing, and a page of no bytes gives an empty list and true.
    EXPECT_EQ(l.count, 0);
    form_inputs_free(nullptr);
    ASSERT_TRUE(form_inputs_scan(nullptr, 0, &l));
    EXPECT_EQ(l.count, 0);
}

// A page whose script builds the message from a FormData template.
TEST(FormInputs, FormDataBuildsTheMessageLikeThePageScript) {
    // The script covers a commented-out replace, which must not run, two if-lines on a length,
    // replaces with either kind of quote, and one replace that follows the assignment to
    // attached_text.
    const std::string page =
        "<html><body>\n"
        "<input type=hidden name=attached_file value=\"ICS213_viewer.html\">\n"
        "<input name=incident id=incident value=\"Flood\">\n"
        "<input name=to id=to value=\"\">\n"
        "<textarea name=msg id=msg>line1\nline2</textarea>\n"
        "<textarea name=FormData id=FormData style=\"display:none\">Incident: [inc]\nTo: [to]\nBody: "
        "[msg]\nNone: [x]</textarea>\n"
        "<script>\n"
        "  var tmpl = document.getElementById('FormData').value;\n"
        "  var inc = document.getElementById(\"incident\").value;\n"
        "  var to = document.getElementById('to').value;\n"
        "  // tmpl = tmpl.replace(\"[inc]\", \"comment\");\n"
        "  if (to.length == 0) to = 'nobody';\n"
        "  if (inc.length > 0) inc = 'Flood stage';\n"
        "  tmpl = tmpl.replace(\"[inc]\", inc);\n"
        "  tmpl = tmpl.replace('[to]', to);\n"
        "  tmpl = tmpl.replace(\"[msg]\", document.getElementById('msg').value);\n"
        "  document.getElementById('attached_text').value = tmpl;\n"
        "  tmpl = tmpl.replace(\"[x]\", inc);\n"
        "</script></body></html>\n";
    form_inputs l;
    ASSERT_TRUE(form_inputs_scan(page.data(), page.size(), &l));
    char *out = nullptr;
    size_t len = 0;
    char attach[64];
    // Gives the operator's value for a field, or null to keep the one from the page. Here "msg" is
    // replaced, and incident and to keep their page values.
    const auto typed = [](const char *name, void *) -> const char * {
        return std::string(name) == "msg" ? "typed\nby operator" : nullptr;
    };
    ASSERT_TRUE(form_inputs_formdata(page.data(), page.size(), &l, typed, nullptr, &out, &len, attach,
                                     sizeof attach));
    // The attachment name comes from the page's attached_file input.
    EXPECT_STREQ(attach, "ICS213_viewer.html");
    // "to" is empty, so its if-line does not apply; "inc" is not, so it takes the literal.
    EXPECT_EQ(std::string(out, len), "Incident: Flood stage\r\nTo: \r\nBody: typed by operator\r\nNone: [x]");
    // The message is allocated by the call and belongs to the caller, who releases it with free.
    std::free(out);
    char tiny[4];
    // Four bytes cannot hold "ICS213_viewer.html", so the whole call fails instead of cutting the
    // name short.
    EXPECT_FALSE(
        form_inputs_formdata(page.data(), page.size(), &l, nullptr, nullptr, &out, &len, tiny, sizeof tiny));
    form_inputs_free(&l);
}

}  // namespace
