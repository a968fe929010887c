// What the receive sessions ask of the parts above them and hand on to them: the send side's holds
// and busy notes, the relay engine's notes of heard openers and long-burst series, and the MAC's
// receive actions for a finished message. Each is a const table its provider defines in its own
// file and installs when its part is made, emptying it when the part goes; a different table
// offered while one is installed is refused and logged ("lent_table_refused"). Without an
// installed table each question gets the answer of a station without that part: no send hold, no
// relay-for frame heard, nothing delivered or recorded. A table is shared by every loop of the
// process (each function takes its loop, and each part it reaches is found on that loop), so it
// stays installed while any part that installed it remains. Calls on the event-loop thread.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_input;
struct ota_rx_payload;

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

// The relay engine's notes.
struct rx_relay_ops {
    // An opener heard (label "sb" or "bulk"): the relay bindings waiting for it move on.
    int (*opener_heard)(event_loop *loop, const mac_input *in, uint64_t window_ms, const char *label);
    // The relay-for frame heard on that announce lane from sender just before its opener.
    bool (*for_take)(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms, uint8_t *origin,
                     uint16_t *crc16);
    // The sender's long-burst series was superseded.
    void (*series_superseded)(event_loop *loop, const uint8_t *sender);
};

// The MAC's receive actions for a complete, checked and unwrapped message.
struct rx_receive_ops {
    // Delivers a message addressed to this station, to a reserved address or handed to it as a
    // relay; false only when it had to be stored and the store failed.
    bool (*deliver)(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                    const char *sender_text, const char *addressee, int32_t channel, uint16_t crc);
    // Records a message overheard for another station.
    void (*record_overheard)(event_loop *loop, const ota_rx_payload *payload, const char *sender,
                             const char *addressee, int32_t channel, uint16_t crc);
};

// Install: true when ops is installed (or was already, by another loop's part); false for null or
// while a different table is installed. Uninstall: one part less; the table is emptied when none
// is left. Uninstalling a table that is not installed does nothing.
bool rx_send_side_install(const rx_send_side_ops *ops);
void rx_send_side_uninstall(const rx_send_side_ops *ops);
bool rx_relay_install(const rx_relay_ops *ops);
void rx_relay_uninstall(const rx_relay_ops *ops);
bool rx_receive_install(const rx_receive_ops *ops);
void rx_receive_uninstall(const rx_receive_ops *ops);

// The installed table, or the one of a station without that part; never null, every slot set.
const rx_send_side_ops &rx_send_side();
const rx_relay_ops &rx_relay();
const rx_receive_ops &rx_receive();
