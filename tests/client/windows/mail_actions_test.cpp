// The Mail window's actions against the scripted daemon: a click in the Inbox, the reader's
// Archive, Delete (asked first) and Reply (asked first while another client answers), the
// attachment previews asked once under their limits, and Save writing the exact bytes.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "client/core/zevra_proto.h"
#include "client/models/cluster_model.h"
#include "client/models/mail_model.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "client/models/seats_model.h"
#include "client/windows/mail_logic.h"
#include "client/windows/mail_window.h"
#include "common/base64.h"
#include "tests/client/actions/action_fixture.h"

namespace {

// Each test starts from the two rows that SetUp puts in the list: row 0 is mail 1, unread and
// without a folder, and row 1 is mail 2, read and in "archive". Tests drive the window's functions
// on cs, catch the commands these send, answer them by hand, and then look at the model. Clicks
// take a row index, while commands carry the mail's id.
class MailActions : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        // The window's state is reset here and again in TearDown, both times between the base's
        // SetUp and TearDown, so no open question, folder or preview carries over from one test to
        // the next.
        mail_window_reset(cs);
        mail_model_apply_list(cs,
                              "{\"rows\":[{\"id\":1,\"from\":\"N0BBB\",\"subject\":\"hi\",\"crc16\":17,\"read\":false},"
                              "{\"id\":2,\"from\":\"N0CCC\",\"subject\":\"old\",\"crc16\":18,\"read\":true,"
                              "\"folder\":\"archive\"}]}",
                              nullptr);
    }
    void TearDown() override {
        mail_window_reset(cs);
        ActionTest::TearDown();
    }
    // Opens mail id with the attachments given as the get_mail answer's array text.
    void open_mail(int64_t id, const std::string &attachments) {
        // The sender, subject and crc16 are those of row 0 whatever id is given, so a test that
        // opens mail 2 this way still gets mail 1's heading.
        const std::string a = "{\"id\":" + std::to_string(id) +
                              ",\"from\":\"N0BBB\",\"subject\":\"hi\",\"crc16\":17,\"to\":[\"N0AAA\"],"
                              "\"attachments\":" +
                              attachments + "}";
        mail_model_apply_open(cs, a.c_str(), nullptr);
        // A failed ASSERT in a helper ends only the helper; the test that called it goes on.
        ASSERT_TRUE(cs->mail->open.loaded);
    }
    bool toasted(const std::string &text) const {
        for (const SeenToast &t : g_seen_toasts)
            if (t.text == text) return true;
        return false;
    }
    // The arguments of the next command of that name, answered with ok.
    std::string take(const std::string &name) {
        const std::string cmd = next_named(name);
        // The bare ok counts as success. A test that needs a refusal, a fuller answer or a look at
        // the state before the answer uses next_named and reply itself.
        if (!cmd.empty()) reply(cmd, "{\"type\":\"ok\"}");
        return sent_args(cmd);
    }
};

std::string b64(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    const int64_t n = base64_encode(bytes.data(), bytes.size(), out.data(), out.size());
    // The text is cut to the count base64_encode returns, so spare room from the size estimate
    // cannot get into the JSON around it.
    out.resize(size_t(n));
    return out;
}

}  // namespace

TEST_F(MailActions, InboxClickAsksTheMailAndMarksItRead) {
    mail_inbox_click(cs, 0);
    EXPECT_EQ(take("get_mail"), "{\"id\":1}");
    // The command is held unanswered here, because the row has to be seen still unread between the
    // request and the station's answer.
    const std::string mark = next_named("mark_read");
    EXPECT_EQ(sent_args(mark), "{\"id\":1,\"read\":true}");
    EXPECT_FALSE(cs->mail->list[0].read);  // until the station says so
    reply(mark, "{\"type\":\"mail_read\",\"id\":1,\"read\":true}");
    EXPECT_TRUE(cs->mail->list[0].read);  // the Inbox count drops at once, with no list asked
    EXPECT_EQ(cs->mail->selected, 0);
    // A read mail is asked for without a read mark.
    mail_inbox_click(cs, 1);
    // Row 1 is mail 2, which SetUp gave as read, so get_mail is the one command expected; the
    // empty next(300) shows that no mark_read follows.
    EXPECT_EQ(take("get_mail"), "{\"id\":2}");
    EXPECT_EQ(next(300), "");
}

