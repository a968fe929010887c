// Heard links: the hellos this station attaches to its transmissions (whom it, or another daemon
// of its cluster, hears), the links recorded from heard hellos and from the level figures of
// replies, and the one log line and stream event of a recorded link. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_input;
struct link_record;

struct air_hello_state {
    uint64_t next_ms;  // no hellos are collected before this
    uint32_t heard_rot;
    uint32_t cluster_rot;
};

// Writes up to min(max, 3) hello frames (11 bytes each) about stations heard, leaving out this
// station and exclude (may be null); the number written, 0 within 60 s of the last collection.
int air_hello_collect(event_loop *loop, uint64_t now_ms, const char *exclude, uint8_t (*out)[11], int max);
// A hello heard on announce lane 0..3 from the station bound there (bound: its callsign as the
// lane's chain attributes it, "" or null when unbound): records reporter -> subject. False when
// the frame does not unpack.
bool air_hello_heard(event_loop *loop, int32_t lane, const uint8_t *frame, mac_input *in, const char *bound);
// The level figure of a reply (ACK, CTS, DNAK) from the exchange peer: the peer hears this station.
void reply_heard_note(event_loop *loop, const mac_input *in);
// "rx_link_recorded"; ch null logs "?", inferred links log snr_db -99.
void log_link_recorded(const char *via, const char *ch, const char *reporter, const char *subject, bool strong,
                       bool inferred, int32_t snr_db);
// The recorded row on the "links" stream.
void air_links_publish(event_loop *loop, const link_record *row);
