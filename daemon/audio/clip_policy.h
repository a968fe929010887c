// Which decode clips may be kept: per receive-channel family and outcome kind, per UTC hour and
// day, under a daily byte budget, saved as one "v4" line in a station setting; and the token
// buckets with which the health monitor paces its clips and its failure notes. No locks: the
// health monitor calls these under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CL_FAMILIES = 4;  // 0 announce, 1 bulk, 2 emergency, 3 fzevra
constexpr int CL_KINDS = 2;     // 0 failed to decode, 1 decoded near its floor
constexpr int CL_CELLS = CL_FAMILIES * CL_KINDS;

struct cl_policy {
    int32_t day;  // UTC YYYYMMDD of the daily counts
    int32_t clips_today;
    int64_t bytes_today;
    int32_t kind1_today;
    int64_t last_kind1_ms;  // 0: none
    int32_t hour_key;       // day * 100 + UTC hour
    int32_t hourly[CL_CELLS];
    int32_t daily[CL_CELLS];
    int64_t last_ms[CL_CELLS];  // 0: none
    int32_t refused;            // since the policy was loaded (not saved)
};

struct cl_bucket {
    double tokens;
    int64_t last_ms;  // 0: never used
};

struct cl_meta {
    double tokens;
    int64_t last_ms;
    int32_t suppressed;
    float best_snr;
    int64_t first_suppressed_ms;
};

const char *cl_family_name(int family);  // "unknown" beyond 3
double cl_floor_db(int family);

bool cl_admit(cl_policy *p, int64_t now_ms, int family, int kind);
void cl_charge_bytes(cl_policy *p, int64_t admitted_ms, int64_t bytes);
void cl_refund(cl_policy *p, int64_t admitted_ms, int family, int kind);
// Writes the "v4" line; its length as formatted (like snprintf).
int cl_policy_save(const cl_policy *p, char *out, size_t size);
// Sets the policy from a line; anything but a whole "v4" line leaves it zeroed.
bool cl_policy_load(cl_policy *p, const char *text);

// True when a token was taken (capacity tokens, one more every ms_per_token).
bool cl_tokens_take(cl_bucket *b, int64_t now_ms, double capacity, double ms_per_token);
// True when a note may be written now; a suppressed note is remembered for the summary.
bool cl_meta_take(cl_meta *m, int64_t now_ms, float snr);
// True (with the count and the best SNR) when suppressed notes are due for a summary line.
bool cl_meta_summary_due(cl_meta *m, int64_t now_ms, int32_t *count, float *best_snr);
