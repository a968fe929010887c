/*
 * Keeps one queue of datagrams per sender behind a single mutex and chooses between the queues by
 * arrival number. A push copies and classifies its batch before taking the lock, files each item
 * under its sender, and evicts until the item and byte limits both hold. A take waits on the
 * condition variable, then removes either the oldest item or a stop at the head of its sender's
 * queue. Senders whose queue runs empty are erased, which lets the take read front() without a
 * test.
 */
#include "daemon/control/udp_intake.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>

#include "common/control_datagram.h"
#include "common/json.h"

namespace {

// A flood is held here rather than in the kernel: about as much as the socket's own buffer holds.
constexpr size_t kMaxItems = 8192;
constexpr size_t kMaxBytes = size_t(8) << 20;
constexpr size_t kMaxSenders = 1024;
// A sender's stop goes ahead of the others at most this often: one that sends nothing but stops
// is served in turn like any other.
constexpr int64_t kStopEveryMs = 100;
// Stop commands are short: a longer body is an ordinary command whatever it names.
constexpr size_t kClassifyBytes = 2048;

const char *const kStops[] = {"tune_stop", "stop_rig_control", "cancel_transmission", "set_tx_inhibit"};

struct sender {
    uint64_t key = 0;
    std::deque<udp_intake_item> items;
    size_t bytes = 0;
    // Marks that last_stop_ms holds a real time, so a sender's first stop is not held back
    // whatever the clock reads.
    bool stopped_before = false;
    int64_t last_stop_ms = 0;
};

uint64_t sender_key(const sockaddr_in &from) {
    return (uint64_t(ntohl(from.sin_addr.s_addr)) << 16) | ntohs(from.sin_port);
}

}  // namespace

struct udp_intake {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<sender> senders;  // each with its datagrams in the order they came
    // Numbers run across all senders and are given out under mu, so comparing the fronts of the
    // queues finds the oldest datagram.
    uint64_t next_seq = 0;
    size_t items = 0, bytes = 0;
    uint64_t dropped = 0;
    // Stays set until a take consumes it, so a wake that comes before the take is not lost.
    bool woken = false;
};

namespace {

// Drops the oldest datagram of the sender with the most bytes waiting, a stop only when that
// sender has nothing else. Lock held.
void drop_one(udp_intake *q) {
    // Bytes decide, not the number of datagrams: three of 1000 bytes lose one before twenty of 100
    // bytes do.
    auto busiest = std::max_element(q->senders.begin(), q->senders.end(),
                                    [](const sender &a, const sender &b) { return a.bytes < b.bytes; });
    if (busiest == q->senders.end()) return;
    auto victim = std::find_if(busiest->items.begin(), busiest->items.end(),
                               [](const udp_intake_item &i) { return !i.stop; });
    if (victim == busiest->items.end()) victim = busiest->items.begin();
    // The sizes are read before the erase, which destroys the item and leaves victim invalid.
    busiest->bytes -= victim->bytes.size();
    q->bytes -= victim->bytes.size();
    q->items--;
    q->dropped++;
    busiest->items.erase(victim);
    if (busiest->items.empty()) q->senders.erase(busiest);
}

}  // namespace

udp_intake *udp_intake_create() { return new (std::nothrow) udp_intake(); }

void udp_intake_destroy(udp_intake *q) { delete q; }

bool udp_intake_is_stop(const uint8_t *data, size_t n) {
    ctrl_header h;
    // The length tests come before the copy: they keep the body within the local buffer and the
    // read within the received bytes.
    if (!ctrl_header_read(data, n, &h) || h.type != CTRL_TYPE_CMD || h.len > kClassifyBytes ||
        n < CTRL_HEADER_BYTES + h.len)
        return false;
    char body[kClassifyBytes + 1];
    std::memcpy(body, data + CTRL_HEADER_BYTES, h.len);
    body[h.len] = '\0';
    // The parser would stop at an embedded NUL and judge only part of the body, so such a datagram
    // counts as ordinary.
    if (std::memchr(body, '\0', h.len)) return false;
    char name[32];
    if (!json_get_string_key_strict(body, "command", name, sizeof name)) return false;
    for (const char *stop : kStops)
        if (std::strcmp(name, stop) == 0) return true;
    return false;
}

