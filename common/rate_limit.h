// Token buckets for limiting how often something happens, alone or one per source: a keyed
// table of buckets with a fixed number of entries, where a new key takes the entry least
// recently used. Plain data with no locks: the owner serialises use. Times are the caller's
// monotonic milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A budget of up to burst tokens, refilled at per_second; starts full.
struct rate_bucket {
    double tokens = 0;
    int64_t last_ms = 0;
    bool primed = false;
};

struct rate_limit {
    double per_second;
    double burst;
};

// True, with cost taken, when the bucket holds cost tokens now; false leaves it as it is.
bool rate_bucket_take(rate_bucket *b, const rate_limit &limit, double cost, int64_t now_ms);
// True when cost could be taken now (nothing is taken).
bool rate_bucket_has(rate_bucket *b, const rate_limit &limit, double cost, int64_t now_ms);

struct rate_table_entry {
    uint64_t key = 0;
    int64_t used_ms = 0;
    bool used = false;
    rate_bucket bucket;
};

// Buckets by key; a full table hands the least recently used entry to a new key (a fresh,
// full bucket), so a flood of new keys cannot grow it.
struct rate_table {
    std::vector<rate_table_entry> entries;
};

void rate_table_init(rate_table *t, size_t entries);
// The key's bucket (never null once initialised with at least one entry).
rate_bucket *rate_table_bucket(rate_table *t, uint64_t key, int64_t now_ms);
