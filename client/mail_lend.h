// What the program lends the Mail window: the composer and the mail and outbox actions that live
// with the program, as one table installed once at start. UI thread only.
#pragma once

struct client_state;
struct cs_mail_open;
struct compose_mail;

// Installs the program's table into the Mail window.
void client_mail_window_lend();
// The open mail as the reply and forward actions read it.
void client_mail_from_open(const cs_mail_open &m, compose_mail *out);
