// The daemon's transmitter part: creating it with the daemon's settings, handing it to the event
// loop (with the loop's transmitter operations), the audio thread's table of playback calls, and
// the stored transmit-lead and FM channel-access settings handed to the renderers at start.
// Called by the daemon record on the main thread.
#pragma once

struct zevrad_daemon;
struct audio_tx_ops;

bool zevrad_transmitter_start(zevrad_daemon *d);  // false (logged) when it cannot be made
void zevrad_transmitter_stop(zevrad_daemon *d);   // leaves the loop without it, then destroys it
// The audio thread's playback calls on the daemon's transmitter (every slot empty without one).
audio_tx_ops zevrad_transmitter_audio_ops(zevrad_daemon *d);
// FM channel access, the VOX leader and the FM repeater lead from the station's settings.
void zevrad_transmitter_restore_leads(zevrad_daemon *d);
