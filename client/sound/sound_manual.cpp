/*
 * Stands in for a sound device: the backend functions and the control functions meet in one global
 * record under one mutex, and one condition variable wakes the waits on it. Opening stores the
 * fill function, and a pull runs it on the puller's own thread once the output is both open and
 * started. Closing stops further pulls and is counted.
 */
#include "client/sound/sound_manual.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Waiters with different conditions share changed, so notify_all is used; waking just one could
// pick the wrong waiter.
struct manual_state {
    std::mutex lock;
    std::condition_variable changed;
    sound_device outputs[16];
    int count = 0;
    bool open_fails = false, start_fails = false, hold = false, open_waiting = false;
    bool open = false, started = false;
    int opens = 0, closes = 0;
    sound_fill_fn fill = nullptr;
};
manual_state M;

bool m_init() { return true; }

int m_list(sound_device *out, int max) {
    std::lock_guard<std::mutex> g(M.lock);
    const int n = M.count < max ? M.count : max;
    std::memcpy(out, M.outputs, sizeof(sound_device) * static_cast<size_t>(n));
    return n;
}

bool m_open(const sound_device *, sound_fill_fn fill) {
    std::unique_lock<std::mutex> g(M.lock);
    // The wait gives up the lock while held, which lets other threads see open_waiting and release
    // the hold. Without a hold the lock is kept throughout, so the flag is not seen from outside.
    M.open_waiting = true;
    M.changed.notify_all();
    M.changed.wait(g, [] { return !M.hold; });
    M.open_waiting = false;
    if (M.open_fails) {
        // The flag is used up here, so the next attempt can succeed.
        M.open_fails = false;
        return false;
    }
    M.open = true;
    M.started = false;
    M.fill = fill;
    M.opens++;
    M.changed.notify_all();
    return true;
}

bool m_start() {
    std::lock_guard<std::mutex> g(M.lock);
    if (M.start_fails) {
        M.start_fails = false;
        return false;
    }
    M.started = true;
    return true;
}

void m_close() {
    std::lock_guard<std::mutex> g(M.lock);
    // Closing when nothing is open is not counted.
    if (!M.open) return;
    M.open = M.started = false;
    M.closes++;
    M.changed.notify_all();
}

void m_quit() {}

const sound_backend k_manual = {
    .name = "manual",
    .init = m_init,
    .list = m_list,
    .open = m_open,
    .start = m_start,
    .close = m_close,
    .quit = m_quit,
};

}  // namespace

const sound_backend *sound_backend_manual(void) { return &k_manual; }

void sound_manual_reset(const sound_device *outputs, int count) {
    std::lock_guard<std::mutex> g(M.lock);
    // Kept within 0 to 16, the size of the array. With a count of 0 the list pointer is not read.
    M.count = count < 0 ? 0 : count > 16 ? 16 : count;
    if (M.count > 0) std::memcpy(M.outputs, outputs, sizeof(sound_device) * static_cast<size_t>(M.count));
    // An output that is open stays open and keeps its fill function.
    M.open_fails = M.start_fails = M.hold = false;
    M.opens = M.closes = 0;
}

void sound_manual_set_fail(bool open_fails, bool start_fails) {
    std::lock_guard<std::mutex> g(M.lock);
    M.open_fails = open_fails;
    M.start_fails = start_fails;
}

void sound_manual_hold_open(bool hold) {
    std::lock_guard<std::mutex> g(M.lock);
    M.hold = hold;
    M.changed.notify_all();
}

bool sound_manual_wait_open_waiting(int timeout_ms) {
    std::unique_lock<std::mutex> g(M.lock);
    return M.changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return M.open_waiting; });
}

bool sound_manual_pull(float *out, int frames) {
    // The fill function runs under this lock, as a device's callback runs while the device lives:
    // close waits for it.
    std::lock_guard<std::mutex> g(M.lock);
    if (!M.open || !M.started) return false;
    M.fill(out, frames);
    return true;
}

bool sound_manual_is_open(void) {
    std::lock_guard<std::mutex> g(M.lock);
    return M.open;
}

int sound_manual_opens(void) {
    std::lock_guard<std::mutex> g(M.lock);
    return M.opens;
}

int sound_manual_closes(void) {
    std::lock_guard<std::mutex> g(M.lock);
    return M.closes;
}

bool sound_manual_wait_closes(int count, int timeout_ms) {
    std::unique_lock<std::mutex> g(M.lock);
    // Counts closes since the last reset, so a count already reached returns at once.
    return M.changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [count] { return M.closes >= count; });
}
