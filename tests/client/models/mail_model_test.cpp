// The mail model from answers as the station sends them: the own and carried lists, the open
// mail, the own list every mail event asks for once, the rows the station confirmed changed, and
// the mail server's events in the panel's words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/notices_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notify.h"
#include "client/models/mail_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/messages_model.h"
#include "client/models/seats_model.h"
#include "client/core/client_clock.h"
#include "common/base64.h"
#include "tests/client/models/model_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_time.h"

namespace {

using MailModel = ModelTest;

// The steps run in order on one model, so each answer also shows what happens to the state the one
// before it left. Answers go in by handler name, with a null body and an error text for a failed
// request.
TEST_F(MailModel, ListsCarriedAndOpenMailFromAnswers) {
    // Index 10 is set before there are any rows. The answer brings three, so the selection is
    // pulled back to the last one, index 2, and no reader of the selection can index past the
    // list.
    cs->mail->selected = 10;
    answer("cs_mail_on_list_resp",
           "{\"rows\":[{\"id\":1.0,\"from\":\"N0BBB\",\"subject\":\"one\",\"folder\":\"\"},"
           "{\"id\":2,\"from\":\"N0CCC\",\"subject\":\"two\",\"folder\":\"archive\",\"crc16\":4660,\"read\":true},"
           "{\"id\":3,\"from\":\"N0DDD\",\"subject\":\"three\"}]}");
    ASSERT_EQ(cs->mail->list_count, 3);
    EXPECT_TRUE(cs->mail->list_loaded);
    EXPECT_EQ(cs->mail->selected, 2);
    // An empty folder (row 0) and an absent one (row 2) both read as the inbox. A missing crc16
    // becomes -1, which keeps "not given" apart from a real value of 0.
    EXPECT_STREQ(cs->mail->list[0].folder, "inbox");
    EXPECT_STREQ(cs->mail->list[1].folder, "archive");
    EXPECT_EQ(cs->mail->list[1].crc16, 4660);
    EXPECT_EQ(cs->mail->list[0].crc16, -1);
    EXPECT_STREQ(cs->mail->list[2].folder, "inbox");
    // With no rows left there is no last row to fall back on, so the selection becomes -1, the
    // value that stands for none.
    answer("cs_mail_on_list_resp", "{\"rows\":[]}");
    EXPECT_EQ(cs->mail->selected, -1);
    EXPECT_TRUE(cr_answer(cs, "cs_mail_on_list_resp", nullptr, "timeout"));
    EXPECT_EQ(cs->mail->list_count, 0);

    std::string carried = "{\"rows\":[";
    // Builds 130 rows with ids 1 to 130; only the first goes without a leading comma. The count
    // must come out as exactly CS_MAIL_CARRIED_ROWS, so the test needs that cap to be 130 or less:
    // if the cap is raised beyond that, this loop must grow with it.
    for (int i = 0; i < 130; i++) carried += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i + 1) + "}";
    answer("cs_mail_on_carried_resp", carried + "]}");
    EXPECT_EQ(cs->mail->carried_count, CS_MAIL_CARRIED_ROWS);

