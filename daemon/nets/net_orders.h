// Standing orders on the loop: posting them (the owner or net control), judging and taking the
// orders heard, the advert in roster frames, handing a copy, the owner's re-posting until net
// control takes them up, and a member's ask for orders it lacks (the net document asks, which
// also serve the held-mail list). Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;
struct net_op_request;
struct payload_mail_record;

// The operator's net_orders.
void net_orders_op(nets *np, const net_op_request *req, uint64_t now);
// Posts orders; true when posted (a refusal is logged and noticed).
bool net_orders_post(nets *np, const char *subject, size_t subject_len, const uint8_t *body, size_t len,
                     uint64_t now);
// Received orders: the judge (true to accept) and, once stored, taking them.
bool net_orders_judge_mail(nets *np, const char *sender, const payload_mail_record *mail,
                           const uint8_t *payload, size_t len);
void net_orders_stored(nets *np, const char *sender, const payload_mail_record *mail, const uint8_t *payload,
                       size_t len, int64_t mail_id, uint64_t now);
// The advert byte of a heard roster frame of net control.
void net_orders_advertised(nets *np, uint8_t tag);
// Sends the held orders to dest; true when queued.
bool net_orders_hand(nets *np, const char *dest);
// The slot of an orders ask in ms.
uint32_t net_orders_ask_draw(nets *np, uint8_t tag, uint32_t tries);
// The slot of a held-mail list ask or fetch in ms (a, b: two entropy bytes).
uint32_t mail_held_list_ask_draw(nets *np, uint32_t a, uint32_t b);
// Another station asked for the orders.
void net_orders_ask_heard(nets *np, const char *asker, uint64_t now);
void net_tick_orders(nets *np, uint64_t now);
// The document asks: index 0 the standing orders, 1 the held-mail list.
void net_doc_tick(nets *np, int doc, uint64_t now);
void net_doc_ask_heard(nets *np, int doc, const char *asker, uint64_t now);
