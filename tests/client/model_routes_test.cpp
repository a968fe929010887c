// The models' registrations against a scripted daemon: each registered model's answer and stream
// event, sent by the daemon through the real link, reaches that model's record; a handler name
// nobody registered is logged once and dropped; a second registration of a taken name is refused
// and logged and leaves the first owner in place; rows that ask for one event type hear only it;
// listener rows hear a stream beside its owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/accounts_model.h"
#include "client/models/cluster_model.h"
#include "client/models/messages_model.h"
#include "client/models/outbox_model.h"
#include "client/models/rig_model.h"
#include "client/models/seats_model.h"
#include "client/models/stations_model.h"
#include "common/control_datagram.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace model_routes_test {

namespace {

// Gives every test its own connected client, fake daemon and temporary directory. SetUp plays the
// daemon's half of the sign-in, so a test body starts on a live link and can send events or answer
// commands at once.
class ModelRoutes : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-routes"};
    FakeDaemon fake;
    client_app *app = nullptr;
    client_state *cs = nullptr;

    void SetUp() override {
        // Both directories are set before the client is created, so whatever it reads from these
        // variables during creation already points into the temporary directory.
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        client_clock_install();
        // The route table is reset before the client is created. The tests count on the models'
        // rows being in place afterwards, so a reset further down would take away what they check.
        cr_reset();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        cs = app->cs;
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = fake.port;
        act_connect(cs);
        std::string auth;
        // The sign-in is scripted by hand: the first command to arrive is taken as the auth
        // request and answered with client id 7. Ticking then lets the client process that answer
        // and reach ZC_CONNECTED; without it the wait below would run out.
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":7}");
        ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; }));
    }
    void TearDown() override {
        client_app_destroy(app);
        cr_reset();
    }
    // Runs the client's tick while waiting, since the link's answers and events are handled there.
    // The result tells whether the condition came true within the limit, so a caller that needs
    // the condition has to check it.
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { client_state_tick(cs); }, done, test_wait_ms(10000));
    }
    // A command whose answer goes to handler, answered by the daemon with text.
    bool answer_through_link(const char *handler, const std::string &text) {
        bool answered = false;
        // get_status is just the carrier here. The handler name passed along decides which model
        // receives the answer, so one command can exercise any registered route.
        if (act_call_model(cs, "get_status", nullptr, handler) != 0) return false;
        std::string cmd;
        // Other commands a model sends meanwhile (a device list asked for again) get a plain answer.
        for (int i = 0; i < test_wait_ms(5000) / 20 && !answered; i++) {
            client_state_tick(cs);
            // Waiting 20 ms a round makes 250 rounds out of an unscaled 5000 ms, with a client
            // tick before each so that queued commands keep flowing.
            answered = fake.next_command(&cmd, 20);
            if (answered && fake_command_name(cmd) != "get_status") {
                fake.answer(cmd, "{\"type\":\"ok\"}");
                // Clearing the flag keeps the loop going. Left set, it would end the loop with the
                // wrong command in cmd, and the test's text would answer that one instead of
                // get_status.
                answered = false;
            }
        }
        if (!answered) return false;
        // The count is read before the answer goes out. Read afterwards, it could already include
        // the wake this answer causes, and the wait below would then never see it rise.
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, text);
        // Completion is judged by a wake followed by an empty work queue, not by a model's state.
        // That lets the helper serve handler names that nobody registered, where no record
        // changes.
        return tick_until([&] { return client_wake_count() > wakes && !zevra_client_work_pending(cs->link); });
    }
};