    char body[64];
    // The length 11 is 5 + 1 + 5 bytes, without the terminator. It encodes to 16 characters, well
    // within the 64 of the buffer. Base64 lets the line break travel inside a JSON string without
    // escaping.
    base64_encode(reinterpret_cast<const uint8_t *>("Hello\nworld"), 11, body, sizeof body);
    answer("cs_mail_on_get_resp", std::string("{\"id\":7,\"from\":\"N0BBB\",\"subject\":\"Hi\",\"to\":[\"N0AAA\",\"N0EEE\"],"
                                              "\"cc\":[\"N0FFF\"],\"attachments\":[{\"name\":\"a.txt\",\"data_len\":5},"
                                              "{\"idx\":4,\"name\":\"b.png\",\"mime_name\":\"image/png\"}],"
                                              "\"in_reply_to_crc16\":99,\"body_b64\":\"") + body + "\"}");
    const cs_mail_open &o = cs->mail->open;
    EXPECT_TRUE(o.loaded);
    EXPECT_EQ(o.id, 7);
    EXPECT_STREQ(o.body, "Hello\nworld");
    EXPECT_EQ(o.to_count, 2);
    EXPECT_STREQ(o.to[1], "N0EEE");
    EXPECT_EQ(o.cc_count, 1);
    ASSERT_EQ(o.attachment_count, 2);
    // An attachment that gives no idx takes its position in the array, here 0. A given idx wins
    // over the position: the second entry sits at 1 but keeps its 4.
    EXPECT_EQ(o.attachments[0].idx, 0);
    EXPECT_EQ(o.attachments[1].idx, 4);
    // Whether the mail is a reply is held in a flag of its own, beside the number it replies to.
    EXPECT_TRUE(o.has_in_reply_to);
    EXPECT_EQ(o.in_reply_to_crc16, 99);
    EXPECT_TRUE(cr_answer(cs, "cs_mail_on_get_resp", nullptr, "not found"));
    EXPECT_EQ(cs->mail->open.id, 7);  // an error keeps the open mail
}

// The mail model signed in to the scripted daemon: the commands its events send go there.
class MailModelLinked : public ModelTest {
protected:
    FakeDaemon fake;

    // The clock and the wake callback are in place before the sign-in starts. A failed ASSERT in
    // SetUp makes gtest skip the test body, so no test runs against a client that is not signed
    // in.
    void SetUp() override {
        ModelTest::SetUp();
        client_clock_install();
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        ASSERT_TRUE(client_sign_in(cs, fake, 5));
    }
    // Ticks the client while it waits for a command to reach the daemon, and gives an empty string
    // if none came in time. Tests use the long default where a command is expected and a short 300
    // ms where silence is, because a silent wait has to run its full length.
    std::string next(int ms = 3000) { return client_next_command(fake, [&] { client_state_tick(cs); }, ms); }
    // Takes the command just as next() returned it, so a test must hold on to that string until it
    // answers.
    void reply(const std::string &cmd, const std::string &answer) {
        client_reply(fake, [&] { client_state_tick(cs); }, cmd, answer);
    }
};

// Every mail event asks for the own list, once: events while it is asked wait for its answer and
// then ask once more; an answered list with nothing new after it asks nothing.
TEST_F(MailModelLinked, MailEventsAskForTheOwnListOnceWhileItIsAsked) {
    // A full event, one that names no mail and an empty object: the ask for the list depends on
    // neither the type nor the id.
    const char *events[] = {"{\"type\":\"mail_received\",\"mail_id\":7,\"from\":\"N0BBB\",\"subject\":\"one\"}",
                            "{\"type\":\"mail_deleted\"}", "{}"};
    for (const char *e : events) {
        SCOPED_TRACE(e);
        event("mail", e);
        const std::string ask = next();
        EXPECT_EQ(fake_command_name(ask), "list_mail");
        // The match is on raw text, so it also fixes the order of these two keys and the lack of
        // spaces between them.
        EXPECT_NE(ask.find("\"limit\":200,\"addressee_filter\":\"ours\""), std::string::npos) << ask;
        reply(ask, "{\"type\":\"mail_list\",\"rows\":[{\"id\":7,\"from\":\"N0BBB\",\"subject\":\"one\"}]}");
        // The quiet wait also keeps the passes apart: a stray second ask would otherwise be read
        // as the answer to the next event.
        EXPECT_EQ(next(300), "");
        ASSERT_EQ(cs->mail->list_count, 1);
        EXPECT_STREQ(cs->mail->list[0].subject, "one");
    }
    // Three mails in a row: the first asks, the other two make one ask after its answer.
    for (int i = 0; i < 3; i++) event("mail", "{\"type\":\"mail_received\",\"mail_id\":8,\"from\":\"N0CCC\"}");
    // All three events are in before the client is next ticked here, and this first ask is left
    // unanswered on purpose so that the other two have something to wait for.
    const std::string first = next();
    EXPECT_EQ(fake_command_name(first), "list_mail");
    EXPECT_EQ(next(300), "") << "a second list asked before the first was answered";
    reply(first, "{\"type\":\"error\",\"error\":\"busy\"}");  // a refused list still ends the wait
    const std::string again = next();
    EXPECT_EQ(fake_command_name(again), "list_mail");
    // The two waiting events were merged into this single ask, so nothing may follow its answer.
    // The rows keep the order the station sent, 8 before 7.
    reply(again, "{\"type\":\"mail_list\",\"rows\":[{\"id\":8},{\"id\":7}]}");
    EXPECT_EQ(next(300), "");
    EXPECT_EQ(cs->mail->list_count, 2);
    EXPECT_EQ(cs->mail->list[0].id, 8);
}

