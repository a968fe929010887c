/*
 * Passes the daemon's log lines to the common logger and first shows each one to an optional
 * observer. The observer runs on the thread that logs, so it can be called from several threads at
 * once.
 */
#include "daemon/core/control_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"

static std::atomic<void (*)(int, const char*, void*)> g_observer{nullptr};
static std::atomic<void*> g_observer_user{nullptr};

void ctl_log_set_observer(void (*fn)(int level, const char* text, void* user), void* user) {
  // The user pointer is stored first, so a thread that sees a newly set function also finds its
  // user pointer in place.
  g_observer_user = user;
  g_observer = fn;
}

void ctl_log(int level, int category, const char* fmt, ...) {
  char line[LOG_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Done before both the observer and the logger get the line.
  log_neutralise_controls(line);
  if (auto fn = g_observer.load()) fn(level, line, g_observer_user.load());
  log_write(level, category, "%s", line);
}

void ctl_log_event(int level, int category, const char* event, std::initializer_list<ctl_kv> fields) {
  std::vector<log_kv> pairs;
  pairs.reserve(fields.size());
  for (const auto& f : fields) {
    if (f.kind == ctl_kv::STR) pairs.push_back(log_kv_str(f.key, f.s));
    else if (f.kind == ctl_kv::INT) pairs.push_back(log_kv_i64(f.key, f.i));
    else pairs.push_back(log_kv_bool(f.key, f.i != 0));
  }
  // The text form, such as "bind port=5 ok=true", is built only when an observer is set.
  if (auto fn = g_observer.load()) {
    std::string line = event ? event : "log";
    for (const auto& f : fields) {
      line += ' ';
      line += f.key;
      line += '=';
      if (f.kind == ctl_kv::STR) line += f.s;
      else if (f.kind == ctl_kv::INT) line += std::to_string(f.i);
      else line += f.i ? "true" : "false";
    }
    fn(level, line.c_str(), g_observer_user.load());
  }
  log_write_kv(level, category, event, pairs.data(), pairs.size());
}
