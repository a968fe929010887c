// The applet libraries' costs: json.decode of a 1 MiB daemon answer into tables (target 20 ms or
// less), the value hash of a table of 10,000 entries (target 5 ms or less), and a bits pack and
// unpack of a 20-field schema inside an applet call (reported), and a room move from a member to
// the maker through a relay between two copies of one applet in this host (reported).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <lua.hpp>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/client_state.h"
#include "common/payloads/payload_applet.h"
#include "common/text.h"
#include "tests/support/test_temp.h"

namespace libs_bench {

// A state of its own without an applet behind it (nothing charged to a budget).
lua_State *plain_state() {
    lua_State *L = luaL_newstate();
    *static_cast<applet_rec **>(lua_getextraspace(L)) = nullptr;
    return L;
}

// A get_messages answer of about 1 MiB: an object with a list of message rows.
std::string big_answer() {
    std::string s = "{\"type\":\"response\",\"messages\":[";
    for (int i = 0; s.size() < 1048576; i++) {
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(1000 + i) +
             ",\"sender\":\"N0AAA\",\"dst\":\"N0BBB\",\"snr_db\":-7.5,\"kind\":1,\"is_emergency\":false,"
             "\"arrived_ms\":1765900000000,\"bytes\":42,\"body_b64\":\"aGVsbG8gZnJvbSB0aGUgb3RoZXIgc3RhdGlvbiwgNzMh\","
             "\"text\":\"hello from the other station, 73 \\u00e9\",\"mine\":null,\"tags\":[1,2,3]}";
    }
    return s + "]}";
}

void BM_JsonDecodeOneMiB(benchmark::State &state) {
    const std::string text = big_answer();
    lua_State *L = plain_state();
    for (auto _ : state) {
        if (!applet_json_decode(L, text.data(), text.size())) state.SkipWithError("the answer did not decode");
        lua_settop(L, 0);
    }
    lua_close(L);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonDecodeOneMiB)->Unit(benchmark::kMillisecond);

void BM_ValueHashTenThousandEntries(benchmark::State &state) {
    lua_State *L = plain_state();
    luaL_openlibs(L);
    luaL_dostring(L, "local t = {} for i = 1, 5000 do t['k' .. i] = 'v' .. i t[i] = i * 0.5 end return t");
    for (auto _ : state) benchmark::DoNotOptimize(applet_hash_value(L, 1));
    lua_close(L);
}
BENCHMARK(BM_ValueHashTenThousandEntries)->Unit(benchmark::kMillisecond);

double g_now = 100;
double bench_clock() { return g_now; }

void BM_BitsPackAndUnpackTwentyFields(benchmark::State &state) {
    TestTempDir tmp{"zevra-libs-bench"};
    const std::string shipped = tmp.path + "/shipped", user = tmp.path + "/user", data = tmp.path + "/data";
    for (const std::string &d : {shipped, user, data, shipped + "/b"}) mkdir(d.c_str(), 0755);
    test_write_file(shipped + "/b/main.lua",
                    "local fields, msg = {}, {}\n"
                    "for i = 1, 20 do\n"
                    "  local k = 'f' .. i\n"
                    "  local kind = i % 5\n"
                    "  if kind == 0 then fields[i] = {k, 'range', 1, 32} msg[k] = i\n"
                    "  elseif kind == 1 then fields[i] = {k, 'bool'} msg[k] = true\n"
                    "  elseif kind == 2 then fields[i] = {k, 'number', -90, 90, 0.001} msg[k] = i * 3.3\n"
                    "  elseif kind == 3 then fields[i] = {k, 'varint'} msg[k] = i * 1000\n"
                    "  else fields[i] = {k, 'chars', 10, bits.CALLSIGN} msg[k] = 'N0AAA' end\n"
                    "end\n"
                    "local schema = bits.schema(fields)\n"
                    "function applet.round() assert(schema:unpack(schema:pack(msg))) end\n");
    applet_host_set_clock(bench_clock);
    applet_host_set_data_dir(data.c_str());
    applet_host_set_grants_file((tmp.path + "/applet_grants.txt").c_str());
    applet_libs_register();
    applet_host_init(shipped.c_str(), user.c_str());
    applet_rec *a = applet_find("b");
    if (!a || !applet_start(a)) {
        state.SkipWithError("the applet did not start");
        applet_host_shutdown();
        return;
    }
    for (auto _ : state)
        if (!applet_call(a, "round")) state.SkipWithError(applet_error(a));
    applet_host_shutdown();
}
BENCHMARK(BM_BitsPackAndUnpackTwentyFields)->Unit(benchmark::kMicrosecond);

// The relay: a payload from room_a goes to room_b and back, its applet id made the receiver's.
bool bench_relay(const char *dst, const uint8_t *payload, size_t len) {
    applet_msg m{};
    if (payload_applet_decode(payload, len, &m) != 1) return false;
    const bool from_a = m.id == applet_id("room_a");
    std::string p(reinterpret_cast<const char *>(payload), len);
    const uint32_t id = applet_id(from_a ? "room_b" : "room_a");
    for (int i = 0; i < 4; i++) p[static_cast<size_t>(i)] = static_cast<char>(id >> (8 * i));
    applet_zevra_on_air(from_a ? "N0AAA" : "N0BBB", dst, reinterpret_cast<const uint8_t *>(p.data()), p.size());
    return true;
}

void BM_RoomMoveThroughTheRelay(benchmark::State &state) {
    TestTempDir tmp{"zevra-room-bench"};
    const std::string shipped = tmp.path + "/shipped", user = tmp.path + "/user", data = tmp.path + "/data";
    for (const std::string &d : {shipped, user, data, shipped + "/room_a", shipped + "/room_b"}) mkdir(d.c_str(), 0755);
    for (const char *who : {"a", "b"}) {
        const std::string call = who[0] == 'a' ? "N0AAA" : "N0BBB";
        test_write_file(shipped + "/room_" + who + "/main.lua",
                        "zevra.me = function() return {callsign = '" + call + "'} end\n"
                        "moves = 0\n"
                        "room = applet.room({move = bits.schema({{'n', 'range', 0, 255}}),\n"
                        "  on = {move = function() moves = moves + 1 end}})\n"
                        "function applet.invite() room:invite('N0BBB') end\n"
                        "function applet.accept() room:accept('N0AAA') end\n"
                        "function applet.step() assert(room:move({n = 7})) end\n");
    }
    client_state *cs = client_state_create();
    text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0ZZZ");
    applet_zevra_set_station(cs);
    applet_zevra_set_transmit(bench_relay);
    applet_host_set_clock(bench_clock);
    applet_host_set_data_dir(data.c_str());
    applet_host_set_grants_file((tmp.path + "/applet_grants.txt").c_str());
    applet_libs_register();
    applet_host_init(shipped.c_str(), user.c_str());
    applet_rec *a = applet_find("room_a");
    applet_rec *b = applet_find("room_b");
    auto frame = [] {
        g_now += 1.1;
        applet_host_tick();
    };
    if (!a || !b || !applet_start(a) || !applet_start(b)) {
        state.SkipWithError("the room applets did not start");
    } else {
        // In view, as an operator playing would have it (out of view an applet sends 60 times an hour).
        applet_set_in_view(a, true);
        applet_set_in_view(b, true);
        applet_call(a, "invite");
        frame();
        applet_call(b, "accept");
        frame();
        for (auto _ : state) {
            if (!applet_call(b, "step")) state.SkipWithError(applet_error(b));
            frame();
        }
        lua_State *L = applet_state(a);
        lua_getglobal(L, "moves");
        state.counters["played at the maker"] = static_cast<double>(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    applet_host_shutdown();
    applet_zevra_reset();
    applet_zevra_set_transmit(nullptr);
    applet_zevra_set_station(nullptr);
    client_state_destroy(cs);
}
// A fixed count keeps the maker well inside its busy-time budget, so every move is played.
BENCHMARK(BM_RoomMoveThroughTheRelay)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace libs_bench
BENCHMARK_MAIN();
