// Capture files (".zvac.zst"): a stretch of the station's 12000 Hz audio as one zstd frame holding
// the line "ZVAC2", a one-line JSON header, then received and transmitted samples as 16-bit
// little-endian. A streaming writer that only ever publishes complete files, a full reader, a
// header-only reader, and the daily upload ledger. No shared state: a writer or decoded record
// belongs to the thread that made it; a ledger is locked by its owner.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t AC_UPLOAD_CAP_BYTES = 52428800;  // capture uploads per UTC day
constexpr size_t AC_HEADER_MAX = 8185;              // the longest header the header reader finds

struct ac_writer;

// Opens path + ".tmp" and writes the magic line and the header; NULL on failure (nothing left).
ac_writer *ac_writer_open(const char *path, const char *header, uint64_t rx_samples, uint64_t tx_samples);
// Received samples first, then transmitted ones, in any number of calls. False (and the writer
// poisoned) on a write error or when more samples than announced are put.
bool ac_writer_put(ac_writer *w, const int16_t *samples, size_t count);
// Publishes the finished file under its path (never replacing one that stands there); frees the
// writer either way. *length gets the file's size, or -1 on failure (no file is left then).
bool ac_writer_close(ac_writer *w, int64_t *length);
void ac_writer_abort(ac_writer *w);  // removes the temporary file and frees the writer

struct ac_decoded {
    char *header;  // NUL-terminated
    int16_t *rx;
    int64_t rx_count;
    int16_t *tx;
    int64_t tx_count;
};

// True for a valid capture (content up to 64 MiB); on failure *out is left zeroed.
bool ac_decode(const void *bytes, size_t length, ac_decoded *out);
bool ac_decode_file(const char *path, ac_decoded *out);
void ac_decoded_free(ac_decoded *d);
// The header line of a capture file as a heap copy (the caller frees it); *header is NULL on failure.
bool ac_header_file(const char *path, char **header);

// Moves a finished file from to to unless something already stands at to (errno EEXIST then).
bool ac_rename_noreplace(const char *from, const char *to);

struct ac_ledger {
    int32_t day;  // UTC date as YYYYMMDD
    int64_t spent;
};

// True when bytes fit today's budget (cap) and were added; a new day starts from 0.
bool ac_ledger_spend(ac_ledger *l, int32_t day, int64_t bytes, int64_t cap);
int32_t ac_day_of(int64_t wall_ms);  // the UTC date as YYYYMMDD
