// What the program lends the Settings pages: the GPS and mail server actions that live with the
// program, installed once at start. UI thread only.
#pragma once

// Installs the program's table into the Settings pages.
void client_settings_lend();
