// What the program lends the Settings pages and the Time window: the GPS, mail server and WWV
// actions that live with the program, installed once at start. UI thread only.
#pragma once

// Installs the program's tables into the Settings pages and the Time window.
void client_settings_lend();
