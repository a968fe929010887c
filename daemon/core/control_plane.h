// The control interface as one part of the daemon: the control server, the command registry,
// the three station password verifiers and the accounts version. The daemon record creates it
// on the main thread (after the station database), starts the server thread, stops and
// destroys it at shutdown. Handlers reach it from their daemon record through control_plane_of.
// The daemon record owns the control_plane; the control_plane owns server and registry (and,
// standing alone in tests and benchmarks, a bare daemon record for its handlers).
#pragma once

#include <cstdint>

#include "daemon/control/control_plane_record.h"

// Runs the credential step (verifiers from the command line, the store or the default; plain
// text migrated and scrubbed), creates the server and the registry. Null on failure (logged);
// a credential that cannot be hashed is a failure.
control_plane *control_plane_create(const control_plane_config *config);
// The same in the daemon record's steps: new (linked to its daemon, nothing else), then the
// credential step, then the server, then the registry. control_plane_destroy releases whatever
// was made.
control_plane *control_plane_new(const control_plane_config *config);
bool control_plane_open_server(control_plane *cp);
bool control_plane_open_registry(control_plane *cp);
void control_plane_close_registry(control_plane *cp);
void control_plane_close_server(control_plane *cp);

// Why control_plane_start did not end listening.
enum control_start {
    CONTROL_START_LISTENING,    // the server thread runs and the port is bound
    CONTROL_START_NO_THREAD,    // no server, or the thread could not be started
    CONTROL_START_NO_WORD,      // the thread runs but did not say it listens within the wait
    CONTROL_START_BIND_FAILED,  // the port could not be bound; the thread has ended
};
// Starts the sign-in verifier and the server thread ("UDP server thread started" / "stopped"
// around its run) and waits up to 2000 ms for it to listen; true when it does. Otherwise *why
// (when given) says why, and a thread that started but does not listen is logged
// ("udp_server_not_listening"); one still waiting for its word keeps running and is joined by
// control_plane_stop, which also stops the verifier (after the server thread).
bool control_plane_start(control_plane *cp, control_start *why = nullptr);
void control_plane_stop(control_plane *cp);
void control_plane_destroy(control_plane *cp);
