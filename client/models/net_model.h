// The net models: the on-air net this station takes part in as the station reports it (get_net
// and the "net" stream: net control, role, cycle, roll calls, bulletins, orders, seat advice and
// the roster), and the map objects other stations sent as overlays (list_overlay and the "overlay"
// stream, at most 128, tombstones removing them, the least recently heard giving way). Texts from
// the air are copied to their widths, cut at character boundaries. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

constexpr int NET_ROSTER_MAX = 127;
constexpr int NET_OBJECTS_MAX = 128;

// Roster numbers 1..127: number n is bit n-1.
struct net_member_set {
    uint64_t w[2] = {};
};

struct net_member {
    char cs[16] = {};
    int number = 0;
    uint8_t heard_through = 0, not_heard = 0, left = 0;
    int alternate = 0;
};

// What the operator sent as a bulletin or standing orders (NET_KEPT_*), kept from the send on:
// the station refusing that command gives it back to the window, whose field was emptied.
enum { NET_KEPT_BULLETIN = 0, NET_KEPT_ORDERS = 1 };
struct net_kept {
    char subject[61] = {};
    char text[1001] = {};
    uint8_t held = 0;    // sent, not refused
    uint8_t queued = 0;  // the station queued it; its loop may still refuse it
    uint8_t back = 0;    // refused: to be given back
};

struct cs_net {
    char ncv[16] = {};
    uint8_t self = 0;
    int term = 0, cycle_seq = 0, cycle_period_s = 0, roster_count = 0;
    int64_t last_anchor_at = 0;
    char net_name[12] = {};
    char role[16] = {};
    int edition = 0, number = 0;
    char join[12] = {};
    uint8_t join_standing = 0, join_unanswered = 0;
    uint8_t roll_active = 0;
    int roll_seq = 0;
    net_member_set roll_missing;
    int roll_tag = 0, bulletin_round = 0;
    net_member_set bulletin_confirmed, bulletin_lacking;
    uint8_t bulletin_done = 0, hold = 0;
    char net_owner[16] = {};
    uint8_t acting = 0, delegated = 0, net_choice = 0, safety_critical = 0;
    int orders_tag = 0, orders_mail_id = 0;
    char orders_from[16] = {};
    char orders_subject[64] = {};
    uint8_t orders_lacking = 0, orders_posting = 0;
    char nc_through[16] = {};
    uint8_t instructing = 0;
    int seat_called = 0, seat_direct = 0, seat_through = 0, seat_missing = 0, seat_we_hear = 0, seat_better_hears = 0;
    char seat_better[16] = {};
    uint8_t seat_advise = 0;
    int held_kept = 0;
    uint8_t number_provisional = 0;
    int roster_top = 0;
    uint8_t roster_asking = 0;
    net_member roster[NET_ROSTER_MAX];
    int roster_n = 0;
    // The station's answer refusing the last net command, and the net it was about; emptied by
    // the next net command it takes. A refusal that came as a notification outlives the answers
    // of the commands asked before it (refusal_outlives of them), the command it refuses among them.
    char refusal[320] = {};
    char refusal_net[12] = {};
    int asked = 0, refusal_outlives = 0;
    net_kept kept[2];
};

// A map object another station put on the air, keyed by (origin, obj_id).
struct net_object {
    char origin[16] = {};
    int64_t obj_id = 0;
    int shape = 0;
    double lat = 0, lon = 0;
    char label[40] = {};
    char comment[124] = {};
    char group[24] = {};
    char symbol[4] = {};
    int color = 0;
    double radius_m = 0;
    int rings = 0;
    int point_count = 0;
    double pts[24][2] = {};
    double brg = 0, rng = 0;
    uint8_t fill = 0, motion = 0;
    int crs = 0, spd = 0;
    int64_t heard_ms = 0;
};

struct cs_net_objects {
    net_object objects[NET_OBJECTS_MAX];
    int count = 0;
    int selected = -1;
};

cs_net *net_model_create();
void net_model_destroy(cs_net *m);
cs_net_objects *net_objects_create();
void net_objects_destroy(cs_net_objects *m);
// Registers the get_net and list_overlay answers, the net commands' answers and the "net" and
// "overlay" streams.
bool net_model_register();

// Applies a get_net answer or a "net" event to the net record.
void net_model_apply(cs_net *m, const char *text);
// A net command went out; its answer is awaited.
void net_model_command_asked(cs_net *m);
// A net command's answer: an error is kept as the refusal, a success empties it.
void net_model_command_answer(cs_net *m, const char *err);
// A notification the station sent (its code, severity and text): a net command's refusal is kept
// as a refused answer is; true when it was one. Refusals are the codes "net_..._refused" and, as a
// notice, "net_bulletin_busy" (net control's bulletin while its last one still goes round); as a
// warning that code tells of a member's bulletin heard while one was being confirmed, which
// answers no command of this operator's.
bool net_model_notice(cs_net *m, const char *code, const char *severity, const char *text);
// A bulletin or orders (NET_KEPT_*) went out: kept until refused or accepted. Accepted means
// queued by the station and no refusal of it heard before the next net command is asked (the
// station's loop takes commands in turn and refuses at once, so its refusal comes first).
void net_model_kept_sent(cs_net *m, int kind, const char *subject, const char *text);
// The answer to that command: an error gives it back, "queued" leaves it for the loop's refusal.
void net_model_kept_answer(cs_net *m, int kind, const char *err);
// A refused one to be put back in the window's fields, once; null when there is none.
const net_kept *net_model_kept_take_back(cs_net *m, int kind);
// True when number (1..127) is in the set; false for no set.
bool net_member_in_set(const net_member_set *set, int number);
int net_set_count(const net_member_set *set);
// A set from a text listing roster numbers (numbers outside 1..127 ignored).
net_member_set net_set_parse(const char *text);
// One overlay object (a tombstone removes it); now_ms stands in for a missing heard time.
void net_object_apply(cs_net_objects *m, const char *obj, size_t len, int64_t now_ms);
// A list_overlay answer: the table rebuilt from "objects".
void net_objects_apply_list(cs_net_objects *m, const char *answer, int64_t now_ms);
// Removes index (out of range: nothing); the last object takes its place.
void net_object_remove(cs_net_objects *m, int index);
