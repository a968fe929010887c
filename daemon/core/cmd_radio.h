// The radio commands: chat lines and data to the air (send, send_data, send_applet), the mail
// commands (cmd_mail.h, registered among them) and the send-queue view and edits (get_send_queue,
// drop_send, edit_send, clear_send_queue, cancel_transmission). Commands whose subsystem is not in
// this build answer an error saying so. Registered once at start; handlers run on the control
// server thread.
#pragma once

#include <string>

struct command_registry;
struct command_request;
struct zevrad_daemon;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_radio_register(command_registry *r);
// The checks every command that puts the station's own traffic on the air makes first: a usable
// station callsign and no encryption asked for. False after answering the refusal.
bool cmd_radio_sender_checks(zevrad_daemon *d, const command_request *req, const char *command);
// The answer's text for a send the queue took ("Message", "Data", "Mail"): queued for
// transmission, or held while transmit is inhibited.
std::string cmd_radio_queued_text(zevrad_daemon *d, const char *what);
