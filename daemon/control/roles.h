// Roles, the category rule, operator accounts stored as station settings, the station posture
// and the resolution of one sign-in to a role. Called by the dispatcher and the session
// commands on the control server thread, sign-ins on the sign-in verifier's thread (accounts
// also from cluster jobs); the settings store serialises writes, the control plane's
// credentials lock the station verifiers. Records are filled into caller storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/control/command_descriptor.h"

struct zevrad_daemon;

constexpr int ACCOUNTS_MAX = 64;

const char *cmd_role_name(int role);
int cmd_role_from_name(const char *text);
int cmd_category_default_role(const char *category);
int cmd_role_required(const command_descriptor *desc);
// Role from the three tier verifiers (station without enabled accounts), -1 when none matches.
int cmd_role_resolve_auth(const char *password, const char *station, const char *technician,
                          const char *administrator);

struct operator_account {
    char name[25];
    char hash[64];
    char salt[32];
    int32_t iterations;
    int32_t role;
    bool enabled;
    char position[32];
};

struct auth_result {
    int32_t role;  // -1 when refused
    bool org;
    bool guest;
    char account[25];
    char position[32];
    char code[40];
    char message[128];
};

bool account_name_normalize(const char *text, char *out, size_t size);
bool account_encode(const operator_account *acc, char *out, size_t size);
bool account_decode(const char *name, const char *json, operator_account *out);
bool account_load(zevrad_daemon *d, const char *name, operator_account *out);
bool account_store(zevrad_daemon *d, const operator_account *acc);
bool account_delete(zevrad_daemon *d, const char *name);
// Accounts in key order; -1 when the store holds more than min(n, 64) account rows.
int account_list(zevrad_daemon *d, operator_account *out, int n);
int accounts_enabled_admins_except(zevrad_daemon *d, const char *name);
bool accounts_org_posture(zevrad_daemon *d);
bool accounts_tier_split_on(zevrad_daemon *d);
const char *accounts_posture_name_for(zevrad_daemon *d, bool org);
const char *accounts_posture_name(zevrad_daemon *d);
bool accounts_guest_lane(zevrad_daemon *d);
bool accounts_set_guest_lane(zevrad_daemon *d, bool on);
int accounts_version(zevrad_daemon *d);
void accounts_version_bump(zevrad_daemon *d);
bool accounts_key_is_account(const char *key);
// Turns a plain-text stored station password into its verifier (store and value). True when done.
bool accounts_migrate_tier_password(zevrad_daemon *d, const char *key, char *value, size_t size);
// The same with the failure told apart: 1 migrated, 0 nothing to do, -1 could not hash or store.
int accounts_migrate_tier_password_ex(zevrad_daemon *d, const char *key, char *value, size_t size);
bool accounts_resolve_auth(zevrad_daemon *d, const char *name, const char *password, auth_result *result);
