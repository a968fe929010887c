// Plain HTTP on the bridge's port: one GET answered from the web root, then the connection
// closes. Paths are checked before any file is opened, so no request leaves the web root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "tools/ws-bridge/bridge.h"

namespace {

constexpr size_t kMaxFile = 268431360;  // 256 MiB less room for the head
const char kText[] = "text/plain; charset=utf-8";
const char kNoRoot[] =
    "Zevra ws-bridge: no web client bundled.\n"
    "This port speaks WebSocket for Zevra clients; static files are\n"
    "served only when the bridge is given --http-root (zevrad passes\n"
    "it the web/ directory it finds next to its binary, or --web-root).\n";

struct type_row {
  const char* ending;
  const char* type;
};
const type_row kTypes[] = {
    {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"},
    {"wasm", "application/wasm"},         {"css", "text/css"},
    {"json", "application/json"},         {"png", "image/png"},
    {"ico", "image/x-icon"},              {"svg", "image/svg+xml"},
};

void respond_text(bridge_client* c, const char* status, const char* body) {
  http_respond(c, status, kText, body, strlen(body));
}

// Reads the whole regular file; false when it cannot be opened or is not a regular file
// (*too_large / *read_failed tell the other failures).
bool read_file(const char* path, uint8_t** out, size_t* len, bool* too_large, bool* read_failed) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if ((uint64_t)st.st_size > kMaxFile) {
    close(fd);
    *too_large = true;
    return false;
  }
  size_t size = (size_t)st.st_size;
  uint8_t* buf = (uint8_t*)malloc(size ? size : 1);
  size_t got = 0;
  while (buf && got < size) {
    ssize_t r = read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (!buf || got < size) {
    free(buf);
    *read_failed = true;
    return false;
  }
  *out = buf;
  *len = size;
  return true;
}

}  // namespace

const char* http_content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot)
    for (const auto& row : kTypes)
      if (strcmp(dot + 1, row.ending) == 0) return row.type;
  return "application/octet-stream";
}

void http_respond(bridge_client* c, const char* status, const char* content_type,
                  const void* body, size_t body_len) {
  char head[512];
  int hn = snprintf(head, sizeof head,
                    "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                    "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                    status, content_type, body_len);
  if (hn < 0 || (size_t)hn >= sizeof head) return;
  c->state = BS_REPLYING;
  c->tx_limit = BRIDGE_HTTP_TX_CAP;
  size_t total = (size_t)hn + body_len;
  uint8_t* joined = (uint8_t*)malloc(total);
  if (!joined) {
    client_close(c, "http alloc");
    return;
  }
  memcpy(joined, head, (size_t)hn);
  if (body_len) memcpy(joined + hn, body, body_len);
  if (tx_enqueue(c, joined, total)) logf_(LOG_WARN, "http response dropped (%zu B > cap?)", total);
  free(joined);
}

void http_answer_request(bridge_client* c) {
  // Only the request line is read: "GET" alone must not borrow a header as its path.
  char line[1024];
  size_t n = 0;
  while (n < c->rx_len && n + 1 < sizeof line && c->rx[n] != '\r' && c->rx[n] != '\n') {
    line[n] = (char)c->rx[n];
    n++;
  }
  line[n] = 0;
  char method[8], path[256];
  if (sscanf(line, "%7s %255s", method, path) != 2) {
    client_close(c, "http bad request line");
    return;
  }
  if (strcmp(method, "GET") != 0) return respond_text(c, "405 Method Not Allowed", "GET only.\n");
  if (!g_http_root[0]) return respond_text(c, "404 Not Found", kNoRoot);
  char* q = strchr(path, '?');
  if (q) *q = 0;
  if (strcmp(path, "/") == 0) snprintf(path, sizeof path, "/index.html");
  if (path[0] != '/' || strstr(path, "..") || strchr(path, '\\'))
    return respond_text(c, "404 Not Found", "Bad path.\n");
  char full[1024];
  int fn = snprintf(full, sizeof full, "%s%s", g_http_root, path);
  if (fn < 0 || (size_t)fn >= sizeof full) return respond_text(c, "404 Not Found", "No such file.\n");
  uint8_t* data = nullptr;
  size_t len = 0;
  bool too_large = false, read_failed = false;
  if (!read_file(full, &data, &len, &too_large, &read_failed)) {
    if (too_large) return respond_text(c, "500 Internal Server Error", "File too large.\n");
    if (read_failed) return respond_text(c, "500 Internal Server Error", "Read failed.\n");
    return respond_text(c, "404 Not Found", "No such file.\n");
  }
  http_respond(c, "200 OK", http_content_type(path), data, len);
  free(data);
  if (g_verbose) logf_(LOG_DEBUG, "http GET %s -> %ld B", path, (long)len);
}
