// The internet data model against the scripted daemon: the sources list (32 kept, the selection by
// id, each listed source's data asked for), data rows from answers and the "source_data" stream
// (a 65th replaces the one fetched longest ago with its payload, a payload that is not an object
// keeps the old one, a payload string holding a brace is kept whole) and the queries with their
// stream (removal keeps the selection, a 65th new query is ignored).
#include <gtest/gtest.h>

#include "client/actions/act_release.h"
#include "client/models/inet_model.h"
#include "common/control_datagram.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class InetModel : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        ASSERT_TRUE(client_models_register());
    }
    void event(const std::string &stream, const std::string &body, const std::function<bool()> &took) {
        std::string ev = body;
        ev.insert(1, "\"stream\":\"" + stream + "\",");
        fake.send(CTRL_TYPE_EVENT, ev);
        EXPECT_TRUE(tick_until(took)) << ev;
    }
};

std::string cell(const std::string &params, int64_t fetched, const std::string &payload) {
    return "{\"source_id\":\"wx\",\"params_hash\":\"h\",\"params_json\":\"" + params +
           "\",\"fetched_ms\":" + std::to_string(fetched) + ",\"last_status\":200,\"payload\":" + payload + "}";
}

TEST_F(InetModel, SourcesKeepThirtyTwoAndTheSelectionAndAskForTheirData) {
    std::string list = "{\"type\":\"sources_list\",\"sources\":[";
    for (int i = 0; i < 40; i++)
        list += std::string(i ? "," : "") + "{\"id\":\"s" + std::to_string(i) + "\",\"output_kind\":\"weather_obs\"}";
    list += "]}";
    cs->inet->sources.resize(6);
    text_copy(cs->inet->sources[5].id, sizeof cs->inet->sources[5].id, "s30");
    cs->inet->source_selected = 5;
    ASSERT_EQ(act_list_sources(cs), 0);
    reply(next_named("list_inet_sources"), list);
    EXPECT_EQ(cs->inet->sources.size(), 32u);
    EXPECT_EQ(cs->inet->source_selected, 30);
    EXPECT_EQ(cs->inet->sources[3].refresh_s, 600);
    EXPECT_EQ(inet_output_kind(cs->inet, "s2"), "weather_obs");
    EXPECT_EQ(inet_output_kind(cs->inet, "nope"), "");
    // Each listed source's data is asked for by its id.
    const std::string ask = next_named("get_inet_source_data");
    EXPECT_NE(ask.find("\"source_id\":\"s0\""), std::string::npos) << ask;
    reply(ask, "{\"type\":\"source_data\",\"source_id\":\"s0\",\"cells\":[" + cell("p0", 5, "{\"t\":1}") + "]}");
    EXPECT_EQ(inet_data_find(cs->inet, "wx", "p0"), 0);
}

TEST_F(InetModel, DataRowsReplaceTheOldestAndKeepPayloadsWhole) {
    cs_inet *m = cs->inet;
    for (int i = 0; i < INET_DATA_MAX; i++)
        inet_data_apply_row(m, cell("p" + std::to_string(i), i == 7 ? 1 : 1000 + i, "{\"n\":" + std::to_string(i) + "}").c_str());
    ASSERT_EQ(m->data.size(), size_t(INET_DATA_MAX));
    client_state_install_event_handlers(cs);
    tick_until([&] { return !zevra_client_work_pending(cs->link); });
    event("source_data", cell("new", 5000, "{\"note\":\"a } and a {\"}"),
          [&] { return inet_data_find(m, "wx", "new") >= 0; });
    EXPECT_EQ(m->data.size(), size_t(INET_DATA_MAX));
    EXPECT_EQ(inet_data_find(m, "wx", "p7"), -1);
    EXPECT_EQ(inet_data_find(m, "wx", "new"), 7);
    EXPECT_EQ(m->data[7].payload, "{\"note\":\"a } and a {\"}");

    // A payload of null, or none, keeps the stored one; the other members still change.
    event("source_data", cell("new", 6000, "null"), [&] { return m->data[7].fetched_ms == 6000; });
    EXPECT_EQ(m->data[7].payload, "{\"note\":\"a } and a {\"}");
    event("source_data", "{\"source_id\":\"wx\",\"params_json\":\"new\",\"fetched_ms\":7000,\"last_error\":\"timeout\"}",
          [&] { return m->data[7].fetched_ms == 7000; });
    EXPECT_EQ(m->data[7].payload, "{\"note\":\"a } and a {\"}");
    EXPECT_STREQ(m->data[7].last_error, "timeout");
    EXPECT_EQ(m->data[7].last_status, 0);
    // Without a source id nothing is taken.
    inet_data_apply_row(m, "{\"params_json\":\"x\"}");
    EXPECT_EQ(inet_data_find(m, "", "x"), -1);
    inet_data_free(m);
    EXPECT_TRUE(m->data.empty());
}

TEST_F(InetModel, QueriesFollowTheirStreamAndKeepTheSelection) {
    cs_inet *m = cs->inet;
    ASSERT_EQ(act_list_inet_queries(cs, nullptr), 0);
    reply(next_named("list_inet_queries"),
          "{\"type\":\"queries\",\"queries\":[{\"id\":3,\"label\":\"a\"},{\"id\":5,\"label\":\"b\"},{\"id\":0},"
          "{\"id\":9,\"label\":\"c\",\"enabled\":false}]}");
    ASSERT_EQ(m->queries.size(), 3u);
    EXPECT_FALSE(m->queries[2].enabled);
    m->query_selected = 2;  // id 9
    client_state_install_event_handlers(cs);
    tick_until([&] { return !zevra_client_work_pending(cs->link); });
    event("inet_queries", "{\"id\":3,\"removed\":true}", [&] { return m->queries.size() == 2; });
    EXPECT_EQ(m->query_selected, 1);
    EXPECT_EQ(m->queries[1].id, 9);
    // A change keeps texts it does not carry.
    event("inet_queries", "{\"id\":9,\"last_status\":2}", [&] { return m->queries[1].last_status == 2; });
    EXPECT_STREQ(m->queries[1].label, "c");
    EXPECT_TRUE(m->queries[1].enabled);
    event("inet_queries", "{\"id\":9,\"removed\":true}", [&] { return m->queries.size() == 1; });
    EXPECT_EQ(m->query_selected, -1);

    for (int64_t id = 100; m->queries.size() < size_t(INET_QUERIES_MAX); id++)
        inet_queries_event(m, ("{\"id\":" + std::to_string(id) + "}").c_str());
    inet_queries_event(m, "{\"id\":999}");
    EXPECT_EQ(m->queries.size(), size_t(INET_QUERIES_MAX));
    EXPECT_EQ(inet_query_find(m, 999), -1);
    EXPECT_EQ(inet_query_find(m, 0), -1);
}

}  // namespace
