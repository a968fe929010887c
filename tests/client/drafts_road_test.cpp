// Drafts come back whole: the real client on one real station (N0AAA) under an X server of the
// suite's own, its Mail window over the screen. A mail written with an addressee, subject, body,
// an attachment and the internet as its way, kept as a draft when the client quits, reopens with
// all of them after a restart, and again after Save Draft within one session; a draft saved
// before anyone was named names nobody at the station, and its Send asks for an addressee
// instead of going to everyone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace drafts_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

Shared *g_shared = nullptr;

const char *const k_mail = R"({"id":"messages","x":0,"y":0,"w":1280,"h":760,"z":1})";
// The composer's fields with a route note under the subject, the Via drop-down and its Internet
// row, Save Draft; the Drafts folder's first row and its Send and Edit buttons.
constexpr int kToY = 127, kSubjectY = 161, kAttachX = 360, kAttachY = 219, kBodyY = 400, kViaX = 425,
              kViaY = 669, kInternetX = 375, kInternetY = 723, kSaveX = 794, kSaveY = 705, kRowX = 500,
              kRowY = 152, kSendX = 363, kEditX = 459, kButtonsY = 89;

class DraftsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_shared = new Shared;
        g_shared->start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"});
    }
    static void TearDownTestSuite() {
        delete g_shared;
        g_shared = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(g_shared->op.id, 0) << "the station did not start: " << g_shared->daemon.output();
        desk = std::make_unique<Desk>(g_shared);
        desk->set_layout(station_desk::layout_of({k_mail}));
        pick = desk->folder.path + "/pick.txt";
        std::ofstream(pick) << "";
    }
    void TearDown() override {
        desk.reset();
        // Each case starts with an empty outbox.
        const std::string r = g_shared->op.cmd("\"command\":\"get_outbox\"");
        for (size_t at = r.find("{\"id\":"); at != std::string::npos; at = r.find("{\"id\":", at + 1))
            g_shared->op.cmd("\"command\":\"delete_outbox\",\"id\":" +
                             std::to_string(std::atoll(r.c_str() + at + 6)));
    }
    // The client signed in, on the Mail folder named.
    void start_on(const std::string &nav, const std::string &shown) {
        ASSERT_TRUE(desk->start({"--nav", nav}, true, {"ZEVRA_TEST_PICK_FILE=" + pick}));
        ASSERT_TRUE(wait_for([&] { return desk->has(shown) && desk->has_line("N0AAA"); }, 60000))
            << desk->text() << desk->errors();
        // The Mail window where the station's layout puts it, over the screen (it opens elsewhere
        // until the layout is in), brought forward by its title bar: a first click on a field would
        // only do that.
        XwdShot shot;
        ASSERT_TRUE(wait_for(
            [&] { return desk->shot(&shot) && shot.at(5, 600) != 0x008080 && shot.at(5, 600) != 0; }, 30000));
        ASSERT_TRUE(desk->click(640, 16));
    }
    // The station's drafts, as get_outbox lists them.
    std::string drafts() { return g_shared->op.cmd("\"command\":\"get_outbox\",\"state\":\"draft\""); }
    bool field(int x, int y, const std::string &text) { return desk->click(x, y) && desk->type(text); }

    std::unique_ptr<Desk> desk;
    std::string pick;
};

}  // namespace

