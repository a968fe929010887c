// The operator's own chat line shown as sent, against the scripted daemon and the real messages
// model: shown once the command is on its way, taken back when the station refuses the line (its
// send queue full: no outbox row will ever carry it) with the refusal told, kept when the station
// queued it or its answer was lost on the way, and never shown when the link's own queue is full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/messages_model.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class ChatEcho : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        s.messages_add_local = [](client_state *c, const char *sender, const char *dst, const char *text,
                                  int64_t ms, int64_t floor) -> uint32_t {
            const cs_message_row *r = messages_model_add_local(c->messages, sender, dst, text, ms, floor);
            return r ? r->echo : 0;
        };
        s.messages_take_back = [](client_state *c, uint32_t echo) {
            messages_model_take_back(c->messages, echo);
        };
        client_seams_install(nullptr);
        client_seams_install(&s);
    }
    // The own lines shown with this text.
    int shown(const char *text) const {
        int n = 0;
        for (int i = 0; i < cs->messages->count; i++)
            n += cs->messages->rows[i].mine && std::strcmp(cs->messages->rows[i].body, text) == 0;
        return n;
    }
};

TEST_F(ChatEcho, ALineTheStationRefusesIsTakenBackAndTheRefusalTold) {
    const struct {
        const char *name, *text, *answer;
        int shown_after;
    } cases[] = {
        {"queued", "first line", "{\"type\":\"send\",\"message\":\"Message queued\"}", 1},
        {"send queue full", "second line",
         "{\"type\":\"error\",\"error\":\"The send queue is full: 16 messages are waiting. Send it again "
         "once one has "
         "gone out.\",\"code\":\"send_queue_full\"}",
         0},
        {"answer lost on the way", "third line", "{\"type\":\"error\",\"error\":\"timeout\"}", 1},
    };
    for (const auto &c : cases) {
        g_seen_toasts.clear();
        ASSERT_EQ(act_send_chat(cs, "N0BBB", c.text), 0) << c.name;
        EXPECT_EQ(shown(c.text), 1) << c.name << ": shown at once";
        const std::string cmd = next_named("send");
        EXPECT_NE(cmd.find(c.text), std::string::npos) << c.name;
        reply(cmd, c.answer);
        EXPECT_EQ(shown(c.text), c.shown_after) << c.name;
        if (c.shown_after == 0) {
            ASSERT_FALSE(g_seen_toasts.empty()) << c.name;
            EXPECT_NE(g_seen_toasts.back().text.find("The send queue is full"), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(shown("first line"), 1) << "the other lines stay";
}

TEST_F(ChatEcho, ALineTheLinkCannotQueueIsNeverShown) {
    int queued = 0;
    while (zevra_client_call(cs->link, "get_status", nullptr, nullptr, nullptr) == 0 && queued < 100000)
        queued++;
    EXPECT_EQ(act_send_chat(cs, "N0BBB", "no room"), -1);
    EXPECT_EQ(shown("no room"), 0);
}

// A line with many characters the command escapes goes whole: the station sends or refuses it,
// the client never cuts it.
TEST_F(ChatEcho, ALineOfEscapedCharactersGoesWhole) {
    const std::string line(255, '"');
    ASSERT_EQ(act_send_chat(cs, "N0BBB", line.c_str()), 0);
    const std::string cmd = next_named("send");
    std::string escaped;
    for (size_t i = 0; i < line.size(); i++) escaped += "\\\"";
    EXPECT_NE(cmd.find("\"message\":\"" + escaped + "\""), std::string::npos) << cmd.size();
}

}  // namespace
