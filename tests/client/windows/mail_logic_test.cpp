// What the Mail window computes from the models: the threaded Inbox, the cells of its lists, the
// folder tree, the three outbox lists and their buttons, why drafts are kept, the preview limits
// and text previews, the status line, the navigation's folder names and the view preferences file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/emergency_model.h"
#include "client/models/mail_model.h"
#include "client/models/mail_view_prefs.h"
#include "client/models/models.h"
#include "client/models/outbox_model.h"
#include "client/models/seats_model.h"
#include "client/windows/mail_logic.h"
#include "client/windows/mail_window.h"
#include "tests/support/test_temp.h"

namespace {

// One row of a scripted list_mail answer. The defaults make it an unread Inbox mail, so a test
// spells out only what differs.
struct mail {
    int64_t id;
    const char *from;
    const char *subject;
    // reply_to holds the crc of the mail being answered, not its id; the rows that answer nothing
    // use -1.
    int crc, reply_to;
    const char *folder = "inbox";
    bool read = false;
};

// Builds the JSON by plain formatting with no escaping, so a quote or backslash in a sender,
// subject or folder would break the answer. No rows give "rows":[].
std::string list_answer(const std::vector<mail> &rows) {
    std::string s = "{\"type\":\"ok\",\"rows\":[";
    for (size_t i = 0; i < rows.size(); i++) {
        const mail &m = rows[i];
        // snprintf cuts a longer row at 399 characters, which would leave the JSON object
        // unclosed; keep test subjects short.
        char buf[400];
        // The time received follows the id, one second for each: id 100 gives 1700000100000. A
        // higher id is therefore a newer mail.
        std::snprintf(buf, sizeof buf,
                      "%s{\"id\":%lld,\"from\":\"%s\",\"subject\":\"%s\",\"crc16\":%d,\"in_reply_to_crc16\":%d,"
                      "\"folder\":\"%s\",\"read\":%s,\"received_ms\":%lld}",
                      i ? "," : "", (long long)m.id, m.from, m.subject, m.crc, m.reply_to, m.folder,
                      m.read ? "true" : "false", 1700000000000LL + (long long)m.id * 1000);
        s += buf;
    }
    return s + "]}";
}

// Gives each test its own client state with all models and no network: the tests feed daemon
// answers straight into the models and read back what the Mail window computes.
class MailLogic : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-mail-logic"};
    client_state *cs = nullptr;
    void SetUp() override {
        // Set before any client code runs, so that a data path looked up later lands in the
        // temporary folder.
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use cs and its
        // models without checking them.
        ASSERT_TRUE(client_models_create(cs));
        // Starts from fresh window state; the preferences test makes the same call to stand for a
        // restart.
        mail_window_reset(cs);
    }
    void TearDown() override {
        // The models hang from cs, so they go first, in the reverse order of creation.
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    // Goes through the same parser as a daemon answer. A second call replaces the earlier rows,
    // and a row's place in the vector is its index in cs->mail->list.
    void list(const std::vector<mail> &rows) { mail_model_apply_list(cs, list_answer(rows).c_str(), nullptr); }
    // row is an index into the list, not a mail id, and depth is whatever the caller passes. The
    // clock is a fixed value, so cells that depend on the time do not vary between runs.
    std::string cell(int row, int depth, int column) {
        char buf[300];
        mail_inbox_cell(cs, nullptr, cs->mail->list[row], depth, column, 1700000100000LL, buf, sizeof buf);
        return buf;
    }
};

}  // namespace

