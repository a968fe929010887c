// Mailbox and mail server actions against the scripted daemon: a portal link that never comes,
// a link that is not http or https, mailing-list subscriptions with and without a mail server
// address, and a gateway callsign too short to send.
#include <gtest/gtest.h>

#include "client/actions/act_mailserver.h"
#include "client/actions/mail_domains.h"
#include "client/models/mailserver_model.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using Mailbox = ActionTest;

// The "ok" only says the request was taken; the link itself is to come later, so waiting goes on
// after the answer. The tick gives up once more than 30000 ms have passed, which is why one
// further millisecond decides it.
TEST_F(Mailbox, APortalLinkThatNeverComesIsGivenUpAfter30Seconds) {
    ASSERT_EQ(act_mailserver_portal_link(cs), 0);
    EXPECT_STREQ(cs->mailserver->status, "Asking the mail server for a sign-in link...");
    reply(next_named("mailserver_portal_link"), "{\"type\":\"ok\"}");
    client_clock_step(30000);
    act_portal_link_tick(cs);
    EXPECT_TRUE(cs->mailserver->link_waiting);  // 30 s exactly: still waiting
    client_clock_step(1);
    act_portal_link_tick(cs);
    EXPECT_FALSE(cs->mailserver->link_waiting);
    EXPECT_STREQ(cs->mailserver->status,
                 "The mail server did not send a sign-in link. Press Open the portal again, or use Sign in to the web "
                 "portal for a code.");
}

TEST_F(Mailbox, OnlyAWebLinkIsOpened) {
    act_mailserver_portal_link(cs);
    reply(next_named("mailserver_portal_link"), "{\"type\":\"ok\"}");
    // Set by hand in place of the mail model. The next tick acts on it by sending the take
    // command, whose answer carries the URL.
    cs->mailserver->link_take = true;  // the mail model saw the link ready
    act_portal_link_tick(cs);
    const std::string take = next_named("mailserver_portal_link_take");
    ASSERT_FALSE(take.empty());
    // A file URL is well formed but neither http nor https, so it is treated like a browser that
    // would not open: waiting ends, and the status points to the code sign-in.
    reply(take, "{\"type\":\"portal_link\",\"url\":\"file:///etc/passwd\",\"mailbox\":\"N0CALL\"}");
    EXPECT_FALSE(cs->mailserver->link_waiting);
    EXPECT_STREQ(cs->mailserver->status,
                 "This device could not open a browser for the mail portal. Use Sign in to the web portal for a code "
                 "instead.");
    EXPECT_EQ(g_seen_toasts.back().text, "Could not open the browser: see Mailbox (net)");
}

// Registration is checked first, and without it nothing is sent. After that the mail server URL
// decides: while it is empty the request travels as a mail to the topic's address with the body
// "subscribe", and once it is set a list_subscribe command goes instead.
TEST_F(Mailbox, SubscriptionsGoByCommandOrByCommandMail) {
    EXPECT_EQ(act_list_subscribe(cs, "weather", true), -1);  // not registered
    EXPECT_STREQ(cs->mailserver->status, "Lists need a mailserver registration");
    EXPECT_EQ(next(300), "");

    cs->mailserver->registered = true;
    act_list_subscribe(cs, "weather", true);
    const std::string mail = next_named("send_mail");
    // The domain is taken from the shared constant, so the expected text follows if that changes.
    std::string want = "{\"dst\":\"0CQCQCQ\",\"to\":[\"weather@";
    want.append(MAILING_LIST_DOMAIN).append("\"],\"body\":\"subscribe\"}");
    EXPECT_EQ(sent_args(mail), want);
    EXPECT_STREQ(cs->mailserver->status, "Subscribing to weather (command mail queued)...");
    reply(mail, "{\"type\":\"ok\"}");

    text_copy(cs->mailserver->url, sizeof cs->mailserver->url, "https://mail.example");
    act_list_subscribe(cs, "weather", false);
    EXPECT_EQ(sent_args(next_named("list_subscribe")), "{\"topic\":\"weather\",\"subscribe\":false}");
    EXPECT_STREQ(cs->mailserver->status, "Unsubscribing from weather...");
}

// The gateway is checked before anything is queued, so "N0" gives -1, a toast and no command.
TEST_F(Mailbox, ATwoLetterGatewaySendsNothingAndTheCodeIsWiped) {
    text_copy(cs->mailserver->typed_gateway, sizeof cs->mailserver->typed_gateway, "N0");
    EXPECT_EQ(act_mailserver_register_ota(cs), -1);
    EXPECT_EQ(g_seen_toasts.back().text, "Enter the callsign of a gateway you can hear");
    EXPECT_EQ(next(300), "");

    text_copy(cs->mailserver->typed_code, sizeof cs->mailserver->typed_code, "ABC-123");
    // No answer is given to this command, yet the typed code is already empty below: it is cleared
    // on sending, not on success. After a refusal the operator has to type it again.
    act_mailserver_register(cs);
    EXPECT_EQ(sent_args(next_named("mailserver_register")), "{\"code\":\"ABC-123\"}");
    EXPECT_STREQ(cs->mailserver->typed_code, "");
    EXPECT_STREQ(cs->mailserver->status, "Registering over the internet, with the add-a-station code...");
}

}  // namespace
