// The Internet data window's tables without a window: the AGE, STATUS and REFRESH columns, the
// kind tabs taken from the sources, and the payload's member lines with their cuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/models/inet_model.h"
#include "client/windows/inet_window.h"
#include "common/text.h"

namespace inet_window_test {

namespace {

TEST(InetWindow, AgeStatusAndRefreshColumns) {
    const int64_t now = 1'800'000'000'000;
    struct Age {
        int64_t fetched;
        const char *text;
    };
    for (const Age &a : {Age{0, "--"}, Age{now - 100'000, "1m"}, Age{now - 7'200'000, "2h"},
                         Age{now - 40 * 3'600'000LL, "1d"}, Age{now - 89'000, "89s"}, Age{now + 5000, "0s"},
                         Age{now - 89 * 60'000LL, "89m"}, Age{now - 35 * 3'600'000LL, "35h"}}) {
        char buf[16];
        inet_age_text(now, a.fetched, buf, sizeof buf);
        EXPECT_STREQ(buf, a.text) << a.fetched;
    }
    struct Status {
        const char *err;
        int status;
        const char *query, *source;
    };
    for (const Status &s : {Status{"", 0, "pending", "transport error"}, Status{"", 200, "OK", "OK"},
                            Status{"", 304, "OK (cached)", "OK (not modified)"}, Status{"", 503, "HTTP 503", "HTTP 503"},
                            Status{"timed out", 200, "timed out", "timed out"}}) {
        char q[64], src[64];
        inet_query_status_text(s.err, s.status, q, sizeof q);
        inet_source_status_text(true, s.err, s.status, src, sizeof src);
        EXPECT_STREQ(q, s.query);
        EXPECT_STREQ(src, s.source);
    }
    char never[32];
    inet_source_status_text(false, "", 200, never, sizeof never);
    EXPECT_STREQ(never, "never fetched");
    struct Refresh {
        int s;
        const char *text;
    };
    for (const Refresh &r : {Refresh{7200, "2h"}, Refresh{3600, "1h"}, Refresh{59, "59s"}, Refresh{600, "10m"},
                             Refresh{3599, "59m"}}) {
        char buf[16];
        inet_refresh_text(r.s, buf, sizeof buf);
        EXPECT_STREQ(buf, r.text);
    }
}

TEST(InetWindow, NineOutputKindsGiveEightKindTabs) {
    cs_inet m;
    for (const char *k : {"wx", "", "obs", "wx", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}) {
        cs_inet_source s;
        text_copy(s.output_kind, sizeof s.output_kind, k);
        m.sources.push_back(s);
    }
    char tabs[INET_KIND_TABS][INET_KIND_W];
    ASSERT_EQ(inet_kind_tabs(&m, tabs), 9);
    const std::vector<std::string> want = {"All", "wx", "obs", "k1", "k2", "k3", "k4", "k5", "k6"};
    for (int i = 0; i < 9; i++) EXPECT_EQ(tabs[i], want[size_t(i)]);
    cs_inet none;
    EXPECT_EQ(inet_kind_tabs(&none, tabs), 1);
    EXPECT_STREQ(tabs[0], "All");
}

TEST(InetWindow, PayloadMembersShowTheirRawValues) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(inet_payload_lines(" {\"temp\": 21.5,\n\t\"name\":\"Phoenix\", \"wind\":{\"dir\":[1,\"}\"]},\"ok\":true}",
                                 200, 20),
              (Lines{"  temp: 21.5", "  name: \"Phoenix\"", "  wind: {\"dir\":[1,\"}\"]}", "  ok: true"}));
    // Not a quoted key first: no member lines.
    EXPECT_TRUE(inet_payload_lines("{temp:1}", 200, 20).empty());
    EXPECT_TRUE(inet_payload_lines("[1,2]", 200, 20).empty());
    // The walk stops at the first thing that is not a member, and at the line limit.
    EXPECT_EQ(inet_payload_lines("{\"a\":1,\"b\":2 \"c\":3}", 200, 20), (Lines{"  a: 1", "  b: 2"}));
    EXPECT_EQ(inet_payload_lines("{\"a\":1,\"b\":2,\"c\":3}", 200, 2), (Lines{"  a: 1", "  b: 2"}));
    // A long nested value is cut at the pane's limit; a long key at 31; control bytes are blanks.
    const std::string nested = "[" + std::string(300, '7') + "]";
    const Lines cut = inet_payload_lines(("{\"k\":" + nested + "}").c_str(), 200, 5);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], "  k: " + nested.substr(0, 200));
    EXPECT_EQ(inet_payload_lines(("{\"k\":" + nested + "}").c_str(), 199, 5)[0], "  k: " + nested.substr(0, 199));
    const std::string key(40, 'x');
    EXPECT_EQ(inet_payload_lines(("{\"" + key + "\":\"a\\u0007\tb\"}").c_str(), 200, 5)[0],
              "  " + key.substr(0, 31) + ": \"a\\u0007 b\"");
    // A cut never splits a character: 199 bytes of "é" pairs end on a whole one.
    std::string wide = "\"";
    for (int i = 0; i < 150; i++) wide += "\xc3\xa9";
    wide += "\"";
    const std::string v = inet_payload_lines(("{\"k\":" + wide + "}").c_str(), 200, 5)[0].substr(5);
    EXPECT_EQ(v.size(), 199u);
}

}  // namespace

}  // namespace inet_window_test
