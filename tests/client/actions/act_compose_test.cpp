// The mail composer against the scripted daemon: the mail object's address rules, attachments
// and the form data file, reply and forward subjects, shared text as body or attachment, drafts
// saved while the operator types on, and attachment names that cannot leave their folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/actions/act_compose.h"
#include "client/core/client_platform.h"
#include "client/models/compose_model.h"
#include "client/models/nav_model.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using Compose = ActionTest;

// A member that does not open as an array gives an empty list, just as an array with no elements
// does, so a check for empty here cannot tell the two apart.
std::vector<std::string> string_array(const std::string &obj, const char *key) {
    std::vector<std::string> out;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, json_member(obj.c_str(), key))) return out;
    while (json_array_next(&w, &el)) out.push_back(json_string_text(el));
    return out;
}

// A missing member comes back as "(absent)", which keeps it distinct from one that is present but
// empty. The text is copied into the string before the allocated value is freed.
std::string member(const std::string &obj, const char *key) {
    char *v = json_get_string(obj.c_str(), key);
    std::string s = v ? v : "(absent)";
    std::free(v);
    return s;
}

// One station on the To line is itself the dst; several give 0CQCQCQ as dst and keep their names
// in the to list. A To line of separators alone counts as no recipient, and an empty one falls
// back to the destination field. Callsigns are cut to 15 characters: the 20 letters A to T end at
// O in both places.
TEST_F(Compose, TheMailObjectFollowsTheToLine) {
    struct Case {
        const char *to;
        const char *destination;
        const char *dst;
        std::vector<std::string> to_list;
    };
    const Case cases[] = {
        {.to = "N0CALL", .destination = "", .dst = "N0CALL", .to_list = {"N0CALL"}},
        {.to = "N0AAA, N0BBB", .destination = "", .dst = "0CQCQCQ", .to_list = {"N0AAA", "N0BBB"}},
        {.to = " ;\t", .destination = "", .dst = "0CQCQCQ", .to_list = {"0CQCQCQ"}},
        {.to = "", .destination = "N0DST", .dst = "N0DST", .to_list = {"N0DST"}},
        {.to = "ABCDEFGHIJKLMNOPQRST", .destination = "", .dst = "ABCDEFGHIJKLMNO", .to_list = {"ABCDEFGHIJKLMNO"}},
    };
    for (const Case &c : cases) {
        *cs->compose = cs_composer{};
        text_copy(cs->compose->to, sizeof cs->compose->to, c.to);
        text_copy(cs->compose->destination, sizeof cs->compose->destination, c.destination);
        cs->compose->body = "line \"one\"\n";
        const std::string obj = compose_build_mail_json(cs);
        EXPECT_EQ(member(obj, "dst"), c.dst) << obj;
        EXPECT_EQ(string_array(obj, "to"), c.to_list) << obj;
        EXPECT_TRUE(string_array(obj, "cc").empty());
        EXPECT_EQ(member(obj, "body"), "line \"one\"\n");
        // Comparing with a member that surely does not exist shows that attachments is left out
        // altogether when there are none, not written as an empty array.
        EXPECT_EQ(json_field_kind(obj.c_str(), "attachments"), json_field_kind(obj.c_str(), "no_such_member"));
    }
    // The object's members in order, with the optional ones present.
    *cs->compose = cs_composer{};
    text_copy(cs->compose->to, sizeof cs->compose->to, "N0AAA");
    text_copy(cs->compose->display_name, sizeof cs->compose->display_name, "Base");
    cs->compose->reply_crc = 4660;
    cs->compose->transport = 1;
    text_copy(cs->client_name, sizeof cs->client_name, "alice");
    // The whole text is compared, so a change in member order fails here too. The empty cc,
    // subject and body are still written, while transport 1 becomes the word "inet".
    EXPECT_EQ(compose_build_mail_json(cs),
              "{\"dst\":\"N0AAA\",\"to\":[\"N0AAA\"],\"cc\":[],\"subject\":\"\",\"from_display\":\"Base\","
              "\"author\":\"alice\",\"in_reply_to_crc16\":4660,\"body\":\"\",\"transport\":\"inet\"}");
}

