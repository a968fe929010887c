// The listing commands in a real zevrad over UDP asked for the most rows a number can say: each
// answers with its list, capped at what one answer carries, and the station keeps answering other
// clients. The mail store holds more mail than one list_mail answer carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/command_station.h"
#include "tests/daemon/core/mail_seed.h"

namespace {

using CmdListLimits = CommandStation;

constexpr int kMails = 510;

TEST_F(CmdListLimits, TheLargestLimitsAreCappedOnEveryListingCommand) {
    start([](station_manager *sm) {
        for (int i = 0; i < kMails; i++)
            ASSERT_GT(seed_mail(sm, "N0BBB", "N0AAA", "s" + std::to_string(i), "body " + std::to_string(i), {},
                                1767225600000LL + i),
                      0);
    });
    const struct {
        const char *request;  // members before the limit's member
        const char *param;
        const char *answer;   // what the answer holds
    } rows[] = {
        {"\"command\":\"list_mail\"", "limit", "{\"type\":\"mail_list\",\"count\":500,"},
        {"\"command\":\"list_mail\",\"addressee_filter\":\"ours\"", "limit", "{\"type\":\"mail_list\",\"count\":500,"},
        {"\"command\":\"get_messages\"", "limit", "{\"type\":\"messages\",\"count\":0,"},
        {"\"command\":\"get_outbox\"", "limit", "{\"type\":\"outbox\",\"count\":0,"},
        {"\"command\":\"get_meshcore_messages\"", "limit", "{\"type\":\"meshcore_messages\","},
        {"\"command\":\"get_log\"", "max_lines", "{\"type\":\"log_history\""},
        {"\"command\":\"get_captures\"", "limit", "{\"type\":\"captures\""},
        {"\"command\":\"list_qsos\"", "limit", "{\"type\":\"qso_log_list\""},
        {"\"command\":\"get_snr_history\",\"callsign\":\"N0BBB\"", "max_points", "{\"type\":\"snr_history\""},
        {"\"command\":\"get_station_chat\"", "limit", "{\"type\":\"station_chat\",\"count\":0,"},
        {"\"command\":\"get_recent_stations\"", "max_age_seconds", "{\"type\":\"recent_stations\""},
    };
    auto other = session();
    for (const auto &row : rows) {
        for (const char *value : {"9223372036854775807", "2147483647", "20000000"}) {
            const std::string request = std::string(row.request) + ",\"" + row.param + "\":" + value;
            const std::string r = cmd(request);
            EXPECT_EQ(r.rfind(row.answer, 0), 0u) << request << "\n -> " << r.substr(0, 300);
            // Another client is answered between the large asks.
            EXPECT_TRUE(has(other->cmd("\"command\":\"get_outbox\""), "\"type\":\"outbox\"")) << request;
        }
    }
    // Paging goes on past the first answer.
    const std::string rest = cmd("\"command\":\"list_mail\",\"limit\":9223372036854775807,\"offset\":500");
    EXPECT_EQ(rest.rfind("{\"type\":\"mail_list\",\"count\":10,", 0), 0u) << rest.substr(0, 300);
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
