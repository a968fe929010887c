// The frames library's copy of the stb_ds implementation, for programs that link the burst
// tables without the daemon core (which compiles its own). A static library member is pulled in
// only when still needed, so a program that has the core's copy first never takes this one.
#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>
