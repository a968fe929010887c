#include "daemon/core/control_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

static std::atomic<void (*)(int, const char*, void*)> g_observer{nullptr};
static std::atomic<void*> g_observer_user{nullptr};

void ctl_log_set_observer(void (*fn)(int level, const char* text, void* user), void* user) {
  g_observer_user = user;
  g_observer = fn;
}

// Until the process logger is wired, lines go to standard error in the logger's text form.
void ctl_log(int level, int category, const char* fmt, ...) {
  char line[1025];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  (void)level;
  (void)category;
  if (auto fn = g_observer.load()) fn(level, line, g_observer_user.load());
  std::fprintf(stderr, "%s\n", line);
}

void ctl_log_event(int level, int category, const char* event, std::initializer_list<ctl_kv> fields) {
  std::string line = event ? event : "log";
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    if (f.kind == ctl_kv::STR) line += f.s;
    else if (f.kind == ctl_kv::INT) line += std::to_string(f.i);
    else line += f.i ? "true" : "false";
  }
  ctl_log(level, category, "%s", line.c_str());
}
