// The overlay commands: air a batch of the operator's map objects as one overlay payload (stored
// here too), import a batch carried as a mail attachment into the overlay store as if it had been
// heard (published on the "overlay" stream), and list the stored picture for a connecting client.
// Registered by cmd_ui_register; handlers run on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_overlay_register(command_registry *r);
