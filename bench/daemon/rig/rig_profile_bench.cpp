// The CAT profile and the radio settings procedure on the scripted radio over its pty, in real
// time: a whole profile of the fixture rig file without the key test, from the start post to its
// announced end (goal: under 20 s), and the settings procedure from the rig thread's start to its
// proposal (reported).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"

namespace {

// The fixture rig file, wanting the wide filter so the procedure has something to propose.
struct Rigs {
    TestTempDir dir{"zevra-profilebench"};
    Rigs() {
        log_events_start();
        std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        const std::string from = "auto=dsp_width|DSP filter width|5|";
        // The text must match the fixture byte for byte. If it is absent the file is written
        // unchanged, so an edit of that line in the fixture has to be repeated here.
        const size_t at = fixture.find(from);
        if (at != std::string::npos) fixture.replace(at, from.size(), "auto=dsp_width|DSP filter width|9|");
        test_write_file(dir.path + "/scripted.ini", fixture);
        const char *dirs[] = {dir.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    // The destructor body runs before dir is destroyed, so the rig file search stops pointing at
    // the directory while it still exists.
    ~Rigs() { rig_files_set_dirs(nullptr, 0); }
};

// Gives null when the control does not open. The config borrows the radio's port string, so the
// radio must already be started. The caller ends the thread with rig_thread_destroy.
rig_thread *open_thread(const ScriptedRadio &radio) {
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = radio.port.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    rig_control *rig = rig_control_open(&c);
    return rig ? rig_thread_create_poll(rig, 175) : nullptr;
}

struct EndWait {
    std::mutex lock;
    std::condition_variable cv;
    int ended = 0;
    // u is the EndWait given when the hook was set. Events other than the end leave the count
    // alone.
    static void hook(void *u, int event, rig_profile *) {
        if (event != RIG_PROFILE_ENDED) return;
        auto *w = static_cast<EndWait *>(u);
        {
            // The count changes under the waiter's lock, so an end cannot slip in between the
            // waiter's check and its sleep. The notify comes after the lock is released, so the
            // woken thread need not block on it.
            std::lock_guard<std::mutex> hold(w->lock);
            w->ended++;
        }
        w->cv.notify_all();
    }
    // Returns false if the count has not reached n after 120 s. The predicate absorbs spurious
    // wakeups and returns at once when the count is already there.
    bool wait(int n) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(120), [&] { return ended >= n; });
    }
};

void BM_CatProfileWithoutKeyTest(benchmark::State &state) {
    Rigs rigs;
    ScriptedRadio radio;
    if (!radio.start(ZEVRA_BIN_DIR)) {
        state.SkipWithError("the scripted radio did not start");
        return;
    }
    rig_thread *t = open_thread(radio);
    EndWait ends;
    rig_thread_set_profile_hook(t, EndWait::hook, &ends);
    int steps = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!rig_thread_post_profile_start(t, false) || !ends.wait(ends.ended + 1)) {
            state.SkipWithError("the profile did not end");
            break;
        }
        // The time is taken before the view is read, so fetching the step count is not measured.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rig_profile_header h{};
        rig_thread_profile_view(t, &h);
        steps = h.profile_steps;
    }
    state.counters["steps"] = steps;
    // The hook holds a pointer to ends, so the thread has to be gone before ends leaves scope.
    rig_thread_destroy(t);
    radio.stop();
}
BENCHMARK(BM_CatProfileWithoutKeyTest)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SettingsConnectToProposed(benchmark::State &state) {
    Rigs rigs;
    ScriptedRadio radio;
    if (!radio.start(ZEVRA_BIN_DIR)) {
        state.SkipWithError("the scripted radio did not start");
        return;
    }
    TestTempDir store{"zevra-profilebench-store"};
    const std::string saved = store.path + "/rig_settings_saved.txt";
    auto v = std::make_unique<rig_settings_view>();
    for (auto _ : state) {
        // The clock starts before the control is opened, so each sample covers the opening as well
        // as the procedure.
        const auto start = std::chrono::steady_clock::now();
        rig_thread *t = open_thread(radio);
        if (!t) {
            state.SkipWithError("the rig did not open");
            break;
        }
        rig_thread_set_settings_store(t, saved.c_str());
        bool proposed = false;
        // Polls with a 1 ms sleep, which bounds the wait at a little over 60 s and makes a sample
        // late by about one sleep at most.
        for (int i = 0; i < 60000 && !proposed; i++) {
            rig_thread_settings_view(t, v.get());
            proposed = v->settings_state == 10;
            if (!proposed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Destroyed before the outcome is checked, so a run without a proposal also ends its
        // thread. The next iteration opens a new one on the same running radio.
        rig_thread_destroy(t);
        if (!proposed) {
            state.SkipWithError("no proposal");
            break;
        }
    }
    radio.stop();
}
BENCHMARK(BM_SettingsConnectToProposed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
