// Small pure helpers the seat and the other net parts share: the waits before a repeat, a
// say-again or a relay, acknowledgement steps and waits, goodbye kinds, the members'-choice
// arithmetic, the vacancy verdict, the member-sign rule and a few heartbeat tests. No state; any
// thread.
#pragma once

#include <cstdint>

uint32_t seat_repeat_wait_ms(uint8_t reason, bool rival_named, uint32_t place, uint32_t own_hash, uint32_t rival_hash);
uint32_t seat_again_wait_ms(const char *why, uint32_t place, uint32_t hash);
uint32_t seat_relay_window_ms(uint32_t place, uint32_t count);
// The largest count of lower places among members with a place, when some member is heard only
// through a relay (flag 0x01); members with flag 0x04 are left out. False when nothing counts.
bool seat_relay_place_max(const uint8_t *places, const uint8_t *flags, int n, uint8_t own_place, uint32_t *out);
// 0 not due, 1 send again, 2 give up.
int seat_ack_step(uint32_t resends, bool due);
int seat_ack_send_step(uint32_t resends, bool due);
uint64_t seat_ack_wait_ms(uint32_t kind, uint32_t shift, uint64_t base_ms, uint64_t extra_ms);
bool seat_goodbye_flags(uint32_t kind, uint8_t *a, uint8_t *b);

bool seat_net_choice_minority(uint32_t count, uint32_t size);
bool seat_net_choice_majority(uint32_t count, uint32_t seats, uint32_t size);
bool seat_net_choice_whole(bool seated, uint8_t roster_count, uint8_t roster_top, uint8_t edition,
                           uint8_t note_edition);
uint32_t seat_net_choice_place(uint32_t count, uint32_t size);
uint8_t seat_net_choice_run(uint8_t run, bool same_holder, bool minority);
bool seat_claim_net_choice(bool volunteering, bool restored);

// Members'-choice watch record: asked, followed, count.
struct seat_choice_record {
    uint8_t asked;
    uint8_t followed;
    uint8_t count;
};
void seat_choice_watch(seat_choice_record *rec, int kind);
bool seat_choice_turned_down(const seat_choice_record *rec);

// 0 alive, 1 silent but a presence was heard lately, 2 vacant.
int seat_nc_vacant(uint64_t now, uint64_t vacancy_ms, uint64_t heard_ms, bool roll_running, uint64_t presence_ms);
void seat_adopt_roles(bool has_net, bool acting, bool delegated, bool *acting_out, bool *delegated_out);
bool seat_member_sign(int kind, bool holding, bool *clears_restore);
bool seat_rival_recent(const char *rival, const char *stored_rival, uint64_t armed_ms, uint64_t aired_ms,
                       uint8_t mark, uint64_t now, uint64_t vacancy_ms);
bool seat_closed_note_ends(uint64_t noted_net, uint32_t noted_term, uint64_t heard_net, uint32_t heard_term,
                           bool acting, bool closing, bool repeat);
bool seat_unattributed_is_nc(uint8_t mark, uint64_t seat_net, uint32_t seat_term, bool seat_acting,
                             uint64_t heard_net, uint32_t heard_term, bool heard_acting, bool heard_repeat);
