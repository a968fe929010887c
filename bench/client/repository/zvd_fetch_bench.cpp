// The fetch engine through a real zevrad on 127.0.0.1: a 49152-byte applet package the station
// already holds, from its "ready" answer to the install call (at most 1 s). The station fetches
// the package once from our own web source; each round then copies it to the client again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client/core/zevra_client.h"
#include "client/repository/zvd_fetch.h"
#include "common/json.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/client_driver.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const char PASSWORD[] = "bench-pass";
// Rises only for an install of the full 49152 bytes, so a package of another length shows up as a
// wait that runs out.
int g_installs = 0;

// Takes the place of a real install and writes nothing to disk, which keeps storage time out of
// the measurement.
bool count_install(zvd_install *in) {
    g_installs += in->len == 49152;
    snprintf(in->msg, sizeof in->msg, "installed");
    return true;
}

// KIND is const, but the engine's changing state sits here and is reached through its pointer; it
// has to live as long as KIND does.
zv_dist_state g_state;
zv_dist_kind make_kind() {
    zv_dist_kind k{};
    k.state = &g_state;
    k.title = "Applets";
    k.plural = k.plural_again = k.noun = "applets";
    k.array_key = "applets";
    k.source_id = "zevra_applets";
    k.list_command = "list_applets";
    k.fetch_command = "fetch_applet";
    k.get_command = "get_applet";
    k.extension = ".zvapp";
    // Equal to the package's size, so the package is exactly as large as this kind allows.
    k.max_bytes = 49152;
    k.install = count_install;
    return k;
}
const zv_dist_kind KIND = make_kind();

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Brings up a web source, a station and a client, points the station at the source and waits until
// its list shows the package. The timed rounds then ask for that same package again and again, and
// each ends when count_install has run.
void BM_zvd_copy_to_install(benchmark::State &state) {
    std::string pkg(49152, 'a');
    uint32_t seed = 5;
    for (char &ch : pkg) {
        seed = seed * 1103515245u + 12345u;
        // Only lower case letters, so the package can be put into the JSON script below without
        // escaping. The fixed seed gives the same package on every run.
        ch = static_cast<char>('a' + (seed >> 16) % 26);
    }
    char sha[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(pkg.data()), pkg.size(), sha);
    // Locals are destroyed in reverse order, so on an early return the station goes first, then
    // its folder, then the web source it reads from.
    InetFake web;
    TestTempDir tmp{"zvd-bench"};
    ZevradChild z;
    if (!web.start(ZEVRA_SOURCE_DIR)) return state.SkipWithError("the web source did not start");
    // The manifest is JSON that travels inside a JSON string, so its quotes need escaping. The
    // escaped copy belongs to the caller and is freed once the script has it.
    char *list = json_escape_string(("{\"format\":1,\"generated_unix\":1700000000,\"applets\":[{\"name\":\"wx\",\"version\":1,\"file\":\"wx-1.zvapp\","
                                     "\"sha256\":\"" + std::string(sha) + "\",\"bytes\":49152}]}").c_str());
    web.script("{\"/m.json\":{\"body\":\"" + std::string(list) + "\"},\"/wx-1.zvapp\":{\"body\":\"" + pkg + "\"}}");
    free(list);
    const uint16_t port = test_free_udp_port();
    if (!z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                 {"--db", tmp.path + "/zevra.db", "--password", PASSWORD, "--audio", "null", "--callsign", "N0AAA"}))
        return state.SkipWithError("zevrad did not start");
    client_clock_install();
    zevra_client *c = zevra_client_create();
    zevra_client_set_wake_cb(c, client_wake_cb);
    // Both the link and the fetch engine move only when ticked, so every wait below runs through
    // this.
    auto tick = [&] {
        zevra_client_tick(c);
        zvd_fetch_tick(&KIND, c, seconds());
    };
    auto until = [&](const std::function<bool()> &done) { return client_tick_until(tick, done, 60000); };
    zevra_client_connect(c, "127.0.0.1", port, PASSWORD, "bench");
    bool ok = until([&] {
        const int s = zevra_client_state(c);
        // The first try may come before the station listens, so a lost or timed out attempt is
        // started again from within the wait.
        if (s == ZC_TIMED_OUT || s == ZC_DISCONNECTED) zevra_client_connect(c, "127.0.0.1", port, PASSWORD, "bench");
        return s == ZC_CONNECTED;
    });
    bool moved = false;
    const std::string where = "{\"source_id\":\"zevra_applets\",\"url_template\":\"" + web.url("/m.json") + "\"}";
    // The callback has no captures and writes through the pointer passed with the call; moved
    // turns true only when the answer carries no error.
    zevra_client_call(c, "set_inet_source", where.c_str(), [](const char *, const char *err, void *u) { *static_cast<bool *>(u) = !err; },
                      &moved);
    // Once a step has failed, ok skips the later waits instead of letting each run to its limit.
    ok = ok && until([&] { return moved; });
    zvd_fetch_reset(&KIND);
    // Off and on again: the station forgets the wait after its failed first fetch.
    zvd_fetch_set_source(&KIND, c, false);
    // Off has to come back from the station before on is sent, so that it sees two separate
    // changes.
    ok = ok && until([&] { return std::string(zvd_fetch_inet(&KIND)->list_state) == "off"; });
    zvd_fetch_set_source(&KIND, c, true);
    ok = ok && until([&] {
        const zv_dist_inet *inet = zvd_fetch_inet(&KIND);
        return applet_cat_find(&inet->cat, "wx") != nullptr;
    });
    const applet_cat_row *row = ok ? applet_cat_find(&zvd_fetch_inet(&KIND)->cat, "wx") : nullptr;
    if (!row) {
        zevra_client_destroy(c);
        return state.SkipWithError("the station did not list the package");
    }
    // A copy, because the row belongs to the catalogue, which the ticks in the rounds may refresh.
    const applet_cat_row wanted = *row;
    for (auto _ : state) {
        const int before = g_installs;
        zvd_fetch_start(&KIND, c, &wanted, "", 1);
        // The second condition covers a copy that finishes before "Copying" is ever seen; without
        // it such a round would wait for a status that has already passed.
        if (!until([&] { return strncmp(zvd_fetch_status(&KIND), "Copying", 7) == 0 || g_installs > before; })) {
            state.SkipWithError("the copy did not begin");
            break;
        }
        // The clock starts here, so the request and the station's first answer are left out of the
        // time.
        const auto t0 = std::chrono::steady_clock::now();
        if (!until([&] { return g_installs > before; })) {
            state.SkipWithError("the package was not installed");
            break;
        }
        // Under UseManualTime the library reports this value instead of the length of the whole
        // round, so each finished round has to set it.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    zvd_fetch_reset(&KIND);
    zevra_client_destroy(c);
    z.stop();
}
// A fixed count keeps the library from calling the function repeatedly to find one, which would
// start the station and web source again each time.
BENCHMARK(BM_zvd_copy_to_install)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
