// The whole of zevrad's main: parse, prepare, lock, create, banner, bridge, run, shut down.
// Main thread only; returns the process exit code.
#pragma once

int zevrad_main(int argc, char **argv);
