// The libraries every applet state gets besides the host's own: json, geo and the byte helpers
// of util with the value hash (the zevra library joins them). applet_libs_register hands their
// openers to the host once at start-up; the functions below also serve the client's own code.
// UI thread, inside applet calls; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
struct client_state;

constexpr size_t APPLET_JSON_TEXT_MAX = 4194304;
constexpr size_t APPLET_JSON_PARAMS_MAX = 262144;
// The address json.null stands for; written as null.
extern void *const applet_json_null;
// A growing text with a limit (terminator included); the first failure is kept in error and
// stops further writes. The caller sets limit and frees data with applet_json_buf_free.
struct applet_json_buf {
    char *data;
    size_t used, cap, limit;
    const char *error;
    char type_error[96];
};
// Encodes the value at idx into b; the failure, if any, is left in b->error.
void applet_json_encode(lua_State *L, int idx, applet_json_buf *b);
void applet_json_buf_free(applet_json_buf *b);
// Pushes the value of the JSON text and says true, or leaves the stack as it was and says false.
bool applet_json_decode(lua_State *L, const char *text, size_t len);
int applet_open_json(lua_State *L);
// Grid and great-circle maths with checked arguments.
int applet_open_geo(lua_State *L);
// The 16-bit hash of the value at idx, equal at every station holding an equal value; raises
// "zevra.hash: ..." for a value it cannot hash.
uint16_t applet_hash_value(lua_State *L, int idx);
// The util table with crc32, sha256, base64 and unbase64 (the util prelude adds the rest).
int applet_open_util(lua_State *L);
// Registers json, geo, util and zevra with the host and the inbox's delivery as its frame step
// (before applet_host_init).
void applet_libs_register();

// ---- the zevra library: applet messages ------------------------------------------------------
// zevra.applet_send, applet_loopback, me and hash.
int applet_open_zevra(lua_State *L);
// The station state the library reads and sends through (the client's; null: none).
void applet_zevra_set_station(client_state *cs);
// The part that takes a payload to the air in place of the daemon link (a relay between stations
// in tests): true when it took it. Null: the link's "send_applet".
void applet_zevra_set_transmit(bool (*transmit)(const char *dst, const uint8_t *payload, size_t len));
// A payload that arrived from the air (or from this client): queued in the inbox for the applet
// it names, the oldest of 32 pushed out; unknown applets and payloads that do not decode are
// dropped. A stopped applet's first message gives a toast, at most one per 10 s per applet.
void applet_zevra_on_air(const char *from, const char *to, const uint8_t *payload, size_t len);
// Hands up to 4 waiting messages, oldest first, to their running applets' applet.__receive.
void applet_zevra_deliver();
// The messages waiting and the payload length of one of them, oldest first.
int applet_zevra_inbox_count();
size_t applet_zevra_inbox_len(int index);
// Empties the inbox and forgets toast times and send counts.
void applet_zevra_reset();

// ---- applet sounds ----------------------------------------------------------------------------
struct sound_device;
// The speaker and volume applet sounds play at; false when they may not play, with the reason in
// buf when one is given. The program installs the alert settings' answer; with none installed
// nothing plays.
typedef bool (*applet_sound_target_fn)(client_state *cs, sound_device *output, float *volume, char *buf,
                                       size_t size);
void applet_sound_set_target(applet_sound_target_fn target);
// The installed answer for the station set with applet_zevra_set_station.
bool applet_sound_target(sound_device *output, float *volume, char *buf, size_t size);

// ---- the zevra library: station data, requests and events --------------------------------------
struct applet_rate;
struct applet_rec;
// The client state set with applet_zevra_set_station (null before).
client_state *applet_zevra_station();
// The station's state, or a Lua error "the station's state is not available here".
client_state *applet_station_or_raise(lua_State *L);
// The refusal the library's functions answer: nil, the reason and its code (3 values).
int applet_refuse(lua_State *L, const char *why, const char *code);
// Fields of the table on top of the stack (a null text is stored as "").
void applet_set_str(lua_State *L, const char *key, const char *v);
void applet_set_int(lua_State *L, const char *key, int64_t v);
void applet_set_num(lua_State *L, const char *key, double v);
void applet_set_bool(lua_State *L, const char *key, bool v);
// The send limit's record of an applet slot (shared by chat lines, requests and messages).
applet_rate *applet_zevra_send_rate(int slot);
// Whether the operator acts on the applet's window this frame (the windows install the answer).
void applet_zevra_set_acting(bool (*acting)(const applet_rec *a));
bool applet_acting(const applet_rec *a);
// Adds connected, time_ms, now, send_chat, request, on, off and __fake_event to the table on top.
void applet_zevra_station_fns(lua_State *L);
// Adds radio, stations, mail, rev, compose_mail and open_applet to the table on top.
void applet_zevra_data_fns(lua_State *L);
// The window-opening record shared by all applets (zevra.open_applet and the actions).
applet_rate *applet_zevra_open_all();
// Adds open_station, show_on_map, is_friend, friend, navigate and stop_message to the table on top.
void applet_actions_register(lua_State *L);
void applet_actions_reset();
// Forgets the composer and window-opening times.
void applet_zevra_data_reset();
// The revision of the named data ("stations", "messages", "mail", "radio", "me"): a non-negative
// value that changes when that data changes; -1 for another name.
int64_t applet_zevra_rev(const client_state *cs, const char *name);
// The frame step: air messages, the link event, the subscription sweep, up to 64 events to
// their handlers, then every waiting answer to its callback.
void applet_zevra_frame();
// The link resumed an earlier session: "link" with resumed set, to every listening applet.
void applet_zevra_link_resumed();
int applet_zevra_events_queued();
// The applets' listener rows in the client's route table, one per stream a named event comes
// from (and the station log): registered once with the models; true when they are.
bool applet_zevra_routes_register();
// Drops queued events and answers and forgets handlers, counts and subscriptions.
void applet_zevra_station_reset();
