/*
 * Turns a callsign into a "chat:" navigation request; a null or empty callsign asks nothing.
 */
#include "client/actions/act_chat.h"

#include <string>

#include "client/models/nav_model.h"

void act_chat_to(client_state *cs, const char *callsign) {
    if (!callsign || !callsign[0]) return;
    nav_ask(cs, ("chat:" + std::string(callsign)).c_str());
}