TEST_F(MailLogic, AChainOfEightRepliesNestsSixDeepAndTheRestFollowsTheThreads) {
    // Newest first, as the daemon lists: the chain 100 <- 101 <- ... <- 108, then one more mail.
    std::vector<mail> rows;
    // Each crc equals its id, so the links read easily: k = 8 makes mail 108 answering 107, and k
    // = 1 makes 101 answering 100.
    for (int k = 8; k >= 1; k--) rows.push_back({100 + k, "N0BBB", "re", 100 + k, 100 + k - 1});
    rows.push_back({100, "N0BBB", "root", 100, -1});
    rows.push_back({50, "N0CCC", "other", 50, -1});
    rows.push_back({60, "N0DDD", "answer to archived", 60, 70});
    rows.push_back({70, "N0DDD", "archived", 70, -1, "archive"});
    // Neither row of the loop is a root, so a walk down from the roots alone would never reach
    // them; following the links without a stop would never end.
    rows.push_back({80, "N0EEE", "loop a", 80, 81});
    rows.push_back({81, "N0EEE", "loop b", 81, 80});
    list(rows);
    mail_thread t;
    mail_thread_build(cs, "inbox", nullptr, &t);
    std::vector<std::pair<int64_t, int>> got;
    // idx and depth run in parallel: idx gives the row in the model's list and depth its
    // indentation. Ids are compared because they stay readable when the list order changes.
    for (int k = 0; k < t.n; k++) got.push_back({cs->mail->list[t.idx[k]].id, t.depth[k]});
    // Thirteen Inbox rows, each exactly once. The chain stops at depth 6 with mail 106, and its
    // last two mails are kept as flat rows instead of being dropped.
    const std::vector<std::pair<int64_t, int>> want = {
        {100, 0}, {101, 1}, {102, 2}, {103, 3}, {104, 4}, {105, 5}, {106, 6},  // the thread
        {50, 0},                                                              // another thread
        {108, 0}, {107, 0},       // below the sixth level, in list order after the threads
        {60, 0},                  // a reply to mail of another folder
        {80, 0}, {81, 0},         // two rows answering each other
    };
    EXPECT_EQ(got, want);
    // Row 8 is mail 100, after its eight replies. Depth 3 puts six spaces and "> " before the
    // subject; depth 0 adds nothing, though it is the same row.
    EXPECT_EQ(cell(8, 3, 2), "      > root");  // indented by depth with the reply mark
    EXPECT_EQ(cell(8, 0, 2), "root");

    // Another folder lists its own rows only.
    mail_thread_build(cs, "archive", nullptr, &t);
    ASSERT_EQ(t.n, 1);
    EXPECT_EQ(cs->mail->list[t.idx[0]].id, 70);

    // A view order flattens the threads.
    mail_view_prefs p;
    mv_init(&p);
    p.sort = 1;
    mail_thread_build(cs, "inbox", &p, &t);
    for (int k = 0; k < t.n; k++) EXPECT_EQ(t.depth[k], 0);
    // Nine mails of the chain plus 50, 60, 80 and 81. Flattening must not lose a row, and the
    // archived mail 70 stays out.
    EXPECT_EQ(t.n, 13);
}

TEST_F(MailLogic, AnsweredClaimedAndEmptyCells) {
    // The crcs are 42, 43 and 44 in decimal; the outbox answers below refer to the first two as 42
    // and 43.
    list({{1, "N0BBB", "hello", 0x2a, -1}, {2, "N0CCC", "", 0x2b, -1}, {3, "", "no sender", 0x2c, -1}});
    // Own answers: to the sender in another letter case counts; a draft answer does not.
    outbox_model_apply_list(cs,
                            "{\"outbox\":[{\"id\":5,\"state_name\":\"sent\",\"kind_name\":\"MAIL\",\"dst\":\"n0bbb\","
                            "\"mine\":true,\"in_reply_to_crc16\":42},"
                            "{\"id\":6,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"dst\":\"N0CCC\","
                            "\"mine\":true,\"in_reply_to_crc16\":43}]}",
                            nullptr);
    EXPECT_EQ(cell(0, 0, 2), "hello  (answered)");
    // Checks two things at once: the placeholder for an empty subject, and that the draft to N0CCC
    // adds no "(answered)".
    EXPECT_EQ(cell(1, 0, 2), "(no subject)");
    EXPECT_EQ(cell(2, 0, 1), "?");
    EXPECT_EQ(mail_own_answer_to(cs, 0x2c, ""), nullptr);
    // -1 stands for "answers nothing", so it must find no answer even when the sender is one this
    // station has written to.
    EXPECT_EQ(mail_own_answer_to(cs, -1, "N0BBB"), nullptr);

    // Another client's claim marks the sender; this client's own does not.
    cs->session_id = 7;
    seats_model_apply_claims(cs->seats, "{\"claims\":[{\"mail_id\":1,\"client_id\":9,\"operator\":\"Ann\"},"
                                        "{\"mail_id\":2,\"client_id\":7,\"operator\":\"Me\"}]}");
    // The three bytes are the UTF-8 form of the pencil sign U+270E, followed by a space.
    EXPECT_EQ(cell(0, 0, 1), "\xe2\x9c\x8e N0BBB");
    EXPECT_EQ(cell(1, 0, 1), "N0CCC");
    char op[32] = {};
    EXPECT_TRUE(mail_claimed_by_other(cs, 1, op, sizeof op));
    EXPECT_STREQ(op, "Ann");
    // A caller that needs only the yes or no passes no name buffer and size 0.
    EXPECT_FALSE(mail_claimed_by_other(cs, 2, nullptr, 0));
    EXPECT_EQ(cell(0, 0, 4), "0");
}

