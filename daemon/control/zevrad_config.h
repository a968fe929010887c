// The start configuration that main fills from the command line; the daemon record keeps it,
// brought up to date from the store.
#pragma once

// Start configuration. Texts are terminated and hold at most one character less than their size.
struct zevrad_config {
    char callsign[16];
    char grid[9];  // a locator of up to 8 characters
    int udp_port;
    bool audio_enabled;  // --audio named a backend other than "null" (banner only)
    char capture_device[128];
    char playback_device[128];
    int capture_channel;
    float tx_level_db;
    float rx_gain_db;
    char audio_backend[16];  // empty: automatic
    bool audio_backend_given;
    char loopback_hub[64];
    char db_path[256];  // empty means "zevra.db"
    char password[128];
    char password_technician[128];
    char password_administrator[128];
    bool callsign_given;
    bool grid_given;
    bool password_given;
    bool control_lan;  // the control port listens on every interface; else on 127.0.0.1 only
    bool transmit_at_start;
    int telemetry;  // -1 unchanged, 0 off, 1 on
    bool telemetry_ok;
    const char *feedback_text;  // confirmed operator feedback, or NULL
    char log_file[512];         // empty: beside the database
    bool no_log_file;
    bool cat_wire_log;
};
