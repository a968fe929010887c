// The "Map packs" page of the Settings window, which explains packs and switches the station's
// map-pack source, and the map-pack rows and actions of the Updates list, whose every finished
// download is written to the updates log. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct updates_row;

// Draws the page; the height it used.
float settings_mappacks_body(client_state *cs, float x, float y, float width);
// The Updates list's rows for installed packs; their number.
int settings_mappacks_update_rows(updates_row *rows, int room);
// Starts the update of one pack; true when a download was started, else the reason in msg.
bool settings_mappacks_update(client_state *cs, const char *pack_id, char *msg, size_t msg_size);
// Asks the station for its list again.
void settings_mappacks_check(client_state *cs);
// Each frame: asks for the list once on each new connection, so the Updates list has its rows
// before the page or the World Map is opened.
void settings_mappacks_net_frame(client_state *cs);
// The list's state word ("none", "off" or the station's), its time and its failure text.
void settings_mappacks_list_state(char *word, size_t word_size, int64_t *time, char *error, size_t error_size);
// Makes every finished download an entry of the updates log.
void settings_mappacks_updates_init();
