/*
 * Checks the logger's record text, its published JSON, level filters, history ring and sink list.
 * A write passes category and level filters, lands in the ring, and goes as JSON to the registered
 * callbacks; tests look at both ends through last_text and g_published. Levels, categories, sinks
 * and the ring are global, so the fixture resets them before each test and registers a callback
 * that collects the JSON. The final group needs no logger and checks the in-place replacement of
 * control characters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/json.h"
#include "common/log.h"
#include "tests/support/test_temp.h"

namespace {

// Filled by the callbacks in order of arrival and emptied by the fixture, so its size tells how
// many records were published in the current test.
std::vector<std::string> g_published;

void capture(const char *json, size_t length) { g_published.emplace_back(json, length); }

// Logs while the logger is still delivering a record, which would recurse without end if nothing
// stopped it.
void capture_and_log(const char *json, size_t length) {
    g_published.emplace_back(json, length);
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "from inside the callback");
}

// Four distinct addresses that serve only to fill the sink list.
void sink_a(const char *, size_t) {}
void sink_b(const char *, size_t) {}
void sink_c(const char *, size_t) {}
void sink_d(const char *, size_t) {}

// Asks for one record at the lowest level, which is the newest in the ring. An empty ring gives an
// empty string.
std::string last_text() {
    log_record rec[1];
    return log_get_history(rec, 1, LOG_TRACE) == 1 ? std::string(rec[0].text) : std::string();
}

// The JSON getter hands back a heap string that the caller frees. Null becomes "<absent>", so a
// missing key stays distinguishable from an empty value, and free accepts null.
std::string member(const std::string &json, const char *key) {
    char *s = json_get_string(json.c_str(), key);
    std::string r = s ? s : "<absent>";
    free(s);
    return r;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        // A ring of 64 whatever started the logger before (the test environment keeps 1024).
        log_cleanup();
        log_init(64);
        log_set_stdout_suppressed(true);
        log_clear_publish_sinks();
        log_add_publish_sink(capture);
        // Indexes 0, 1 and 2 are the stdout, publish and file sinks. Tests change their levels and
        // switches, so both are restored here.
        for (int s = 0; s < 3; s++) {
            log_set_level(s, LOG_INFO);
            log_sink_enable(s, true);
        }
        // Categories let everything through, which leaves the sink levels as the filter unless a
        // test tightens a category itself.
        for (int c = 0; c < LOG_CAT_COUNT; c++) log_set_category_level(c, LOG_TRACE);
        g_published.clear();
    }
};

}  // namespace

TEST_F(Log, PlainTextCutAt1024) {
    std::string exact(1024, 'a');
    log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", exact.c_str());
    EXPECT_EQ(last_text(), exact);
    ASSERT_EQ(g_published.size(), 1u);
    EXPECT_EQ(json_field_kind(g_published[0].c_str(), "cut"), JSON_KIND_ABSENT);

    std::string longer(1025, 'b');
    log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", longer.c_str());
    // The marker " cut=true" has 9 characters and counts towards the limit, so 1015 characters of
    // the message survive: 1015 + 9 = 1024.
    std::string want(1015, 'b');
    want.append(" cut=true");
    EXPECT_EQ(last_text(), want);
    EXPECT_EQ(want.size(), 1024u);
    ASSERT_EQ(g_published.size(), 2u);
    const std::string &j = g_published[1];
    EXPECT_EQ(json_get_bool(j.c_str(), "cut", -1), 1);
    EXPECT_EQ(member(j, "type"), "log");
    EXPECT_EQ(member(j, "level"), "info");
    EXPECT_EQ(member(j, "category"), "general");
    EXPECT_EQ(member(j, "message"), want);
    EXPECT_EQ(json_field_kind(j.c_str(), "timestamp"), JSON_KIND_NUMBER);
}

// A value is quoted when it is empty or holds a space, "=", a quote, a backslash or a newline; the
// last three are escaped as well. Null prints like an empty value, and the bell character is
// dropped without causing quotes.
TEST_F(Log, LogfmtQuotingTable) {
    struct row {
        const char *value;
        const char *text;
    } rows[] = {
        {"plain", "ev k=plain"},
        {"two words", "ev k=\"two words\""},
        {"a=b", "ev k=\"a=b\""},
        {"", "ev k=\"\""},
        {nullptr, "ev k=\"\""},
        {"line\nfeed", "ev k=\"line\\nfeed\""},
        {"q\"b\\", "ev k=\"q\\\"b\\\\\""},
        {"bell\x07x", "ev k=bellx"},
    };
    for (auto &r : rows) {
        log_kv kv = log_kv_str("k", r.value);
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "ev", &kv, 1);
        EXPECT_EQ(last_text(), r.text) << (r.value ? r.value : "NULL");
    }
}

TEST_F(Log, TypedPairsInTextAndJson) {
    // The pair with the null key is left out entirely. 4000000000 does not fit a signed 32-bit
    // integer, and 1.23456 is rounded to 1.235 by the three-decimal type.
    log_kv kv[] = {log_kv_i32("i", -5),           log_kv_u32("u", 4000000000u),
                   log_kv_u64("big", 1ull << 40), log_kv_i64("neg", -1ll << 40),
                   log_kv_hex("h", 255),          log_kv_f3("f3", 1.23456),
                   log_kv_f6("f6", 0.5),          log_kv_bool("ok", true),
                   log_kv_bool("no", false),      log_kv_str(nullptr, "skipped"),
                   log_kv_str("s", "a b")};
    log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "audio_verdict", kv, sizeof kv / sizeof kv[0]);
    EXPECT_EQ(last_text(),
              "audio_verdict i=-5 u=4000000000 big=1099511627776 neg=-1099511627776 h=0xff "
              "f3=1.235 f6=0.500000 ok=true no=false s=\"a b\"");
    ASSERT_EQ(g_published.size(), 1u);
    const char *j = g_published[0].c_str();
    EXPECT_EQ(member(j, "type"), "log");
    EXPECT_EQ(member(j, "stream"), "log");
    EXPECT_EQ(member(j, "cat"), "audio");
    EXPECT_EQ(member(j, "level"), "warn");
    EXPECT_EQ(member(j, "event"), "audio_verdict");
    // Hex values travel as JSON strings, since JSON has no hexadecimal numbers.
    EXPECT_EQ(member(j, "h"), "0xff");
    EXPECT_EQ(member(j, "s"), "a b");
    // The last argument is the fallback for a missing key. It differs from the expected value, so
    // absence cannot pass as success.
    EXPECT_EQ(json_get_int(j, "i", 0), -5);
    EXPECT_EQ(json_get_int64(j, "u", 0), 4000000000LL);
    EXPECT_EQ(json_get_int64(j, "neg", 0), -(1ll << 40));
    EXPECT_EQ(json_get_bool(j, "ok", -1), 1);
    EXPECT_EQ(json_get_bool(j, "no", -1), 0);
    EXPECT_EQ(json_field_kind(j, "f3"), JSON_KIND_NUMBER);
    EXPECT_EQ(json_field_kind(j, "cut"), JSON_KIND_ABSENT);
    EXPECT_EQ(json_field_kind(j, "t_ms"), JSON_KIND_NUMBER);
}

TEST_F(Log, NullEventAndUnknownCategory) {
    log_kv kv = log_kv_i32("n", 1);
    // Text falls back to the word "log" for a null event, while the JSON leaves the key out.
    log_write_kv(LOG_INFO, 20, nullptr, &kv, 1);
    EXPECT_EQ(last_text(), "log n=1");
    ASSERT_EQ(g_published.size(), 1u);
    EXPECT_EQ(json_field_kind(g_published[0].c_str(), "event"), JSON_KIND_ABSENT);
    EXPECT_EQ(member(g_published[0], "cat"), "general");
    log_record rec[1];
    ASSERT_EQ(log_get_history(rec, 1, LOG_TRACE), 1u);
    EXPECT_EQ(rec[0].category, 0);
    // Category 20 is filtered as general.
    log_set_category_level(LOG_CAT_GENERAL, LOG_ERROR);
    // The ring holds one record here, far from full, so an unchanged count really means that the
    // write was dropped.
    size_t before = log_get_count();
    log_write(LOG_INFO, 20, "dropped");
    EXPECT_EQ(log_get_count(), before);
}

TEST_F(Log, LongStructuredEventIsCut) {
    std::string big(3000, 'x');
    log_kv kv[] = {log_kv_i32("first", 1), log_kv_str("big", big.c_str()), log_kv_i32("after", 2)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "ev", kv, 3);
    std::string text = last_text();
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(0, 17), "ev first=1 big=xx");
    EXPECT_EQ(text.substr(text.size() - 9), " cut=true");
    // Once a value has been cut, the pairs behind it are dropped rather than squeezed in.
    EXPECT_EQ(text.find("after"), std::string::npos);
    ASSERT_EQ(g_published.size(), 1u);
    const char *j = g_published[0].c_str();
    EXPECT_EQ(json_get_bool(j, "cut", -1), 1);
    EXPECT_EQ(json_get_int(j, "first", 0), 1);
    EXPECT_EQ(json_field_kind(j, "after"), JSON_KIND_ABSENT);

    // A number that does not fit is dropped with its key; a quoted value is closed.
    std::string spaced(1010, ' ');
    log_kv q[] = {log_kv_str("s", spaced.c_str()), log_kv_i64("n", 123456789)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "ev", q, 2);
    text = last_text();
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(text.size() - 10), "\" cut=true");
    EXPECT_EQ(text.find(" n="), std::string::npos);

    // An unknown type writes nothing after "=" and cuts the JSON event.
    log_kv odd{"odd", 42, {}};
    odd.v.i = 7;
    log_kv pair[] = {odd, log_kv_i32("later", 3)};
    g_published.clear();
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "ev", pair, 2);
    // Text and JSON differ here: the text carries on with the next pair, while the JSON stops at
    // the unknown type.
    EXPECT_EQ(last_text(), "ev odd= later=3");
    ASSERT_EQ(g_published.size(), 1u);
    EXPECT_EQ(json_get_bool(g_published[0].c_str(), "cut", -1), 1);
    EXPECT_EQ(json_field_kind(g_published[0].c_str(), "later"), JSON_KIND_ABSENT);
}

TEST_F(Log, TerminalLevelDoesNotFilterOtherSinks) {
    log_set_level(LOG_SINK_STDOUT, LOG_WARN);
    size_t before = log_get_count();
    log_write(LOG_INFO, LOG_CAT_GENERAL, "info line");
    // The count stops growing at the ring's capacity of 64, which the expected value allows for.
    EXPECT_EQ(log_get_count(), before + 1 > 64 ? 64 : before + 1);
    EXPECT_EQ(last_text(), "info line");
    EXPECT_EQ(g_published.size(), 1u);
    // The publish sink has its own minimum.
    log_set_level(LOG_SINK_PUBLISH, LOG_ERROR);
    log_write(LOG_WARN, LOG_CAT_GENERAL, "warn line");
    EXPECT_EQ(g_published.size(), 1u);
    log_sink_enable(LOG_SINK_PUBLISH, false);
    // An error would pass the sink's minimum, so only the disabled switch can hold it back.
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "error line");
    EXPECT_EQ(g_published.size(), 1u);
}

TEST_F(Log, PublishCallbackThatLogsIsNotReentered) {
    log_clear_publish_sinks();
    log_add_publish_sink(capture_and_log);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "outer");
    EXPECT_EQ(g_published.size(), 1u);
    // The inner record is missing from the history too, so it was dropped and not merely left
    // unpublished.
    EXPECT_EQ(last_text(), "outer");
    log_write(LOG_INFO, LOG_CAT_GENERAL, "second");  // the thread was released
    EXPECT_EQ(g_published.size(), 2u);
}

TEST_F(Log, HistoryNewestQualifyingOldestFirst) {
    log_write(LOG_INFO, LOG_CAT_GENERAL, "i1");
    log_write(LOG_WARN, LOG_CAT_GENERAL, "w1");
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "e1");
    log_write(LOG_INFO, LOG_CAT_GENERAL, "i2");
    log_write(LOG_WARN, LOG_CAT_GENERAL, "w2");
    log_record rec[3];
    // Exactly three records reach LOG_WARN; i1 and i2 are skipped without using up places in the
    // result.
    ASSERT_EQ(log_get_history(rec, 3, LOG_WARN), 3u);
    EXPECT_STREQ(rec[0].text, "w1");
    EXPECT_STREQ(rec[1].text, "e1");
    EXPECT_STREQ(rec[2].text, "w2");
    EXPECT_EQ(log_get_history(rec, 0, LOG_TRACE), 0u);
    // The ring keeps its capacity.
    for (int i = 0; i < 100; i++) log_write(LOG_INFO, LOG_CAT_GENERAL, "n%d", i);
    EXPECT_EQ(log_get_count(), 64u);
    // With 64 records to choose from, the limit selects the two newest, and these still come out
    // oldest first.
    ASSERT_EQ(log_get_history(rec, 2, LOG_TRACE), 2u);
    EXPECT_STREQ(rec[0].text, "n98");
    EXPECT_STREQ(rec[1].text, "n99");
}

TEST_F(Log, PublishSinksDeduplicatedAndCapped) {
    log_clear_publish_sinks();
    // Registering the same function twice takes one place, so capture and sink_a to sink_c fill
    // all four. A duplicate entry would publish the record twice.
    log_add_publish_sink(capture);
    log_add_publish_sink(capture);
    log_add_publish_sink(sink_a);
    log_add_publish_sink(sink_b);
    log_add_publish_sink(sink_c);
    log_add_publish_sink(sink_d);  // fifth distinct: ignored
    log_write(LOG_INFO, LOG_CAT_GENERAL, "once");
    EXPECT_EQ(g_published.size(), 1u);
}

TEST_F(Log, NamesAndParsing) {
    EXPECT_EQ(log_parse_level("WARN"), LOG_WARN);
    EXPECT_EQ(log_parse_level("3"), 3);
    EXPECT_EQ(log_parse_level("5"), 5);
    // Digits are accepted up to 5. A longer number such as "33" is refused and not read by its
    // first digit.
    EXPECT_EQ(log_parse_level("6"), LOG_NONE);
    EXPECT_EQ(log_parse_level("33"), LOG_NONE);
    EXPECT_EQ(log_parse_level(nullptr), LOG_NONE);
    EXPECT_STREQ(log_level_name(9), "none");
    EXPECT_STREQ(log_category_name(LOG_CAT_PROTO_RX), "proto_rx");
    EXPECT_STREQ(log_category_name(-1), "general");
    EXPECT_EQ(log_parse_category("Session"), LOG_CAT_SESSION);
    // Unknown categories and sinks resolve to index 0, general and stdout, whereas an unknown
    // level becomes LOG_NONE.
    EXPECT_EQ(log_parse_category("nope"), 0);
    EXPECT_EQ(log_parse_sink("PUBLISH"), 1);
    EXPECT_EQ(log_parse_sink("console"), 0);
    EXPECT_STREQ(log_sink_name(2), "file");
    EXPECT_STREQ(log_sink_name(7), "stdout");
    EXPECT_EQ(log_get_level(9), LOG_NONE);
}

TEST_F(Log, PlainFileSink) {
    TestTempDir tmp("zevra_logfile");
    const std::string file = tmp.path + "/plain.log";
    const char *path = file.c_str();
    EXPECT_EQ(log_open_file(path), 1);
    log_write(LOG_INFO, LOG_CAT_MAIL, "to the file");
    // Closing comes before reading so that buffered output has reached the file.
    log_close_file();
    FILE *f = fopen(path, "r");
    char buf[256] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, n);
    EXPECT_NE(s.find("Logging to file: "), std::string::npos);
    EXPECT_NE(s.find("] [info ] [mail   ] to the file\n"), std::string::npos);
    EXPECT_EQ(log_open_file("/nonexistent/dir/x.log"), 0);
    // The failure is itself logged, so it can be read from the history although no file is open.
    EXPECT_EQ(last_text(), "Failed to open log file: /nonexistent/dir/x.log");
}

// Works byte by byte in place, so the length never changes and a two-byte control turns into two
// question marks. Tab is the control character that stays.
TEST(LogNeutralise, ControlCharactersBecomeQuestionMarks) {
    struct row {
        const char *in;
        const char *out;
    } rows[] = {
        {"plain text", "plain text"},
        {"tab\tstays", "tab\tstays"},
        {"forged\nline\r", "forged?line?"},
        {"\x1b[31mred", "?[31mred"},
        {"del\x7f", "del?"},
        {"c1 \xc2\x85 next line", "c1 ?? next line"},
        {"\xc2\x9b"
         "csi",
         "??csi"},
        {"latin \xc2\xa0 and \xc3\xa9", "latin \xc2\xa0 and \xc3\xa9"},  // printable UTF-8 stays
        {"cut \xc2", "cut \xc2"},                                        // lead byte at the end
        {"", ""},
    };
    for (const auto &r : rows) {
        std::string s = r.in;
        log_neutralise_controls(s.data());
        EXPECT_EQ(s, r.out) << "input: " << r.in;
    }
    log_neutralise_controls(nullptr);
}
