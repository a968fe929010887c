// The records with which the rig commands start and feed the radio self test on the loop: the
// request (tones, manual flag, pass fraction, lowered power) and the operator's meter readings of
// the manual test, with the parser of the readings text. Plain records copied into the loop message's
// payload (the loop owns and frees it); pure functions, any thread.
#pragma once

#include <cstdint>

#include "daemon/calibration/selftest_run.h"

constexpr int RIG_SELFTEST_TONES = SELFTEST_TONES;

using rig_selftest_request = selftest_request;
using rig_selftest_readings = selftest_readings;

// "tone:value" (or "tone=value") pairs separated by spaces, tabs, commas or semicolons, each value
// not below 0, at most 16; an empty text gives none. False for anything else.
bool rig_selftest_parse_readings(const char *text, rig_selftest_readings *out);
