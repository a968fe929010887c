#include <cstring>

#include "common/env_settings.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/roles.h"
#include "daemon/control/verifiers.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/stationdb/station_settings.h"

const char *control_default_password() { return env_default_password(); }

// ---- daemon record -> control plane ----

control_plane *control_plane_of(zevrad_daemon *d) { return d ? d->control : nullptr; }

udp_server *control_plane_server(control_plane *cp) { return cp ? cp->server : nullptr; }

// ---- credentials ----

control_credentials::~control_credentials() {
    std::memset(password, 0, sizeof password);
    std::memset(technician, 0, sizeof technician);
    std::memset(administrator, 0, sizeof administrator);
}

void control_credentials_copy(control_plane *cp, control_credentials *out) {
    std::lock_guard<std::mutex> g(cp->credentials_mu);
    std::memcpy(out->password, cp->password, sizeof out->password);
    std::memcpy(out->technician, cp->password_technician, sizeof out->technician);
    std::memcpy(out->administrator, cp->password_administrator, sizeof out->administrator);
}

// Copies a verifier text; one too long for the slot is malformed anyway and is left empty.
static void copy_verifier(char *dst, size_t size, const char *src) {
    const size_t n = std::strlen(src);
    if (n >= size) {
        dst[0] = '\0';
        return;
    }
    std::memcpy(dst, src, n + 1);
}

static bool stored(station_manager *sm, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return sm && station_manager_setting_get(sm, key, buf, size);
}

bool control_credentials_restore(control_plane *cp, const char *cli_password) {
    station_manager *sm = cp->store;
    zevrad_daemon *d = cp->daemon;
    bool scrub = false;
    char value[256];

    if (cli_password && cli_password[0]) {
        if (stored(sm, "password", value, sizeof value) && value[0] && !auth_hash_is_encoded(value))
            scrub = true;
        std::memset(value, 0, sizeof value);
        if (!auth_hash_make(cli_password, cp->password, sizeof cp->password)) {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the --password value (crypto backend unavailable); refusing to run with "
                    "an unusable "
                    "credential");
            return false;
        }
        if (sm) {
            station_manager_setting_set(sm, "password", cp->password);
            station_manager_setting_set(sm, "cluster.set_ts.password", "");
        }
        cp->password_from_cli = true;
        ctl_log(CTL_INFO, CTL_CAT_GENERAL,
                "Password from CLI (overrides persisted; a clustered station re-converges on the synced "
                "password at the "
                "next pull)");
    } else if (stored(sm, "password", value, sizeof value) && value[0]) {
        const int m = accounts_migrate_tier_password_ex(d, "password", value, sizeof value);
        if (m < 0) {
            std::memset(value, 0, sizeof value);
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the stored '%s' (crypto backend unavailable); refusing to run with an "
                    "unusable credential",
                    "password");
            return false;
        }
        if (m == 1) scrub = true;
        copy_verifier(cp->password, sizeof cp->password, value);
        std::memset(value, 0, sizeof value);
        ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Loaded persisted password (verifier)");
    } else {
        if (!auth_hash_make(control_default_password(), cp->password, sizeof cp->password)) {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the default password (crypto backend unavailable); refusing to run with "
                    "an unusable "
                    "credential");
            return false;
        }
        if (sm) station_manager_setting_set(sm, "password", cp->password);
        ctl_log(CTL_INFO, CTL_CAT_GENERAL,
                "No stored station password found: the built-in default station password is in use. Set your "
                "own with "
                "--password or the \"set_password\" command.");
    }

    static const char *const tier_keys[] = {"password_technician", "password_administrator"};
    char *tier_slots[] = {cp->password_technician, cp->password_administrator};
    for (int i = 0; i < 2; i++) {
        if (!stored(sm, tier_keys[i], value, sizeof value)) continue;
        const int m = accounts_migrate_tier_password_ex(d, tier_keys[i], value, sizeof value);
        if (m < 0) {
            std::memset(value, 0, sizeof value);
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the stored '%s' (crypto backend unavailable); refusing to run with an "
                    "unusable credential",
                    tier_keys[i]);
            return false;
        }
        if (m == 1) scrub = true;
        // A value that is neither empty nor a verifier cannot be here after migration.
        copy_verifier(tier_slots[i], sizeof cp->password, value);
        std::memset(value, 0, sizeof value);
    }

    if (scrub) {
        if (station_manager_scrub(sm)) {
            ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Scrubbed the store after migrating plaintext credentials");
        } else {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not scrub the station store after migrating a plaintext credential — the old "
                    "password may remain "
                    "recoverable from %s; back up and recreate the database to be certain",
                    cp->db_path.c_str());
        }
    }
    if (cp->password_technician[0] && !cp->password_administrator[0]) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "technician password has no effect until an administrator password is set (role separation "
                "is off)");
    }
    const bool sep = cp->password_administrator[0] != '\0';
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Role separation: %s (administrator password %s)", sep ? "ON" : "OFF",
            sep ? "set" : "unset");
    return true;
}
