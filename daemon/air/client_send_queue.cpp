/*
 * Holds client requests in sending order, each one a single heap block with its body behind the
 * header. A request belongs to the queue from a successful push until it is popped, dropped or
 * replaced; a pop hands it to the caller, who must free it. The list, the id counter and the count
 * of reserved places change under one mutex. A place can be reserved before the push, so that a
 * request still being prepared counts towards the limit.
 */
#include "daemon/air/client_send_queue.h"

#include <cstdlib>
#include <cstring>

#include "daemon/air/air_record.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "common/text.h"

// A null body is accepted only with len 0. The zeroed block starts with id 0 and no reserved
// place, which csq_push reads as a new request.
send_request *send_request_create(const char *dst, uint32_t tag, const void *body, uint32_t len) {
    if (len && !body) return nullptr;
    auto *r = static_cast<send_request *>(std::calloc(1, sizeof(send_request) + len));
    if (!r) return nullptr;
    csr_set_dst(r, dst);
    r->tag = tag;
    r->body_len = len;
    if (len) std::memcpy(send_request_body(r), body, len);
    return r;
}

void send_request_free(send_request *r) { std::free(r); }

// An ordinary call sign goes to dst_call and a reserved one to dst_reserved. Broadcast, null and
// empty text leave both empty, so an empty pair stands for broadcast.
void csr_set_dst(send_request *r, const char *dst) {
    if (!r) return;
    r->dst_call[0] = '\0';
    r->dst_reserved[0] = '\0';
    if (!dst || !*dst) return;
    if (!callsign_str_is_reserved(dst))
        text_copy(r->dst_call, sizeof r->dst_call, dst, 10);
    else if (std::strcmp(dst, CALLSIGN_BROADCAST) != 0)
        text_copy(r->dst_reserved, sizeof r->dst_reserved, dst, 10);
}

static const char *listed_dst(const send_request *r) {
    return r->dst_call[0] ? r->dst_call : CALLSIGN_BROADCAST;
}

bool csq_init(client_send_queue *q) {
    if (!q) return false;
    q->items.clear();
    // Ids start at 1 because 0 marks a request that has none yet.
    q->next_id = 1;
    q->mutex = platform_mutex_create();
    return q->mutex != nullptr;
}

void csq_destroy(client_send_queue *q) {
    if (!q) return;
    // The drop takes the mutex, so it has to come before the mutex is destroyed.
    csq_drop_all(q);
    q->items.shrink_to_fit();
    platform_mutex_destroy(q->mutex);
    q->mutex = nullptr;
}

// Returns 0 once queued. On 1 the request still belongs to the caller, who must free it or try
// again.
int csq_push(client_send_queue *q, send_request *r, size_t max, uint64_t queued_ms, uint32_t *out_id,
             size_t *out_depth) {
    if (!q || !r) return 1;
    platform_lock lock(q->mutex);
    // The request's own place is given back before the limit is tested, or it would count against
    // itself. With max 4, three queued and one place held by r, 3 + 0 passes where 3 + 1 would be
    // refused. The place is gone even if the push then fails.
    if (r->holds_place) {
        r->holds_place = 0;
        if (q->reserved > 0) q->reserved--;
    }
    // A max of 0 means no limit.
    if (max != 0 && q->items.size() + q->reserved >= max) return 1;
    r->queued_ms = queued_ms;
    if (r->id == 0) {
        r->id = q->next_id++;
    } else if (q->next_id <= r->id) {
        // A request that brings its own id keeps it, and the counter jumps past it: id 9 with
        // next_id 5 makes the next new id 10.
        q->next_id = r->id + 1;
    }
    try {
        q->items.push_back(r);
    } catch (...) {
        return 1;
    }
    if (out_id) *out_id = r->id;
    if (out_depth) *out_depth = q->items.size();
    return 0;
}

// Asking again for a request that already holds a place succeeds without counting it twice.
bool csq_reserve(client_send_queue *q, send_request *r, size_t max) {
    if (!q || !r) return false;
    platform_lock lock(q->mutex);
    if (r->holds_place) return true;
    if (max != 0 && q->items.size() + q->reserved >= max) return false;
    q->reserved++;
    r->holds_place = 1;
    return true;
}

// Call this before freeing a request that holds a place: send_request_free does not touch the
// count, which would stay raised. Without a place it does nothing.
void csq_release(client_send_queue *q, send_request *r) {
    if (!q || !r) return;
    platform_lock lock(q->mutex);
    if (!r->holds_place) return;
    r->holds_place = 0;
    if (q->reserved > 0) q->reserved--;
}

// Puts a request back at the head with its id and queued time unchanged and without testing the
// limit.
void csq_push_front(client_send_queue *q, send_request *r) {
    if (!q || !r) return;
    platform_lock lock(q->mutex);
    try {
        q->items.insert(q->items.begin(), r);
    } catch (...) {
        send_request_free(r);  // cannot keep it: dropping beats leaking
    }
}

