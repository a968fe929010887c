// Payload, package and icon timings: a 64 KiB mail with 16 attachments encoded and decoded
// (goal: at most 200 us each); a 49152-byte package unpacking to 2 MiB read (at most 30 ms)
// and 2 MiB packed at level 19 (reported); the worst icon (64 shapes, 512 points) rendered
// at sizes 32 and 256 (at most 20 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/payloads/applet_icon.h"
#include "common/payloads/applet_pkg.h"
#include "common/payloads/payload_mail.h"

namespace {

struct BigMail {
    std::vector<uint8_t> body, blob;
    payload_mail_record m{};
    std::vector<uint8_t> encoded;
    BigMail() {
        body.assign(16384, 'b');
        blob.assign(3072, 'a');
        m.version = 2;
        m.flags = MAIL_F_SUBJECT | MAIL_F_ATTACHMENTS;
        m.to_count = 16;
        m.subject = "Weekly bulletin";
        m.subject_len = 15;
        m.body = body.data();
        m.body_len = (uint32_t)body.size();
        m.attachment_count = 16;
        for (int i = 0; i < 16; i++)
            m.attachments[i] = {.name = "attachment.bin",
                                .name_len = 14,
                                .mime_code = 1,
                                .data = blob.data(),
                                .data_len = (uint32_t)blob.size()};
        encoded.resize(payload_mail_encoded_size(&m));
        payload_mail_encode(&m, encoded.data(), encoded.size());
    }
};

void BM_MailEncode64k(benchmark::State &state) {
    BigMail big;
    std::vector<uint8_t> out(big.encoded.size());
    for (auto _ : state) benchmark::DoNotOptimize(payload_mail_encode(&big.m, out.data(), out.size()));
    state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
    state.counters["bytes"] = (double)out.size();
}
BENCHMARK(BM_MailEncode64k)->Unit(benchmark::kMicrosecond);

void BM_MailDecode64k(benchmark::State &state) {
    BigMail big;
    payload_mail_record d;
    for (auto _ : state)
        benchmark::DoNotOptimize(payload_mail_decode(big.encoded.data(), big.encoded.size(), &d));
    state.SetBytesProcessed(state.iterations() * (int64_t)big.encoded.size());
}
BENCHMARK(BM_MailDecode64k)->Unit(benchmark::kMicrosecond);

// 2 MiB of content: a stretch of random bytes that sets the packed size near 48 KiB, the rest
// plain text that packs to almost nothing.
std::vector<applet_pkg_input> two_mib_files(std::vector<uint8_t> &noise, std::string &text) {
    std::mt19937 rng(7);
    noise.resize(48800);
    for (auto &b : noise) b = (uint8_t)rng();
    text.assign(APPLET_PKG_MAX_CONTENT - noise.size() - 200, ' ');
    for (size_t i = 0; i < text.size(); i += 64) text[i] = '\n';
    return {{"data.bin", noise.data(), noise.size()},
            {"main.lua", reinterpret_cast<const uint8_t *>(text.data()), text.size()}};
}

void BM_PackageRead2MiB(benchmark::State &state) {
    std::vector<uint8_t> noise;
    std::string text;
    auto files = two_mib_files(noise, text);
    size_t n = 0;
    char msg[128];
    uint8_t *file = applet_pkg_pack("bench", files.data(), (int)files.size(), &n, msg, sizeof msg);
    if (!file) {
        state.SkipWithError(msg);
        return;
    }
    applet_pkg pkg;
    for (auto _ : state) {
        if (!applet_pkg_read(file, n, &pkg, msg, sizeof msg)) {
            state.SkipWithError(msg);
            break;
        }
        applet_pkg_free(&pkg);
    }
    state.counters["file_bytes"] = (double)n;
    free(file);
}
BENCHMARK(BM_PackageRead2MiB)->Unit(benchmark::kMillisecond);

void BM_PackagePack2MiBLevel19(benchmark::State &state) {
    std::vector<uint8_t> noise;
    std::string text;
    auto files = two_mib_files(noise, text);
    char msg[128];
    for (auto _ : state) {
        size_t n = 0;
        uint8_t *file = applet_pkg_pack("bench", files.data(), (int)files.size(), &n, msg, sizeof msg);
        if (!file) {
            state.SkipWithError(msg);
            break;
        }
        free(file);
    }
}
BENCHMARK(BM_PackagePack2MiBLevel19)->Unit(benchmark::kMillisecond)->Iterations(2);

// The most an icon can ask of the renderer: 64 shapes over the whole grid, 512 points, wide
// strokes. No text of 1024 characters can hold this much, so the record is filled directly.
applet_icon worst_icon() {
    applet_icon icon{};
    icon.color_count = 8;
    for (int c = 0; c < 8; c++) icon.colors[c][0] = icon.colors[c][1] = icon.colors[c][2] = (uint8_t)(c * 30);
    std::mt19937 rng(11);
    for (int s = 0; s < 64; s++) {
        applet_icon_shape &sh = icon.shapes[icon.shape_count++];
        const char ops[] = {'P', 'p', 'L'};
        sh.op = ops[s % 3];
        sh.color = (uint8_t)(s % 8);
        sh.color2 = APPLET_ICON_NO_COLOR;
        sh.width = sh.op == 'P' ? 0 : 63;
        sh.first_list = (uint16_t)icon.list_count;
        sh.list_count = 1;
        applet_icon_list &l = icon.lists[icon.list_count++];
        l.first_point = (uint16_t)icon.point_count;
        l.count = 8;
        for (int p = 0; p < 8; p++)
            icon.points[icon.point_count++] = {(uint8_t)(rng() % 64), (uint8_t)(rng() % 64)};
    }
    return icon;
}

void BM_IconWorst(benchmark::State &state) {
    applet_icon icon = worst_icon();
    int size = (int)state.range(0);
    std::vector<uint8_t> px((size_t)size * size * 4);
    for (auto _ : state) benchmark::DoNotOptimize(applet_icon_render(&icon, size, 0xFFFFFF, px.data()));
}
BENCHMARK(BM_IconWorst)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
