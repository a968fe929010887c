// The command registry and the dispatcher of the control interface. Commands are constant
// descriptors registered once at start (daemon/core/command_registry.h lists this build's); the dispatcher (control server thread) reads the request
// once into a command_request, finds the command by its normalised name, checks session,
// parameters and role, and runs the handler with the record and a 4096-byte request arena. The
// reply helpers build and send the one JSON answer of a command. The registry owns its map and
// key copies, never the descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/control/command_descriptor.h"
#include "daemon/control/control_envelope.h"

struct arena;
struct station_manager;
struct zevrad_daemon;
struct command_registry;

// An empty registry (the command files add to it). Null when memory runs out.
command_registry *command_registry_create_empty(zevrad_daemon *d);
int command_registry_add(command_registry *r, const command_descriptor *desc);
const command_descriptor *command_registry_find(command_registry *r, const char *name);
int command_registry_count(command_registry *r);
int command_registry_failures(command_registry *r);
const command_descriptor *command_registry_at(command_registry *r, int index);
void command_registry_destroy(command_registry *r);

// Dispatches a client request (control server thread).
void command_registry_dispatch(command_registry *r, const char *request);
// Dispatches at the given role without session, account or member checks (proxied commands).
// Called from inside a handler, it leaves the outer request's record as it was and gives it back
// its req_id.
void command_registry_dispatch_preauthed(command_registry *r, const char *request, int role);

// The operator account of the session that sent the request (at most 24 characters), empty for
// a request without a session or a session without an account.
std::string command_caller_account(zevrad_daemon *d, const command_request *req);

// The daemon's station database; null after answering "The station's database is not ready. Try
// again in a moment." while it is not open.
station_manager *command_store(zevrad_daemon *d);
// The answer when a read of the station database fails.
inline constexpr const char COMMAND_DB_UNREADABLE[] = "The station could not read its database.";

// Reply helpers: they answer the request being handled.
// The reply, or the internal_error answer (logged, naming the command) when building it failed.
const char *command_reply_checked(const char *reply, const char *command);
void command_send_response(zevrad_daemon *d, const char *reply);
void command_send_success(zevrad_daemon *d, const char *type, const char *message);
void command_send_error(zevrad_daemon *d, const char *message);
// With a daemon: sends and returns null. Without: returns the built text in the arena.
const char *command_send_error_code(zevrad_daemon *d, arena *a, const char *code, const char *message);