TEST_F(DraftsRoad, ADraftReopensWithEverythingItHeldAfterARestartAndWithinASession) {
    const std::string attachment = desk->folder.path + "/mast-plan.txt";
    std::ofstream(attachment) << "Mast at the north corner.\n";
    start_on("messages:compose", "New mail");
    ASSERT_TRUE(field(800, kToY, "N0BBB"));
    ASSERT_TRUE(field(800, kSubjectY, "Field day"));
    ASSERT_TRUE(wait_for([&] { return desk->has("N0BBB not heard here lately"); }, 20000)) << desk->text();
    ASSERT_TRUE(field(780, kBodyY, "Bring the mast."));
    std::ofstream(pick) << attachment << "\n";
    ASSERT_TRUE(desk->click(kAttachX, kAttachY));
    ASSERT_TRUE(wait_for([&] { return desk->has("mast-plan.txt"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kViaX, kViaY));
    ASSERT_TRUE(wait_for([&] { return desk->has("Internet (CMS)"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kInternetX, kInternetY));
    ASSERT_TRUE(wait_for([&] { return desk->has("needs Mailbox registration"); }, 20000))
        << "the Via choice did not take: " << desk->text();

    // Quitting keeps it as a draft, with the way it goes.
    ASSERT_EQ(desk->stop(), 0);
    std::string kept;
    ASSERT_TRUE(wait_for(
        [&] { return (kept = drafts()).find("\"what\":\"Field day\"") != std::string::npos; }, 20000))
        << kept;
    EXPECT_NE(kept.find("\"transport\":\"inet\""), std::string::npos) << kept;

    // After a restart, a double-click on it brings all of it back.
    auto reopened_whole = [&](const char *how) {
        SCOPED_TRACE(how);
        EXPECT_TRUE(
            wait_for([&] { return desk->has("Editing draft") && desk->has("Bring the mast."); }, 20000))
            << desk->text();
        for (const char *part : {"a gateway delivers it when N0BBB is heard", "Field day", "mast-plan.txt",
                                 "needs Mailbox registration"})
            EXPECT_TRUE(desk->has(part)) << part << "\n" << desk->text();
    };
    start_on("messages:drafts", "Saved by you");
    ASSERT_TRUE(desk->xdo({"mousemove", "--window", "%1", std::to_string(kRowX), std::to_string(kRowY),
                           "sleep", "0.3", "click", "--repeat", "2", "--delay", "80", "1"}));
    reopened_whole("double-click after a restart");

    // Within the session: Save Draft, then Edit in the Drafts folder.
    ASSERT_TRUE(desk->click(kSaveX, kSaveY));
    ASSERT_TRUE(wait_for([&] { return desk->has("Your mail was saved in Drafts."); }, 20000)) << desk->text();
    ASSERT_EQ(desk->stop(), 0);
    start_on("messages:drafts", "Saved by you");
    ASSERT_TRUE(desk->click(kRowX, kRowY));
    ASSERT_TRUE(wait_for([&] { return desk->has_line("Edit"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kEditX, kButtonsY));
    reopened_whole("Edit");
}

TEST_F(DraftsRoad, ADraftSavedWithNobodyNamedAsksForOneWhenSent) {
    start_on("messages:compose", "New mail");
    ASSERT_TRUE(field(800, kSubjectY, "Nobody yet"));
    ASSERT_TRUE(field(780, kBodyY, "Who gets this?"));
    ASSERT_TRUE(desk->click(kSaveX, kSaveY));
    ASSERT_TRUE(wait_for([&] { return desk->has("Your mail was saved in Drafts."); }, 20000)) << desk->text();
    std::string kept;
    ASSERT_TRUE(wait_for(
        [&] { return (kept = drafts()).find("\"what\":\"Nobody yet\"") != std::string::npos; }, 20000))
        << kept;
    EXPECT_NE(kept.find("\"dst\":\"\","), std::string::npos) << "the draft names someone: " << kept;
    EXPECT_EQ(kept.find("0CQCQCQ"), std::string::npos) << kept;

    // Send in the Drafts folder opens it, asking for the addressee; nothing goes anywhere.
    ASSERT_TRUE(wait_for([&] { return desk->has("Saved by you"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kRowX, kRowY));
    ASSERT_TRUE(wait_for([&] { return desk->has_line("Edit"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kSendX, kButtonsY));
    EXPECT_TRUE(wait_for(
        [&] { return desk->has("Editing draft") && desk->has("This draft names nobody to send it"); }, 20000))
        << desk->text();
    const std::string all = g_shared->op.cmd("\"command\":\"get_outbox\"");
    EXPECT_NE(all.find("\"state_name\":\"draft\""), std::string::npos) << all;
    EXPECT_EQ(all.find("\"state_name\":\"pending\""), std::string::npos) << all;
    EXPECT_EQ(all.find("\"state_name\":\"airing\""), std::string::npos) << all;
}

}  // namespace drafts_road_test