TEST_F(MailLogic, TreeShowsEightOfNineCustomFoldersWithCounts) {
    // One unread and one read mail: the label "Inbox (1)" counts the unread one only.
    std::vector<mail> rows = {{1, "A", "s", 1, -1}, {2, "A", "s", 2, -1, "inbox", true}};
    static const char *const folders[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
    for (int i = 0; i < 9; i++) rows.push_back({10 + i, "A", "s", 10 + i, -1, folders[i]});
    // A second mail in f1 must not list the folder twice. f1 then holds two unread mails, yet its
    // label carries no count.
    rows.push_back({30, "A", "s", 30, -1, "f1"});
    list(rows);
    std::strcpy(cs->station_callsign, "N0AAA");
    mail_outbox_proj proj;
    // The tree takes its outbox counts from this projection. No outbox rows were applied, so
    // Waiting to send, Sent and Drafts appear without a number.
    mail_outbox_project(cs, false, &proj);
    mail_tree_row tree[MAIL_TREE_MAX];
    // The 2 is the number of emergencies, passed in by the caller and shown as "Emergencies (2!)".
    const int n = mail_folder_tree(cs, &proj, 2, tree, MAIL_TREE_MAX);
    std::vector<std::string> labels;
    for (int i = 0; i < n; i++) labels.push_back(tree[i].label);
    const std::vector<std::string> want = {"N0AAA", "Inbox (1)", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8",
                                           "Carried for others", "Waiting to send", "Sent", "Drafts",
                                           "Mailbox (net)", "Emergencies (2!)"};
    EXPECT_EQ(labels, want);
    // The callsign row is a heading, not a folder, and -1 marks it so.
    EXPECT_EQ(tree[0].code, -1);
    EXPECT_EQ(tree[2].code, MAIL_F_CUSTOM);
    // Custom folders are coded by their place among the custom ones: tree row 2 is f1 with offset
    // 0, so row 9 is f8 with offset 7. f9 gets no row.
    EXPECT_EQ(tree[9].code, MAIL_F_CUSTOM + 7);
}

TEST_F(MailLogic, ThePhoneOffersNineFoldersTheCurrentAlwaysAmongThem) {
    std::vector<mail> rows = {{1, "A", "s", 1, -1}};
    static const char *const folders[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
    // With the Inbox this makes eleven folders for nine places, so the list has to leave some out.
    for (int i = 0; i < 10; i++) rows.push_back({10 + i, "A", "s", 10 + i, -1, folders[i]});
    list(rows);
    struct phone_case {
        const char *current;
        std::vector<std::string> want;
    };
    // The first eight places stay the same and only the last gives way: f10 takes the place of f8.
    // So does "gone", which no mail is filed in, so that the operator still sees the folder
    // chosen.
    const phone_case cases[] = {
        {"inbox", {"inbox", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"}},
        {"f3", {"inbox", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"}},
        {"f10", {"inbox", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f10"}},
        {"gone", {"inbox", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "gone"}},
    };
    for (const phone_case &c : cases) {
        SCOPED_TRACE(c.current);
        char out[MAIL_PHONE_FOLDERS][24];
        const int n = mail_phone_folders(cs, c.current, out);
        EXPECT_EQ(std::vector<std::string>(out, out + n), c.want);
    }
    // Few folders: the current one appended after them.
    list({{1, "A", "s", 1, -1}, {2, "A", "s", 2, -1, "archive"}});
    char out[MAIL_PHONE_FOLDERS][24];
    // Inbox, archive and the appended "old" make three. The assertion is fatal because the next
    // two lines read entries that exist only if it holds.
    ASSERT_EQ(mail_phone_folders(cs, "old", out), 3);
    EXPECT_STREQ(out[1], "archive");
    EXPECT_STREQ(out[2], "old");
    // The current folder is already listed, so it is not added a second time.
    EXPECT_EQ(mail_phone_folders(cs, "inbox", out), 2);
}

// Ids are deliberately out of order and each state appears at least once, so one table checks the
// sorting, the split into three lists and the buttons.
TEST_F(MailLogic, OutboxListsFromOneTableOfEveryState) {
    outbox_model_apply_list(
        cs,
        "{\"outbox\":["
        "{\"id\":9,\"state_name\":\"pending\",\"kind_name\":\"MAIL\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":3,\"state_name\":\"airing\",\"kind_name\":\"TEXT\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":7,\"state_name\":\"deferred\",\"kind_name\":\"MAIL\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":5,\"state_name\":\"transferred\",\"kind_name\":\"MAIL\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":11,\"state_name\":\"sent\",\"kind_name\":\"MAIL\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":12,\"state_name\":\"expired\",\"kind_name\":\"TEXT\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":13,\"state_name\":\"sent\",\"kind_name\":\"RELAY_TEXT\",\"dst\":\"N0B\",\"mine\":false},"
        "{\"id\":14,\"state_name\":\"failed\",\"kind_name\":\"MAIL\",\"dst\":\"N0B\",\"mine\":true},"
        "{\"id\":20,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"\"},"
        "{\"id\":21,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"operator-canceled\"},"
        "{\"id\":22,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"interrupted by emergency broadcast\"},"
        "{\"id\":23,\"state_name\":\"draft\",\"kind_name\":\"MAIL\","
        "\"error\":\"crashed-during-airing-recovered-to-draft\"},"
        "{\"id\":24,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"unaired-on-restart-recovered-to-draft\"},"
        "{\"id\":25,\"state_name\":\"draft\",\"kind_name\":\"MAIL\","
        "\"error\":\"mailserver-deposit-interrupted-recovered-to-draft\"},"
        "{\"id\":26,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"promote failed: runtime queue full\"},"
        "{\"id\":27,\"state_name\":\"draft\",\"kind_name\":\"MAIL\",\"error\":\"something new\"}"
        "]}",
        nullptr);
    // The projection stores indexes into this vector, not ids. It must be computed again after a
    // new outbox list is applied, or its indexes would point at other rows.
    const auto &rows = cs->outbox->rows;
    mail_outbox_proj p;
    mail_outbox_project(cs, false, &p);
    // Waiting gathers pending, airing, deferred and transferred rows. Sent means finished, not
    // delivered: expired and failed rows belong there too.
    std::vector<int64_t> wait, sent;
    for (int k = 0; k < p.wait_n; k++) wait.push_back(rows[size_t(p.wait[k])].id);
    for (int k = 0; k < p.sent_n; k++) sent.push_back(rows[size_t(p.sent[k])].id);
    EXPECT_EQ(wait, (std::vector<int64_t>{3, 5, 7, 9}));  // by id, not table order
    EXPECT_EQ(sent, (std::vector<int64_t>{11, 12, 14}));  // the relayed row is left out
    // Drafts 20 to 27. They carry no "mine" field and are counted all the same.
    EXPECT_EQ(p.draft_n, 8);
    mail_outbox_project(cs, true, &p);
    // Row 13, the relayed text that is not our own, joins 11, 12 and 14.
    EXPECT_EQ(p.sent_n, 4);  // with carried and control traffic

    // Returns -1 for an unknown id. That has every bit set, so it equals none of the expected
    // button masks and the check fails.
    auto buttons = [&](int64_t id) {
        for (const cs_outbox_row &r : rows)
            if (r.id == id) return mail_outbox_buttons(r);
        return -1;
    };
    EXPECT_EQ(buttons(3), MAIL_B_VIEW | MAIL_B_ABORT);                  // airing: no Delete
    EXPECT_EQ(buttons(9), MAIL_B_VIEW | MAIL_B_DELETE | MAIL_B_ABORT);  // pending
    EXPECT_EQ(buttons(7), MAIL_B_VIEW | MAIL_B_DELETE | MAIL_B_ABORT);  // deferred
    EXPECT_EQ(buttons(5), MAIL_B_VIEW | MAIL_B_DELETE);                 // transferred: no Abort
    // Send as mail is offered for the expired TEXT row; the failed row 14 is already MAIL and does
    // not get it.
    EXPECT_EQ(buttons(12), MAIL_B_VIEW | MAIL_B_DELETE | MAIL_B_SEND_AS_MAIL);  // an expired chat
    EXPECT_EQ(buttons(14), MAIL_B_VIEW | MAIL_B_DELETE);

    struct why {
        int64_t id;
        const char *text;
    };
    // An empty error means the operator saved the draft. Known daemon errors become short
    // sentences, and an unknown one is shown as it came, so a new reason is not hidden.
    const why whys[] = {{20, "Saved by you"},
                        {21, "You stopped it"},
                        {22, "Cut by your emergency broadcast"},
                        {23, "Program stopped while sending"},
                        {24, "Not sent before a restart"},
                        {25, "Mailserver deposit interrupted"},
                        {26, "Send queue was full"},
                        {27, "something new"}};
    for (const why &w : whys)
        for (const cs_outbox_row &r : rows)
            if (r.id == w.id) {
                char buf[128];
                mail_draft_cell(r, 5, 0, buf, sizeof buf);
                EXPECT_STREQ(buf, w.text) << w.id;
            }

    char intro[80];
    mail_viewer_chat_intro("0CQCQCQ", intro, sizeof intro);
    EXPECT_STREQ(intro, "Chat message to everyone (0CQCQCQ)");
    // An empty destination reads the same as the broadcast address.
    mail_viewer_chat_intro("", intro, sizeof intro);
    EXPECT_STREQ(intro, "Chat message to everyone (0CQCQCQ)");
    mail_viewer_chat_intro("N0BBB", intro, sizeof intro);
    EXPECT_STREQ(intro, "Chat message to N0BBB");

    char status[120];
    mail_status_text(cs, status, sizeof status);
    // The four are rows 3, 5, 7 and 9. Row 3 is the one on the air, so it counts in both numbers.
    EXPECT_STREQ(status, "4 messages waiting to send, 1 being sent");  // even with no mail list yet
}

TEST_F(MailLogic, PreviewLimitsTextPreviewAndFormOffer) {
    struct lim {
        int mime;
        int64_t len;
        bool yes;
    };
    // The limits include their own value: type 8 passes at 8192 bytes and fails at 8193. Types 7,
    // 4 and 0 are refused even at 10 bytes, so there size is not what decides.
    const lim lims[] = {{8, 8192, true},   {8, 8193, false},     {1, 8192, true},      {9, 8193, false},
                        {10, 65536, true}, {10, 65537, false},   {2, 1048576, true},   {3, 1048577, false},
                        {7, 10, false},    {4, 10, false},       {0, 10, false}};
    for (const lim &l : lims) EXPECT_EQ(mail_preview_allowed(l.mime, l.len), l.yes) << l.mime << " " << l.len;

    char out[4096];
    // Nine lines of a digit and a newline make 18 bytes. Eight lines are kept and "..." stands for
    // the ninth.
    mail_text_preview("1\n2\n3\n4\n5\n6\n7\n8\n9\n", 18, 40, out, sizeof out);
    EXPECT_STREQ(out, "1\n2\n3\n4\n5\n6\n7\n8\n...");
    mail_text_preview("1\n2\n3\n4\n5\n6\n7\n8", 15, 40, out, sizeof out);
    EXPECT_STREQ(out, "1\n2\n3\n4\n5\n6\n7\n8");  // eight lines and nothing left: no "..."
    const char *words = "alpha beta gamma";
    // At width 11 the last space that fits is at index 10, so the first line is "alpha beta" and
    // the next starts at "gamma".
    mail_text_preview(words, std::strlen(words), 11, out, sizeof out);
    EXPECT_STREQ(out, "alpha beta\ngamma");  // cut at the last space, the space skipped
    mail_text_preview("abcdefghij", 10, 4, out, sizeof out);
    EXPECT_STREQ(out, "abcd\nefgh\nij");  // no space: cut at the width

    // The ending is matched in either letter case, but a name must stand before it: ".zvform"
    // alone is refused.
    EXPECT_TRUE(mail_offers_form_install("check.zvform"));
    EXPECT_TRUE(mail_offers_form_install("CHECK.ZVFORM"));
    EXPECT_FALSE(mail_offers_form_install(".zvform"));
    EXPECT_FALSE(mail_offers_form_install("form.txt"));
    // A body that reaches exactly 1048576 bytes already counts as cut short; one byte less is
    // taken as whole.
    EXPECT_TRUE(mail_body_truncated(1048576));
    EXPECT_FALSE(mail_body_truncated(1048575));
    EXPECT_STREQ(mail_mime_name(10), "zevra/overlay");
    // A type number with no name of its own falls back to the general binary type.
    EXPECT_STREQ(mail_mime_name(42), "application/octet-stream");
}

TEST_F(MailLogic, FolderNamesOpenMailAndStatusLine) {
    struct name {
        const char *name;
        bool taken;
        int folder;
        bool composing;
    };
    // The rows run in order on one window, and each starts from the state the last one left.
    // "waiting" shows that choosing a folder closes the composer. "outbox" is not a known name, so
    // the folder stays at Mailbox from the row before.
    const name names[] = {{"compose", true, 0, true},  {"waiting", true, MAIL_F_WAITING, false},
                          {"sent", true, MAIL_F_SENT, false}, {"drafts", true, MAIL_F_DRAFTS, false},
                          {"carried", true, MAIL_F_CARRIED, false}, {"mailbox", true, MAIL_F_MAILBOX, false},
                          {"outbox", false, MAIL_F_MAILBOX, false}, {"inbox", true, MAIL_F_INBOX, false}};
    for (const name &n : names) {
        EXPECT_EQ(messages_focus_folder(cs, n.name), n.taken) << n.name;
        EXPECT_EQ(mail_window(cs)->folder, n.folder) << n.name;
        EXPECT_EQ(mail_window(cs)->composing, n.composing) << n.name;
    }

    char status[120];
    // Must come before the first list() call, since this text is for a mail list that has not
    // arrived. Its last three bytes are the ellipsis U+2026.
    mail_status_text(cs, status, sizeof status);
    EXPECT_STREQ(status, "Loading mail\xe2\x80\xa6");

    // Not connected: cannot be told yet.
    EXPECT_EQ(messages_open_mail(cs, 1), 2);
    cs->link_state = ZC_CONNECTED;
    EXPECT_EQ(messages_open_mail(cs, 1), 2);  // the list has not loaded
    std::vector<mail> rows;
    // Ids run from 1000 to 1198, so 7 is never among them. Only index 5, mail 1005, is in the
    // archive.
    for (int i = 0; i < 199; i++) rows.push_back({1000 + i, "N0BBB", "s", i, -1, i == 5 ? "archive" : "inbox"});
    list(rows);
    EXPECT_EQ(messages_open_mail(cs, 7), 1);  // 199 rows: it does not exist
    // Opens the composer first, so the checks below show that opening a mail closes it.
    messages_focus_compose(cs);
    EXPECT_EQ(messages_open_mail(cs, 1005), 0);
    EXPECT_FALSE(mail_window(cs)->composing);
    EXPECT_STREQ(mail_window(cs)->mail_folder, "archive");
    // selected is the row's index in the list, while open_mail_id keeps the id.
    EXPECT_EQ(cs->mail->selected, 5);
    EXPECT_EQ(mail_window(cs)->open_mail_id, 1005);
    // The 200th row fills the list to its limit. An id not found then proves nothing, so the
    // answer changes from 1 to 2.
    rows.push_back({2000, "N0BBB", "s", 300, -1});
    list(rows);
    EXPECT_EQ(messages_open_mail(cs, 7), 2);  // 200 rows: it may lie beyond them
    cs->link_state = 0;

    mail_status_text(cs, status, sizeof status);
    // The list has loaded, so the line moves on to the mail server, whose status this test has not
    // supplied.
    EXPECT_STREQ(status, "Mail server: loading");
}

TEST_F(MailLogic, ViewPreferencesAreWrittenAtOnceAndReadAtTheNextStart) {
    char path[1024];
    ASSERT_TRUE(mv_file_path(path, sizeof path));
    // The client's data folder is found once a run: an earlier test's folder may have gone since.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Removes what an earlier test may have saved, so the file read below was written by this
    // test.
    std::remove(path);
    mail_view_prefs *p = mail_window_prefs(cs);
    p->sort = 2;
    mail_window_prefs_save(cs);
    EXPECT_NE(test_read_file(path).find("2"), std::string::npos) << path;  // written at once

    list({{1, "N0BBB", "fav me", 0x1234, -1}});
    // Fills in the opened mail by hand, as an answer to get_mail would. Its id, crc16 and sender
    // match list row 0, so a favourite set in the reader shows on that row.
    cs->mail->open.loaded = true;
    cs->mail->open.id = 1;
    cs->mail->open.crc16 = 0x1234;
    std::strcpy(cs->mail->open.from, "N0BBB");
    mail_reader_toggle_fav(cs);
    EXPECT_TRUE(mail_row_fav(mail_window_prefs(cs), cs->mail->list[0]));
    mail_window_prefs(cs)->favourites_only = true;
    mail_window_prefs_save(cs);

    mail_window_reset(cs);  // the next start
    // Fetched anew after the reset instead of using p again: the values must now come from the
    // file.
    mail_view_prefs *q = mail_window_prefs(cs);
    EXPECT_EQ(q->sort, 2);
    EXPECT_TRUE(q->favourites_only);
    EXPECT_TRUE(mail_row_fav(q, cs->mail->list[0]));
    mail_reader_toggle_fav(cs);  // off again, saved at once
    // No save call stands between the toggle and this reset, so the check below passes only if the
    // toggle wrote the file itself. The mail model is untouched by the reset, so list[0] is still
    // there.
    mail_window_reset(cs);
    EXPECT_FALSE(mail_row_fav(mail_window_prefs(cs), cs->mail->list[0]));
}

TEST_F(MailLogic, EmergenciesSentenceAndOpenCallRows) {
    char text[400];
    // Starts as true, so the check for false proves that the call sets it.
    bool alarm = true;
    mail_emergencies_sentence(cs, text, sizeof text, &alarm);
    EXPECT_STREQ(text, "No emergencies. Distress calls heard on the air, and this station's own, are listed in the "
                       "Emergency window.");
    EXPECT_FALSE(alarm);

    cs_emergency *m = cs->emergency;
    m->incident_count = 2;
    m->incidents[0] = cs_emergency_incident{};
    m->incidents[0].seq = 7;
    m->incidents[0].crc16 = 0x1234;
    std::strcpy(m->incidents[0].identity, "N0DDD");
    m->incidents[0].last_heard_ms = 1700000000000LL;
    // Copies the first call, then changes only its seq and cleared flag. Two incidents are held
    // but one is open, hence "1 call is open".
    m->incidents[1] = m->incidents[0];
    m->incidents[1].seq = 8;
    m->incidents[1].cleared = true;
    mail_emergencies_sentence(cs, text, sizeof text, &alarm);
    EXPECT_STREQ(text, "Every distress call this station holds is listed in one place: the Emergency window. 1 call is "
                       "open.");
    EXPECT_TRUE(alarm);
    // Our own call is a flag, not an entry in incidents: one open incident plus this flag gives
    // the two in the sentence.
    m->own_active = true;  // this station's own call counts among the open ones
    mail_emergencies_sentence(cs, text, sizeof text, &alarm);
    EXPECT_NE(std::string(text).find("2 calls are open, this station's own included."), std::string::npos) << text;

    char rows[6][160];
    int incident[6];
    // The clock is set five minutes after the call was last heard. Only the end of the age text is
    // checked below, so its exact wording may change.
    const int n = mail_emergency_rows(cs, 1700000000000LL + 5 * 60000, rows, incident, 6);
    // One row, although the sentence above counts two: our own call is not in incidents and gets
    // no row here.
    ASSERT_EQ(n, 1);  // the cleared call is not offered
    // This is the position in m->incidents, not the seq, which is 7 for this call.
    EXPECT_EQ(incident[0], 0);
    EXPECT_NE(std::string(rows[0]).find("N0DDD"), std::string::npos) << rows[0];
    EXPECT_NE(std::string(rows[0]).find(" ago: open it"), std::string::npos) << rows[0];
}
