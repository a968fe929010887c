// The mailbox on the internet mail server and mail over the air: mail server settings,
// registration over the internet or through a heard gateway, add-a-station codes, the web
// portal's one-time codes and sign-in links, sign-in codes, mailbox checks and fetches over the
// air, mailing-list topics and subscriptions. The daemon does the work; these send the commands,
// keep the panel's record and status line, and open the portal in the browser (http and https
// only; the one-time link is never logged and is wiped after use). UI thread only.
#pragma once

#include <cstdint>

struct client_state;

int act_mailserver_status(client_state *cs);
uint32_t act_mailserver_apply(client_state *cs, const char *url, bool deposit_overheard, bool serve_heard,
                              bool relay_check);
int act_mailserver_register(client_state *cs);
int act_mailserver_add_station_code(client_state *cs);
int act_mailserver_register_ask(client_state *cs);
int act_mailserver_register_wait_cancel(client_state *cs);
int act_mailserver_register_ota(client_state *cs);
int act_mailserver_portal_otp(client_state *cs);
int act_mailserver_portal_link(client_state *cs);
int act_mailserver_portal_link_take(client_state *cs);
int act_mailserver_signin_codes(client_state *cs);
int act_mailserver_signin_codes_refresh(client_state *cs);
int act_mailserver_check(client_state *cs);
// "Get Mail": through the mail server when this station is registered there and its address is
// set, else a check over the air that any gateway in earshot answers.
int act_get_mail_now(client_state *cs);
int act_mail_check_ota(client_state *cs);
int act_mail_fetch_ota(client_state *cs, const char *gateway, const char *sender, int crc16);
int act_mail_topics(client_state *cs);
int act_list_subscribe(client_state *cs, const char *topic, bool subscribe);
// Every frame: takes a ready portal link, cancels a prepared tab, gives up a link after 30 s.
void act_portal_link_tick(client_state *cs);
