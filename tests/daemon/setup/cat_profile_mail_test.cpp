// The report mail: the body cut at the mail cap on a character boundary with the note that names
// the whole report, and the request the mail path is given.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "daemon/setup/cat_profile_mail.h"
#include "daemon/setup/cmd_cat_profile.h"

namespace {

// The file name r.txt is part of this text, so it fits only calls that pass that name.
const std::string kNote = "[The report was cut here: the whole of it is the file r.txt on the sender's station.]\n";

// The length is compared first because the unsigned subtraction would wrap for a string shorter
// than the tail.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(CatProfileMail, BodyCutTable) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string shortb = "hello\n", shorter = "short", cap(47600, 'a'), above(47601, 'a'), big(50000, 'b');
    // The three bytes of the euro sign start at offset 47599 and a cut at 47600 would keep only
    // the first, so the cut moves back to 47599. In the next string they start at 47597 and end
    // exactly at the cap, so the character stays.
    const std::string straddle = std::string(47599, 'c') + euro + "tail";
    const std::string ending = std::string(47597, 'c') + euro + "tail";
    // One lead byte and 47700 continuation bytes: stepping back from the cap meets no character
    // start before offset 0, so nothing of the body is kept and the mail is the note alone.
    std::string conts(47701, '\x82');
    conts[0] = '\xE2';
    struct Case {
        const char *what;
        // A reference, so the strings have to be named variables that outlive the table.
        const std::string &body;
        // True means the caller had already cut the text. The note is then added even to a body
        // far below the cap, such as the five bytes of "short".
        bool cut;
        size_t kept;  // bytes of the body kept
        bool note;
    };
    const Case cases[] = {
        {"short", shortb, false, 6, false},
        {"exactly the cap", cap, false, 47600, false},
        {"one above the cap", above, false, 47600, true},
        {"50000 bytes", big, false, 47600, true},
        {"cut flag on a short body", shorter, true, 5, true},
        {"character straddling the cap", straddle, false, 47599, true},
        {"character ending at the cap", ending, false, 47600, true},
        {"nothing but continuation bytes", conts, false, 0, true},
    };
    for (const Case &c : cases) {
        const std::string out = cat_profile_mail_body(c.body.data(), c.body.size(), c.cut, "r.txt");
        EXPECT_LE(out.size(), CAT_PROFILE_MAIL_MAX) << c.what;
        EXPECT_EQ(out.compare(0, c.kept, c.body, 0, c.kept), 0) << c.what;
        EXPECT_EQ(ends_with(out, kNote), c.note) << c.what;
        if (!c.note) {
            EXPECT_EQ(out, c.body) << c.what;
            continue;
        }
        // The kept text is followed by a line feed (added when it did not end with one), then the note.
        const std::string expect_sep = c.kept && c.body[c.kept - 1] != '\n' ? "\n" : "";
        // The exact size shows that nothing but the separator and the note was added. With nothing
        // kept there is no separator; the test of c.kept also keeps the index kept - 1 from
        // wrapping.
        EXPECT_EQ(out.size(), c.kept + expect_sep.size() + kNote.size()) << c.what;
        if (c.kept < c.body.size()) {
            // The first dropped byte must start a character; a byte from 0x80 to 0xBF would mean
            // that its beginning was left in the mail.
            const unsigned char next = static_cast<unsigned char>(c.body[c.kept]);
            EXPECT_FALSE(next >= 0x80 && next <= 0xBF) << c.what << ": cut inside a character";
        }
    }
}

TEST(CatProfileMail, UnnamedAndLongFileNames) {
    const std::string body(50000, 'x');
    std::string out = cat_profile_mail_body(body.data(), body.size(), false, "");
    EXPECT_TRUE(ends_with(out, "the whole of it is the file (unnamed) on the sender's station.]\n")) << out.substr(47000);
    const std::string long_name(700, 'n');
    out = cat_profile_mail_body(body.data(), body.size(), false, long_name.c_str());
    // The long name must appear whole and the mail still stay within its maximum; how much of the
    // body remains is not checked here.
    EXPECT_LE(out.size(), CAT_PROFILE_MAIL_MAX);
    EXPECT_NE(out.find(long_name), std::string::npos);
}

