#include "common/rate_limit.h"

#include <algorithm>

static void refill(rate_bucket *b, const rate_limit &limit, int64_t now_ms) {
    if (!b->primed) {
        b->tokens = limit.burst;
        b->last_ms = now_ms;
        b->primed = true;
        return;
    }
    if (now_ms > b->last_ms) {
        b->tokens = std::min(
            limit.burst, b->tokens + limit.per_second * static_cast<double>(now_ms - b->last_ms) / 1000.0);
        b->last_ms = now_ms;
    }
}

bool rate_bucket_has(rate_bucket *b, const rate_limit &limit, double cost, int64_t now_ms) {
    refill(b, limit, now_ms);
    return b->tokens >= cost;
}

bool rate_bucket_take(rate_bucket *b, const rate_limit &limit, double cost, int64_t now_ms) {
    if (!rate_bucket_has(b, limit, cost, now_ms)) return false;
    b->tokens -= cost;
    return true;
}

void rate_table_init(rate_table *t, size_t entries) { t->entries.assign(entries, rate_table_entry{}); }

rate_bucket *rate_table_bucket(rate_table *t, uint64_t key, int64_t now_ms) {
    if (t->entries.empty()) return nullptr;
    rate_table_entry *oldest = &t->entries[0];
    for (auto &e : t->entries) {
        if (e.used && e.key == key) {
            e.used_ms = now_ms;
            return &e.bucket;
        }
        if (!e.used) {
            if (oldest->used) oldest = &e;
        } else if (oldest->used && e.used_ms < oldest->used_ms) {
            oldest = &e;
        }
    }
    *oldest = rate_table_entry{};
    oldest->key = key;
    oldest->used = true;
    oldest->used_ms = now_ms;
    return &oldest->bucket;
}