// The rows the station confirmed change by themselves: a read mark, a folder, a deletion (the
// selection stays on its row or goes with it); an id not held changes nothing.
// Mail from a friend rings the mail tone only when the friend's alert is Sound: Mute and Notify
// ring nothing, as a chat line from them does, and mail from a stranger rings nothing either.
TEST_F(MailModel, AFriendsAlertDecidesTheToneOfTheirMail) {
    notif_prefs prefs;
    np_defaults(&prefs);
    // The mail notification has its sound channel on and a tone chosen, so a case that stays
    // silent is silent because of the sender and not because of these preferences.
    np_set(&prefs, NP_MAIL_ARRIVED, NP_CH_SOUND, true);
    np_set_tone(&prefs, NP_MAIL_ARRIVED, 2);
    np_install(&prefs);
    ASSERT_GE(friends_add(cs->friends, "N0BBB"), 0);
    // Of the three alert values only 2 rings. In the last case the friend's row is set to 2 as
    // well, but the mail comes from another callsign, so the row must be matched by sender.
    const struct {
        const char *from;
        int alert;
        bool tone;
    } cases[] = {{"N0BBB", 0, false}, {"N0BBB", 1, false}, {"N0BBB", 2, true}, {"N0CCC", 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.alert));
        cs->friends->rows[0].alert = c.alert;
        // The counter keeps growing across the cases, so each one compares with the value read
        // just before its own event.
        const int tones = cs->notices->alert_tone_counts[1];
        event("mail", std::string("{\"type\":\"mail_received\",\"from\":\"") + c.from + "\",\"id\":7}");
        EXPECT_EQ(cs->notices->alert_tone_counts[1], tones + (c.tone ? 1 : 0));
    }
    // np_install is not given cs, so the preferences are not tied to this fixture; they are taken
    // out here so that later tests do not run with them, and before the local prefs goes out of
    // scope.
    np_install(nullptr);
}

