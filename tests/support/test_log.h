// Reading back what the code under test logged: the newest log line at or above a level since
// the previous call. Linking it starts the logger (stdout silenced) before the first test. Single-threaded use.
#pragma once

#include <string>

// The newest text at level or above since the last call ("" when none); *category gets its
// category when given.
std::string test_log_take(int level, int *category = nullptr);