TEST(CatProfileMail, RequestMembers) {
    std::string req;
    const std::string body = "line \"one\"\n\tä";
    ASSERT_TRUE(cat_profile_mail_json("Zevra CAT profile: FT-Test", body.data(), body.size(), false, "r.txt", false, &req));
    // Finding the text at position 0 makes this a prefix check, which also fixes the order dst,
    // to, cc, subject.
    EXPECT_EQ(req.rfind("{\"dst\":\"" + std::string(CAT_PROFILE_REPORT_MAILBOX) + "\",\"to\":[\"" +
                            CAT_PROFILE_REPORT_MAILBOX + "\"],\"cc\":[],\"subject\":\"Zevra CAT profile: FT-Test\",",
                        0),
              0u)
        << req;
    // Quotes, line feed, tab and the non-ASCII letter must survive the escaping and come back
    // unchanged.
    EXPECT_EQ(json_string_text(json_member(req.c_str(), "body")), body);
    EXPECT_EQ(json_member(req.c_str(), "transport").kind, JSON_KIND_ABSENT);
    // The last flag adds the transport member at the end; without it the member is absent, not
    // empty. A null subject gives the default one.
    ASSERT_TRUE(cat_profile_mail_json(nullptr, "x", 1, false, nullptr, true, &req));
    EXPECT_EQ(json_string_text(json_member(req.c_str(), "subject")), "Zevra CAT profile");
    EXPECT_EQ(json_string_text(json_member(req.c_str(), "transport")), "inet");
    EXPECT_TRUE(ends_with(req, ",\"transport\":\"inet\"}"));
}

TEST(CatProfileMail, ReportFolderIsTheDatabaseFolder) {
    EXPECT_EQ(cat_profile_data_folder("/var/lib/zevra/zevra.db"), "/var/lib/zevra");
    // A backslash separates folders too, whatever the platform; a path without any separator gives
    // the current folder.
    EXPECT_EQ(cat_profile_data_folder("data\\zevra.db"), "data");
    EXPECT_EQ(cat_profile_data_folder("zevra.db"), ".");
    EXPECT_EQ(cat_profile_data_folder(""), ".");
}

TEST(CatProfileMail, ProgressDocumentOfAnIdleProfile) {
    cat_profile_view v;
    std::string doc = cat_profile_view_json(v, "rig_cat_profile");
    EXPECT_EQ(doc.rfind("{\"type\":\"rig_cat_profile\",\"profile_state\":\"idle\",\"profile_step\":0,", 0), 0u) << doc;
    EXPECT_NE(doc.find("\"keyup_settle_ms\":60"), std::string::npos);
    EXPECT_NE(doc.find("\"problem_lines\":[]"), std::string::npos) << doc;
    v.state = 1;
    v.steps = 10;
    // A step beyond the number of steps is held to it: 12 of 10 is reported as 10.
    v.step = 12;
    v.rig_file = "FT-Test.ini";
    v.report_path = "/data/cat_profile_FT-Test_x.txt";
    v.n_problems = 2;
    v.problems[0] = "first \"quoted\"";
    v.problems[1] = "second";
    // The name "event" changes the head of the document: the type becomes event and the profile's
    // own name moves to stream. The report name is the last part of report_path.
    doc = cat_profile_view_json(v, "event");
    EXPECT_EQ(doc.rfind("{\"type\":\"event\",\"stream\":\"rig_cat_profile\",\"profile_state\":\"running\",\"profile_step\":10,", 0), 0u)
        << doc;
    EXPECT_NE(doc.find("\"report_name\":\"cat_profile_FT-Test_x.txt\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"email_subject\":\"Zevra CAT profile: FT-Test.ini\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"problem_lines\":[\"first \\\"quoted\\\"\",\"second\"]"), std::string::npos) << doc;
}