TEST_F(Compose, FormDataGoesToStationsAndTheOutsideMailSystemOnly) {
    const std::string form = dir.path + "/form.zvfd", photo = dir.path + "/Photo.JPG";
    ASSERT_TRUE(test_write_file(form, "form-bytes"));
    // Ten 0xff bytes are not a JPEG image, so the image/jpeg expected below has to come from the
    // name's ending, with capitals accepted.
    ASSERT_TRUE(test_write_file(photo, std::string(10, '\xff')));
    // One byte more than 2 MiB: 2 * 1048576 + 1 = 2097153.
    ASSERT_TRUE(test_write_file(dir.path + "/big.bin", std::string(2097153, 'b')));
    // Set once for all the cases, so building the object must leave both the attachment list and
    // the form file name in place for the next build.
    cs->compose->attachments = {photo, dir.path + "/missing.txt", dir.path + "/big.bin"};
    cs->compose->form_data_file = form;
    struct Case {
        const char *to;
        bool form;
    };
    for (const Case c : {Case{"n0call", true}, Case{"x@WINLINK.ORG", true}, Case{"a@winlink.org; n0call", true},
                         Case{"a@winlink.org.evil", false}, Case{"x@example.com", false},
                         Case{"x@example.com, n0call", true}, Case{" ;, ", false}}) {
        text_copy(cs->compose->to, sizeof cs->compose->to, c.to);
        const std::string obj = compose_build_mail_json(cs);
        std::vector<std::string> names, mimes;
        json_walk w;
        json_value el;
        ASSERT_TRUE(json_array_open(&w, json_member(obj.c_str(), "attachments"))) << obj.substr(0, 200);
        while (json_array_next(&w, &el)) {
            // The element is a begin and length inside the larger object. Copying it out gives a
            // string that ends where the element ends, so the lookups below cannot read on into
            // the next attachment.
            const std::string one(el.begin, el.len);
            names.push_back(member(one, "name"));
            mimes.push_back(member(one, "mime_name"));
        }
        std::vector<std::string> want = {"Photo.JPG"};  // the missing and the too-large file left out
        if (c.form) want.push_back("form.zvfd");
        EXPECT_EQ(names, want) << c.to;
        EXPECT_EQ(mimes[0], "image/jpeg");
        if (c.form) {
            EXPECT_EQ(mimes[1], "application/octet-stream");
        }
    }
}

// A prefix already there is recognised in any case of letters and kept as written, but each action
// looks only for its own: "RE: water" still gains "Fwd: " when forwarded. An empty subject becomes
// "Re: " in a reply and stays empty in a forward.
TEST_F(Compose, RepliesAndForwardsNameTheirSubjects) {
    struct Case {
        const char *subject;
        const char *reply, *forward;
    };
    const Case cases[] = {
        {.subject = "RE: water", .reply = "RE: water", .forward = "Fwd: RE: water"},
        {.subject = "re:x", .reply = "re:x", .forward = "Fwd: re:x"},
        {.subject = "Water", .reply = "Re: Water", .forward = "Fwd: Water"},
        {.subject = "FWD: notes", .reply = "Re: FWD: notes", .forward = "FWD: notes"},
        {.subject = "", .reply = "Re: ", .forward = ""},
    };
    text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0ME");
    for (const Case &c : cases) {
        compose_mail m;
        // With id 0 neither action sends a command: the first one read, at the end of the test, is
        // already the claim for mail 42.
        m.id = 0;
        m.sender = "N0AAA";
        m.subject = c.subject;
        act_compose_reply(cs, m, false);
        EXPECT_STREQ(cs->compose->subject, c.reply);
        EXPECT_STREQ(cs->compose->to, "N0AAA");
        act_compose_forward(cs, m);
        EXPECT_STREQ(cs->compose->subject, c.forward);
        // The text starts with two line breaks, leaving room above the heading, and is the same in
        // each round, so a forward replaces the body and does not add to it.
        EXPECT_EQ(cs->compose->body, "\n\n--- Forwarded mail from N0AAA ---\n");
    }
    // Reply to all: everyone but the sender and this station, in the Cc line; a claim is taken.
    compose_mail m;
    m.id = 42;
    // The sender name is only "EMAIL" here, so the reply goes to sender_addr. The name still
    // serves to drop the sender from the others: "n0me, N0BBB EMAIL" leaves N0BBB, and
    // "N0CCC;N0ME" leaves N0CCC. Commas, spaces and semicolons all separate, and the own callsign
    // matches in either case.
    m.sender = "EMAIL";
    m.sender_addr = "bob@example.org";
    m.to = "n0me, N0BBB EMAIL";
    m.cc = "N0CCC;N0ME";
    m.crc16 = 777;
    act_compose_reply(cs, m, true);
    EXPECT_STREQ(cs->compose->to, "bob@example.org");
    EXPECT_STREQ(cs->compose->cc, "N0BBB, N0CCC");
    EXPECT_TRUE(cs->compose->show_cc);
    EXPECT_EQ(cs->compose->reply_crc, 777);
    EXPECT_EQ(last_nav_ask(cs), "messages:compose");
    EXPECT_EQ(sent_args(next()), "{\"mail_id\":42,\"active\":true}");
}

