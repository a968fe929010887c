// The relay engine's two rule tables: a whole answer decision on random fact records (every fact
// over its range) and an offer-table walk whose callback answers at once.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "daemon/rules/relay_answer_table.h"
#include "daemon/relay/relay_offer_table.h"

namespace {

void relay_answer_decide_random(benchmark::State &state) {
    std::mt19937 rng(7);
    std::vector<relay_answer_facts> records(4096);
    for (relay_answer_facts &f : records)
        for (int i = 0; i < RAF_FACT_COUNT; i++) f.v[i] = uint8_t(rng() % unsigned(relay_answer_fact_values(i)));
    size_t i = 0;
    relay_answer_out out{};
    for (auto _ : state) {
        relay_answer_decide(&records[i++ & 4095], &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(relay_answer_decide_random);

uint8_t trivial_gather(void *, int fact) { return fact == RLS_RELAYS_OTHERS ? 1 : 0; }

void rls_walk_trivial(benchmark::State &state) {
    for (auto _ : state) {
        rls_facts f;
        rls_facts_init(&f);
        benchmark::DoNotOptimize(rls_walk(&f, trivial_gather, nullptr));
    }
}
BENCHMARK(rls_walk_trivial);

}  // namespace

BENCHMARK_MAIN();