TEST_F(MailActions, ArchiveMovesAndDeleteOnlyAfterTheQuestion) {
    cs->mail->selected = 0;
    // The last argument is the folder the mail is in now, and the command names the other one:
    // "inbox" gives "archive", and below "archive" gives "inbox".
    mail_reader_archive(cs, 1, "inbox");
    EXPECT_EQ(take("move_mail"), "{\"id\":1,\"folder\":\"archive\"}");
    EXPECT_EQ(cs->mail->selected, -1);
    EXPECT_STREQ(cs->mail->list[0].folder, "archive");  // the held row follows what the station confirmed
    mail_reader_archive(cs, 2, "archive");
    EXPECT_EQ(take("move_mail"), "{\"id\":2,\"folder\":\"inbox\"}");
    EXPECT_STREQ(cs->mail->list[1].folder, "inbox");

    cs->mail->selected = 0;
    mail_reader_ask_delete(cs, 1, false, "N0BBB", "hi");
    EXPECT_TRUE(mail_window_question_open(cs));
    EXPECT_EQ(next(300), "");  // nothing is deleted while the question is open
    // Answering closes the question either way, so it has to be asked again before the deletion
    // below. Keeping the mail also leaves the selection at row 0.
    mail_reader_answer_delete(cs, false);  // "Keep it"
    EXPECT_FALSE(mail_window_question_open(cs));
    EXPECT_EQ(next(300), "");
    EXPECT_EQ(cs->mail->selected, 0);
    mail_reader_ask_delete(cs, 1, false, "N0BBB", "hi");
    mail_reader_answer_delete(cs, true);
    EXPECT_EQ(take("delete_mail"), "{\"id\":1}");
    EXPECT_EQ(cs->mail->selected, -1);
    ASSERT_EQ(cs->mail->list_count, 1);  // the deleted row leaves the list at once
    // With mail 1 gone, mail 2 moves up from row 1 to row 0; an index held across a deletion would
    // point at another mail.
    EXPECT_EQ(cs->mail->list[0].id, 2);
    // A deletion the station refused keeps the row; neither asks for the whole list.
    mail_reader_ask_delete(cs, 2, false, "N0CCC", "old");
    mail_reader_answer_delete(cs, true);
    // The refusal is sent by hand, since take would answer ok and the row would then go.
    reply(next_named("delete_mail"), "{\"type\":\"error\",\"error\":\"no such mail\"}");
    EXPECT_EQ(cs->mail->list_count, 1);
    EXPECT_EQ(next(300), "");
}

TEST_F(MailActions, ReplyAsksFirstOnlyWhileAnotherClientAnswers) {
    open_mail(1, "[]");
    // Claims are compared with this id: client 8 is somebody else and raises the question, client
    // 5 is this client and does not.
    cs->session_id = 5;
    seats_model_apply_claims(cs->seats, "{\"claims\":[{\"mail_id\":1,\"client_id\":8,\"operator\":\"Bea\"}]}");
    mail_reader_reply(cs, false);
    EXPECT_TRUE(mail_window(cs)->claim_warn_open);
    EXPECT_STREQ(mail_window(cs)->claim_warn_op, "Bea");
    EXPECT_FALSE(mail_window(cs)->composing);
    EXPECT_EQ(next(300), "");  // no claim taken, nothing composed
    // The flag is put down by hand, so that the check after the second reply shows that this reply
    // did not raise it again.
    mail_window(cs)->claim_warn_open = false;

    // Only this client's own claim: the reply goes ahead and claims the mail.
    seats_model_apply_claims(cs->seats, "{\"claims\":[{\"mail_id\":1,\"client_id\":5,\"operator\":\"Me\"}]}");
    mail_reader_reply(cs, true);
    EXPECT_FALSE(mail_window(cs)->claim_warn_open);
    EXPECT_TRUE(mail_window(cs)->composing);
    EXPECT_EQ(take("claim_compose"), "{\"mail_id\":1,\"active\":true}");
}

