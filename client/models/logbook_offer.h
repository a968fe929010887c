// The offer to log a contact just worked: after a mail to one station, or when an applet asks, a
// notification of the "log_contact" kind offers once per run to put a station heard directly in the
// logbook; clicking it ("qso_add:CALL") logs the contact. UI thread only.
#pragma once

struct client_state;

// Raises the offer for this callsign unless it is empty, reserved ("0..."), the station's own, the
// kind is off (neither pop-up nor list), it was offered already this run, the station was not
// heard directly within the last 30 minutes, or the log holds a contact with it younger than 24
// hours. True when the offer was raised.
bool qso_offer_contact(client_state *cs, const char *callsign);
// Forgets the callsigns already offered (a new run, for tests).
void qso_offer_reset();
