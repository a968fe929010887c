// Mail pickup on the air: a station without internet asks who holds mail for it (qry), hears how
// much waits (avail) and asks the gateway to bring it (get); a gateway answers queries, and
// volunteers to stations it hears, in drawn slots, then fetches each waiting mail from the mail
// server and sends it, telling the server once the addressee acknowledges. The heard handlers,
// the sweeps and the announce bookkeeping run on the loop thread; the query, delivery and
// delivered jobs run on the internet worker; the own query is also sent from command threads.
// The fields jobs and commands touch (the answered ring, delivery slots, the loop's just-delivered
// memory and the own query) are guarded by the record's lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

struct event_loop;
struct sendq;
struct announce_route;
struct mac_input;
struct sendq_mail_announce;

constexpr int SENDQ_AVAIL_SLOTS = 4;
constexpr int SENDQ_AVAIL_ANSWERED = 4;
constexpr int SENDQ_VOLUNTEERS = 256;
constexpr int SENDQ_DELIVERY_SLOTS = 8;
constexpr uint32_t SENDQ_DELIVERY_TAG = 0x4D000000;
constexpr uint16_t SENDQ_GET_ONE = 0x100;  // GET flag of a delivery of one named mail only

struct sendq_avail_answer {
    bool used;
    uint8_t volunteer;  // unasked, after a presence
    uint8_t kind;       // bit 0: the list was asked for
    char requester[11];
    uint64_t due_ms;
};

struct sendq_avail_seen {
    char callsign[11];  // "" when free
    uint64_t at_ms;
    uint8_t own;  // sent by this station
};

struct sendq_volunteer {
    char callsign[11];  // "" when free
    uint64_t last_schedule_ms;
    uint64_t wait_start_ms;
    uint32_t told_value;  // unread << 16, or units
    uint8_t told;         // times told (saturating)
    uint8_t value_pending;
    uint8_t unable;  // scheduled while the station could not transmit
    char elsewhere[11];
};

struct sendq_custody_delivery {
    bool used;
    uint32_t tag;
    char target[11];
    int64_t server_id;
    uint8_t orig[6];
    uint16_t crc16;
    uint16_t get_flags;
    uint16_t limit;
    uint64_t expires_ms;
    int64_t tx_id;  // -1 until queued
};

struct sendq_pickup {
    // gateway side
    sendq_avail_answer answers[SENDQ_AVAIL_SLOTS];
    sendq_volunteer volunteers[SENDQ_VOLUNTEERS];
    std::recursive_mutex lock;  // guards the fields below
    sendq_avail_seen answered[SENDQ_AVAIL_ANSWERED];
    int answered_next;
    sendq_custody_delivery deliveries[SENDQ_DELIVERY_SLOTS];
    uint32_t delivery_seq;
    // the station's own query and GET
    uint8_t qry_pending;
    uint64_t qry_answer_due_ms;
    uint64_t qry_last_ms;  // 0: never sent
    uint8_t get_pending;
    char get_gateway[11];
    uint64_t get_deadline_ms;
    int32_t get_attempts;
    int32_t get_cycles;
    uint64_t get_recycle_due_ms;  // 0: none
};

// ---- Rules (pure) -----------------------------------------------------------------------------

// Where a gateway answers among n = gateways + 1 candidates (more than 4): its place 1..n, the
// slot it answers in (-1: it stands back) and the delay from now. help is the requester's net help
// mode (0 none, 1 early group, 2 late group).
struct sendq_avail_rank {
    uint32_t place;
    int32_t slot;
    uint64_t delay_ms;
};
sendq_avail_rank sendq_avail_rank_of(uint32_t own_hash, uint32_t requester_hash, uint64_t now_ms,
                                     uint32_t gateways, int help);
// The contention delay of an answer among 4 candidates or fewer, over the heard-here count.
uint64_t sendq_avail_draw_ms(uint32_t own_hash, uint32_t requester_hash, int heard_here, int help);
// The size of mails in 256-byte units (65535 when the total reaches 16 MiB).
uint16_t sendq_mail_units(uint64_t total_bytes);
// How long a station told told times is waited for: the window doubled per telling, at most 4x.
uint64_t sendq_volunteer_wait_ms(uint64_t window_ms, uint8_t told);
// The waiting-mail list pages of a check answer: up to 15 new rows from the newest back (keep
// says which rows may be listed; null: all), five to a page, each page's header the unread count
// (at most 255) and the byte pages * 16 + page, into out (room for SENDQ_MAIL_LIST_PAGES).
// Returns the pages written (1 when no row is listed).
struct msc_check_result;
struct mail_list;
constexpr int SENDQ_MAIL_LIST_PAGES = 3;
int sendq_mail_list_pages(const msc_check_result &r, bool (*keep)(void *ctx, int64_t id), void *ctx,
                          mail_list *out);
// The least time between two own queries (ZEVRA_MAIL_QRY_MIN_INTERVAL_MS, default 60000).
uint64_t sendq_mail_qry_interval_ms();
// The volunteer window (ZEVRA_MAIL_VOLUNTEER_WINDOW_MS, default 900000).
uint64_t sendq_mail_volunteer_window_ms();

