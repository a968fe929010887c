// The MeshCore commands: clients turn the link to the MeshCore companion radio on and off, look
// for Bluetooth boards, read the radio's status and contacts, change its settings (queued on the
// link, answered at once with the request's id) and send, cancel and read MeshCore chat lines.
// Handlers run on the control server thread and reach the radio only through the link's
// thread-safe calls and the chat engine.
#pragma once

#include <cstddef>
#include <string>

struct command_registry;
struct mc_port_id;
struct zevrad_daemon;

// Returns the result of its last command_registry_add.
int cmd_meshcore_register(command_registry *r);
// Why port cannot be the MeshCore radio's (it is the rig's), or empty.
std::string meshcore_port_clash(zevrad_daemon *d, const char *port);
// The present serial port that is the same device as port: true when it can be told apart for
// sure (a USB serial number no other port shares); out gets the port to use, *identity and
// *present what was found.
bool meshcore_stable_port(const char *port, char *out, size_t size, mc_port_id *identity, bool *present);