void udp_intake_push(udp_intake *q, const udp_intake_datagram *d, int count) {
    if (!q || !d || count <= 0) return;
    // Copying and parsing are done without the lock, so a take is not held up by them. If memory
    // runs out here the whole batch is given up before the queue is touched.
    std::vector<udp_intake_item> items;
    try {
        items.resize(size_t(count));
        for (int i = 0; i < count; i++) {
            items[size_t(i)].from = d[i].from;
            items[size_t(i)].stop = udp_intake_is_stop(d[i].data, d[i].n);
            items[size_t(i)].bytes.assign(d[i].data, d[i].data + d[i].n);
        }
    } catch (...) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(q->mu);
        // The sender is looked up afresh for each item, because drop_one may erase senders and
        // invalidate earlier iterators.
        for (udp_intake_item &item : items) {
            const uint64_t key = sender_key(item.from);
            auto s = std::find_if(q->senders.begin(), q->senders.end(),
                                  [key](const sender &x) { return x.key == key; });
            if (s == q->senders.end()) {
                // Only a sender not yet listed is turned away here; those already in the table go
                // on queueing.
                if (q->senders.size() >= kMaxSenders) {
                    q->dropped++;
                    continue;
                }
                q->senders.emplace_back();
                s = q->senders.end() - 1;
                s->key = key;
            }
            const size_t n = item.bytes.size();
            s->bytes += n;
            q->bytes += n;
            q->items++;
            item.seq = q->next_seq++;
            s->items.push_back(std::move(item));
            while (q->items > kMaxItems || q->bytes > kMaxBytes) drop_one(q);
        }
    }
    q->cv.notify_one();
}

bool udp_intake_take(udp_intake *q, udp_intake_item *out, int wait_ms, int64_t now_ms) {
    if (!q || !out) return false;
    std::unique_lock<std::mutex> hold(q->mu);
    q->cv.wait_for(hold, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                   [q] { return q->items > 0 || q->woken; });
    // A wake wins over waiting items: they stay queued and this take still returns false.
    if (q->woken || q->items == 0) {
        q->woken = false;
        return false;
    }
    // The oldest datagram, unless a sender's next is a stop it may put first.
    auto pick = q->senders.end(), oldest = q->senders.end();
    // Only the front of each queue is looked at, so a stop behind its sender's ordinary datagram
    // waits for it. With an ordinary front numbered 5 and another sender's stop numbered 9, 9 is
    // taken first. If that sender's next stop comes up 50 ms later it goes by age; from 100 ms on
    // it may go ahead again.
    for (auto s = q->senders.begin(); s != q->senders.end(); ++s) {
        const uint64_t seq = s->items.front().seq;
        if (oldest == q->senders.end() || seq < oldest->items.front().seq) oldest = s;
        const bool may_stop =
            s->items.front().stop && (!s->stopped_before || now_ms - s->last_stop_ms >= kStopEveryMs);
        if (may_stop && (pick == q->senders.end() || seq < pick->items.front().seq)) pick = s;
    }
    if (pick != q->senders.end()) {
        // Only a stop chosen by the rule restarts the interval; one taken merely as the oldest
        // leaves the time as it was.
        pick->stopped_before = true;
        pick->last_stop_ms = now_ms;
    } else {
        pick = oldest;
    }
    *out = std::move(pick->items.front());
    pick->items.pop_front();
    // The size is read from out, since the bytes have been moved there.
    pick->bytes -= out->bytes.size();
    q->bytes -= out->bytes.size();
    q->items--;
    if (pick->items.empty()) q->senders.erase(pick);
    return true;
}

void udp_intake_wake(udp_intake *q) {
    if (!q) return;
    {
        // Setting the flag under the lock keeps it from falling between a waiter's test and its
        // sleep, where the notify would be missed.
        std::lock_guard<std::mutex> hold(q->mu);
        q->woken = true;
    }
    q->cv.notify_all();
}

uint64_t udp_intake_dropped_take(udp_intake *q) {
    if (!q) return 0;
    std::lock_guard<std::mutex> hold(q->mu);
    const uint64_t n = q->dropped;
    q->dropped = 0;
    return n;
}
