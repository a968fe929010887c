/*
 * Runs the client core from a test by calling its tick function in a loop, sleeping between ticks
 * until a wake arrives or a short wait ends. The wake counter, guarded by g_mu, connects the
 * link's callback to that loop. The client clock is separate from the real time used for timeouts,
 * so waiting never advances it.
 */
#include "tests/support/client_driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client/core/act_connect.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_time.h"

static std::atomic<int64_t> g_now{1000000};
static std::mutex g_mu;
static std::condition_variable g_cv;
static uint64_t g_wakes = 0;

static int64_t clock_fn() { return g_now.load(); }

void client_clock_install() { zevra_client_set_clock(clock_fn); }
int64_t client_clock_now() { return g_now.load(); }
void client_clock_step(int64_t ms) { g_now.fetch_add(ms); }

void client_wake_cb() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_wakes++;
    g_cv.notify_all();
}

uint64_t client_wake_count() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_wakes;
}

bool client_tick_until(const std::function<void()> &tick, const std::function<bool()> &done, int real_timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_timeout_ms);
    for (;;) {
        uint64_t seen;
        {
            // The count is read before tick, so a wake that arrives during tick or done ends the
            // wait below at once.
            std::lock_guard<std::mutex> lock(g_mu);
            seen = g_wakes;
        }
        tick();
        if (done()) return true;
        // Checked after done, so even a zero timeout gets one tick and one test.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::unique_lock<std::mutex> lock(g_mu);
        g_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_wakes != seen; });
    }
}

std::string client_next_command(FakeDaemon &fake, const std::function<void()> &tick, int ms) {
    std::string cmd;
    // Time is counted in rounds: 1000 ms after scaling gives 50 waits of 20 ms.
    for (int i = 0; i < test_wait_ms(ms) / 20; i++) {
        tick();
        if (fake.next_command(&cmd, 20)) return cmd;
    }
    return "";
}

void client_reply(FakeDaemon &fake, const std::function<void()> &tick, const std::string &command,
                  const std::string &answer) {
    // Read before answering, or a fast wake could be missed.
    const uint64_t wakes = client_wake_count();
    fake.answer(command, answer);
    client_tick_until(tick, [&] { return client_wake_count() > wakes; }, test_wait_ms(10000));
    for (int i = 0; i < 3; i++) tick();
}

bool client_sign_in(client_state *cs, FakeDaemon &fake, int client_id) {
    if (!cs) return false;
    // The port must be set before act_connect starts the link.
    cs->port = fake.port;
    act_connect(cs);
    std::string auth;
    if (!fake.next_command(&auth, test_wait_ms(5000))) return false;
    fake.answer(auth, "{\"type\":\"auth\",\"client_id\":" + std::to_string(client_id) + "}");
    return client_tick_until([&] { client_state_tick(cs); }, [&] { return cs->link_state == ZC_CONNECTED; },
                             test_wait_ms(10000));
}