// ---- Volunteer table (loop thread) --------------------------------------------------------------

// The station's entry, found or made (a free one, a stale untold one, else the oldest).
int sendq_volunteer_place(sendq_pickup *p, const char *callsign, uint64_t now_ms);
// told_kind 0 first, 1 new mail, 2 told again; rival: another gateway told it.
void sendq_volunteer_told(sendq_pickup *p, const char *callsign, uint32_t value, int told_kind, bool rival,
                          uint64_t now_ms);
// A scheduling of an answer to the requester: false when the station stands back or no slot is
// free (volunteer: unasked, after a presence).
bool sendq_avail_schedule(event_loop *loop, const char *requester, uint8_t kind, bool volunteer);

// ---- The own query and GET ------------------------------------------------------------------------

enum sendq_qry_result : int { SENDQ_QRY_SENT = 0, SENDQ_QRY_THROTTLED = 1, SENDQ_QRY_FAILED = 2 };
// Keys the mailbox query (any thread). Throttled: ago_s and wait_s say when it was last sent and
// how long to wait, both rounded up.
int sendq_mail_qry_send(event_loop *loop, uint32_t since, uint8_t detail, uint32_t *ago_s, uint32_t *wait_s);
// The internet gateway heard here most recently within 120 s, not this station: true with its
// callsign in out.
bool sendq_mail_gateway_heard(event_loop *loop, char *out, size_t size);
// The gateway asked for is heard carrying a transmission (a relay-for announce): the GET waits.
void sendq_mail_get_delivery_in_flight(event_loop *loop, const char *station, uint64_t now_ms);
// This station granted the gateway's request to send: the mail is coming, the GET is over.
void sendq_mail_get_have_it(event_loop *loop, const char *station);
// A mail was delivered to this station: the GET is over.
void sendq_mail_get_clear(event_loop *loop);

// ---- Heard on the air (loop thread) ---------------------------------------------------------------

// The qry, avail and get frames of the frame router.
void sendq_mail_pickup_route(event_loop *loop, announce_route *route, mac_input *in);
// A waiting-mail list (mail control type 9) from a gateway: published to the clients.
void sendq_mail_list_rx(event_loop *loop, const char *gateway, const uint8_t *payload, size_t len);
// A presence beacon heard (gateway: its gateway capability).
void sendq_mail_presence_heard(event_loop *loop, const char *station, bool gateway);
// An own avail on the air: noted as answered by this station, and the volunteer told.
void sendq_mail_avail_aired(event_loop *loop, const sendq_mail_announce &req);
// The volunteer hold of an avail sent unasked: false (logged) when the station was told lately.
bool sendq_mail_volunteer_may_tell(event_loop *loop, const sendq_mail_announce &req, int *told_kind);
// A "nomail" request: the station's volunteer wait ends.
void sendq_mail_nomail(event_loop *loop, const char *peer);

// ---- Mail sent through the mail server --------------------------------------------------------

// Hands an own mail (its outbox row tx_id, airing) to the mail server on the internet worker
// (any thread): the row becomes deposited, or failed with the server's reason and a notice.
// false when the mail server is not set up or the job could not be queued.
bool sendq_mail_inet_send(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len);

// ---- Sweeps and settlement ---------------------------------------------------------------------------

// The send queue's tick: the in-net copy sweep, answers due, the GET retries and recycles, the
// query deadline.
void sendq_mail_pickup_tick(sendq *sq, uint64_t now_ms);
// The acknowledgement of a send with tag: true when it settled a delivery from the mail server.
bool sendq_mail_send_acked(event_loop *loop, uint32_t tag);
// A send with this correlation id was acknowledged (directly or through a relay): the mail-server
// delivery, courier and held-mail roles are told. Nothing for 0.
void sendq_mail_roles_acked(event_loop *loop, uint32_t corr_id);
// A gateway's jobs for a station that asked by mail control: check its mailbox, answer with
// the availability and bring the mail; or bring the one mail with that CRC-16 (and sender, ""
// any). false when the job could not be queued.
bool sendq_mail_ctl_qry_post(event_loop *loop, const char *requester);
bool sendq_mail_get_one_post(event_loop *loop, const char *requester, uint16_t crc16, const char *sender);
// A delivery slot holds that outbox row.
bool sendq_mail_tx_is_custody_delivery(event_loop *loop, int64_t tx_id);
// A delivery slot in use was claimed under that correlation id (its send's tag): true with the
// mail's author (packed, 6 bytes) and CRC-16 when asked for (either may be null).
bool sendq_mail_delivery_slot_of(event_loop *loop, uint64_t corr_id, uint8_t *packed_author = nullptr,
                                 uint16_t *crc16 = nullptr);
// The correlation id of the live delivery slot (in use, not expired at now_ms) that holds that
// outbox row, so a send of the row queued again is still known as the delivery; 0 when none.
uint32_t sendq_mail_delivery_corr_of(event_loop *loop, int64_t tx_id, uint64_t now_ms);