TEST_F(MailActions, PreviewsAreAskedOncePerMailAndOnlyUnderTheLimits) {
    // The sizes sit on both sides of each limit: code 8 is asked at 8192 bytes and not at 8193,
    // code 10 at 65536 and not at 65537. The text of 18 bytes is asked too, while code 7 is left
    // out even at 10 bytes. That leaves indexes 0, 2 and 4.
    open_mail(1,
              "[{\"idx\":0,\"name\":\"a.json\",\"mime_code\":8,\"data_len\":8192},"
              "{\"idx\":1,\"name\":\"b.json\",\"mime_code\":8,\"data_len\":8193},"
              "{\"idx\":2,\"name\":\"c.ovl\",\"mime_code\":10,\"data_len\":65536},"
              "{\"idx\":3,\"name\":\"d.ovl\",\"mime_code\":10,\"data_len\":65537},"
              "{\"idx\":4,\"name\":\"e.txt\",\"mime_code\":1,\"data_len\":18},"
              "{\"idx\":5,\"name\":\"f.pdf\",\"mime_code\":7,\"data_len\":10}]");
    EXPECT_EQ(mail_reader_ask_previews(cs), 3);
    EXPECT_EQ(mail_reader_ask_previews(cs), 0);  // once per opened mail
    std::string asked;
    std::string text_cmd;
    for (int i = 0; i < 3; i++) {
        const std::string cmd = next_named("get_mail_attachment");
        asked += sent_args(cmd);
        // The text's command is kept for a real answer later; the other two are refused at once,
        // to show what a failed preview looks like.
        if (sent_args(cmd).find("\"idx\":4") != std::string::npos) text_cmd = cmd;
        else reply(cmd, "{\"type\":\"error\",\"error\":\"gone\"}");
    }
    // Joining the arguments checks the number of requests, their order and their content in one
    // comparison.
    EXPECT_EQ(asked, "{\"mail_id\":1,\"idx\":0}{\"mail_id\":1,\"idx\":2}{\"mail_id\":1,\"idx\":4}");
    EXPECT_EQ(next(300), "");
    // The states seen here are 0 for an attachment never asked (index 1 is one byte too long), 1
    // for one asked but without data, and 2 for one whose bytes are there.
    EXPECT_EQ(mail_preview_state(cs, 1, nullptr, nullptr), 0);
    EXPECT_EQ(mail_preview_state(cs, 0, nullptr, nullptr), 1);  // a refused preview keeps fetching

    // Nine lines of two bytes make 18, the data_len announced for index 4.
    const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    reply(text_cmd, "{\"type\":\"ok\",\"mail_id\":1,\"idx\":4,\"name\":\"e.txt\",\"mime_code\":1,\"data_b64\":\"" +
                        b64(nine) + "\"}");
    const char *data = nullptr;
    size_t len = 0;
    ASSERT_EQ(mail_preview_state(cs, 4, &data, &len), 2);
    EXPECT_EQ(std::string(data, len), nine);

    // An answer for a mail no longer open changes nothing; another mail asks again.
    mail_on_attach_preview("{\"mail_id\":9,\"idx\":0,\"data_b64\":\"QUJD\"}", nullptr, cs);
    EXPECT_EQ(mail_preview_state(cs, 0, nullptr, nullptr), 1);
    // Opening another mail drops the earlier previews: index 4, which was at 2, is back at 0, and
    // the new mail's own attachment may be asked.
    open_mail(2, "[{\"idx\":0,\"name\":\"a.json\",\"mime_code\":8,\"data_len\":10}]");
    EXPECT_EQ(mail_reader_ask_previews(cs), 1);
    EXPECT_EQ(mail_preview_state(cs, 4, nullptr, nullptr), 0);
}

TEST_F(MailActions, SaveWritesTheExactBytesUnderASafeNameAndNeverReplaces) {
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end: three bytes, a blank, "payload" and the newline make 12.
    std::string bytes("\x00\x01\xff payload\n", 12);
    // In the saved name the leading dot, both slashes and the control character each become "_",
    // while later dots stay: "../x/.hidden", the control character and ".bin" give
    // "_._x_.hidden_.bin". No path separator is left, so the file stays in the attachments folder.
    const std::string answer = "{\"mail_id\":1,\"idx\":0,\"name\":\"../x/.hidden\\u0001.bin\",\"data_b64\":\"" +
                               b64(bytes) + "\"}";
    mail_on_attach_fetched(answer.c_str(), nullptr, cs);
    // The same answer again must leave the first file alone: the second copy gets " (2)" before
    // its extension.
    mail_on_attach_fetched(answer.c_str(), nullptr, cs);
    ASSERT_EQ(g_seen_toasts.size(), 2u);
    const std::string folder = std::string(client_data_dir()) + "/attachments/";
    const std::string first = folder + "_._x_.hidden_.bin", second = folder + "_._x_.hidden_ (2).bin";
    EXPECT_EQ(g_seen_toasts[0].text, "Saved " + first);
    EXPECT_EQ(g_seen_toasts[1].text, "Saved " + second);
    EXPECT_EQ(g_seen_toasts[0].level, 1);
    EXPECT_EQ(test_read_file(first), bytes);
    EXPECT_EQ(test_read_file(second), bytes);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits; what is left lets the owner alone into the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    g_seen_toasts.clear();
    mail_on_attach_fetched(nullptr, "refused", cs);
    // This answer came without an error but has no data_b64, so it is told apart from a failed
    // fetch by its own message.
    mail_on_attach_fetched("{\"mail_id\":1,\"name\":\"x\"}", nullptr, cs);
    ASSERT_EQ(g_seen_toasts.size(), 2u);
    EXPECT_EQ(g_seen_toasts[0].text, "Attachment fetch failed");
    EXPECT_EQ(g_seen_toasts[1].text, "Attachment malformed");
    EXPECT_EQ(g_seen_toasts[1].level, 3);
}

