// The accounts model: the count of accounts and sessions of the last answers, whether guests may
// sign in, and the last refusal of the accounts list. UI thread only.
#pragma once

#include <string>

struct cs_accounts {
    int count = 0;
    bool guest_access = false;
    std::string error;
    int sessions = 0;
};

cs_accounts *accounts_model_create();
void accounts_model_destroy(cs_accounts *m);
bool accounts_model_register();
