// The editor's costs, as the Notepad meets them on a 2,000-line main.lua: a lint (target 40 ms or
// less, since the Notepad lints every 0.4 s while the author types), the lexer over 100 KiB from
// its start and from a cached line state (reported), one completion and one call hint (1 ms or
// less each), the highlight spans of 60 visible rows (1 ms or less) and help for a missing name
// with its nearest-name search (1 ms or less).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_comp.h"
#include "client/applets/editor/lua_lex.h"
#include "client/applets/editor/lua_lint.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/rl_lib.h"
#include "client/applets/window/applet_ui.h"

namespace editor_bench {

void libraries() {
    static bool done = false;
    if (done) return;
    done = true;
    applet_libs_register();
    applet_host_add_lib("ui", applet_open_ui);
    applet_rl_register();
}

// An applet of about lines lines: state, helpers, a draw function with controls, messages.
std::string applet_source(int lines) {
    std::string s = "applet.title = \"Bench\"\napplet.menu = \"Tools\"\nlocal state = applet.state({count = 0})\n"
                    "local log = {}\n-- [[ a comment with ui.button( inside ]]\n";
    int n = 5;
    for (int i = 0; n < lines; i++) {
        const std::string k = std::to_string(i);
        s += "local function panel_" + k + "(c, x, y, w)\n"
             "  local label = string.format(\"row %d\", " + k + ")\n"
             "  if ui.button(x, y, w, 24, label, {key = \"b" + k + "\"}) then\n"
             "    state.count = state.count + 1\n"
             "    log[#log + 1] = {at = zevra.time_ms(), text = \"pressed " + k + "\"}\n"
             "  end\n"
             "  local t, changed = ui.input(x, y + 30, w, 24, state.text or \"\", {placeholder = \"type\"})\n"
             "  if changed then state.text = t end\n"
             "  ui.label(x, y + 60, #log .. \" lines\")\n"
             "  return y + 90 -- next row\n"
             "end\n"
             "applet.every(" + std::to_string(10 + i % 50) + ", function() panel_" + k + "(nil, 0, 0, 100) end)\n";
        n += 12;
    }
    return s;
}

const std::string &source2000() {
    static const std::string s = applet_source(2000);
    return s;
}

void BM_Lint2000Lines(benchmark::State &state) {
    libraries();
    const std::string &src = source2000();
    lint_item items[32];
    int found = 0;
    for (auto _ : state) {
        found = lua_lint(src.data(), src.size(), items, 32);
        benchmark::DoNotOptimize(found);
    }
    state.counters["findings"] = found;
    state.counters["bytes"] = static_cast<double>(src.size());
}
BENCHMARK(BM_Lint2000Lines)->Unit(benchmark::kMillisecond);

std::string source100k() {
    std::string s;
    while (s.size() < 102400) s += source2000();
    s.resize(102400);
    return s;
}

void BM_LexFromStart100KiB(benchmark::State &state) {
    const std::string src = source100k();
    std::vector<lualex_span> spans(65536);
    for (auto _ : state) {
        lualex_state st{};
        benchmark::DoNotOptimize(
            lualex_scan(src.data(), src.size(), 0, src.size(), &st, spans.data(), static_cast<int>(spans.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_LexFromStart100KiB)->Unit(benchmark::kMicrosecond);

// A line near the end of 100 KiB: its state from the warm cache, then the line's spans.
void BM_LexFromCachedState100KiB(benchmark::State &state) {
    const std::string src = source100k();
    lualex_cache cache{};
    size_t line = src.rfind('\n', src.size() - 200) + 1;
    const size_t line_end = src.find('\n', line);
    lualex_state_at(&cache, src.data(), src.size(), line);
    lualex_span spans[128];
    for (auto _ : state) {
        lualex_state st = lualex_state_at(&cache, src.data(), src.size(), line);
        benchmark::DoNotOptimize(lualex_scan(src.data(), src.size(), line, line_end, &st, spans, 128));
    }
    lualex_cache_free(&cache);
}
BENCHMARK(BM_LexFromCachedState100KiB)->Unit(benchmark::kMicrosecond);

void BM_Completion2000Lines(benchmark::State &state) {
    std::string src = source2000();
    const size_t at = src.size() / 2;
    src.insert(at, "\nui.te\n");
    const size_t cursor = at + 6;
    const applet_api_row *rows[64];
    for (auto _ : state) {
        comp_context ctx{};
        const bool ok = lua_comp_context(src.data(), src.size(), cursor, &ctx);
        const int n = ok ? lua_comp_rows(&ctx, rows, 64) : 0;
        benchmark::DoNotOptimize(lua_comp_worth_showing(&ctx, rows, n));
    }
}
BENCHMARK(BM_Completion2000Lines)->Unit(benchmark::kMicrosecond);

void BM_CallHint2000Lines(benchmark::State &state) {
    std::string src = source2000();
    const size_t at = src.size() / 2;
    src.insert(at, "\nui.button(1, 2, {a = 1, b = \"(\"}, ");
    const size_t cursor = at + 35;
    for (auto _ : state) {
        comp_call call{};
        benchmark::DoNotOptimize(lua_comp_call(src.data(), src.size(), cursor, &call));
    }
}
BENCHMARK(BM_CallHint2000Lines)->Unit(benchmark::kMicrosecond);

// What the Notepad's highlighting does for 60 visible rows in the middle of the text: each row's
// start state from the cache, then its spans.
void BM_HighlightSpans60Rows(benchmark::State &state) {
    const std::string &src = source2000();
    std::vector<size_t> rows;
    size_t p = src.size() / 2;
    p = src.find('\n', p) + 1;
    for (int i = 0; i < 61 && p < src.size(); i++) {
        rows.push_back(p);
        p = src.find('\n', p) + 1;
    }
    lualex_cache cache{};
    lualex_span spans[128];
    for (auto _ : state) {
        int total = 0;
        for (size_t i = 0; i + 1 < rows.size(); i++) {
            lualex_state st = lualex_state_at(&cache, src.data(), src.size(), rows[i]);
            total += lualex_scan(src.data(), src.size(), rows[i], rows[i + 1], &st, spans, 128);
        }
        benchmark::DoNotOptimize(total);
    }
    lualex_cache_free(&cache);
}
BENCHMARK(BM_HighlightSpans60Rows)->Unit(benchmark::kMicrosecond);

void BM_HelpMissingName(benchmark::State &state) {
    static char out[8192];
    for (auto _ : state) benchmark::DoNotOptimize(applet_api_help("rl.DrawCirclee", out, sizeof out));
}
BENCHMARK(BM_HelpMissingName)->Unit(benchmark::kMicrosecond);

}  // namespace editor_bench

BENCHMARK_MAIN();