// Ids and indexes differ throughout: set_read, set_folder and remove take a mail id, while select
// takes a row index. Id 2 is in both lists, so the own and carried rows can be told apart as
// others are removed.
TEST_F(MailModel, ConfirmedChangesChangeTheHeldRows) {
    answer("cs_mail_on_list_resp", "{\"rows\":[{\"id\":1},{\"id\":2},{\"id\":3}]}");
    answer("cs_mail_on_carried_resp", "{\"rows\":[{\"id\":9},{\"id\":2}]}");
    mail_model_set_read(cs, 2, true);
    EXPECT_TRUE(cs->mail->list[1].read);
    mail_model_set_read(cs, 2, false);
    EXPECT_FALSE(cs->mail->list[1].read);
    mail_model_set_folder(cs, 3, "archive");
    EXPECT_STREQ(cs->mail->list[2].folder, "archive");
    // An empty folder name is ignored here and the row stays in the archive, unlike in a list
    // answer, where an empty folder means the inbox.
    mail_model_set_folder(cs, 3, "");
    EXPECT_STREQ(cs->mail->list[2].folder, "archive");
    // Index 2 is the mail with id 3. Removing id 1 at index 0 moves every later row up by one, so
    // the selection must drop to 1 to stay on the same mail.
    mail_model_select(cs, 2);
    mail_model_remove(cs, 1);
    ASSERT_EQ(cs->mail->list_count, 2);
    EXPECT_EQ(cs->mail->list[0].id, 2);
    EXPECT_EQ(cs->mail->selected, 1) << "the selection follows its row";
    mail_model_remove(cs, 3);
    EXPECT_EQ(cs->mail->selected, -1) << "the selected row went";
    EXPECT_EQ(cs->mail->carried_count, 2);
    // Id 9 is held only in the carried list; one call covers both lists, and the own list keeps
    // its single row.
    mail_model_remove(cs, 9);
    ASSERT_EQ(cs->mail->carried_count, 1);
    EXPECT_EQ(cs->mail->carried[0].id, 2);
    mail_model_remove(cs, 42);
    mail_model_set_read(cs, 42, true);
    EXPECT_EQ(cs->mail->list_count, 1);
    EXPECT_FALSE(cs->mail->list[0].read);
    mail_model_select(cs, 5);
    EXPECT_EQ(cs->mail->selected, -1) << "a row past the list selects none";
}

