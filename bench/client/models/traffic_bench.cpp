// The traffic models' answers applied whole: a get_outbox answer of 64 rows (target at most
// 0.5 ms), a get_messages answer of 256 rows (2 ms) and a list_mail answer of 200 rows (2 ms);
// and the outbox words of 64 rows (state, reason, kind, age) as a list builds them each frame
// (20 us).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "client/core/client_state.h"
#include "client/models/mail_model.h"
#include "client/models/messages_model.h"
#include "client/models/models.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"

namespace {

// Times three list answers applied whole, and the wording of outbox rows. Each run owns a Models,
// which creates the client state and its models and destroys them at scope end. The answer
// builders print numbered rows into a JSON array before the loop starts. The apply runs then
// report the row count the model ends with, so an answer that was refused or cut short shows in
// the results and does not pass for a fast one. The words run applies its answer once and then
// only formats.
struct Models {
    client_state *cs = client_state_create();
    Models() { client_models_create(cs); }
    ~Models() {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
};

std::string outbox_answer() {
    std::string s = "{\"type\":\"ok\",\"outbox\":[";
    // snprintf cuts a row at 511 characters, which would leave broken JSON, so a longer row format
    // needs a larger buffer here.
    char row[512];
    for (int i = 1; i <= 64; i++) {
        // The comma goes before every row but the first, so none trails at the end. States follow
        // i % 3: row 1 is airing, row 2 sent, row 3 pending.
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"state_name\":\"%s\",\"kind_name\":\"TEXT\",\"dst\":\"N0B%03d\",\"cap_rate\":3,"
                      "\"attempts\":%d,\"bytes\":%d,\"created_ms\":%lld,\"updated_ms\":%lld,\"error\":\"\",\"what\":\"chat "
                      "line %d\",\"mail_to\":\"\",\"via\":\"\",\"via_role\":\"\",\"delivered\":false,\"wait_why\":\"busy\","
                      "\"mine\":true,\"in_reply_to_crc16\":-1}",
                      i > 1 ? "," : "", i, i % 3 == 0 ? "pending" : i % 3 == 1 ? "airing" : "sent", i, i % 4, 40 + i,
                      1700000000000LL + i * 1000, 1700000000000LL + i * 2000, i);
        s += row;
    }
    return s + "]}";
}

std::string messages_answer() {
    std::string s = "{\"type\":\"ok\",\"messages\":[";
    char row[512];
    for (int i = 1; i <= 256; i++) {
        // 7919 is odd, so i * 7919 % 256 takes each value from 0 to 255 once over the 256 rows.
        // Row 1 is heard at second 239 and row 2 at second 222, so times are distinct but do not
        // follow the ids.
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"sender\":\"N0C%03d\",\"receiver\":\"N0AAA\",\"length\":%d,\"first_heard_ms\":%lld,"
                      "\"written_ms\":0,\"kind\":1,\"is_emergency\":false,\"mine\":false,\"preview\":\"a chat line of "
                      "ordinary length number %d, with some words\",\"content_id\":\"c%032d\"}",
                      i > 1 ? "," : "", i, i, 50 + i, 1700000000000LL + (i * 7919) % 256 * 1000, i, i);
        s += row;
    }
    return s + "]}";
}

std::string mail_answer() {
    std::string s = "{\"type\":\"ok\",\"rows\":[";
    char row[512];
    for (int i = 1; i <= 200; i++) {
        // Rows are 1 ms apart in id order, with received and written times equal. The crc16 member
        // is i * 13, at most 2,600, so it stays within 16 bits and differs for each mail.
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"received_ms\":%lld,\"written_ms\":%lld,\"from\":\"N0D%03d\",\"addressee\":\"N0AAA\","
                      "\"subject\":\"Subject of mail %d\",\"body_len\":%d,\"attachment_count\":0,\"read\":false,"
                      "\"crc16\":%d,\"folder\":\"inbox\",\"author\":\"Operator %d\",\"position\":\"\"}",
                      i > 1 ? "," : "", i, 1700000000000LL + i, 1700000000000LL + i, i, i, 300 + i, i * 13, i);
        s += row;
    }
    return s + "]}";
}

void BM_OutboxAnswer64Rows(benchmark::State &state) {
    Models m;
    const std::string a = outbox_answer();
    for (auto _ : state) outbox_model_apply_list(m.cs, a.c_str(), nullptr);
    // Read after the loop, so the counter shows what the last pass left in the model; 64 means the
    // whole answer was taken.
    state.counters["rows"] = m.cs->outbox->count;
}
BENCHMARK(BM_OutboxAnswer64Rows)->Unit(benchmark::kMicrosecond);

void BM_MessagesAnswer256Rows(benchmark::State &state) {
    Models m;
    const std::string a = messages_answer();
    for (auto _ : state) messages_model_apply_list(m.cs, a.c_str(), nullptr);
    state.counters["rows"] = m.cs->messages->count;
}
BENCHMARK(BM_MessagesAnswer256Rows)->Unit(benchmark::kMicrosecond);

void BM_MailList200Rows(benchmark::State &state) {
    Models m;
    const std::string a = mail_answer();
    for (auto _ : state) mail_model_apply_list(m.cs, a.c_str(), nullptr);
    state.counters["rows"] = m.cs->mail->list_count;
}
BENCHMARK(BM_MailList200Rows)->Unit(benchmark::kMicrosecond);

void BM_OutboxWords64Rows(benchmark::State &state) {
    Models m;
    const std::string a = outbox_answer();
    // Applied once outside the loop, so parsing is not part of the time for the words.
    outbox_model_apply_list(m.cs, a.c_str(), nullptr);
    // Row i was updated at 1700000000000 + 2000 * i, so ages run from 98 s for row 1 down to zero
    // at row 50. Rows 51 to 64 lie up to 28 s after this moment, so csq_ago is also given times
    // ahead of now.
    const int64_t now = 1700000100000LL;
    char buf[200];
    for (auto _ : state) {
        for (const cs_outbox_row &r : m.cs->outbox->rows) {
            csq_state_words(r, buf, sizeof buf);
            // All four calls write into the same buffer, so it is marked as used after each one;
            // otherwise a text could count as overwritten before anything read it.
            benchmark::DoNotOptimize(buf);
            csq_reason_words(r, buf, sizeof buf);
            benchmark::DoNotOptimize(buf);
            csq_kind_words(r, buf, sizeof buf);
            benchmark::DoNotOptimize(buf);
            csq_ago(r.updated_ms, now, buf, sizeof buf);
            benchmark::DoNotOptimize(buf);
        }
    }
}
BENCHMARK(BM_OutboxWords64Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
