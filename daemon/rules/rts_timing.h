// RTS/CTS rules without state: whether a send asks first, how a heard CTS is judged against the
// own ask, which side yields when two RTS cross, how long overheard RTS, CTS and chunk
// acknowledgements hold the channel, checkpoint grants, ask lapses, and whether this computer
// renders fast enough for long messages (with the operator texts). Called by the RTS/CTS exchange
// on the loop thread; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum ask_mode : int { ASK_MODE_LONGBURST = 1, ASK_MODE_BULK = 2 };
enum ask_unit : uint8_t { ASK_UNIT_BULK_FRAMES = 0, ASK_UNIT_CHUNKS = 1 };
enum cts_verdict_code : uint32_t { CTS_REJECT = 0, CTS_GO = 1, CTS_TOO_WEAK = 2, CTS_NOT_NOW = 3 };
enum ask_lapse_kind : int {
    ASK_LAPSE_NAV_BUSY = 0,
    ASK_LAPSE_DEADLINE = 1,
    ASK_LAPSE_KEYUP_REFUSED = 2,
    ASK_LAPSE_HELD_PAST = 3,
};

constexpr uint32_t CHUNK_UNIT_AIR_MS = 681;
constexpr uint32_t BULK_FRAME_AIR_MS = 5984;
// A station waits this long for the reply to its transmission; as the wait ends it keys again at
// once (a retry, or a probe for a reply it missed).
constexpr uint64_t REPLY_WINDOW_MS = 5000;

// The own ask as a heard CTS is judged against it.
struct rts_own_ask {
    uint8_t active;
    uint8_t asked[6];  // packed callsign of the station asked
    uint16_t own_crc;  // CRC-16 of the own packed callsign
    uint8_t count;
    uint8_t unit;  // ask_unit
    int32_t lane;
};

// A heard presence CTS, unpacked.
struct rts_heard_cts {
    uint8_t sender[6];
    uint16_t asker_crc;
    uint8_t granted;
    uint8_t level;
    uint8_t unit;
    uint8_t rung_ceiling;
};

bool rts_wanted(int mode, uint32_t count, const uint8_t *addressee, bool geocast, bool fzevra, bool never);
// The verdict; *reason (when given) gets "not_asking", "not_addressee", "lane", "echo" or "".
uint32_t cts_verdict(const rts_own_ask *ask, const rts_heard_cts *cts, int32_t lane, const char **reason);
uint32_t cts_count0_reason(uint8_t unit, uint8_t level);
const char *cts_verdict_name(uint32_t verdict);
bool rts_crossing_we_yield(const uint8_t *own, const uint8_t *other);
uint32_t rts_repeat_stagger_ms(uint32_t draw, bool we_yield);
uint32_t rts_hold_ms();
uint32_t cts_hold_ms(uint8_t unit, uint8_t granted);
uint32_t chunk_ack_peer_busy_ms();
uint32_t reply_cts_ckpt_frames(uint32_t frames, uint32_t cap, uint32_t covered, uint64_t missing);
uint32_t ask_grant_held(uint8_t unit, uint32_t bulk_value, uint32_t chunk_value);
uint64_t ask_lapse_due_ms(int kind, uint64_t now_ms, uint64_t stagger_ms);
bool ask_lapse_is_late(int kind);
bool ask_lapse_gives_up(int kind, uint32_t count);
// Counts deadline lapses in *counter (saturating at 255); true once it is above 2.
bool ask_lapse_note(uint8_t *counter, int kind);
const char *ask_lapse_name(int kind);

// Render figure: low 32 bits a render time in ms, high 32 bits how many samples it rests on.
uint64_t render_figure(const uint32_t *render_ms, const uint64_t *stamps_ms, int count, uint64_t now_ms);
bool render_streams(uint32_t render_ms, uint32_t unit_air_ms);
uint32_t ask_unit_frame_air_ms(uint8_t unit);
uint32_t render_floor_ms(uint64_t figure, bool prerender);
bool ask_render_too_slow(uint32_t render_ms, uint8_t unit);
// Operator texts; both return snprintf's length.
int ask_too_slow_note(char *buf, size_t size, int reason, uint32_t tries);
int ask_too_slow_notice(char *buf, size_t size, const char *peer, int which, uint32_t times,
                        int prepared_asking, uint32_t characters);
