// The seats model: which operator is writing which mail (the compose claims, at most 16), from
// get_compose_claims answers and the "seats" stream's compose_claims events. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

struct cs_compose_claim {
    int64_t mail_id = 0, client_id = 0;
    char operator_name[32] = {};
    int64_t since_ms = 0;
};

struct cs_seats {
    cs_compose_claim rows[16];
    int claims = 0;  // rows held
};

cs_seats *seats_model_create();
void seats_model_destroy(cs_seats *m);
bool seats_model_register();
// The claims of an answer or event ("claims"), replacing those held.
void seats_model_apply_claims(cs_seats *m, const char *text);
