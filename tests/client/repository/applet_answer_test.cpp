// Answers of the repository's answering service read from mail bodies and applied to a mail
// catalogue: a three-page list arriving 2, 3, 1 completes on the third and drops the rows no
// page named; a list of another date starts the assembly again; older answers, answers of the
// other kind and unreadable bodies are refused; changes, checks, search pages and details.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/repository/applet_answer.h"

namespace {

// Runs each mail body through one road: applet_answer_parse fills the shared g_answer,
// applet_cat_apply puts it into the test's catalogue, and the sentence that comes back is
// compared. Both tests are scripts of such steps on one catalogue, so a step depends on what the
// earlier ones left behind: its date, its rows and the pages already seen. The end state of the
// catalogue is checked only after the last step.
std::unique_ptr<applet_answer> g_answer = std::make_unique<applet_answer>();

// Reads body and applies it; the sentence, or "refused: <sentence>", or "unread: <reason>".
std::string apply(applet_cat *cat, const std::string &body) {
    // Both buffers start empty and each result carries a prefix, so a body that cannot be read is
    // told apart from a readable answer the catalogue turns down. Apply must not run after a
    // failed parse, as g_answer then holds no usable answer.
    char err[200] = "", msg[200] = "";
    if (!applet_answer_parse(body.c_str(), g_answer.get(), err, sizeof err)) return std::string("unread: ") + err;
    if (!applet_cat_apply(cat, g_answer.get(), msg, sizeof msg)) return std::string("refused: ") + msg;
    return msg;
}

// Starts with no rows and a list date of 0, so a first list of whatever date is not older than
// what is held. forms fixes the kind of answer the catalogue takes.
std::unique_ptr<applet_cat> empty_cat(bool forms) {
    auto cat = std::make_unique<applet_cat>();
    memset(cat.get(), 0, sizeof *cat);
    cat->forms = forms;
    return cat;
}

// The stale row is merged directly, not through a page, so it stays until a list completes without
// naming it.
TEST(AppletAnswer, APagedListAssembles) {
    auto cat = empty_cat(false);
    applet_cat_row stale;
    memset(&stale, 0, sizeof stale);
    strcpy(stale.name, "stale");
    stale.version = 1;
    stale.bytes = 5;
    strcpy(stale.hash8, "abcdef01");
    ASSERT_TRUE(applet_cat_merge(cat.get(), &stale));
    const struct {
        std::string body, result;
    } steps[] = {
        {"Zevra applets: page 2 of 3, 4 applets, as of 1700000000\nclock 2 300 ABCDEF01 Clock\nmore: list page 3\n",
         "Page 2 of 3 of the list arrived (4 applets listed)."},
        // Another date starts again: page 2 above does not count for this list.
        {"Zevra applets: page 3 of 3, 4 applets, as of 1700000100\n+ logbook 1 200 01234567\n",
         "Page 3 of 3 of the list arrived (4 applets listed)."},
        {"Zevra applets: page 2 of 3, 4 applets, as of 1700000100\nclock 2 300 abcdef01 Clock\nwx 3 90 11112222 Weather\n",
         "Page 2 of 3 of the list arrived (4 applets listed)."},
        {"\r\n Zevra applets: page 1 of 3, 4 applets, as of 1700000100\nnotes 1 100 33334444 Notes\nBad 1 1 00000000\n",
         "The list is complete: 4 applets listed."},
        {"Zevra applets: page 1 of 3, 4 applets, as of 1600000000\n", "refused: An older answer from APPLETS was left out."},
        {"Zevra forms: page 1 of 1, 0 forms, as of 1800000000\n",
         "refused: An answer from FORMS was left out: it is not about applets."},
        {"Zevra applets: page 1 of 3\n", "unread: the answer has no date"},
        {"Hello\nZevra applets: page 1 of 3, as of 5\n", "unread: this mail is not an answer from APPLETS or FORMS"},
        {"Zevra applets: hello, as of 5\n", "unread: this answer is not one this client reads"},
        {"Zevra applets: page x, as of 1700000100\n", "unread: the page line is not readable"},
    };
    // Order matters: pages 3, 2 and 1 dated 1700000100 complete the list. The FORMS answer after
    // them carries a later date, 1800000000, so its kind is the reason for the refusal and not its
    // age.
    for (const auto &s : steps) EXPECT_EQ(apply(cat.get(), s.body), s.result) << s.body;
    EXPECT_EQ(cat->generated_unix, 1700000100);
    // The four are notes, clock, wx and logbook. The line "Bad 1 1 00000000" is skipped for its
    // upper-case name without spoiling its page.
    EXPECT_EQ(cat->count, 4);
    EXPECT_EQ(applet_cat_find(cat.get(), "stale"), nullptr);
    ASSERT_TRUE(applet_cat_find(cat.get(), "wx"));
    EXPECT_STREQ(applet_cat_find(cat.get(), "wx")->title, "Weather");
    // The logbook line carries no title, so the name stands in for it.
    EXPECT_STREQ(applet_cat_find(cat.get(), "logbook")->title, "logbook");
    // The file name is built from name and version, as the mail line has none: clock at version 2
    // gives clock-2.zvapp.
    EXPECT_STREQ(applet_cat_find(cat.get(), "clock")->file, "clock-2.zvapp");
}

TEST(AppletAnswer, ChangesChecksSearchesAndDetails) {
    auto cat = empty_cat(true);
    // Gives the catalogue the date 1000, which the first "since 1000" answer below has to match to
    // count as the next step.
    ASSERT_EQ(apply(cat.get(), "Zevra forms: page 1 of 1, 2 forms, as of 1000\nics-213 1 900 abcdef01 ICS 213\n"
                               "old-form 1 100 abcdef02\n"),
              "The list is complete: 2 forms listed.");
    const struct {
        std::string body, result;
    } steps[] = {
        {"Zevra forms: since 1000, as of 2000, 2 changes\n+ ics-213 2 950 abcdef03 ICS 213\n- old-form\n",
         "Your list is up to date: 2 changes applied."},
        {"Zevra forms: since 2000, as of 3000, 0 changes\n", "Nothing changed. Your list is up to date."},
        {"Zevra forms: since 5000, as of 6000, 1 changes\nnew-form 1 10 abcdef04\n", "1 changes arrived."},
        {"Zevra forms: since 3000, as of 6000, 900 changes, too many for one answer\n",
         "Too many changes since your last list for one answer (900)."},
        {"Zevra forms: check, as of 6000\nics-213 3 960 abcdef05\n", "Your installed forms: 1 changes found."},
        {"Zevra forms: check, as of 6000\n", "Nothing newer for your installed forms."},
        {"Zevra forms: find radio net: page 1 of 2, 12 found, as of 6000\nnet-log 1 10 abcdef06 Net log\n",
         "Search \"radio net\": page 1 of 2, 12 found."},
        {"Zevra forms: info, as of 6000\nnet-log 1 10 abcdef06 Net log\nby K1ABC, listed 2024-03-05\nA log for nets.\n",
         "Details arrived."},
        {"Zevra forms: info, as of 6000\nnew-form is not listed\n", "new-form is not listed any more."},
        {"Zevra forms: find x: page 1, as of 6000\n", "unread: the find line is not readable"},
    };
    for (const auto &s : steps) EXPECT_EQ(apply(cat.get(), s.body), s.result) << s.body;
    // The date moves 1000, 2000, 3000 and then stays. The answer "since 5000" leaves a gap after
    // 3000, and moving on to 6000 would hide the changes in between; the check, search and info
    // answers are no full list either.
    EXPECT_EQ(cat->generated_unix, 3000);
    EXPECT_EQ(applet_cat_find(cat.get(), "old-form"), nullptr);
    // The info answer "new-form is not listed" must leave no such row, whatever the earlier "since
    // 5000" answer brought.
    EXPECT_EQ(applet_cat_find(cat.get(), "new-form"), nullptr);
    ASSERT_TRUE(applet_cat_find(cat.get(), "ics-213"));
    // Version 1 came from the list, 2 from the changes and 3 from the check answer, so a check
    // updates held rows too.
    EXPECT_EQ(applet_cat_find(cat.get(), "ics-213")->version, 3);
    // The search answer brought this row and the info answer filled in its author, date and
    // summary. The pointer leads into the catalogue's own rows, so it is taken after the last
    // step.
    const applet_cat_row *net = applet_cat_find(cat.get(), "net-log");
    ASSERT_TRUE(net);
    EXPECT_STREQ(net->author, "K1ABC");
    EXPECT_STREQ(net->summary, "A log for nets.");
    // Midnight UTC of 2024-03-05: 19787 days of 86400 seconds.
    EXPECT_EQ(net->listed_unix, 1709596800);
}

}  // namespace
