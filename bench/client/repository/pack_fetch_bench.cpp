// A 50 MB map pack downloaded through the scripted daemon on 127.0.0.1 and installed in a temp
// store: the whole time from the start to the install, and the longest step of the client's
// per-frame work (the link's tick and the download's tick), with the check and install and
// without them, as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "client/core/zevra_client.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "common/base64.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/client/repository/pack_download.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"

namespace {

// The map packs, the fetch engine's kind.
const zv_dist_kind *const PACKS = dist_kind_map_packs();

// A real pack of about 50 MB: roads through scattered points.
const std::string &big_pack() {
    // An empty string means the pack is not built yet; once written it is kept for later calls.
    static std::string pack;
    if (!pack.empty()) return pack;
    zvpk_spec s;
    s.id = "big";
    s.title = "Big";
    // A fixed start value makes the points, and so the pack's input, the same on every run.
    uint32_t x = 5;
    // 64 cells of 3600 lines with 60 points each come to 13,824,000 points.
    for (int cell = 0; cell < 64; cell++) {
        zvpk_cell c;
        for (int f = 0; f < 3600; f++) {
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < 60; i++) {
                x = x * 1103515245u + 12345u;
                // The offset stays below 0.1 degree, so the points of cell 3 lie from 40.3 to
                // 40.3999 and do not run into cell 4. The shift drops the low bits, which repeat
                // soonest in this kind of generator.
                const double lat = 40.0 + cell * 0.1 + (x >> 8) % 1000 * 1e-4;
                x = x * 1103515245u + 12345u;
                pts.push_back({lat, 10.0 + (x >> 8) % 10000 * 1e-4});
            }
            c.features.push_back(zvpk_line(0, 3, "", pts));
        }
        s.cells.push_back(std::move(c));
    }
    pack = zvpk_write(s);
    return pack;
}

std::string b64(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    base64_encode(bytes.data(), bytes.size(), out.data(), out.size());
    // The buffer has the size the encoder asks for, which may exceed the text; cutting at the
    // first NUL is right because base64 text holds none.
    out.resize(strlen(out.c_str()));
    return out;
}

// Seconds on the steady clock, which a change of the system time does not move; only differences
// between two readings mean anything.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One thread plays both sides: each turn of the loop ticks the client, times that step, then
// answers at most one command as the daemon would. The daemon's work falls outside the step times
// but inside the total.
void BM_PackThroughTheStation(benchmark::State &state) {
    const std::string &pack = big_pack();
    char sha[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(pack.data()), pack.size(), sha);
    const std::string size = std::to_string(pack.size());
    double longest_ms = 0, longest_copy_ms = 0, total_s = 0;
    bool ok = true;
    for (auto _ : state) {
        TestTempDir dir{"pack-bench"};
        std::filesystem::create_directories(dir.path + "/mappacks");
        auto store = std::make_unique<map_packs>();
        map_packs_init(store.get(), (dir.path + "/mappacks").c_str());
        FakeDaemon fake;
        client_clock_install();
        zevra_client *c = zevra_client_create();
        zevra_client_set_wake_cb(c, client_wake_cb);
        zevra_client_connect(c, "127.0.0.1", fake.port, "pw", "bench");
        std::string cmd;
        // The first command is answered as the login; only then can the ticks below bring the
        // client to ZC_CONNECTED.
        fake.next_command(&cmd, 5000);
        fake.answer(cmd, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"admin\",\"posture\":\"solo\"}");
        client_tick_until([&] { zevra_client_tick(c); }, [&] { return zevra_client_state(c) == ZC_CONNECTED; }, 10000);
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        bool done = false;
        // The hook is a plain function pointer, so its lambda cannot capture done and reaches it
        // through this static pointer.
        static bool *s_done;
        s_done = &done;
        zvd_fetch_set_done_hook(PACKS, [](bool, const char *, const char *, const char *) { *s_done = true; });
        const double start = now_s();
        pack_start(c, "big", store.get());
        // After 300 seconds the loop gives up with done still false, and the installed counter
        // ends at 0.
        while (!done && now_s() - start < 300) {
            const double t0 = now_s();
            zevra_client_tick(c);
            const double t1 = now_s();
            // Read before the fetch tick, because that tick may do the check and install and
            // change the status.
            const bool verifying = std::strncmp(zvd_fetch_status(PACKS), "Verifying", 9) == 0;
            zvd_fetch_tick(PACKS, c, t0 + 1000);  // every poll due at once
            const double t2 = now_s();
            longest_ms = std::max(longest_ms, (t2 - t0) * 1000);
            // While verifying, only the link's tick counts as a copy step. With 2 ms for the link
            // and 80 ms for the fetch tick, longest_ms sees 82 and longest_copy_ms sees 2.
            if (!verifying) longest_copy_ms = std::max(longest_copy_ms, (t2 - t0) * 1000);
            else longest_copy_ms = std::max(longest_copy_ms, (t1 - t0) * 1000);
            if (!fake.next_command(&cmd, 1)) continue;
            const std::string name = fake_command_name(cmd);
            if (name == "fetch_map_pack") {
                fake.answer(cmd, "{\"type\":\"map_packs\",\"source_enabled\":true,\"manifest_state\":\"ready\",\"packs\":[]}");
            } else if (name == "get_map_pack") {
                const size_t at = cmd.find("\"offset\":");
                const std::string head = "{\"type\":\"map_pack\",\"pack_id\":\"big\",\"download_state\":\"ready\",\"pack_bytes\":" +
                                         size + ",\"pack_sha256\":\"" + sha + "\"";
                // A request without an offset gets only the pack's state, size and hash; one with
                // an offset also gets that piece.
                if (at == std::string::npos) {
                    fake.answer(cmd, head + "}");
                } else {
                    // The 9 skips the characters of "offset": with its quotes and colon, and
                    // stoull stops at the first character that is not a digit.
                    const size_t offset = std::stoull(cmd.substr(at + 9));
                    // The last piece is whatever remains. The offset must not pass the pack's end,
                    // since the subtraction is unsigned.
                    const size_t n = std::min<size_t>(ZVD_PIECE_BYTES, pack.size() - offset);
                    fake.answer(cmd, head + ",\"chunk_offset\":" + std::to_string(offset) + ",\"chunk_bytes\":" +
                                         std::to_string(n) + ",\"chunk_b64\":\"" + b64(pack.substr(offset, n)) + "\"}");
                }
            }
        }
        total_s = now_s() - start;
        // The hook ignores the success flag it is given, so finding the pack in the store is what
        // shows that it was installed.
        ok = ok && done && map_packs_find(store.get(), "big") != nullptr;
        // The hook goes first, as it points at a local of this round. The store is freed last,
        // after the fetch that was given it has been reset and the client destroyed.
        zvd_fetch_set_done_hook(PACKS, nullptr);
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        zevra_client_destroy(c);
        map_packs_free(store.get());
    }
    // Millions of bytes, not MiB.
    state.counters["pack_MB"] = double(pack.size()) / 1e6;
    state.counters["install_s"] = total_s;
    state.counters["longest_step_ms"] = longest_ms;
    state.counters["longest_copy_step_ms"] = longest_copy_ms;
    state.counters["installed"] = ok ? 1 : 0;
}
BENCHMARK(BM_PackThroughTheStation)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
