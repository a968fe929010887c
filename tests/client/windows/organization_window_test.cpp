// The Organization window's checks and words: the person form's checks before anything is sent,
// the Cluster tab's membership line and the members' dial.
#include <gtest/gtest.h>

#include <string>

#include "client/models/accounts_model.h"
#include "client/windows/organization_window.h"

// Calls the window's checking and wording functions directly, with no window or station. The
// person form is tested by a table of roster, form fields and expected answer, where the name as
// it would be sent is compared in every row, refused ones included. The cluster functions write
// into a buffer the caller supplies, and the text is compared after each call.
TEST(OrganizationWindow, ThePersonFormIsCheckedBeforeAnythingIsSent) {
    cs_accounts loaded;
    loaded.loaded = true;
    cs_account_row boss;
    std::snprintf(boss.name, sizeof boss.name, "boss");
    loaded.accounts.push_back(boss);
    // Left as constructed, it stands for a roster that has not arrived.
    cs_accounts unloaded;
    struct Case {
        const cs_accounts *m;
        bool editing;
        const char *name, *pw, *pw2;
        const char *want;  // null: sent
        const char *sent_name;
    };
    // "Boss" is refused because it is put in small letters before the roster is searched. Empty
    // passwords are refused for a new account but pass when editing, even without a roster. The
    // 26-letter name is not refused: it is cut to its first 24 letters.
    const Case cases[] = {
        {&loaded, false, "", "a", "a", "A name is required.", ""},
        {&loaded, false, "ann smith", "a", "a",
         "A name must be 1-24 characters of a-z, 0-9, underscore or hyphen \xe2\x80\x94 no spaces.", "ann smith"},
        {&unloaded, false, "ann", "a", "a",
         "The roster has not loaded yet \xe2\x80\x94 wait for the list so a new account cannot silently overwrite an "
         "existing one.",
         "ann"},
        {&loaded, false, "Boss", "a", "a",
         "That name already has an account \xe2\x80\x94 select it in the list to edit it.", "boss"},
        {&loaded, false, "ann", "", "", "A new account needs a password.", "ann"},
        {&loaded, false, "ann", "secret", "", "The two passwords do not match.", "ann"},
        {&loaded, true, "boss", "", "x", "The two passwords do not match.", "boss"},
        {&loaded, false, "Ann_2-b", "secret", "secret", nullptr, "ann_2-b"},
        {&loaded, true, "boss", "", "", nullptr, "boss"},
        {&unloaded, true, "boss", "", "", nullptr, "boss"},
        {&loaded, false, "abcdefghijklmnopqrstuvwxyz", "p", "p", nullptr, "abcdefghijklmnopqrstuvwx"},
    };
    for (const Case &c : cases) {
        // Room for the 24 characters a name may have and the terminating null.
        char sent[25];
        const char *err = org_person_check(c.m, c.editing, c.name, c.pw, c.pw2, sent);
        if (c.want) EXPECT_STREQ(err, c.want) << c.name;
        else EXPECT_EQ(err, nullptr) << c.name << ": " << err;
        EXPECT_STREQ(sent, c.sent_name) << c.name;
    }
}

TEST(OrganizationWindow, TheMembershipLineAndTheDialSayWhatTheClusterIs) {
    char buf[160];
    org_cluster_membership(1, 1, true, false, "", 0, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Member of this station's cluster - 1 member, 1 reachable");
    org_cluster_membership(2, 1, true, false, "", 0, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Member of this station's cluster - 2 members, 1 reachable");
    org_cluster_membership(0, 0, false, true, "10.0.0.2", 8488, "waiting for approval", buf, sizeof buf);
    EXPECT_STREQ(buf, "Joining 10.0.0.2:8488 - waiting for approval");
    // Neither member nor joining, so the failure text passed in is left out of the line.
    org_cluster_membership(0, 0, false, false, "", 0, "failed: refused", buf, sizeof buf);
    EXPECT_STREQ(buf, "Standalone (not in a cluster)");
    // Hertz shown as megahertz: 7074000 / 1000000 = 7.074.
    org_dial_text(7074000, buf, sizeof buf);
    EXPECT_STREQ(buf, "7.074");
    // Zero means no frequency, shown as a dash instead of a number.
    org_dial_text(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "\xe2\x80\x94");
}