TEST_F(MailActions, TreeChoicesOpenEmergenciesOnceAndAskTheMailServerEachTime) {
    // Each call hands over only the navigation asked since the last one; this first call clears
    // what came before, so the counts below start from nothing.
    nav_asked(cs);
    // Both values are set so that the choice of a folder can be seen to leave the composer and to
    // go back from a member's mailbox to the local one.
    mail_window(cs)->composing = true;
    std::strcpy(mail_window(cs)->mailbox_member, "m1");
    mail_tree_choose(cs, MAIL_F_EMERGENCIES);
    mail_tree_choose(cs, MAIL_F_EMERGENCIES);
    std::vector<std::string> navigated = nav_asked(cs);
    EXPECT_EQ(navigated, std::vector<std::string>{"emergency:heard"});
    EXPECT_FALSE(mail_window(cs)->composing);
    EXPECT_STREQ(mail_window(cs)->mailbox_member, "");
    // Going to Sent in between makes the next choice of Emergencies a new one, which gives the
    // second entry in navigated.
    mail_tree_choose(cs, MAIL_F_SENT);
    mail_tree_choose(cs, MAIL_F_EMERGENCIES);
    for (const std::string &tag : nav_asked(cs)) navigated.push_back(tag);
    EXPECT_EQ(navigated.size(), 2u);  // chosen anew after another folder

    mail_tree_choose(cs, MAIL_F_MAILBOX);
    take("get_mailserver_status");
    mail_tree_choose(cs, MAIL_F_MAILBOX);
    take("get_mailserver_status");  // each time it is chosen

    mail_tree_choose(cs, MAIL_F_CUSTOM);  // the first custom folder: "archive"
    // A custom folder is shown as the Inbox with another name in mail_folder, so code that looks
    // at folder alone cannot tell the two apart. The name "archive" comes from row 1 of the list.
    EXPECT_EQ(mail_window(cs)->folder, MAIL_F_INBOX);
    EXPECT_STREQ(mail_window(cs)->mail_folder, "archive");
    EXPECT_EQ(take("list_mail"), "{\"limit\":200,\"addressee_filter\":\"ours\"}");  // the folder's mail asked anew
    EXPECT_EQ(take("list_mail"), "{\"limit\":128,\"addressee_filter\":\"others\"}");
    mail_tree_choose(cs, MAIL_F_INBOX);
    EXPECT_STREQ(mail_window(cs)->mail_folder, "inbox");
}

TEST_F(MailActions, NavigationFoldersAndTheMailOfOneSenderOnceTheListIsIn) {
    // "messages:drafts" as the navigation records it: the next frame's look shows Drafts.
    std::strcpy(cs->nav->focus.window, "messages");
    std::strcpy(cs->nav->focus.detail, "drafts");
    mail_window_take_nav(cs);
    EXPECT_EQ(mail_window(cs)->folder, MAIL_F_DRAFTS);
    // The detail is used up once taken; left in place, it would bring Drafts back on each later
    // look.
    EXPECT_STREQ(cs->nav->focus.detail, "");

    // "messages:from=n0bbb": waits for the list, then opens that sender's unread mail once.
    cs->mail->list_loaded = false;
    std::strcpy(cs->messages->pending_from, "N0BBB");
    mail_window_take_nav(cs);
    EXPECT_EQ(next(300), "");
    // The wish has to outlast looks made before the list is in, since without rows there is no
    // mail to pick.
    EXPECT_STREQ(cs->messages->pending_from, "N0BBB");
    cs->mail->list_loaded = true;
    mail_window_take_nav(cs);
    // From here it goes as a click on row 0 does: the mail is asked for and marked read, and the
    // row is selected.
    EXPECT_EQ(take("get_mail"), "{\"id\":1}");
    EXPECT_EQ(take("mark_read"), "{\"id\":1,\"read\":true}");
    EXPECT_EQ(mail_window(cs)->folder, MAIL_F_INBOX);
    EXPECT_EQ(cs->mail->selected, 0);
    EXPECT_STREQ(cs->nav->open_request, "messages");
    EXPECT_STREQ(cs->messages->pending_from, "");
    // With pending_from empty, a further look sends nothing, so the mail is not opened again on
    // the next frame.
    mail_window_take_nav(cs);
    EXPECT_EQ(next(300), "");
}

