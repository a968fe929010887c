// The two package kinds: the installed versions of each store mailed in name order (the first
// batch of 40 as the station gets it, from a fake daemon), the kinds' records, the submit rule on
// the author's callsign and the repository sentences of the Applets window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/core/zevra_client.h"
#include "client/repository/applet_repo.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/fsh_repo.h"
#include "client/repository/zvd_mail.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace dist_kinds_test {

// The client is first brought to the connected state against the fake daemon, because the request
// is read back as the command the daemon receives. The full store then shows both the sorting and
// the limit on one mail.
TEST(DistKinds, TheStoresInstalledVersionsAreMailedInNameOrder) {
    client_clock_install();
    FakeDaemon fake;
    zevra_client *c = zevra_client_create();
    ASSERT_NE(c, nullptr);
    zevra_client_set_wake_cb(c, client_wake_cb);
    ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", fake.port, "pw", "tester"), 0);
    std::string cmd;
    ASSERT_TRUE(fake.next_command(&cmd, test_wait_ms(5000)));
    // The client becomes connected only after its first command is answered, and only while it is
    // being ticked.
    fake.answer(cmd, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"admin\",\"posture\":\"solo\"}");
    ASSERT_TRUE(client_tick_until([&] { zevra_client_tick(c); }, [&] { return zevra_client_state(c) == ZC_CONNECTED; },
                                  test_wait_ms(10000)));

    auto forms = std::make_unique<fsh_repo>();
    fsh_repo_open(forms.get(), "", "");
    // The entries are put straight into the store's memory, with no files behind them. The first
    // one gets the highest number and the last one form-000, so an unsorted mail could not match
    // the expected text.
    for (int i = 0; i < FSH_REPO_MAX; i++) {
        fsh_repo_entry &e = forms->installed[forms->count++];
        std::snprintf(e.name, sizeof e.name, "form-%03d", FSH_REPO_MAX - 1 - i);  // listed backwards
        e.version = 2;
    }
    // The mail state belongs to the kind and not to the client, so it outlives a test. It is
    // cleared here and again before the client is destroyed.
    zvd_mail_reset(dist_kind_forms());
    ASSERT_TRUE(fsh_mail_ask_check(c, forms.get()));
    std::string sent;
    ASSERT_TRUE(client_tick_until([&] { zevra_client_tick(c); }, [&] { return fake.next_command(&sent, 10); },
                                  test_wait_ms(5000)));
    std::string body = "check";
    // Numbers are padded to three digits: 7 becomes form-007 and 12 becomes form-012, each
    // followed by version 2. The loop ends at form-039, and the closing quote in the search below
    // makes sure no further form follows.
    for (int i = 0; i < 40; i++) body += " form-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + " 2";
    EXPECT_NE(sent.find("\"body\":\"" + body + "\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"subject\":\"\""), std::string::npos);
    EXPECT_NE(sent.find("forms@"), std::string::npos) << sent;
    // Without a store there is nothing to ask about, and both kinds refuse even on a connected
    // client.
    EXPECT_FALSE(fsh_mail_ask_check(c, nullptr));
    EXPECT_FALSE(applet_mail_ask_check(c, nullptr));
    zvd_mail_reset(dist_kind_forms());
    zevra_client_destroy(c);
}

TEST(DistKinds, TheKindRecords) {
    const zv_dist_kind *a = dist_kind_applets(), *f = dist_kind_forms();
    EXPECT_STREQ(a->list_command, "list_applets");
    EXPECT_STREQ(a->source_id, "zevra_applets");
    EXPECT_STREQ(a->extension, ".zvapp");
    // This is 48 times 1024 bytes; the limit for forms below is 16 times 1024.
    EXPECT_EQ(a->max_bytes, 49152);
    EXPECT_STREQ(f->list_command, "list_shared_forms");
    EXPECT_STREQ(f->source_id, "zevra_forms");
    EXPECT_STREQ(f->extension, ".zvform");
    EXPECT_EQ(f->max_bytes, 16384);
    EXPECT_TRUE(f->forms);
    EXPECT_FALSE(a->forms);
    // Each kind needs its own state, or a request for one would disturb the other.
    EXPECT_NE(a->state, f->state);
}

// An applet that is not from the catalogue may be submitted whatever its author field says.
// Otherwise the callsigns must match without regard to case or to the part after the dash, so
// n0aaa-2 matches N0AAA. The match is on the whole base and not on a prefix, so N0AAA1 does not.
// The last row shows that two equal texts are still refused when nothing stands before the dash.
TEST(DistKinds, SubmitOnlyAsTheAuthorsCallsign) {
    const struct {
        bool from_catalogue;
        const char *author, *callsign;
        bool allowed;
    } cases[] = {
        {false, "", "N0AAA", true},        {true, "", "N0AAA", false},       {true, "n0aaa-2", "N0AAA", true},
        {true, "N0AAA", "n0aaa-9", true},  {true, "N0AAA1", "N0AAA", false}, {true, "N0AAA", "N0AAAB", false},
        {true, "N0AAA", "", false},        {true, "-x", "-x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(applet_submit_allowed(c.from_catalogue, c.author, c.callsign), c.allowed) << c.author << " " << c.callsign;
}

TEST(DistKinds, TheRepositorySentences) {
    // The first argument selects the way the list is fetched, and with it the button the sentence
    // names. The fetch status decides before that, as the first two calls show.
    EXPECT_STREQ(applet_avail_empty_text(1, "fetching", false), "Fetching the list...");
    EXPECT_STREQ(applet_avail_empty_text(1, "failed", false), "The list could not be fetched. Press Refresh to try again.");
    EXPECT_STREQ(applet_avail_empty_text(1, nullptr, false), "No list yet. Press Refresh.");
    EXPECT_STREQ(applet_avail_empty_text(2, nullptr, false), "No list yet. Press Check for updates.");
    EXPECT_STREQ(applet_avail_empty_text(0, nullptr, true), "No list yet. Turn on the internet source, or press Check for updates.");
    char t[400];
    applet_check_hint(false, true, t, sizeof t);
    EXPECT_STREQ(t, "Check for updates sends a mail to APPLETS over the radio and asks what changed since your list. The "
                    "answer comes back by mail; over the radio it can take several minutes.");
    // 2048 bytes divided by 1024 gives 2.0 KB. The size of 1023 further down is one byte short of
    // a kilobyte and is still written in bytes.
    applet_submit_text("clock", true, 2048, t, sizeof t);
    EXPECT_STREQ(t, "Send clock (2.0 KB) to the project's repository. The maintainer looks at every one before it is "
                    "listed. This sends a mail to APPLETS over the internet, and the answer comes back as mail.");
    // The false argument selects the radio wording, which adds the warning about the time it
    // takes.
    applet_submit_text("clock", false, 1023, t, sizeof t);
    EXPECT_NE(std::string(t).find("(1023 bytes)"), std::string::npos);
    EXPECT_NE(std::string(t).find("over the radio, which can take several minutes,"), std::string::npos) << t;
}

}  // namespace dist_kinds_test
