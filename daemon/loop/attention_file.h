// The attention file: a one-line JSON digest (unread mail, recent texts, open distress calls) that
// an outside watcher reads to know whether the station needs its operator. Written only when
// ZEVRA_ATTENTION_FILE names a path, at most once a second and only when it changed or the file
// went missing, always through a temporary file so a reader never sees half of it. Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct event_loop;
struct attention_digest;

constexpr size_t ATTENTION_TEXT_MAX = 8192;  // a rendered text this long or longer is not written

struct el_attention_state {
    uint64_t next_ms = 0;  // the earliest time of the next attempt
    std::string last;      // the text written last
};

// The periodic entry: collects, renders and writes when due (see above).
void attention_tick(event_loop *loop, uint64_t now_ms);
// Renders the digest into buf; its length, or -1 for a missing argument, a builder failure or a
// text that does not fit (length >= size).
int attention_render(const attention_digest *digest, char *buf, size_t size);
// Writes the text to path through "<path>.tmp" and a rename; true on success. A failure removes
// the temporary file and leaves any old file as it was.
bool attention_write_atomic(const char *path, const char *text);
