// Outbox items back in the composer and the viewer, against the scripted daemon: a draft reopened
// with its staged attachments, a copy that is a new mail, chat lines as mail, the viewer keeping
// only the item it asked for, the edit arguments, raw data and the area broadcast.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/actions/act_compose.h"
#include "client/core/client_platform.h"
#include "client/models/compose_model.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "common/payloads/payload_mail.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using OutboxItem = ActionTest;

// The next command of that name, answered {"type":"ok"} (the link sends one at a time).
std::string take_ok(ActionTest *t, const char *name) {
    // An empty cmd means the command did not come. It is handed back unanswered, so the caller's
    // own check on the command is what fails.
    const std::string cmd = t->next_named(name);
    if (!cmd.empty()) t->reply(cmd, "{\"type\":\"ok\"}");
    return cmd;
}

// The buffer takes the encoder's upper size first and is then cut to the length really written, so
// no filler bytes end up inside the JSON strings built from it. "hi" gives "aGk=", the form the
// edit test expects.
std::string b64(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

// A missing key reads as "(absent)", since a std::string must not be built from a null pointer.
// The text is copied before the heap string from the JSON reader is freed.
std::string arg_text(const std::string &cmd, const char *key) {
    char *v = json_get_string(sent_args(cmd).c_str(), key);
    std::string s = v ? v : "(absent)";
    std::free(v);
    return s;
}

// An on-air mail payload carrying two attachments, one named to climb out of its folder.
std::string mail_payload_with_attachments() {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 1;
    // Six bytes are copied: the five characters of the callsign and the space that pads it,
    // without a terminator.
    std::memcpy(m.to[0], "N0AAA ", 6);
    static const char body[] = "hello";
    m.body = reinterpret_cast<const uint8_t *>(body);
    m.body_len = 5;
    m.flags = MAIL_F_ATTACHMENTS;
    m.attachment_count = 2;
    // The record holds pointers to these bytes and their lengths, so the arrays have to live until
    // the encode call below has run.
    static const uint8_t one[] = {1, 2, 3}, two[] = {9};
    m.attachments[0] = {.name = "map.png", .name_len = 7, .mime_code = 0, .data = one, .data_len = 3};
    m.attachments[1] = {.name = "../x", .name_len = 4, .mime_code = 0, .data = two, .data_len = 1};
    std::string out(4096, '\0');
    const int n = payload_mail_encode(&m, reinterpret_cast<uint8_t *>(out.data()), out.size());
    // A failed encode becomes an empty string, which the test stops on before it builds an item
    // from it.
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// The item carries its text twice: "line\n" as mail_body and "hello" inside the encoded payload.
// The composer must show the first and take just the attachments from the second.
TEST_F(OutboxItem, ADraftReopensWithItsLinesAndAttachmentsAndACopyIsANewMail) {
    const std::string payload = mail_payload_with_attachments();
    ASSERT_FALSE(payload.empty());
    const std::string item =
        "{\"type\":\"outbox_item\",\"id\":42,\"kind_name\":\"MAIL\",\"to\":\"N0AAA\",\"cc\":\"N0CC\","
        "\"subject\":\"Plan\",\"from_display\":\"Base\",\"mail_body\":\"line\\n\","
        "\"in_reply_to_crc16\":513,\"attachment_count\":2,\"body_b64\":\"" +
        b64(payload) + "\"}";
    // The mail being answered is let go first.
    cs->compose->claimed_id = 77;
    act_edit_draft(cs, 42);
    const std::string release = next();
    EXPECT_EQ(fake_command_name(release), "claim_compose");
    EXPECT_EQ(sent_args(release), "{\"mail_id\":77,\"active\":false}");
    // The link holds one command at a time, so get_outbox_item can be read only after this release
    // has its answer.
    reply(release, "{\"type\":\"ok\"}");
    EXPECT_EQ(cs->compose->claimed_id, 0);
    const std::string get = next_named("get_outbox_item");
    EXPECT_EQ(sent_args(get), "{\"id\":42}");
    reply(get, item);
    // A reference into the live model, so the checks below see what the reply has just written
    // there.
    const cs_composer &c = *cs->compose;
    EXPECT_EQ(c.mode, COMPOSE_DRAFT);
    EXPECT_EQ(c.draft_id, 42);
    EXPECT_STREQ(c.to, "N0AAA");
    EXPECT_STREQ(c.cc, "N0CC");
    // The item came with a cc, so the cc field has to be open; otherwise the operator would send
    // to a station that is not on screen.
    EXPECT_TRUE(c.show_cc);
    EXPECT_STREQ(c.subject, "Plan");
    EXPECT_STREQ(c.display_name, "Base");
    EXPECT_EQ(c.body, "line\n");
    EXPECT_EQ(c.reply_crc, 513);
    ASSERT_EQ(c.attachments.size(), 2u);
    // The draft's id names the folder, so attachments of two drafts with the same file name do not
    // overwrite each other.
    const std::string folder = std::string(client_data_dir()) + "/draft-42/";
    EXPECT_EQ(c.attachments[0], folder + "map.png");
    // Traced for "../x": the leading dot becomes "_", the second dot stays, the slash becomes "_"
    // and the x stays, which gives "_._x".
    EXPECT_EQ(c.attachments[1], folder + "_._x");  // never outside its folder, never hidden
    EXPECT_EQ(test_read_file(c.attachments[0]), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(last_nav_ask(cs), "messages:compose");

    // A copy of the same item is a new mail: saving it will not replace the draft.
    act_compose_copy_of(cs, 42);
    reply(next_named("get_outbox_item"), item);
    // The composer still held draft 42 from the steps above, so both the mode and the id must be
    // reset by the copy, while the subject is filled in as before.
    EXPECT_EQ(cs->compose->mode, COMPOSE_NEW);
    EXPECT_EQ(cs->compose->draft_id, 0);
    EXPECT_STREQ(cs->compose->subject, "Plan");

    // A copy that cannot be read says so; a draft that cannot be read changes nothing.
    g_seen_toasts.clear();
    act_compose_copy_of(cs, 43);
    reply(next_named("get_outbox_item"), "{\"type\":\"error\",\"error\":\"no such item\"}");
    // The list was emptied before the request, so this one toast belongs to the failed copy. The
    // assert guards the index used below.
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "Could not open the message: no such item");
    EXPECT_EQ(g_seen_toasts[0].tag, "messages");
}

// These replies have no mail_body, so the composer's text must come from decoding body_b64.
TEST_F(OutboxItem, ChatAndDataItemsBecomeMailToTheirStation) {
    struct Case {
        const char *dst;
        const char *to;
    };
    // The station case runs first on purpose of order: the empty To expected for 0CQCQCQ then also
    // shows that N0BBB from the round before was cleared. The destination keeps the item's dst in
    // both cases.
    for (const Case &k : {Case{"N0BBB", "N0BBB"}, Case{"0CQCQCQ", ""}}) {
        act_edit_draft(cs, 7);
        reply(next_named("get_outbox_item"),
              std::string("{\"type\":\"outbox_item\",\"id\":7,\"kind_name\":\"text\","
                          "\"dst\":\"") +
                  k.dst + "\",\"body_b64\":\"" + b64("qrv 40m") + "\"}");
        EXPECT_STREQ(cs->compose->destination, k.dst);
        EXPECT_STREQ(cs->compose->to, k.to);
        EXPECT_EQ(cs->compose->body, "qrv 40m");
    }
    // A chat row as mail: addressed to its station, the first 511 bytes as the body.
    act_chat_row_as_mail(cs, 9);
    reply(next_named("get_outbox_item"),
          "{\"type\":\"outbox_item\",\"id\":9,\"dst\":\"N0CCC\",\"body_b64\":\"" +
              b64(std::string(600, 'a')) + "\"}");
    EXPECT_STREQ(cs->compose->to, "N0CCC");
    EXPECT_EQ(cs->compose->body, std::string(511, 'a'));
    // A find that must hit at position 0 is a prefix test; what follows those words in the subject
    // is left open.
    EXPECT_EQ(std::string(cs->compose->subject).rfind("Chat not delivered", 0), 0u);
    EXPECT_EQ(last_nav_ask(cs), "messages:compose");
}

// Two requests overlap here. Item 6 is asked for while the answer for item 5 is still due, and the
// late answer must be told apart by its id.
TEST_F(OutboxItem, TheViewerTakesOnlyTheItemItAskedFor) {
    act_view_outbox_item(cs, 5);
    const std::string first = next_named("get_outbox_item");
    act_view_outbox_item(cs, 6);
    reply(first, "{\"type\":\"outbox_item\",\"id\":5,\"kind_name\":\"mail\",\"mail_body\":\"old\"}");
    // The answer for 5 is dropped whole: the view goes on waiting and "old" does not show up under
    // item 6.
    EXPECT_FALSE(cs->outbox->view.loaded);
    reply(next_named("get_outbox_item"),
          "{\"type\":\"outbox_item\",\"id\":6,\"kind_name\":\"Mail\",\"dst\":\"N0AAA\",\"to\":\"N0AAA N0B\","
          "\"subject\":\"s\",\"mail_body\":\"new\",\"attachment_count\":3}");
    EXPECT_TRUE(cs->outbox->view.loaded);
    EXPECT_EQ(cs->outbox->view.text, "new");
    EXPECT_STREQ(cs->outbox->view.to, "N0AAA N0B");
    EXPECT_EQ(cs->outbox->view.attachment_count, 3);

    act_view_outbox_item(cs, 8);
    reply(next_named("get_outbox_item"), "{\"type\":\"error\",\"error\":\"gone\"}");
    // loaded means that an answer has come, not that it was a good one. A failure sets it too, and
    // error tells the two apart.
    EXPECT_TRUE(cs->outbox->view.loaded);
    EXPECT_STREQ(cs->outbox->view.error, "gone");
    // The text "new" of item 6 must not stay on screen beside the error for item 8.
    EXPECT_TRUE(cs->outbox->view.text.empty());
}

TEST_F(OutboxItem, EditsSendTheDestinationAndBodyAsAsked) {
    struct Case {
        const char *dst;
        const char *body;
        const char *args;
    };
    // A null or empty destination is left out. An empty body beside a destination is left out as
    // well, but with neither given the command still carries body_b64 as an empty string.
    const Case cases[] = {
        {.dst = "N0AAA", .body = "hi", .args = "{\"id\":3,\"dst\":\"N0AAA\",\"body_b64\":\"aGk=\"}"},
        {.dst = "N0AAA", .body = "", .args = "{\"id\":3,\"dst\":\"N0AAA\"}"},
        {.dst = nullptr, .body = nullptr, .args = "{\"id\":3,\"body_b64\":\"\"}"},
        {.dst = "", .body = "hi", .args = "{\"id\":3,\"body_b64\":\"aGk=\"}"},
    };
    for (const Case &k : cases) {
        act_edit_outbox(cs, 3, k.dst, k.body);
        const std::string edit = next_named("edit_outbox");
        // The whole argument text is compared, so an extra key or a changed order fails as well as
        // a wrong value.
        EXPECT_EQ(sent_args(edit), k.args);
        reply(edit, "{\"type\":\"ok\"}");
        EXPECT_FALSE(take_ok(this, "get_outbox").empty());  // the list follows the edit
    }
}

TEST_F(OutboxItem, RawDataAndAreaBroadcastsCarryTheBody) {
    text_copy(cs->compose->destination, sizeof cs->compose->destination, "N0DST");
    // The hex escape ends at the r, which is no hex digit, so the first byte is 1. That byte and
    // the quote would need escaping in JSON; Base64 carries them as they are.
    cs->compose->body = "\x01raw\"";
    act_send(cs);
    const std::string data = take_ok(this, "send_data");
    EXPECT_EQ(arg_text(data, "dst"), "N0DST");
    EXPECT_EQ(arg_text(data, "data"), b64("\x01raw\""));

    // Not armed: nothing. Armed with an empty body: nothing, and the target stays.
    EXPECT_EQ(act_send_geo_broadcast(cs), -1);
    cs->compose->area_armed = true;
    cs->compose->area_lat = 39.7391234;
    cs->compose->area_lon = -75.55123;
    cs->compose->body.clear();
    // Refusing the empty body must not disarm the area, so the operator can type the text and send
    // without picking the place again.
    EXPECT_EQ(act_send_geo_broadcast(cs), -1);
    EXPECT_TRUE(cs->compose->area_armed);
    cs->compose->body = "shelter open";
    ASSERT_EQ(act_send_geo_broadcast(cs), 0);
    // Unlike send_data, the text goes out plain. Coordinates are written with six decimals:
    // 39.7391234 becomes 39.739123 and -75.55123 becomes -75.551230.
    EXPECT_EQ(sent_args(take_ok(this, "send_geo_broadcast")),
              "{\"address_type\":\"latlon\",\"data\":\"shelter open\",\"lat\":39.739123,\"lon\":-75.551230,"
              "\"radius_km\":50}");
    // A sent broadcast uses up the arming, so the next one has to be armed again. The body is
    // kept, which is why the second send below needs no new text.
    EXPECT_FALSE(cs->compose->area_armed);
    cs->compose->area_armed = true;
    cs->compose->area_radius_km = 12.6;
    act_send_geo_broadcast(cs);
    // 12.6 is rounded to 13, where cutting it off would give 12. The closing brace in the pattern
    // rules out a longer number such as 130.
    EXPECT_NE(take_ok(this, "send_geo_broadcast").find("\"radius_km\":13}"), std::string::npos);
    // Too large for one broadcast: refused here.
    cs->compose->area_armed = true;
    cs->compose->body.assign(3584001, 'x');
    EXPECT_EQ(act_send_geo_broadcast(cs), -1);
    // The return of -1 alone would not show that nothing was queued, so the link is watched for a
    // while too.
    EXPECT_EQ(next(300), "");
}

TEST_F(OutboxItem, TheShareHookPutsTheTextInAMail) {
    // The hook is given just the text, so this call has to come first to tie it to the client
    // state.
    act_install_share_hook(cs);
    act_share_hook("meet at the shelter");
    EXPECT_EQ(cs->compose->body, "meet at the shelter");
    EXPECT_EQ(last_nav_ask(cs), "messages:compose");
}

}  // namespace
