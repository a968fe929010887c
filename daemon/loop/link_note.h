// The link note: who a relayed message was sent for, as a receive session, a kept partial and the
// inbound relay binding keep it (one record for all three). Filled from a relay-for frame heard
// with an opener, or copied by the MAC executor when an opener opens a session; read at delivery.
// Loop thread only; plain values, copied by assignment.
#pragma once
#include <cstdint>

struct link_note {
    uint8_t present;
    float snr_db;           // the relaying station's signal when the note was made
    uint16_t origin_crc16;  // the message's CRC-16 as the origin sent it
    uint16_t origin_id;     // CRC-16 of the origin's packed callsign
    char origin_text[11];
};

// A note for the origin's packed callsign (callsign or token) and its message CRC; false (the note
// left empty) when the packed bytes do not unpack.
bool link_note_set(link_note *note, const uint8_t *origin_packed, uint16_t origin_crc16, float snr_db);
// The origin's packed callsign, packed again from the text and checked against the id; false
// when the note is empty or the text does not give the same bytes back.
bool link_note_origin_packed(const link_note *note, uint8_t *out);

// The note a session opened by an opener takes (copy rules of the executor): a retransmit opener
// takes the kept partial's note when there is one; a relayed plain opener takes the inbound
// binding's source note when the binding's step re-anchored it (answer 1) and it is in force;
// anything else opens without a note.
link_note link_note_at_opener(bool retransmit, bool relayed, int binding_answer, bool binding_in_force,
                              const link_note *kept, const link_note *binding);