TEST_F(MailActions, AMembersMailboxIsAskedOnceAndLocalClearsIt) {
    cs_cluster_member m;
    std::strcpy(m.member_id, "abcdef0123456789");
    std::strcpy(m.label, "Hilltop");
    m.live = true;
    cs->cluster->members.push_back(m);
    // The copies keep the label and live flag of the first member unless changed, so this one is
    // left out for its self flag alone and the next for being out of reach alone.
    cs_cluster_member self = m;
    std::strcpy(self.member_id, "self00");
    self.self = true;
    cs->cluster->members.push_back(self);
    cs_cluster_member gone = m;
    std::strcpy(gone.member_id, "gone00");
    gone.live = false;
    cs->cluster->members.push_back(gone);
    cs_cluster_member nolabel = m;
    std::strcpy(nolabel.member_id, "feed");
    nolabel.label[0] = '\0';
    cs->cluster->members.push_back(nolabel);
    // An id of 16 characters needs 17 bytes with its closing zero.
    char ids[16][17], labels[16][48];
    ASSERT_EQ(mail_mailbox_members(cs, ids, labels, 16), 2);  // this daemon and a member out of reach left out
    // The label is followed by the first eight characters of the id, which tells apart members of
    // the same name. A shorter id is shown whole, and without a label the id stands in for it.
    EXPECT_STREQ(labels[0], "Hilltop (abcdef01)");
    EXPECT_STREQ(labels[1], "feed (feed)");

    mail_select_mailbox(cs, "abcdef0123456789");
    const std::string asked = take("list_mail");
    EXPECT_NE(asked.find("\"limit\":200,\"member\":\"abcdef0123456789\""), std::string::npos) << asked;
    EXPECT_TRUE(cs->mail->remote.pending);
    mail_select_mailbox(cs, "abcdef0123456789");  // the member already shown: nothing asked
    EXPECT_EQ(next(300), "");
    // An empty id means the local mailbox: the wait for the member's list ends and no command is
    // sent.
    mail_select_mailbox(cs, "");
    EXPECT_STREQ(mail_window(cs)->mailbox_member, "");
    EXPECT_FALSE(cs->mail->remote.pending);
    EXPECT_EQ(next(300), "");
}

TEST_F(MailActions, OutboxRowButtonsSendTheirCommands) {
    // Each press uses another id, so a command sent for the wrong row would show.
    mail_outbox_press(cs, 3, MAIL_B_ABORT);
    EXPECT_EQ(take("cancel_transmission"), "{\"id\":3}");
    mail_outbox_press(cs, 4, MAIL_B_DELETE);
    EXPECT_EQ(take("delete_outbox"), "{\"id\":4}");
    mail_outbox_press(cs, 5, MAIL_B_VIEW);
    EXPECT_EQ(take("get_outbox_item"), "{\"id\":5}");
    // View also notes the id in both the window and the outbox model as the item is asked for.
    EXPECT_EQ(mail_window(cs)->view_id, 5);
    EXPECT_EQ(cs->outbox->view.id, 5);
}

TEST_F(MailActions, ACarriedMailIsReadWithoutAReadMark) {
    // The row says "read": false, as the Inbox row does that gets a mark_read when clicked, so the
    // missing mark comes from the carried list and not from the row's state.
    mail_model_apply_carried(cs, "{\"rows\":[{\"id\":77,\"from\":\"N0XXX\",\"addressee\":\"N0YYY\",\"read\":false}]}",
                             nullptr);
    mail_carried_click(cs, 0);
    EXPECT_EQ(take("get_mail"), "{\"id\":77}");
    // The selection is kept as the mail's id, 77, and not as the clicked row's index, 0.
    EXPECT_EQ(mail_window(cs)->carried_sel_id, 77);
    EXPECT_EQ(next(300), "");  // no mark_read
}
