/*
 * Builds a link note from a packed callsign, packs the callsign again on request, and picks the
 * note a new session starts with. The stored id is the checksum of the original six bytes, which
 * lets the later repacking be verified.
 */
#include "daemon/loop/link_note.h"

#include <cstring>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"

bool link_note_set(link_note *note, const uint8_t *origin_packed, uint16_t origin_crc16, float snr_db) {
    if (!note) return false;
    *note = link_note{};
    if (!origin_packed) return false;
    char text[16];
    // Ten characters are the longest text that fits the note with its terminator.
    if (!callsign_decompress(origin_packed, text, sizeof text) || std::strlen(text) >= sizeof note->origin_text)
        return false;
    std::memcpy(note->origin_text, text, std::strlen(text) + 1);
    note->present = 1;
    note->snr_db = snr_db;
    note->origin_crc16 = origin_crc16;
    note->origin_id = crc16(origin_packed, 6);
    return true;
}

bool link_note_origin_packed(const link_note *note, uint8_t *out) {
    if (!note || !note->present || !out) return false;
    uint8_t p[6];
    // The text does not record which form it came from, so both packings are tried; the id check
    // then rejects differing bytes.
    if (!callsign_compress(note->origin_text, p) && !callsign_compress_token(note->origin_text, p)) return false;
    if (crc16(p, 6) != note->origin_id) return false;
    std::memcpy(out, p, 6);
    return true;
}

link_note link_note_at_opener(bool retransmit, bool relayed, int binding_answer, bool binding_in_force,
                              const link_note *kept, const link_note *binding) {
    if (retransmit) return kept && kept->present ? *kept : link_note{};
    if (relayed && binding_answer == 1 && binding_in_force && binding && binding->present) return *binding;
    return link_note{};
}
