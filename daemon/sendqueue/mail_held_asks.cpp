/*
 * Drains the kept asks one by one, passing each to the role its kind selects and reporting the
 * result back; an unknown kind is reported as failed.
 */
#include "daemon/sendqueue/mail_held_asks.h"

#include "daemon/nets/held_list.h"
#include "daemon/nets/mail_held.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/mail_deposit.h"
#include "daemon/nets/nets.h"

void sendq_mail_held_asks_run(event_loop *loop) {
    held_ask a{};
    while (mail_held_ask_next(nets_of(loop), &a)) {
        bool ok = false;
        switch (a.kind) {
        case HELD_ASK_CARRY:
            ok = sendq_mail_courier_carry_held(loop, a.author, a.crc16);
            break;
        case HELD_ASK_TAKEN:
            ok = sendq_taken_say(loop, a.author, a.crc16, a.status, a.since_ms);
            break;
        case HELD_ASK_OVERHEARD:
            // body_crc serves as the alternative CRC, tried besides crc16 when the mailbox row is
            // matched.
            ok = sendq_mail_overheard_delivery(loop, a.author, a.addressee, a.crc16, a.body_crc);
            break;
        default:
            break;
        }
        mail_held_ask_done(nets_of(loop), a, ok);
    }
}
