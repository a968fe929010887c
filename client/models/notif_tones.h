// The tone of a notification kind and whether its sound is on, until the notification
// preferences hold the kinds: each kind's default tone (0: it never sounds), its sound on whenever
// it has one. Pure; any thread.
#pragma once

int np_tone(const char *kind);
bool np_on(const char *kind);
