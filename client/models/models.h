// Every model of the client: made and destroyed together for one client state, and their rows
// registered once at start-up. A window finds its model through the client state's pointer and
// calls the model's own functions. UI thread only.
#pragma once

struct client_state;

// Makes every model of cs (one pointer each); false, with none left, when memory is short.
bool client_models_create(client_state *cs);
// Destroys them and clears the pointers; the link ends first (client_state_unlink), so the
// handlers of pending commands still find their models.
void client_models_destroy(client_state *cs);
// Registers every model's event and answer rows; false when a table was refused (logged).
bool client_models_register();
