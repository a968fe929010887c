// What the receive sessions ask of the send side above them: its holds and busy notes (a finished
// message goes back to the MAC as its caller's result, and the relay hears of openers and
// superseded series from the MAC, rx_complete.h). It is a const table the send side defines in
// its own file and installs when it is made, emptying it when it goes; a different table offered
// while one is installed is refused and logged ("lent_table_refused"). Without an installed table
// each question gets the answer of a station without a send side: no send hold, no repair ask, no
// busy replier. The table is shared by every loop of the process (each function takes its loop,
// and the send side it reaches is found on that loop), so it stays installed while any send side
// that installed it remains. Calls on the event-loop thread.
#pragma once
#include <cstdint>

struct event_loop;

// The send side's answers.
struct rx_send_side_ops {
    // Until when the send side holds its sends (0: no hold).
    uint64_t (*holds_until)(event_loop *loop);
    // The send side is collecting the answers to its broadcast repair ask.
    bool (*bcast_repair_collecting)(event_loop *loop, uint64_t now_ms);
    // Every recipient confirmed the station's mail tx_id: stop waiting for its pickup.
    int (*own_mail_confirmed)(event_loop *loop, uint32_t tx_id);
    // That station was noted receiving a burst we answered with a CTS: until when, and the mark of
    // its one log line.
    bool (*cts_replier_busy)(event_loop *loop, const char *callsign, uint64_t now_ms, uint64_t *until_ms,
                             uint8_t **logged);
    // A frame is being received or decoded; an FM voice signal holds the channel.
    bool (*frame_sense)(event_loop *loop, uint64_t now_ms);
    bool (*fm_voice_hold)(event_loop *loop, uint64_t now_ms);
};

// Install: true when ops is installed (or was already, by another loop's part); false for null or
// while a different table is installed. Uninstall: one part less; the table is emptied when none
// is left. Uninstalling a table that is not installed does nothing.
bool rx_send_side_install(const rx_send_side_ops *ops);
void rx_send_side_uninstall(const rx_send_side_ops *ops);

// The installed table, or the one of a station without that part; never null, every slot set.
const rx_send_side_ops &rx_send_side();
