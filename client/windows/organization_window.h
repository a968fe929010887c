// The Organization window ("organization"): the Cluster tab (the daemons serving this station
// together: membership, join requests, members and one member's live status; join, approve,
// deny, leave) and the People tab (the seat's own access, the people with their own accounts and
// roles, the walk-up guest lane, the station password and the sessions signed in here). Controls
// that need more than the seat has are replaced by the role gate row. Passwords typed here are
// masked, kept only until sent, and wiped when the window hides, the Cluster tab shows or the
// session changes. Every action is one command of the command layer. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct cs_accounts;
struct vd_window;

void organization_window_draw(vd_window *w, client_state *cs, Rectangle content);
// One frame a second while the daemon link is connected, none otherwise.
float organization_window_idle_hz(vd_window *w, client_state *cs);
// Wipes the three password buffers.
void organization_on_hide(vd_window *w);

// The person form's checks before "account_set": the error line, or null when the form may be
// sent; the name as it is sent (small letters, at most 24) goes to name_out (25 bytes).
const char *org_person_check(const cs_accounts *m, bool editing, const char *name, const char *password,
                             const char *confirm, char *name_out);
// The membership line of the Cluster tab.
void org_cluster_membership(int members, int reachable, bool in_cluster, bool joining, const char *target, int port,
                            const char *status, char *buf, size_t size);
// A member's dial in MHz ("%.3f"), or "—" without one.
void org_dial_text(long long dial_hz, char *buf, size_t size);
// Whether the three password buffers are all empty (tests read it).
bool organization_passwords_empty();
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *organization_window_make(client_state *cs);
void organization_window_free(void *record);
