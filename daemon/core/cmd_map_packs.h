// The map pack commands (list_map_packs, fetch_map_pack, get_map_pack): the project server's
// list of map data packs (".zvpk"), downloads checked against it with their progress, and packs
// handed to clients in base64 chunks; a fetched list older than the one that ships with the
// program is not used. The station only keeps the bytes. Registered once at start; handlers run
// on the control server thread, fetches on the internet worker; state under one mutex.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_map_packs_register(command_registry *r);
