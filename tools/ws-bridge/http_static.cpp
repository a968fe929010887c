// Plain HTTP on the bridge's port: one GET answered from the web root, then the connection
// closes. Paths are checked before any file is opened and again once links are resolved, so no
// request leaves the web root; files are sent piece by piece as the browser takes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
    const char *ending;
    const char *type;
};
const type_row kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript"},
    {"wasm", "application/wasm"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
};

void respond_text(bridge_client *c, const char *status, const char *body) {
    http_respond(c, status, kText, body, strlen(body));
}

// Opens a regular file that lies inside the web root once every link is resolved; -1 when
// there is none (a missing file, a directory, a pipe or device, a link leading out of the root).
// A pipe is opened without waiting for a writer, so looking at one never stalls the bridge.
int open_inside_root(const char *full, struct stat *st) {
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(g_http_root, root) || !realpath(full, real)) return -1;
    size_t rl = strlen(root);
    if (strncmp(real, root, rl) != 0 || (real[rl] != '/' && !(rl == 1 && root[0] == '/'))) return -1;
    int fd = open(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to n bytes at the file's position; the count read, or -1 on an error.
ssize_t read_piece(int fd, uint8_t *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

uint8_t g_piece[BRIDGE_FILE_PIECE];

// Queues the head announcing content_length and the first body_len bytes of the body.
void queue_response(bridge_client *c, const char *status, const char *content_type, size_t content_length,
                    const void *body, size_t body_len) {
    char head[512];
    int hn = snprintf(head, sizeof head,
                      "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                      "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                      status, content_type, content_length);
    if (hn < 0 || (size_t)hn >= sizeof head) return;
    c->state = BS_REPLYING;
    c->tx_limit = BRIDGE_HTTP_TX_CAP;
    size_t total = (size_t)hn + body_len;
    uint8_t *joined = (uint8_t *)malloc(total);
    if (!joined) {
        client_close(c, "http alloc");
        return;
    }
    memcpy(joined, head, (size_t)hn);
    if (body_len) memcpy(joined + hn, body, body_len);
    if (tx_enqueue(c, joined, total)) logf_(LOG_WARN, "http response dropped (%zu B > cap?)", total);
    free(joined);
}

}  // namespace

const char *http_content_type(const char *path) {
    const char *dot = strrchr(path, '.');
    if (dot)
        for (const auto &row : kTypes)
            if (strcmp(dot + 1, row.ending) == 0) return row.type;
    return "application/octet-stream";
}

void http_respond(bridge_client *c, const char *status, const char *content_type, const void *body,
                  size_t body_len) {
    queue_response(c, status, content_type, body_len, body, body_len);
}

void http_pump(bridge_client *c) {
    for (;;) {
        if (tx_drain(c) != 0) {
            client_close(c, "ws send error");
            return;
        }
        if (c->tx_pos < c->tx_end || c->file_fd < 0) return;
        if (c->file_left == 0) {
            close(c->file_fd);
            c->file_fd = -1;
            return;
        }
        size_t want = c->file_left < sizeof g_piece ? (size_t)c->file_left : sizeof g_piece;
        if (read_piece(c->file_fd, g_piece, want) != (ssize_t)want) {
            // The length is announced already: the browser learns of the fault by the early close.
            client_close(c, "http read failed");
            return;
        }
        c->file_left -= want;
        tx_enqueue(c, g_piece, want);
    }
}

void http_answer_request(bridge_client *c) {
    // Only the request line is read: "GET" alone must not borrow a header as its path.
    char line[1024];
    size_t n = 0;
    while (n < c->rx_len && n + 1 < sizeof line && c->rx[n] != '\r' && c->rx[n] != '\n') {
        // A control character (a NUL above all) would cut the path short of what was asked.
        if ((c->rx[n] < 0x20 && c->rx[n] != '\t') || c->rx[n] == 0x7F)
            return respond_text(c, "400 Bad Request", "Bad request line.\n");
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
    char *q = strchr(path, '?');
    if (q) *q = 0;
    if (strcmp(path, "/") == 0) snprintf(path, sizeof path, "/index.html");
    if (path[0] != '/' || strstr(path, "..") || strchr(path, '\\'))
        return respond_text(c, "404 Not Found", "Bad path.\n");
    char full[1024];
    int fn = snprintf(full, sizeof full, "%s%s", g_http_root, path);
    if (fn < 0 || (size_t)fn >= sizeof full) return respond_text(c, "404 Not Found", "No such file.\n");
    struct stat st;
    int fd = open_inside_root(full, &st);
    if (fd < 0) return respond_text(c, "404 Not Found", "No such file.\n");
    if ((uint64_t)st.st_size > kMaxFile) {
        close(fd);
        return respond_text(c, "500 Internal Server Error", "File too large.\n");
    }
    // The first piece is read before the head, so an unreadable file still gets its answer.
    size_t size = (size_t)st.st_size;
    size_t first = size < sizeof g_piece ? size : sizeof g_piece;
    if (read_piece(fd, g_piece, first) != (ssize_t)first) {
        close(fd);
        return respond_text(c, "500 Internal Server Error", "Read failed.\n");
    }
    queue_response(c, "200 OK", http_content_type(path), size, g_piece, first);
    if (c->ws_fd < 0 || first == size) {
        close(fd);
    } else {
        c->file_fd = fd;
        c->file_left = size - first;
    }
    if (g_verbose) logf_(LOG_DEBUG, "http GET %s -> %ld B", path, (long)size);
}
