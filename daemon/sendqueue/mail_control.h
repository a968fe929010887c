// Mail-service requests as addressed messages (payload kind MAILCTL) between a station without
// internet and a mail gateway: the receiving dispatcher (queries, one-mail fetches, key
// registrations and topic lists served by the gateway's jobs; availability, registration results,
// topic lists and delivery notices taken by the station), the three requests a station sends, and
// the station's wait for a gateway to register through. The receiver and the presence hook run on
// the loop thread; the sends, the wait's reading, asking and cancelling also on command threads,
// under the record's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

struct event_loop;
struct sendq;

constexpr int SENDQ_REG_ASKED = 4;     // gateways this station asked to register it
constexpr int SENDQ_REG_PROXIED = 16;  // stations a gateway registered lately
constexpr uint64_t SENDQ_REG_WINDOW_MS = 600000;

struct sendq_reg_seen {
    char callsign[11];  // "" when free
    uint64_t at_ms;
};

struct sendq_mailctl {
    std::mutex lock;              // guards every field
    int64_t register_wait_since;  // wall ms the wait for a gateway began; 0: not waiting
    sendq_reg_seen asked[SENDQ_REG_ASKED];
    sendq_reg_seen proxied[SENDQ_REG_PROXIED];
};

// ---- Rules (pure) -----------------------------------------------------------------------------

// The registration answer's status for a failed proxied registration, by the HTTP status of the
// server's refusal (negative: no answer): 2 the mailbox has another key, 3 no server reached, 1
// refused otherwise.
uint8_t sendq_register_status_of(int http_status);
// The operator's text of a refused over-the-air registration through gateway (status 0 is the
// derivation failure); out gets at most size bytes.
void sendq_register_refusal_text(uint8_t status, const char *gateway, char *out, size_t size);
// A registration answer is taken only from a gateway asked within the window, and never over a
// registration while the station reaches its mail server; why says which rule refused it.
bool sendq_registered_acceptable(sendq_mailctl *c, const char *gateway, uint64_t now_ms,
                                 bool registered_online, const char **why);
// One registration proxied per asking station per window: true (noted) when this one may go.
bool sendq_register_proxy_allowed(sendq_mailctl *c, const char *asker, uint64_t now_ms);
// Notes a gateway asked to register this station.
void sendq_register_asked(sendq_mailctl *c, const char *gateway, uint64_t now_ms);
// The stored wait value read back: a decimal number, negative or unreadable as 0.
int64_t sendq_register_wait_parse(const char *text);

// ---- On the air -------------------------------------------------------------------------------

// A mail-control payload addressed to this station from from (loop thread).
void sendq_mailctl_rx(event_loop *loop, const char *from, const uint8_t *payload, size_t len);
// The station's requests to a gateway; true when queued.
bool sendq_mailctl_get_one_send(event_loop *loop, const char *gateway, const char *sender, uint16_t crc16);
bool sendq_mailctl_topics_send(event_loop *loop, const char *gateway);
bool sendq_mailctl_register_send(event_loop *loop, const char *gateway);

// ---- The wait for a gateway to register through ------------------------------------------------

// Reads the stored wait at start; logs "mail_register_wait_resumed" when one was running.
void sendq_register_wait_load(event_loop *loop);
// Wall ms the wait began (0: not waiting); any thread.
int64_t sendq_register_waiting_since(event_loop *loop);
// Registers through the gateway heard most recently (0, its callsign in gateway_out, 11 bytes),
// or starts (or goes on) waiting for one (1); -1 when nothing could be sent.
int sendq_register_ask(event_loop *loop, char *gateway_out);
// A presence heard: a waiting station asks the first gateway it hears.
void sendq_register_wait_heard(event_loop *loop, const char *callsign, bool gateway);
// Ends a wait (why "registered" or "operator"); false when the station was not waiting.
bool sendq_register_wait_cancel(event_loop *loop, const char *why);
// The send queue's tick: a registration made over the internet (registered and online) ends the
// wait.
void sendq_mailctl_tick(sendq *sq, uint64_t now_ms);