TEST_F(ModelRoutes, EachModelsAnswerAndEventReachItsRecord) {
    struct AnswerCase {
        const char *handler;
        std::string answer;
        std::function<bool(const client_state *)> took;
    };
    // Each row pairs a handler with an answer and a predicate over the record it should fill. The
    // sizes are chosen to differ from the starting state, for example three outbox entries giving
    // a count of 3.
    const AnswerCase answers[] = {
        {"cs_outbox_on_get_outbox_resp", "{\"type\":\"ok\",\"outbox\":[{\"id\":1},{\"id\":2},{\"id\":3}]}",
         [](const client_state *c) { return c->outbox->count == 3; }},
        {"cs_stations_on_resp",
         "{\"type\":\"ok\",\"count\":5,\"stations\":[{\"callsign\":\"N0A\"},{\"callsign\":\"N0B\"},{\"callsign\":\"N0C\"},"
         "{\"callsign\":\"N0D\"},{\"callsign\":\"N0E\"}]}",
         [](const client_state *c) { return c->stations->count == 5; }},
        {"cs_messages_on_get_messages_resp", "{\"type\":\"ok\",\"messages\":[{},{}]}",
         [](const client_state *c) { return c->messages->count == 2; }},
        {"cs_seats_on_claims_resp", "{\"type\":\"ok\",\"claims\":[{}]}",
         [](const client_state *c) { return c->seats->claims == 1; }},
        {"cs_cluster_on_status_resp", "{\"type\":\"ok\",\"in_cluster\":true,\"members\":[{},{}]}",
         [](const client_state *c) { return c->cluster->in_cluster && c->cluster->members.size() == 2; }},
        {"cs_accounts_on_list_resp", "{\"type\":\"ok\",\"accounts\":[{},{},{},{}],\"guest_access\":true}",
         [](const client_state *c) { return c->accounts->accounts.size() == 4 && c->accounts->guest_access; }},
        {"cs_accounts_on_sessions_resp", "{\"type\":\"ok\",\"sessions\":[{}]}",
         [](const client_state *c) { return c->accounts->sessions.size() == 1; }},
        {"on_rig_state_resp", "{\"type\":\"ok\",\"mode\":\"USB\",\"freq_hz\":7074000}",
         [](const client_state *c) { return std::string(c->rig->mode) == "USB" && c->rig->freq_hz == 7074000; }},
    };
    for (const AnswerCase &a : answers) {
        // The predicate must fail first; otherwise a value already there would pass for the effect
        // of the answer.
        EXPECT_FALSE(a.took(cs)) << a.handler;
        ASSERT_TRUE(answer_through_link(a.handler, a.answer)) << a.handler;
        EXPECT_TRUE(a.took(cs)) << a.handler;
    }
    // A refusal reaches the model too: the accounts model keeps its text.
    ASSERT_TRUE(answer_through_link("cs_accounts_on_list_resp", "{\"type\":\"error\",\"error\":\"not allowed\"}"));
    // The same handler took a successful list in the table above, so this covers the error path of
    // a route already known to work.
    EXPECT_EQ(cs->accounts->refusal, "not allowed");

    // The rig's stream, subscribed at sign-in, reaches the rig model.
    client_state_install_event_handlers(cs);
    // The subscription commands are pushed out before the event is sent. They stay unanswered at
    // the daemon, which is why the friends loop further down meets them first.
    tick_until([&] { return !zevra_client_work_pending(cs->link); });
    fake.send(CTRL_TYPE_EVENT, "{\"stream\":\"rig\",\"mode\":\"FM\",\"freq_hz\":145500000}");
    EXPECT_TRUE(tick_until([&] { return std::string(cs->rig->mode) == "FM"; }));
    EXPECT_EQ(cs->rig->freq_hz, 145500000);

    // Another client changed the friends list: the documents' row reads it again.
    fake.send(CTRL_TYPE_EVENT, "{\"stream\":\"friends\"}");
    std::string cmd;
    bool asked = false;
    for (int i = 0; i < test_wait_ms(5000) / 20 && !asked; i++) {
        client_state_tick(cs);
        if (!fake.next_command(&cmd, 20)) continue;
        // The proof is the command itself: the friends event carries no list, so the client has to
        // ask for it with list_friends. Other commands taken from the queue are answered and
        // passed over.
        asked = fake_command_name(cmd) == "list_friends";
        if (!asked) fake.answer(cmd, "{\"type\":\"ok\"}");  // the subscriptions
    }
    EXPECT_TRUE(asked);
}

