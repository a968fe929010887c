// Where decode clips and failure notes live (a "clips" folder beside the station database, held
// clips in "clips/frozen"): clip ids and their paths, copying a clip for upload, reading the
// failure notes back, listing, holding, numbering, pruning and deleting clips. Nothing stays in
// memory: every caller derives the folders afresh. Files only, no locks; a clip may vanish at any
// moment, which every call treats as a missing file. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CLIP_STORE_HELD_MAX = 32;
constexpr int64_t CLIP_STORE_MAX_AGE_S = 14 * 86400;
constexpr int64_t CLIP_STORE_BUDGET_BYTES = 256ll << 20;

struct clip_store {
    char clips_dir[760];
    char frozen_dir[780];
};

struct clip_store_entry {
    char id[64];
    int64_t bytes;
    int64_t start_wall_ms;
    int64_t end_wall_ms;
    char outcome[24];
    char channel[24];
    char mode[16];
    char stage[24];
    bool snr_present;
    float snr_db;
    bool frozen;
};

struct clip_failure_record {
    int64_t wall_ms;
    char channel[24];
    char mode[24];
    char stage[24];
    bool snr_present;
    float snr_db;
    bool score_present;
    float score;
    bool offset_present;
    float offset_hz;
    bool audio_kept;
    char why[16];
    char file[48];
    bool summary;
    int32_t summary_count;
};

struct clip_prune_entry {
    int64_t bytes;
    int64_t time;  // seconds
};

// The folders beside db_path ("zevra.db" when NULL or empty; "." when it holds no "/").
void clip_store_dirs(const char *db_path, clip_store *out);
// 1 to 59 letters, digits, "-", "." or "_", never "..".
bool clip_store_id_ok(const char *id);
// The path of an existing clip: held ones first, then (ids beginning "clip_") the clips folder.
bool clip_store_path(const clip_store *s, const char *id, char *path, size_t size);
// Copies through "<dst>.tmp" and a rename; false leaves neither file behind.
bool clip_store_copy_file(const char *src, const char *dst);
// The newest failure notes (at most capacity), newest first; *total gets the number read.
int clip_store_failures(const char *clips_dir, clip_failure_record *out, int capacity, int *total);
// Marks (one byte per entry) what to remove: entries older than max_age_s (when >= 1), then the
// oldest until adding + kept bytes fit the budget. The number marked.
int clip_prune_plan(const clip_prune_entry *entries, int count, int64_t now_s, int64_t budget, int64_t max_age_s,
                    int64_t adding, uint8_t *marks);

// The stored clips, newest first (at most capacity); *total gets how many are stored.
int clip_store_list(const clip_store *s, clip_store_entry *out, int capacity, int *total);
// Holds the count newest clips (at most CLIP_STORE_HELD_MAX held in all); the number newly held,
// *held the number held in all.
int clip_store_freeze(const clip_store *s, int count, int *held);
int clip_store_release(const clip_store *s);  // lets every held clip go; the number let go
// The number after the highest stored clip ("clip_%08u"); 0 when none is stored.
uint32_t clip_store_next_seq(const clip_store *s);
// Removes clips older than 14 days, then the oldest beyond 256 MB with adding bytes to come;
// held clips are never removed. The number removed.
int clip_store_prune(const clip_store *s, int64_t now_s, int64_t adding);
// Removes every kept clip, and the held ones too when held; the number removed.
int clip_store_delete(const clip_store *s, bool held);
