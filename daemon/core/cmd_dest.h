// Destinations as the sending and outbox commands take them: the one form a callsign is stored
// and compared in (letters in upper case, as the air carries them). Control server thread.
#pragma once

#include <string>

// The text with its ASCII letters in upper case.
std::string cmd_dest_normal(const std::string &text);
