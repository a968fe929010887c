// Net operations on the loop: the record a net command posts (loop message 32), its handler (open,
// join, leave, close, alternate, status marks...), the net frames heard (roster, join, ...) and the
// net tick. Loop thread, except net_post_op (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;
struct loop_message;
struct log_kv;

enum net_op_code : uint32_t {
    NET_OP_OPEN = 1,
    NET_OP_JOIN,
    NET_OP_LEAVE,
    NET_OP_CLOSE,
    NET_OP_ROLL,
    NET_OP_STATUS,
    NET_OP_REMOVE,
    NET_OP_BULLETIN,
    NET_OP_ALTERNATE,
    NET_OP_ROSTER_REQUEST,
    NET_OP_DELEGATE,
    NET_OP_RECALL,
    NET_OP_SET_TYPE,
    NET_OP_PERIOD,
    NET_OP_ORDERS,
    NET_OP_REPORT,
};

// One net operation; allocated zeroed by the command, owned and freed by the loop's handler.
struct net_op_request {
    uint32_t op;
    char name[9];
    char callsign[11];
    uint8_t small_arg;
    uint8_t small_arg2;
    uint16_t period_s;
    uint8_t flag;
    uint16_t text_len;
    char text[1001];
    char subject[61];
    uint16_t subject_len;  // the subject's length as asked (a longer one is refused on the loop)
};

// Posts the request (its ownership passes to the loop on success): 0, or -1 when not posted (the
// caller keeps and frees it).
int net_post_op(event_loop *loop, net_op_request *req);
// Loop message 32: carries the operation out and frees the record.
void handle_net_op(event_loop *loop, loop_message *msg, void *user);
// The operation on the loop thread (the record stays the caller's).
void net_op(nets *np, const net_op_request *req, uint64_t now);
// An operator's net command the loop will not carry out (the control client was told "queued"):
// the warning code with its members in the log, and the same code with the sentence to the operator.
void net_refuse(nets *np, const char *code, const log_kv *kv, size_t n, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
// The sentence for a command only net control may give, doing being what was asked ("close the
// net"): the station in no net, off the seat, or on it without the rights of the net's owner.
void net_refusal_seat(const nets *np, const char *doing, char *text, size_t size);
// After the stored net was taken back at start: a restored seat is claimed again two cycles on.
void net_restored(nets *np, uint64_t now);
// A net frame heard (roster, join, roll call...) on a plan slot (1..3 announce, 5 bulk
// announce); sender empty when the chain named none.
void net_rx_frame(nets *np, const uint8_t *frame, const char *sender, int32_t lane, uint64_t now);
// Up to max roster frames of rows still owed a ride, for a heartbeat (their rows in rows_out); the
// count written. net_roster_carried counts the ride once the heartbeat went.
int net_roster_frames(nets *np, uint8_t (*out)[11], int max, int *rows_out);
void net_roster_carried(nets *np, const int *rows, int n);
// The net's part of every loop tick: a standing join whose tries ran out starts again while the
// net control is heard ("net_join_restarted"), then the hand-off, the join, the relists, the
// silence drop, the stand-in alternate check, the roll call, ... and last the roll's pause through
// an emergency reception hold and the settings.
void net_tick(nets *np, uint64_t now);
// The net control's silence drop, at most once a cycle (with a station database).
void net_tick_nc_silence(nets *np, uint64_t now);