// The cases run in order on one model. The checks after the loop rely on that order: the accepted
// registration comes before the refused one, and the refused topic listing comes last.
TEST_F(MailModel, MailServerEventsInThePanelsWords) {
    struct Case {
        const char *event;
        const char *status;
        const char *toast;  // "" none
    };
    // The wording depends on which fields are present. A check that fetched nothing reports the
    // unread count, while one that fetched 2 reports those and the failure. A refusal without a
    // reason gets a stock sentence. A topic listing without an ok field counts as a success. The
    // time 86400000 ms is exactly one day after the epoch, hence 1970-01-02 00:00 UTC. The gateway
    // listing shows both its total, 5, and the 2 entries this page carried.
    const Case cases[] = {
        {"{\"event\":\"mailserver_register_result\",\"ok\":true,\"key_id\":3}",
         "Registered: the mail server accepted this station's key (key #3).", "Mail server: registered"},
        {"{\"event\":\"mailserver_register_result\",\"ok\":false,\"reason_text\":\"Key refused.\"}",
         "Not registered. Key refused. This station made its own key pair; the mail server has not accepted it yet.",
         "Not registered: see Mailbox (net) for why"},
        {"{\"event\":\"mailserver_checked\",\"ok\":true,\"unread\":4,\"fetched\":0}", "Checked: 4 unread at the mail server", ""},
        {"{\"event\":\"mailserver_checked\",\"ok\":true,\"fetched\":2,\"fetch_failed\":1,\"reason_text\":\"too big\"}",
         "Checked: 2 fetched, 1 could not be fetched: too big", ""},
        {"{\"event\":\"mailserver_checked\",\"ok\":false}",
         "Mail not checked. The station did not say why (see its log).", "Mail not checked: see Mailbox (net)"},
        {"{\"event\":\"mailserver_station_keys\",\"keys\":2,\"added\":true,\"newest_ms\":86400000}",
         "A station key was added to this mailbox at 1970-01-02 00:00 UTC; it now has 2. If you did not add one, someone "
         "else can pick up and send this mailbox's mail: see the Stations tab in the mail portal.",
         "A station key was added to your mailbox: see Mailbox (net)"},
        {"{\"event\":\"mailserver_signin_codes\",\"ok\":true,\"codes_left\":1}",
         "This mailbox already has 1 unused sign-in code, made earlier or by another station of this mailbox. Refresh "
         "codes makes five new ones here and retires those.",
         ""},
        {"{\"event\":\"mailserver_register_waiting\",\"waiting\":false,\"gateway\":\"N0GW\"}",
         "Heard N0GW: asked it to register this station.", ""},
        {"{\"event\":\"mail_list_ota\",\"gateway\":\"N0GW\",\"unread_total\":5,\"page\":0,"
         "\"entries\":[{\"from\":\"N0X\",\"subject\":\"s\"},{\"from\":\"N0Y\"}]}",
         "Listing from N0GW: 5 held (2 shown)", ""},
        {"{\"event\":\"mail_topics\",\"source\":\"server\",\"topics\":[{\"topic\":\"news\",\"subscribers\":3}]}",
         "1 mailing list at the mail server (server)", ""},
        {"{\"event\":\"mail_list_sub_result\",\"topic\":\"news\",\"ok\":true,\"subscribed\":true}", "news: now subscribed", ""},
        {"{\"event\":\"mail_topics\",\"ok\":false,\"reason_text\":\"offline\",\"topics\":[{\"topic\":\"a\"},{\"topic\":\"b\"}]}",
         "Mailing lists not listed. offline", ""},
        {"{\"event\":\"mail_avail_ota\",\"unread\":2}", "A gateway reports 2 mail waiting (delivery follows)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        // The toast list is global and is emptied for each case, so the count below covers this
        // event alone.
        g_model_toasts.clear();
        event("mailserver", c.event);
        EXPECT_STREQ(cs->mailserver->status, c.status);
        if (c.toast[0]) {
            ASSERT_EQ(g_model_toasts.size(), 1u);
            EXPECT_EQ(g_model_toasts[0].text, c.toast);
        } else {
            EXPECT_TRUE(g_model_toasts.empty());
        }
    }
    EXPECT_TRUE(cs->mailserver->registered);  // a later refusal only says why
    EXPECT_EQ(cs->mailserver->key_id, 3);
    EXPECT_EQ(cs->mailserver->topic_count, 2);          // a refused listing keeps the rows it carried
    // A sign-in link nobody asked for changes nothing.
    mailserver_model_set_status(cs->mailserver, "before");
    event("mailserver", "{\"event\":\"mailserver_portal_link\",\"ok\":false}");
    EXPECT_STREQ(cs->mailserver->status, "before");
    EXPECT_FALSE(cs->mailserver->link_failed);
    // The same event counts once a link is being waited for: it marks the failure and ends the
    // wait.
    cs->mailserver->link_waiting = true;
    event("mailserver", "{\"event\":\"mailserver_portal_link\",\"ok\":false}");
    EXPECT_TRUE(cs->mailserver->link_failed);
    EXPECT_FALSE(cs->mailserver->link_waiting);
}

TEST_F(MailModel, AClusterMembersMailIsTakenOnlyForTheMemberAsked) {
    std::strcpy(cs->mail->remote.member, "member-2");
    cs->mail->remote.pending = true;
    // Selection 5 is out of range for the two rows that come later, and is then pulled back to
    // index 1.
    cs->mail->remote.selected = 5;
    mail_model_apply_remote_list(cs, "member-3", "{\"rows\":[{\"id\":1}]}", nullptr);  // switched away since
    // The other member's answer must not end the wait, since the answer from member-2 is still
    // due.
    EXPECT_TRUE(cs->mail->remote.pending);
    EXPECT_EQ(cs->mail->remote.count, 0);
    mail_model_apply_remote_list(cs, "member-2", "{\"rows\":[{\"id\":1},{\"id\":2}]}", nullptr);
    EXPECT_FALSE(cs->mail->remote.pending);
    EXPECT_EQ(cs->mail->remote.count, 2);
    EXPECT_EQ(cs->mail->remote.selected, 1);
    struct Case {
        const char *answer, *err, *text;
    };
    // The station's code and the transport error are joined when both are there, the error stands
    // alone without a code, and with neither a fixed text is shown so that the error is never
    // blank.
    const Case cases[] = {
        {"{\"code\":\"member_unreachable\"}", "no route", "member_unreachable: no route"},
        {nullptr, nullptr, "(no error message)"},
        {nullptr, "timeout", "timeout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        mail_model_apply_remote_list(cs, "member-2", c.answer, c.err);
        EXPECT_STREQ(cs->mail->remote.error, c.text);
        // The first case starts with the two rows taken above, so it shows that a failure empties
        // the list and drops the selection instead of leaving old rows under an error.
        EXPECT_EQ(cs->mail->remote.count, 0);
        EXPECT_EQ(cs->mail->remote.selected, -1);
    }
    mail_model_apply_remote_open(cs, "member-2", "{\"id\":9,\"subject\":\"there\"}", nullptr);
    EXPECT_TRUE(cs->mail->remote.open.loaded);
    EXPECT_STREQ(cs->mail->remote.open.subject, "there");
    // A failed open unloads the member's mail, whereas the own open mail is kept after an error.
    mail_model_apply_remote_open(cs, "member-2", nullptr, "timeout");
    EXPECT_FALSE(cs->mail->remote.open.loaded);
    EXPECT_STREQ(cs->mail->remote.open_error, "timeout");
}

TEST_F(MailModel, TheSizeEstimateAndTheComposeClaims) {
    cs->compose->estimate_pending = true;
    answer("cs_compose_on_estimate", "{\"compressed_bytes\":900,\"max_bulk_bytes\":4000,\"fits\":false,\"mode\":\"bulk\"}");
    EXPECT_FALSE(cs->compose->estimate_pending);
    EXPECT_TRUE(cs->compose->estimate_valid);
    EXPECT_EQ(cs->compose->achievable_bytes, 4000);  // none given: the bulk limit
    // The station's own verdict is kept as sent, although 900 bytes is under the 4000 limit. The
    // answer says nothing about fits_link, which comes out true.
    EXPECT_FALSE(cs->compose->fits);
    EXPECT_TRUE(cs->compose->fits_link);
    EXPECT_STREQ(cs->compose->estimate_mode, "bulk");
    answer("cs_compose_on_estimate", "{\"achievable_bytes\":100}");
    EXPECT_EQ(cs->compose->achievable_bytes, 100);
    EXPECT_STREQ(cs->compose->estimate_mode, "bulk");  // kept when not given
    // Set again because the answer before cleared it. The timeout must end the wait, and it also
    // makes the earlier estimate invalid, so old figures do not pass for current ones.
    cs->compose->estimate_pending = true;
    EXPECT_TRUE(cr_answer(cs, "cs_compose_on_estimate", nullptr, "timeout"));
    EXPECT_FALSE(cs->compose->estimate_pending);
    EXPECT_FALSE(cs->compose->estimate_valid);

    answer("cs_seats_on_claims_resp", "{\"claims\":[{\"mail_id\":5,\"client_id\":2,\"operator\":\"Ann\",\"since_ms\":10}]}");
    ASSERT_EQ(cs->seats->claims, 1);
    EXPECT_STREQ(cs->seats->rows[0].operator_name, "Ann");
    // The empty claims array would wipe the held claim if the type were not checked first; a
    // result of 0 means that no handler took the event.
    EXPECT_EQ(cr_event(cs, "seats", "{\"type\":\"seat_taken\",\"claims\":[]}"), 0);  // other events pass by
    EXPECT_EQ(cs->seats->claims, 1);
    event("seats", "{\"type\":\"compose_claims\",\"claims\":[{\"mail_id\":6},{\"mail_id\":7}]}");
    // A claims event replaces the whole list: one claim was held and two arrive, giving 2 and not
    // 3.
    EXPECT_EQ(cs->seats->claims, 2);
    EXPECT_EQ(cs->seats->rows[1].mail_id, 7);
}

}  // namespace
