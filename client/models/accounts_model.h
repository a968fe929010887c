// The accounts model: the station's accounts (at most 64) with its posture and whether guests may
// sign in, and the signed-in sessions (at most 32), each from its last answer, with the refusal
// text when the station refused (and whether it was for this account's role). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cs_account_row {
    char name[25] = {}, role[16] = {};
    bool enabled = true;
    char position[32] = {};
};

struct cs_session_row {
    int client_id = 0;
    char client_name[32] = {}, account[25] = {}, role[16] = {}, addr[32] = {};
    int64_t idle_ms = 0;
    bool guest = false;
};

constexpr int ACCOUNTS_MAX = 64;
constexpr int SESSIONS_MAX = 32;

struct cs_accounts {
    bool loaded = false;
    std::string refusal;
    bool insufficient_role = false;
    char posture[16] = {};
    bool guest_access = false;
    std::vector<cs_account_row> accounts;
    bool sessions_loaded = false;
    std::string sessions_refusal;
    std::vector<cs_session_row> sessions;
};

cs_accounts *accounts_model_create();
void accounts_model_destroy(cs_accounts *m);
bool accounts_model_register();
// An account_list answer, or its refusal (err set).
void accounts_apply_list(cs_accounts *m, const char *answer, const char *err);
// A list_sessions answer, or its refusal (err set).
void accounts_apply_sessions(cs_accounts *m, const char *answer, const char *err);
// The index of the account of that exact name; -1 when none (or the name is empty).
int accounts_find(const cs_accounts *m, const char *name);
// A role as a badge shows it: "admin", "tech", "?" for none, else the role itself.
const char *accounts_role_short(const char *role);
