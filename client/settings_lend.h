// What the program lends the Settings pages and the Time window: the GPS, mail server and WWV
// actions that live with the program, installed once at start. UI thread only.
#pragma once

// Installs the program's tables into the Settings pages and the Time window.
void client_settings_lend();
// The Settings window's radio page, keying sections and sound page take the program's actions.
void act_rig_lend_settings_page();
void act_rig_lend_keying_sections();
void act_setup_lend_settings_page();
