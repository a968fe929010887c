// The own long-burst series: a message too long for one short burst goes as 2-4 chunks, each a
// prepared short burst (the manifest rides in chunk 0). A directed series waits for each chunk's
// acknowledgement before the next; a broadcast series airs its chunks one after another. The begin
// step opens it, the MAC executor advances it, the loop's 100 ms tick submits a broadcast series'
// next chunk. Loop thread only; the series is the loop's tx_longburst record and owns its chunks.
#pragma once

#include <cstddef>
#include <cstdint>

struct sendq;
struct mac_input;
struct tx_longburst_chunks;

// Marks the series active with its prepared chunks (taken: heap, freed with the series) and its
// own copy of the body. The exchange must be open already.
void tx_longburst_open(sendq *sq, tx_longburst_chunks *chunks, const uint8_t *body, size_t len,
                       bool broadcast);
// Ends the series: its pre-renders dropped, the record reset. The exchange stays.
void tx_longburst_clear(sendq *sq);

// One chunk to the transmitter (at, key_by: 0 for none); 0 or -1.
int tx_longburst_submit_chunk(sendq *sq, uint32_t index);
int tx_longburst_submit_chunk_at(sendq *sq, uint32_t index, uint64_t at);
int tx_longburst_submit_chunk_by(sendq *sq, uint32_t index, uint64_t at, uint64_t key_by);
// Chunk 0 as the granted turn of the series' ask (the rendered-ahead chunk when there is one); 0 or -1.
int tx_longburst_submit_granted(sendq *sq, uint64_t key_by);
// The next chunk becomes the exchange's, parked to go whole (the retry sweep sends it); 1 when there was one.
int tx_longburst_advance_parked(sendq *sq);
// Renders chunk 0 ahead while the series' ask waits for its grant.
void tx_longburst_render_ahead(sendq *sq);
// Bytes in the exchange's last short-burst transmission: a live repair's segments, the series'
// current chunk, else the exchange's envelope (its body when it holds none).
uint32_t tx_outstanding_sb_last_burst_len(const sendq *sq);

// MAC actions SERIES_ADVANCE and SERIES_ADVANCE_PARKED; the MAC state that follows.
uint32_t do_series_advance(sendq *sq, const mac_input *input);
uint32_t do_series_advance_parked(sendq *sq, uint32_t state);
// The state after a series whose exchange a relay's note settled (the MAC asks the relay engine
// first): the receive result once nothing of ours waits to air, else proposed.
uint32_t sendq_series_settled_state(sendq *sq, uint32_t proposed);

// The broadcast series' pending chunk once it is due and the transmitter is free.
void tx_longburst_bcast_tick(sendq *sq, uint64_t now);