TEST_F(Compose, SharedTextOfOneMebibyteBecomesAnAttachment) {
    const std::string long_text(1048576, 'x');
    // Dropping one character gives 1048575, the longest text that still goes into the body.
    act_compose_share_text(cs, long_text.substr(1), "notes");
    EXPECT_EQ(cs->compose->body.size(), 1048575u);
    EXPECT_TRUE(cs->compose->attachments.empty());
    EXPECT_TRUE(g_seen_toasts.empty());

    // The title becomes the file name: in "../notes" the leading dot and the slash turn into "_",
    // the second dot stays, and ".txt" is added.
    act_compose_share_text(cs, long_text, "../notes");
    ASSERT_EQ(cs->compose->attachments.size(), 1u);
    const std::string path = cs->compose->attachments[0];
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "_._notes.txt");  // never a hidden file
    EXPECT_EQ(test_read_file(path), long_text);
    EXPECT_STREQ(cs->compose->subject, "_._notes.txt");
    EXPECT_EQ(cs->compose->body, "The text is attached as _._notes.txt: it is longer than a mail body holds.");
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "Too long for the mail body: attached as a file.");

    act_compose_share_text(cs, "", nullptr);
    EXPECT_EQ(g_seen_toasts.back().text, "There is no text to put in a mail.");
}

TEST_F(Compose, ASendQueuesTheMailAndAnOverlongBodyIsRefusedHere) {
    text_copy(cs->compose->to, sizeof cs->compose->to, "N0AAA");
    cs->compose->body = std::string(1048576, 'y');
    EXPECT_EQ(act_send_mail(cs), 0);
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text,
              "The text is 1,048,576 bytes; one mail holds 1,048,575. Cut 1 bytes to send it, or send the text as an "
              "attachment.");
    // The refusal comes before anything is queued, so the daemon sees no command at all.
    EXPECT_EQ(next(300), "");

    cs->compose->body = "hello";
    cs->compose->draft_id = 9;
    EXPECT_EQ(act_send_mail(cs), 1);
    const std::string send = next();
    EXPECT_EQ(fake_command_name(send), "send_mail");
    reply(send, "{\"type\":\"queued\",\"id\":10}");
    EXPECT_EQ(sent_args(next()), "{\"id\":9}");  // the draft it came from goes
    EXPECT_EQ(g_seen_toasts.back().text, "Mail queued: see Waiting to send.");
    EXPECT_FALSE(cs_compose_has_content(cs));  // unchanged since the send: closed
}

