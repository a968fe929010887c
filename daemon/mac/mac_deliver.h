// Delivery by payload kind, the MAC's receive action for every complete, checked and unwrapped
// message addressed to this station, to a reserved address or handed to it as a relay. Recognises
// the relay hand-off and relayed messages, suppresses duplicates, then stores and publishes by
// kind (messages, mail, overlays, internet answers, net payloads). Called with what the receive
// sessions' completion and kept partials hand back to the MAC (mac_rx_results_deliver), on the
// event-loop thread under a zero receive-origin mark. Nothing returned is owned by the caller.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct ota_rx_payload;
struct payload_mail_record;

// Takes every message the receive sessions handed back (rx_handback_take, daemon/rxsessions/
// rx_complete.h), oldest first, and delivers it, or records it as overheard, under the zero
// receive-origin mark with its reply-slot anchor and relay-for details; a superseded long-burst
// series goes to the relay bindings (relay_series_superseded). Returns code, or RX_NONE
// for a delivered code (RX_DIRECTED, RX_RESERVED) when a store failed. The MAC calls it after each
// call into the receive sessions that can complete a message, and at the end of each of its
// handlers and ticks.
int mac_rx_results_deliver(event_loop *loop, int code = 0);

// Delivers one message. False only when it had to be stored and the store failed: nothing was
// then announced, and the duplicate memory forgets it so that the sender's retry is taken.
bool mac_deliver_payload(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                         const char *sender_text, const char *addressee, int32_t channel, uint16_t crc);
// Stores and publishes one mail (MAIL or one mail of a bundle) under its author: the origin a
// relay-for credited (attributed), else the callsign the mail names as its author when another
// station brought it, else the sender. False when the store failed.
bool mac_deliver_one_mail(event_loop *loop, const uint8_t *bytes, size_t len, const char *sender_text,
                          const char *addressee, uint16_t crc, int32_t channel, bool attributed);
// Logs "mail_arrived" and publishes the mail event on the "mail" stream. Any thread: it only logs
// and publishes (the internet worker announces the mail it fetches so).
void mac_mail_publish_event(event_loop *loop, const payload_mail_record *mail, const char *sender,
                            const char *addressee, int64_t mail_id, const char *via);
// The mail event's JSON text (heap, free()), or null when it cannot be built.
char *mac_mail_event_json(const payload_mail_record *mail, const char *sender, const char *addressee,
                          int64_t mail_id);
// Standing orders of a net: judged by the nets, stored as mail; false when the store failed.
bool mac_deliver_net_orders(event_loop *loop, const ota_rx_payload *payload, const char *sender_text,
                            int32_t channel, uint16_t crc);
// The CRC-16 of one mail inside a bundle: over the sender, no addressee and the mail's bytes.
uint16_t mac_bundle_inner_crc16(const char *sender_text, const uint8_t *body, size_t len);
// The custody skip of a mail that was not attributed: "hop_author_unknown" when the sender
// carried a relay-for lately, "hop_is_gateway" when it is a known internet gateway, else null.
const char *mac_mail_custody_skip(event_loop *loop, const char *sender, uint64_t now_ms);
// Offers a mail to the mail-server custody and to the courier role.
void mac_mail_offer_custody(event_loop *loop, const payload_mail_record *mail, const char *sender,
                            const char *addressee, const uint8_t *bytes, size_t len, uint16_t crc);
// Stores one received message record (origin null and orig_crc -1 when not relayed); the row
// id, 0 or less when there is no database or the store failed.
struct rx_time_place;
int64_t mac_store_message(event_loop *loop, const ota_rx_payload *payload, const char *sender,
                          const char *receiver, uint16_t crc, uint32_t kind, int32_t channel,
                          const char *orig, int32_t orig_crc, const rx_time_place &when);
// 32-bit FNV-1a of the bytes: the body hash of the duplicate memory.
uint32_t mac_body_hash(const uint8_t *bytes, size_t len);
