// The form library commands: the station downloads the standard HTML forms archive (a zip file)
// into a file beside the station database, and clients read it in base64 chunks and unpack it
// themselves; the station never opens it. Registered once at start; handlers run on the control
// server thread, the download on the internet worker.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_form_library_register(command_registry *r);