TEST_F(Compose, ADraftSavedWhileTypingKeepsTheComposer) {
    text_copy(cs->compose->to, sizeof cs->compose->to, "N0AAA");
    cs->compose->body = "first";
    cs->compose->draft_id = 5;
    act_save_draft(cs);
    const std::string save = next();
    ASSERT_EQ(fake_command_name(save), "save_mail_draft");
    // The save already sent holds only "first". The answer must therefore not clear the composer,
    // or the words added here would be lost.
    cs->compose->body += " and more";  // typed before the answer came
    reply(save, "{\"type\":\"draft_saved\",\"id\":6}");
    // Saving makes a new draft, 6, and the old one, 5, is deleted only after the save has gone
    // out. Otherwise Drafts would hold two copies of one mail.
    const std::string del = next();
    EXPECT_EQ(fake_command_name(del), "delete_outbox");
    EXPECT_EQ(sent_args(del), "{\"id\":5}");
    EXPECT_EQ(cs->compose->body, "first and more");
    for (const SeenToast &t : g_seen_toasts) EXPECT_NE(t.text, "Your mail was saved in Drafts.");

    // A second client that was never connected, with models of its own. They are destroyed before
    // the state they belong to; its toast lands in the same shared list.
    client_state *offline = client_state_create();
    ASSERT_TRUE(client_models_create(offline));
    act_save_draft(offline);
    EXPECT_EQ(g_seen_toasts.back().text, "Not connected to the station: the draft was not saved.");
    client_models_destroy(offline);
    client_state_destroy(offline);
}

TEST_F(Compose, ForwardedAttachmentsStayInTheirFolder) {
    compose_mail m;
    m.id = 77;
    m.sender = "N0AAA";
    m.subject = "pics";
    m.attachment_count = 3;
    act_compose_forward(cs, m);
    const char *const names[] = {"..", "../../escape.txt", "a\\b.png"};
    for (const char *name : names) {
        const std::string get = next();
        ASSERT_EQ(fake_command_name(get), "get_mail_attachment");
        // The backslash has to be doubled inside the JSON text. Sent singly, "\b" would be read as
        // a backspace and the name would hold no backslash to replace.
        reply(get, std::string("{\"type\":\"attachment\",\"mail_id\":77,\"name\":\"") + (name[0] == 'a' ? "a\\\\b.png" : name) +
                       "\",\"data_b64\":\"aGk=\"}");
    }
    ASSERT_EQ(cs->compose->attachments.size(), 3u);
    const std::string folder = std::string(client_data_dir()) + "/fwd-77/";
    EXPECT_EQ(cs->compose->attachments[0], folder + "_");
    // Both slashes and the first dot are replaced. The inner ".." may stay, because without a
    // separator it is just part of one file name.
    EXPECT_EQ(cs->compose->attachments[1], folder + "_._.._escape.txt");
    EXPECT_EQ(cs->compose->attachments[2], folder + "a_b.png");
    for (const std::string &p : cs->compose->attachments) EXPECT_EQ(test_read_file(p), "hi");
}

}  // namespace

// Slashes, backslashes and control characters, 0x7f included, each become "_". Of the dots only a
// leading one changes, so "..x" gives "_.x", while "." and ".." as whole names, like an empty or
// null name, give a single "_".
TEST(ComposeSafeName, NamesFromMailsStayInTheirFolderAndInSight) {
    struct row {
        const char *in, *out;
    };
    const row rows[] = {
        {"report.txt", "report.txt"}, {"a/b\\c.txt", "a_b_c.txt"}, {"", "_"},           {".", "_"},
        {"..", "_"},                  {".profile", "_profile"},     {"..x", "_.x"},       {"tab\there", "tab_here"},
        {"bell\x07.bin", "bell_.bin"}, {"del\x7f", "del_"},         {nullptr, "_"},
    };
    for (const row &r : rows) EXPECT_EQ(compose_safe_name(r.in, 63), r.out) << (r.in ? r.in : "(null)");
    // The second argument is the greatest length of the result: 100 characters are cut to 63.
    EXPECT_EQ(compose_safe_name(std::string(100, 'x').c_str(), 63).size(), 63u);
}
