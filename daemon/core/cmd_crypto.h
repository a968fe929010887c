// The crypto commands: provisioning a group key or a peer's certificate, always refused because
// encrypted sends are not available, and the station's encryption capability (get_crypto_status),
// read from the event loop's keyring when there is one. Registered once at start; handlers run
// on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_crypto_register(command_registry *r);