send_request *csq_pop_head(client_send_queue *q) {
    if (!q) return nullptr;
    platform_lock lock(q->mutex);
    if (q->items.empty()) return nullptr;
    send_request *r = q->items.front();
    q->items.erase(q->items.begin());
    return r;
}

// Takes the oldest request that fits and passes over longer ones ahead of it. With lengths 300, 80
// and 50 and a max_len of 100, it takes the 80 and leaves the others in order.
send_request *csq_pop_first_at_most(client_send_queue *q, uint32_t max_len) {
    if (!q) return nullptr;
    platform_lock lock(q->mutex);
    for (auto it = q->items.begin(); it != q->items.end(); ++it) {
        if ((*it)->body_len <= max_len) {
            send_request *r = *it;
            q->items.erase(it);
            return r;
        }
    }
    return nullptr;
}

// Moves up to n matches to out, oldest first; out needs room for n pointers. pred runs with the
// mutex held, so other users of the queue wait for it.
size_t csq_pop_where(client_send_queue *q, csq_predicate pred, void *user, send_request **out, size_t n) {
    if (!q || !pred || !out || n == 0) return 0;
    platform_lock lock(q->mutex);
    size_t taken = 0;
    for (auto it = q->items.begin(); it != q->items.end() && taken < n;) {
        if (pred(user, *it)) {
            out[taken++] = *it;
            // erase returns the following element, so the iterator advances only when nothing was
            // removed.
            it = q->items.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

size_t csq_count_where(client_send_queue *q, csq_predicate pred, void *user) {
    if (!q || !pred) return 0;
    platform_lock lock(q->mutex);
    size_t count = 0;
    for (const send_request *r : q->items)
        if (pred(user, r)) ++count;
    return count;
}

size_t csq_depth(client_send_queue *q) {
    if (!q) return 0;
    platform_lock lock(q->mutex);
    return q->items.size();
}

// Copies the values out under the lock, because the head may be popped and freed as soon as the
// lock is gone. Each output may be null.
bool csq_peek_head(client_send_queue *q, uint32_t *out_id, char *text, size_t size, uint32_t *out_tag,
                   uint32_t *out_len) {
    if (!q) return false;
    platform_lock lock(q->mutex);
    if (q->items.empty()) return false;
    const send_request *r = q->items.front();
    if (out_id) *out_id = r->id;
    if (text && size) text_copy(text, size, listed_dst(r), size);
    if (out_tag) *out_tag = r->tag;
    if (out_len) *out_len = r->body_len;
    return true;
}

bool csq_drop_by_id(client_send_queue *q, uint32_t id) {
    if (!q) return false;
    platform_lock lock(q->mutex);
    for (auto it = q->items.begin(); it != q->items.end(); ++it) {
        if ((*it)->id == id) {
            send_request_free(*it);
            q->items.erase(it);
            return true;
        }
    }
    return false;
}

// The new request takes over the old one's position and id, while its age restarts at queued_ms.
// False leaves new_request with the caller.
bool csq_replace_by_id(client_send_queue *q, uint32_t id, send_request *new_request, bool keep_destination,
                       uint64_t queued_ms) {
    if (!q || !new_request) return false;
    platform_lock lock(q->mutex);
    for (auto &slot : q->items) {
        if (slot->id != id) continue;
        // The old call sign has to be copied before the old request is freed below.
        if (keep_destination && !new_request->dst_call[0])
            std::memcpy(new_request->dst_call, slot->dst_call, sizeof new_request->dst_call);
        new_request->id = id;
        new_request->queued_ms = queued_ms;
        send_request_free(slot);
        slot = new_request;
        return true;
    }
    return false;
}

size_t csq_drop_all(client_send_queue *q) {
    // The mutex is null after a failed csq_init or an earlier destroy, and then there is nothing
    // to lock.
    if (!q || !q->mutex) return 0;
    platform_lock lock(q->mutex);
    size_t n = q->items.size();
    for (send_request *r : q->items) send_request_free(r);
    q->items.clear();
    return n;
}

void csq_foreach(client_send_queue *q, uint64_t now_ms, csq_visit visit, void *user) {
    if (!q || !visit) return;
    platform_lock lock(q->mutex);
    for (const send_request *r : q->items) {
        // A queued time later than now gives age 0 instead of a wrapped unsigned value.
        uint64_t age = now_ms > r->queued_ms ? now_ms - r->queued_ms : 0;
        // The body pointer leads into the queued request, so a visitor that needs it after the
        // call must copy it.
        visit(user, r->id, listed_dst(r), age, send_request_body(r), r->body_len);
    }
}

client_send_queue *air_client_send_queue(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->send_queue : nullptr;
}
