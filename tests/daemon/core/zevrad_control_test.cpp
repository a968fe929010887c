// The control interface inside a real zevrad, over real UDP on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "daemon/core/control_envelope.h"
#include "tests/daemon/core/control_client.h"

namespace {

uint16_t free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

struct Zevrad {
  pid_t pid = -1;
  std::string log_path;
  // Starts zevrad with its own database folder; output goes to log_path.
  void start(const std::string& dir, uint16_t port, const std::string& db_name, const char* password = nullptr) {
    log_path = dir + "/" + db_name + ".out";
    pid = fork();
    if (pid == 0) {
      FILE* f = std::fopen(log_path.c_str(), "w");
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
      const std::string exe = std::string(ZEVRA_BIN_DIR) + "/zevrad";
      const std::string db = dir + "/" + db_name;
      const std::string p = std::to_string(port);
      if (password) {
        execl(exe.c_str(), "zevrad", "--port", p.c_str(), "--local-only", "--db", db.c_str(), "--ws", "0",
              "--no-log-file", "--password", password, static_cast<char*>(nullptr));
      } else {
        execl(exe.c_str(), "zevrad", "--port", p.c_str(), "--local-only", "--db", db.c_str(), "--ws", "0",
              "--no-log-file", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  std::string output() const {
    std::ifstream f(log_path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Zevrad() {
    if (pid > 0) stop();
  }
};

// Asks help until the daemon answers (it needs a moment to start).
std::string wait_for_help(ControlClient& c) {
  for (int i = 0; i < 100; i++) {
    std::string r = c.request("{\"command\":\"help\",\"req_id\":1}", 100);
    if (!r.empty()) return r;
  }
  return "";
}

class ZevradControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zevra-zevrad-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

}  // namespace

TEST_F(ZevradControl, SignInSubscribeAndNoticeOnAFreshStation) {
  const uint16_t port = free_udp_port();
  Zevrad z;
  z.start(dir, port, "zevra.db", "s3cret-pass");
  ControlClient c(port);
  const std::string help = wait_for_help(c);
  ASSERT_EQ(help.rfind("{\"req_id\":1,\"type\":\"help\"", 0), 0u) << z.output();
  std::string r = c.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\",\"client_name\":\"t\"}", 5000);
  const int64_t id = ctrl_json_int64(r.c_str(), "client_id", 0);
  ASSERT_GT(id, 0) << r;
  c.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) + ",\"stream\":\"notifications\"}");
  ControlMessage m;
  ASSERT_TRUE(c.receive(&m));
  EXPECT_EQ(m.type, CTRL_TYPE_EVENT);
  EXPECT_NE(m.text.find("\"code\":\"callsign_missing\""), std::string::npos) << m.text;
  ASSERT_TRUE(c.receive(&m));
  EXPECT_EQ(m.text, "{\"type\":\"subscribed\",\"stream\":\"notifications\",\"newly_added\":true}");
  r = c.request("{\"command\":\"logout\",\"client_id\":" + std::to_string(id) + "}");
  EXPECT_EQ(r, "{\"type\":\"logout_ok\",\"client_id\":" + std::to_string(id) + "}");
  EXPECT_EQ(z.stop(), 0);
  // The command-line password is stored only as a verifier.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream f(dir + "/zevra.db" + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos) << suffix;
  }
}

TEST_F(ZevradControl, TakenPortFailsTheBind) {
  const uint16_t port = free_udp_port();
  Zevrad first, second;
  first.start(dir, port, "a.db");
  ControlClient c(port);
  ASSERT_FALSE(wait_for_help(c).empty()) << first.output();
  second.start(dir, port, "b.db");
  const std::string want = "Failed to bind UDP port " + std::to_string(port) + ": Address already in use";
  bool seen = false;
  for (int i = 0; i < 100 && !seen; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = second.output().find(want) != std::string::npos;
  }
  EXPECT_TRUE(seen) << second.output();
  // The first daemon still answers.
  EXPECT_FALSE(c.request("{\"command\":\"help\"}").empty());
}
