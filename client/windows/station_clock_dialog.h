// The station clock dialog "The clocks disagree": both clocks with where each got its time, and
// setting the station to this computer's time, to a typed time, or leaving it (remembered for this
// station). Drawn every frame by the program's pass of modal dialogs; shows once the operator asked
// for it (the clock notice's navigation) and while the clock watch still wants it. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

void station_clock_dialog_draw(client_state *cs);

// The sentence under a typed date and time: what the typed instant is and how the station's clock
// stands against it, or how to write them. valid tells whether the fields read as an instant (out).
void station_clock_typed_sentence(const char *date, const char *time, int64_t station_ms, char *buf, int size,
                                  bool *valid, int64_t *out_ms);
