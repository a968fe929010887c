#include "daemon/core/daemon_log_publish.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/control/udp_server.h"

// The logger calls its publish sinks while it holds its own lock, and publishing takes the control
// server's session lock, under which other threads may write log lines. Publishing right there
// could therefore deadlock two threads; instead the sink only queues the record and one thread of
// its own publishes it.
namespace {

constexpr size_t kLogPumpMax = 512;  // records waiting; the oldest are dropped beyond this

struct log_pump {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    udp_server *server = nullptr;  // guarded by mu
    bool stop = false;
    std::thread thread;
};
log_pump g_pump;

void log_pump_run() {
    std::unique_lock<std::mutex> g(g_pump.mu);
    for (;;) {
        g_pump.cv.wait(g, [] { return g_pump.stop || !g_pump.queue.empty(); });
        if (g_pump.stop) return;
        std::string json = std::move(g_pump.queue.front());
        g_pump.queue.pop_front();
        udp_server *s = g_pump.server;
        g.unlock();
        udp_server_publish(s, "log", json.c_str());
        g.lock();
    }
}

}  // namespace

void daemon_log_publish_set_server(udp_server *s) {
    {
        std::lock_guard<std::mutex> g(g_pump.mu);
        if (s && g_pump.server == s) return;
        g_pump.stop = true;
    }
    g_pump.cv.notify_all();
    if (g_pump.thread.joinable()) g_pump.thread.join();
    std::lock_guard<std::mutex> g(g_pump.mu);
    g_pump.queue.clear();
    g_pump.server = s;
    g_pump.stop = false;
    if (!s) return;
    try {
        g_pump.thread = std::thread(log_pump_run);
    } catch (...) {
        g_pump.server = nullptr;  // no thread: the "log" stream stays silent
    }
}

void daemon_log_publish_cb(const char *json, size_t length) {
    if (!json) return;
    {
        std::lock_guard<std::mutex> g(g_pump.mu);
        if (!g_pump.server || g_pump.stop) return;
        if (g_pump.queue.size() >= kLogPumpMax) g_pump.queue.pop_front();
        g_pump.queue.emplace_back(json, strnlen(json, length));
    }
    g_pump.cv.notify_one();
}
