// Chat with one station: the chat window asked for, open on the callsign. UI thread only.
#pragma once

struct client_state;

// Asks the navigation for "chat:<callsign>" (the chat applet opens on it); nothing for an empty
// callsign.
void act_chat_to(client_state *cs, const char *callsign);
