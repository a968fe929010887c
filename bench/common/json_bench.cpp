// Ten member reads on a 1 KiB command, and a 4 KiB answer built.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/arena.h"
#include "common/json.h"

namespace {

// Times two uses of the JSON helpers on one thread: reading members out of a command text, and
// building an answer with the builder. Each benchmark takes its memory from one arena made before
// the timed loop and reset at the end of every pass. The command is built once, outside the
// timing, and padded with spaces between its last two braces to exactly 1024 bytes: 1023 and the
// closing brace.
std::string make_command() {
    std::string s = "{\"cmd\":\"send\",\"req_id\":1234,\"client_id\":\"c-77\",\"args\":{";
    s += "\"to\":\"N0CALL\",\"priority\":2,\"ack\":true,\"lane\":\"ANNOUNCE_1\",\"ttl_s\":3600,";
    s += "\"note\":\"" + std::string(600, 'x') + "\",";
    s += "\"text\":\"Hello \\\"there\\\", meet at 14:00 on the usual frequency.\"}";
    while (s.size() < 1023) s += ' ';
    s += "}";
    return s;
}

void BM_TenMemberReads(benchmark::State &state) {
    std::string cmd = make_command();
    arena *a = arena_create(4096);
    const char *t = cmd.c_str();
    for (auto _ : state) {
        char *name = json_get_string_arena(a, t, "cmd");
        int64_t req = json_get_int64(t, "req_id", 0);
        char *client = json_get_string_arena(a, t, "client_id");
        // The six reads below search this inner object's text instead of the whole command, so it
        // has to be fetched before them.
        char *args = json_get_object_arena(a, t, "args");
        char *to = json_get_string_arena(a, args, "to");
        int prio = json_get_int(args, "priority", 0);
        int ack = json_get_bool(args, "ack", 0);
        char *lane = json_get_string_arena(a, args, "lane");
        int64_t ttl = json_get_int64(args, "ttl_s", 0);
        char *text = json_get_string_arena(a, args, "text");
        benchmark::DoNotOptimize(name);
        // One sum keeps the results of all four number reads in use, so the optimizer cannot drop
        // any of them.
        benchmark::DoNotOptimize(req + prio + ack + ttl);
        benchmark::DoNotOptimize(client);
        benchmark::DoNotOptimize(to);
        benchmark::DoNotOptimize(lane);
        benchmark::DoNotOptimize(text);
        // Gives back the strings of this pass, which must not be used after it.
        arena_reset(a);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cmd.size()));
    arena_destroy(a);
}

void BM_Build4KiBAnswer(benchmark::State &state) {
    arena *a = arena_create(16384);
    size_t built = 0;
    for (auto _ : state) {
        json_builder b;
        // The builder's buffer comes from the arena, so the reset below releases it and no
        // separate free is made.
        json_builder_create_arena(&b, a, 4096);
        json_builder_object_start(&b);
        json_builder_add_string(&b, "type", "stations");
        json_builder_add_key(&b, "stations");
        json_builder_array_start(&b);
        for (int i = 0; i < 40; i++) {
            json_builder_object_start(&b);
            json_builder_add_string(&b, "call", "N0CALL-12");
            json_builder_add_string(&b, "grid", "FN31pr");
            // Runs from -7 to 32, so the numbers differ in sign and width.
            json_builder_add_int(&b, "snr", -7 + i);
            json_builder_add_int64(&b, "heard_ms", 1765700000000LL + i);
            json_builder_add_double(&b, "km", 123.5 + i);
            json_builder_add_bool(&b, "relay", i % 2 == 0);
            json_builder_object_end(&b);
            json_builder_append_comma(&b);
        }
        json_builder_array_end(&b);
        json_builder_append_comma(&b);
        json_builder_object_end(&b);
        const char *text = json_builder_finish(&b);
        benchmark::DoNotOptimize(text);
        // Copied out because b ends with the pass; every pass builds the same text, so the last
        // length stands for all.
        built = b.length;
        arena_reset(a);
    }
    state.counters["answer_bytes"] = static_cast<double>(built);
    arena_destroy(a);
}

}  // namespace

BENCHMARK(BM_TenMemberReads);
BENCHMARK(BM_Build4KiBAnswer);
BENCHMARK_MAIN();
