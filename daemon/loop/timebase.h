// How far the station's time can be trusted, for the loop's decisions: an independent source
// (the mail server reachable, or a time source the station claims) and the station's own time
// (a fresh WWV time, else an independent source, else a fresh internet time). The loop thread
// and the status command (control server thread) ask them; they read only the station clock's
// atomics and the station database.
#pragma once

struct event_loop;

// 1 when an independent time source is at hand, else 0.
int el_timebase_independent_quality(event_loop *loop);
// 2 with a fresh WWV time; 1 with an independent source or a fresh internet time; else 0.
int el_timebase_own_quality(event_loop *loop);
