// The one compiled copy of the stb_ds hash maps and arrays, for every library that uses them
// (the command registry, the burst tables). Their headers include <stb/stb_ds.h> alone.
#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>
