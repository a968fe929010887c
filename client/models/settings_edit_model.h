// The settings edit model: an editable setting's field (what the page shows against the station's
// value, and whether an edit is not applied yet, waiting for the station, or settled), the ring of
// tickets in which every tracked settings command records the station's answer, the page's status
// sentence, and the link that keeps a typed grid square and a typed position in step. The Settings
// pages own their fields and link record; the ring belongs to the client state's settings model
// (cs->settings), whose two functions the program installs as the core's ticket seams. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

// How two values of a field compare.
enum se_kind { SE_EXACT = 0, SE_NOCASE = 1, SE_NUMBER = 2, SE_WRITE_ONLY = 3 };
// A field's edit state.
enum se_edit_state { SE_UNCHANGED = 0, SE_NOT_APPLIED = 1, SE_WAITING = 2 };

struct se_field {
    char edit[160] = {};     // what the field shows and the operator edits
    char station[160] = {};  // the station's value as last seen (or as last accepted)
    int32_t kind = SE_EXACT;
    bool synced = false;  // the station's value arrived at least once
    bool edited = false;
    int32_t ticket = 0;  // 0 not sent, -1 sent without a ticket, else the command's ticket
    char sent[160] = {};
};

enum { SE_ACK_SLOTS = 32 };
struct se_ack_ring;
struct se_ack_slot {
    se_ack_ring *ring = nullptr;
    int32_t ticket = 0;
    bool answered = false, accepted = false;
};
// Ticket t lives in slot t mod 32; a newer ticket on the same slot replaces the older one.
struct se_ack_ring {
    client_state *cs = nullptr;
    int32_t next_ticket = 0;
    se_ack_slot slots[SE_ACK_SLOTS];
};

// The settings model of a client state: its ticket ring.
struct cs_settings {
    se_ack_ring ring;
};

cs_settings *settings_model_create(client_state *cs);
void settings_model_destroy(cs_settings *m);
// The core's ticket seams: a new ticket on cs's ring (0 and no slot without a model), and the
// answer of a slot (a null slot is ignored).
int32_t settings_ack_begin_cs(client_state *cs, void **slot);
void settings_ack_answer_slot(void *slot, bool accepted);

// The grid square and position fields of the Station page kept in step.
struct se_geo_link_state {
    char from_grid[160] = {};  // the grid whose centre filled the position; empty when none shows
    char lat_written[160] = {}, lon_written[160] = {};
    char grid_from_pos[160] = {};  // the grid derived from a typed position; empty when none shows
};
enum { SE_GEO_POS_CHANGED = 1, SE_GEO_GRID_CHANGED = 2 };

// One floating-point number after leading blanks and before trailing blanks only.
bool parse_number(const char *text, double *out);
// Appends the labels of the rows whose state is wanted, joined by ", ", at *pos (cut at size - 1).
void list_of(const char *const *labels, const int *states, int count, int wanted, char *buf, size_t size,
             size_t *pos);
bool se_same(int kind, const char *a, const char *b);
// The grid (4, 6 or 8 characters) holds the point, case ignored.
bool grid_holds(const char *grid, double lat, double lon);
// Takes the station's value; true when the edit text was replaced (the cursor goes to its end).
bool se_sync(se_field *f, const char *value);
void se_edited(se_field *f);
void se_set(se_field *f, const char *text);
// Puts the station's value back; true when the edit text changed.
bool se_discard(se_field *f);
int32_t se_ack_begin(se_ack_ring *ring, se_ack_slot **slot);
void se_ack_answer(se_ack_slot *slot, bool accepted);
// 1 accepted, -1 refused, 0 open (also for a missing ring, ticket 0 or a slot since reused).
int se_ack_result(const se_ack_ring *ring, int32_t ticket);
void se_sent(se_field *f, int32_t ticket);
// Settles a sent field whose ticket was answered; true when the field ended unchanged.
bool se_settle(se_field *f, const se_ack_ring *ring);
int se_state(const se_field *f);
int se_worse(int a, int b);
// "Not applied yet: A, B. Waiting for the station: C." (empty when every row is unchanged).
void se_status_text(const char *const *labels, const int *states, int count, char *buf, size_t size);
// Keeps grid and position in step; SE_GEO_POS_CHANGED and SE_GEO_GRID_CHANGED bits.
int se_geo_link(se_geo_link_state *link, se_field *grid, se_field *lat, se_field *lon, bool gps);