TEST_F(ModelRoutes, AnUnregisteredNameIsLoggedOnceAndDropped) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(answer_through_link("cs_nobody_on_resp", "{\"type\":\"ok\"}"));
    ASSERT_TRUE(answer_through_link("cs_nobody_on_resp", "{\"type\":\"ok\"}"));
    // The third attempt skips the link and calls the router directly, which shows the return
    // value: false when no row holds the name. It falls inside the same capture, so it must not
    // add a second log line either.
    EXPECT_FALSE(cr_answer(cs, "cs_nobody_on_resp", "{}", nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "[client] answer \"cs_nobody_on_resp\": no model registered it, dropped\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching again from one character past the first match finds a repeat if there is one; npos
    // therefore means the line was logged exactly once in three attempts.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

// Shared by both intruder functions below, so a single zero at the end shows that neither an
// answer row nor an event row of a refused table was ever called.
int g_second_owner_calls = 0;
void second_owner(client_state *, const char *, const char *) { g_second_owner_calls++; }
void second_owner_event(client_state *, const char *, const char *) { g_second_owner_calls++; }

TEST_F(ModelRoutes, ASecondRegistrationOfATakenNameIsRefusedAndLogged) {
    struct Case {
        const char *name;
        cr_row rows[2];
        std::string log;
    };
    // In every case row 0 is acceptable by itself and row 1 is the one that spoils the table. This
    // checks that a table is taken whole or not at all, even when the conflict is found after a
    // good row.
    const Case cases[] = {
        {"answer taken by a model",
         {{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_fresh_name", .on_answer = second_owner},
          {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "on_rig_state_resp", .on_answer = second_owner}},
         "[client] routes: intruder registers answer \"on_rig_state_resp\" that rig holds; table refused\n"},
        {"stream taken by a model",
         {{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_fresh_name", .on_answer = second_owner},
          {.stream = "rig", .type = nullptr, .on_event = second_owner_event, .answer = nullptr, .on_answer = nullptr}},
         "[client] routes: intruder registers stream \"rig\" type \"\" that rig holds; table refused\n"},
        {"the same name twice in one table",
         {{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_fresh_name", .on_answer = second_owner},
          {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_fresh_name", .on_answer = second_owner}},
         "[client] routes: intruder registers answer \"cs_fresh_name\" that intruder holds; table refused\n"},
        {"a row with no function",
         {{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_fresh_name", .on_answer = second_owner},
          {.stream = "rig", .type = nullptr, .on_event = nullptr, .answer = nullptr, .on_answer = nullptr}},
         "[client] routes: intruder row 1 names neither one stream and its function nor one answer and its function; "
         "table refused\n"},
    };
    const size_t before = cr_count();
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cr_register("intruder", c.rows)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
        EXPECT_EQ(cr_count(), before) << c.name;  // nothing of the refused table stays
    }
    // The first owners keep their names; the refused table's fresh name is unknown.
    g_second_owner_calls = 0;
    // The rig's handler still answers to its name, and the event after it changes the mode from
    // LSB to AM, so both of the contested routes are shown to lead to the rig model.
    EXPECT_TRUE(cr_answer(cs, "on_rig_state_resp", "{\"mode\":\"LSB\"}", nullptr));
    EXPECT_EQ(cr_event(cs, "rig", "{\"stream\":\"rig\",\"mode\":\"AM\"}"), 2);  // the rig model and the applets' row
    EXPECT_STREQ(cs->rig->mode, "AM");
    // Asking for an unknown name writes a log line; the capture takes it and the text is
    // discarded, since the return value is what matters here.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cr_answer(cs, "cs_fresh_name", "{}", nullptr));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_second_owner_calls, 0);
}

// Records calls in order as stream plus a suffix naming the function that ran, so a test can tell
// which row heard an event. It outlives a test, so it is cleared before each use.
std::vector<std::string> g_heard;
void heard_any(client_state *, const char *stream, const char *) { g_heard.push_back(std::string(stream) + ":any"); }
void heard_done(client_state *, const char *stream, const char *) { g_heard.push_back(std::string(stream) + ":done"); }

TEST_F(ModelRoutes, ATypedRowHearsOnlyItsEventType) {
    static const cr_row rows[] = {
        {.stream = "zz_test", .type = nullptr, .on_event = heard_any, .answer = nullptr, .on_answer = nullptr},
        {.stream = "zz_test", .type = "done", .on_event = heard_done, .answer = nullptr, .on_answer = nullptr},
    };
    ASSERT_TRUE(cr_register("typed", rows));
    struct Case {
        const char *event;
        std::vector<std::string> heard;
    };
    // The untyped row hears all four events. The typed row needs the whole word: "don" is a mere
    // prefix of "done" and does not match, nor does an event that has no type.
    const Case cases[] = {
        {"{\"type\":\"done\",\"id\":1}", {"zz_test:any", "zz_test:done"}},
        {"{\"type\":\"started\"}", {"zz_test:any"}},
        {"{\"id\":2}", {"zz_test:any"}},
        {"{\"type\":\"don\"}", {"zz_test:any"}},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        // cr_event returns how many rows it called, so the first case gives 2 and the others 1.
        // Comparing the vectors also fixes the order, which follows the rows of the table.
        EXPECT_EQ(cr_event(cs, "zz_test", c.event), int(c.heard.size())) << c.event;
        EXPECT_EQ(g_heard, c.heard) << c.event;
    }
}

// Listener rows hear a stream beside the model that holds it: one delivery through the link
// reaches the rig model, the applets' row and the test's; the same table again adds nothing, a row
// that is no event row is refused, and a listener owns no name, so a model may still take its
// stream.
TEST_F(ModelRoutes, ListenerRowsHearAStreamBesideItsOwner) {
    static const cr_row listen[] = {
        {.stream = "rig", .type = nullptr, .on_event = heard_any, .answer = nullptr, .on_answer = nullptr},
        {.stream = "zz_listen", .type = "done", .on_event = heard_done, .answer = nullptr, .on_answer = nullptr},
    };
    // Taken before the listener is added, as the baseline for the count of one more row checked
    // below.
    const int rig_rows = cr_event(cs, "rig", "{\"mode\":\"LSB\"}");
    EXPECT_EQ(rig_rows, 2) << "the rig model and the applets' row";
    ASSERT_TRUE(cr_listen("listener", listen));
    const size_t rows = cr_count();
    // Listening again with the same table succeeds but leaves the row count alone, so a repeated
    // call cannot make a listener hear an event twice.
    ASSERT_TRUE(cr_listen("listener", listen));
    EXPECT_EQ(cr_count(), rows);

    client_state_install_event_handlers(cs);
    tick_until([&] { return !zevra_client_work_pending(cs->link); });
    // Cleared after the subscriptions have gone out, so that the list holds just what the next
    // event causes. A single "rig:any" then shows one delivery, despite the two cr_listen calls.
    g_heard.clear();
    fake.send(CTRL_TYPE_EVENT, "{\"stream\":\"rig\",\"mode\":\"AM\",\"freq_hz\":7100000}");
    EXPECT_TRUE(tick_until([&] { return std::string(cs->rig->mode) == "AM" && !g_heard.empty(); }));
    EXPECT_EQ(g_heard, std::vector<std::string>{"rig:any"});
    EXPECT_EQ(cs->rig->freq_hz, 7100000);
    EXPECT_EQ(cr_event(cs, "rig", "{\"mode\":\"USB\"}"), rig_rows + 1);

    g_heard.clear();
    EXPECT_EQ(cr_event(cs, "zz_listen", "{\"type\":\"done\"}"), 1);
    // A typed listener row filters like a registered one: "started" reaches nobody and returns 0,
    // so the list still holds the one "done" entry.
    EXPECT_EQ(cr_event(cs, "zz_listen", "{\"type\":\"started\"}"), 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"zz_listen:done"});
    static const cr_row owner[] = {
        {.stream = "zz_listen", .type = "done", .on_event = heard_any, .answer = nullptr, .on_answer = nullptr},
    };
    EXPECT_TRUE(cr_register("owner", owner));
    // Two rows now hear the event: the listener that was there first and the new owner. Taking the
    // stream did not push the listener out.
    EXPECT_EQ(cr_event(cs, "zz_listen", "{\"type\":\"done\"}"), 2);

    static const cr_row answer_row[] = {
        {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_listen_resp", .on_answer = second_owner},
    };
    // The row is well formed as an answer row, yet cr_listen takes event rows alone. The unchanged
    // count shows that the refusal left nothing behind.
    const size_t before = cr_count();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cr_listen("listener", answer_row));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[client] routes: listener row 0 names no stream and its function; table refused\n");
    EXPECT_EQ(cr_count(), before);
}

}  // namespace

}  // namespace model_routes_test
