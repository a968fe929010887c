// The stored entry lists of the eight LDPC matrices, written by tools/ldpc-gen. They are an on-air
// constant: both ends of a link must hold the same lists, so they never change once frozen.
#pragma once
#include "daemon/dsp/ldpc.h"

extern const ldpc_entry ldpc_entries_1_2[29160];
extern const ldpc_entry ldpc_entries_3_4[29160];
extern const ldpc_entry ldpc_entries_5_6[29160];
extern const ldpc_entry ldpc_entries_4860_1_2[14580];
extern const ldpc_entry ldpc_entries_4860_3_4[14580];
extern const ldpc_entry ldpc_entries_4860_5_6[14580];
extern const ldpc_entry ldpc_entries_1944_1_2[5832];
extern const ldpc_entry ldpc_entries_648_1_2[1944];
