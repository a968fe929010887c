// The station's presence token: its grid at the configured precision with the capability suffix
// ("^40" a ready mail gateway, 0x20|0x08 a VOX leader, 0x10 FM OFDM capable, 0x08 slow to hear),
// carried by every identity frame the station builds. Loop thread only, except the operator's
// precision, which any thread may set; the returned text is the loop's own buffer, valid until the
// next call.
#pragma once
#include <atomic>
#include <cstdint>

struct event_loop;

// The token's state in the air record.
struct air_presence_token_state {
    std::atomic<int32_t> grid_chars{6};  // the operator's precision, 4 or 6
    char tx_grid[16] = {};                // the last token of the own grid (air_tx_grid)
};

// The operator's precision: 4 when n is 4, else 6. Any thread.
void air_set_presence_grid_chars(event_loop *loop, int n);

// 4 when the operator chose 4 characters and no own distress call is armed; else 6.
int air_presence_grid_chars(event_loop *loop);
// The capability byte of the token as it stands now.
uint8_t air_presence_caps(event_loop *loop);
// The token of grid (may be null) with the station's precision and capabilities; out holds at
// least 10 bytes. Returns the pointer to the terminating NUL.
char *air_presence_token(event_loop *loop, const char *grid, char *out);
// The token of the station's own grid, rebuilt into the air record's buffer (valid until the next
// call).
const char *air_tx_grid(event_loop *loop);
// This station is a mail gateway ready to serve others (online, deposit or serve role on).
bool air_mailserver_gateway_ready(event_loop *loop);
