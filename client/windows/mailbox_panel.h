// The Mailbox (net) folder of the Mail window: the station's standing with the internet mail
// server drawn from cs->mailserver (registration, station key, checks for waiting mail, mail held
// at the server, mailing lists, registering by internet or through a gateway, the portal's codes)
// with its buttons, which press the mail server actions (client/actions/act_mailserver.h).
// The portal code and the sign-in codes are drawn for the operator to read and kept out of the
// text log. UI thread only; the panel keeps no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_mailserver;

// Draws the panel from (x, y) across width; the content height.
float draw_mailbox_rows(client_state *cs, float x, float y, float width);

// The first line: loading, no address, or the address with the standing.
void mailbox_status_line(const cs_mailserver *m, char *buf, size_t size);
// The time a portal code has left: "%d more hours" above 90 minutes, else "%d more minute%s".
void mailbox_time_left(int64_t seconds_left, char *buf, size_t size);
// Forgets the codes whose time ran out at now_s; an add-a-station code still alone on the
// clipboard leaves it too.
void mailbox_forget_expired(cs_mailserver *m, int64_t now_s);
// Seconds left of the radio check's spacing, rounded up (0 when none).
int mailbox_cooldown_left(const cs_mailserver *m, int64_t now_ms);
