// The seats model: the compose claims of the last get_compose_claims answer. UI thread only.
#pragma once


struct cs_seats {
    int claims = 0;
};

cs_seats *seats_model_create();
void seats_model_destroy(cs_seats *m);
bool seats_model_register();
