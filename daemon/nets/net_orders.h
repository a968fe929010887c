// Standing orders on the loop: posting them (the owner or net control), judging and taking the
// orders heard, the advert in roster frames, handing a copy, the owner's re-posting until net
// control takes them up, and a member's ask for orders it lacks (the net document asks, which
// also serve the held-mail list). Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct net_op_request;
struct payload_mail_record;

// The operator's net_orders.
void el_net_orders_op(event_loop *loop, const net_op_request *req, uint64_t now);
// Posts orders; true when posted (a refusal is logged and noticed).
bool el_net_orders_post(event_loop *loop, const char *subject, size_t subject_len, const uint8_t *body,
                        size_t len, uint64_t now);
// Received orders: the judge (true to accept) and, once stored, taking them.
bool el_net_orders_judge(event_loop *loop, const char *sender, const payload_mail_record *mail,
                         const uint8_t *payload, size_t len);
void el_net_orders_stored(event_loop *loop, const char *sender, const payload_mail_record *mail,
                          const uint8_t *payload, size_t len, int64_t mail_id, uint64_t now);
// The advert byte of a heard roster frame of net control.
void el_net_orders_advertised(event_loop *loop, uint8_t tag);
// Sends the held orders to dest; true when queued.
bool el_net_orders_hand(event_loop *loop, const char *dest);
// The slot of an orders ask in ms.
uint32_t el_net_orders_ask_draw(event_loop *loop, uint8_t tag, uint32_t tries);
// The slot of a held-mail list ask or fetch in ms (a, b: two entropy bytes).
uint32_t el_mail_held_list_ask_draw(event_loop *loop, uint32_t a, uint32_t b);
// Another station asked for the orders.
void el_net_orders_ask_heard(event_loop *loop, const char *asker, uint64_t now);
void el_net_tick_orders(event_loop *loop, uint64_t now);
// The document asks: index 0 the standing orders, 1 the held-mail list.
void el_net_doc_tick(event_loop *loop, int doc, uint64_t now);
void el_net_doc_ask_heard(event_loop *loop, int doc, const char *asker, uint64_t now);
