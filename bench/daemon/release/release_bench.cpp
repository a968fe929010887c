// Releases and reports: the SHA-256 of a 512 MiB download (target 2 s), verifying and reading a
// signed release record (target 5 ms), the sanitizer on 64 KiB of hostile text (target 1 ms) and a
// report preview on a station whose telemetry records (target 50 ms); a development report's
// largest attachment fitted and its mail body made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/secret_box.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/dev_text.h"
#include "common/feedback_sanitize.h"
#include "daemon/release/release_check.h"
#include "daemon/release/release_record.h"
#include "daemon/release/telemetry.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

void BM_Sha256File512MiB(benchmark::State &state) {
    TestTempDir dir("zevra-sha-bench");
    const std::string path = dir.path + "/release.tar";
    FILE *f = fopen(path.c_str(), "wb");
    std::string chunk(1 << 20, 'z');
    // 512 chunks of 1 MiB, written before the timed loop so that only the hashing is measured; a
    // file that could not be opened ends the writing at once.
    for (int i = 0; i < 512 && f; i++) fwrite(chunk.data(), 1, chunk.size(), f);
    if (f) fclose(f);
    char hex[65];
    int64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sha256_file_hex(path.c_str(), hex, &n));
    // n is the length reported by the last hash call, so the throughput does not rest on the size
    // meant to be written.
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_Sha256File512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordVerifyParse(benchmark::State &state) {
    uint8_t priv[32], pub[65], sig[64];
    release_key_generate(priv, pub);
    std::string rec = "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":1800000000,\"latest_hash\":"
                      "\"0123456789abcdef0123456789abcdef01234567\",\"latest_version\":\"1.2.3\",\"downloads\":[";
    // Eight downloads, linux-x0 to linux-x7, with a comma before each but the first. The lookup
    // below asks for linux-x7, so a search from the front passes seven others first.
    for (int i = 0; i < 8; i++)
        rec += std::string(i ? "," : "") + "{\"platform_tag\":\"linux-x" + std::to_string(i) +
               "\",\"package_kind\":\"archive\",\"file_url\":\"https://zevra.org/r/z.tar\",\"sha256_hex\":\"" +
               std::string(64, 'a') + "\",\"size_bytes\":1000}";
    rec += "]}";
    // Signed only once the closing brackets are in: the signature covers these exact bytes, and a
    // record changed afterwards would no longer verify.
    release_sig_sign(priv, reinterpret_cast<const uint8_t *>(rec.data()), rec.size(), sig);
    char sig_hex[129];
    release_hex_encode(sig, 64, sig_hex);
    release_record out;
    for (auto _ : state)
        benchmark::DoNotOptimize(release_manifest_verify_parse(pub, rec.data(), rec.size(), sig_hex, "stable",
                                                               "linux-x7", RELEASE_KIND_ARCHIVE, &out, nullptr, 0));
}
BENCHMARK(BM_RecordVerifyParse)->Unit(benchmark::kMicrosecond);

void BM_Sanitize64KiB(benchmark::State &state) {
    std::string text;
    const char *pieces[] = {"plain words ", "\x1b[31mred\x1b[0m ", "\xe2\x80\x8b", "\xc0\xaf", "caf\xc3\xa9 ",
                            "\r\n", "\xe2\x80\xa8", "\x07"};
    // One round of the eight pieces is 42 bytes; 1560 rounds make 65520, and the next two pieces
    // reach 65545. The resize cuts that back to 65536, which leaves the text ending inside a
    // colour escape, after its first four bytes.
    for (size_t i = 0; text.size() < 65536; i++) text += pieces[i % 8];
    text.resize(65536);
    // Static keeps the buffer off the stack; the extra byte leaves room for a terminator.
    static char out[FEEDBACK_MAX_OUT + 1];
    feedback_sanitize_stats st;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            feedback_sanitize_max(text.data(), text.size(), out, sizeof out, FEEDBACK_MAX_OUT, FEEDBACK_MAX_IN, &st));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Sanitize64KiB)->Unit(benchmark::kMicrosecond);

void BM_ReportPreview(benchmark::State &state) {
    TestTempDir dir("zevra-preview-bench");
    log_init(0);
    log_set_stdout_suppressed(true);
    // The key path and the database path both lie in the temporary directory, and are set before
    // the store and the telemetry are created.
    secret_box_set_key_path((dir.path + "/user.key").c_str());
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    snprintf(d->config.db_path, sizeof d->config.db_path, "%s/zevra.db", dir.path.c_str());
    d->store = station_manager_create(d->config.db_path, 86400);
    // Takes the daemon record with its store already in place, and is destroyed before that store
    // at the end.
    telemetry_state *t = telemetry_create(d, 1, false);
    d->telemetry = t;
    telemetry_choices choices;
    for (auto _ : state) {
        // Built and freed in each pass, so its allocation is part of the time; the finished text
        // is used before the free.
        json_builder b;
        json_builder_create(&b, 8192);
        json_builder_object_start(&b);
        telemetry_report_preview(t, choices, telemetry_cat_info{}, &b);
        benchmark::DoNotOptimize(json_builder_finish(&b));
        json_builder_free(&b);
    }
    telemetry_destroy(t);
    station_manager_destroy(d->store);
    zevrad_record_bare_destroy(d);
}
BENCHMARK(BM_ReportPreview)->Unit(benchmark::kMicrosecond);

// 40 KiB of log lines fitted to the CAT profile's 32 KiB, then the mail body around it.
void BM_DevReportText(benchmark::State &state) {
    // The line is 57 bytes, so the loop stops at 719 lines, 40983 bytes: 8215 over the 32768
    // allowed, so every fit has to cut.
    std::string text;
    while (text.size() < 40960) text += "2026-12-16 01:00:00 INFO rig cat_reply FA00014074000; ok\n";
    const dev_mail_header h = {
        "", "linux-x64", "0.1.0", "N0DEV", "0123456789abcdef0123456789abcdef", "", "2026-12-16 01:00:00 UTC"};
    for (auto _ : state) {
        std::string fitted, body;
        dev_text_fit(text.data(), text.size(), 32768, &fitted);
        // Borrows the buffer of fitted, which must stay unchanged until the text is shown; the
        // three other slots are empty.
        const char *kept[4] = {fitted.c_str(), nullptr, nullptr, nullptr};
        const std::string shown = dev_text_show(kept);
        benchmark::DoNotOptimize(dev_text_mail(h, "the radio froze", shown.c_str(), &body));
    }
}
BENCHMARK(BM_DevReportText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
