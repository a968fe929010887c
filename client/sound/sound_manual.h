// A sound backend without hardware, for tests and benchmarks: the outputs it lists are set by
// the caller, and the caller pulls the samples the worker's fill function makes, as a device
// thread would. It counts opens, starts and closes, can hold an open until released (to fill
// the worker's queue) and lets a caller wait for the next close. Thread-safe.
#pragma once

#include "client/sound/sound_backend.h"

const sound_backend *sound_backend_manual(void);

void sound_manual_reset(const sound_device *outputs, int count);  // the list; counters to 0
// The next open (or start) fails, once.
void sound_manual_set_fail(bool open_fails, bool start_fails);
// While held, open waits until released; sound_manual_wait_open_waiting sees it waiting.
void sound_manual_hold_open(bool hold);
bool sound_manual_wait_open_waiting(int timeout_ms);
// Calls the fill function for frames samples when an output is open and started; false else.
bool sound_manual_pull(float *out, int frames);
bool sound_manual_is_open(void);
int sound_manual_opens(void);
int sound_manual_closes(void);
// True once closes() reaches count within timeout_ms.
bool sound_manual_wait_closes(int count, int timeout_ms);
