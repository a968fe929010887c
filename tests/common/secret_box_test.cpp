// The user's secret key file as several processes of one user meet it: made once on a first start,
// and read whole by every process starting beside the one that makes it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/secret_box.h"
#include "tests/support/test_temp.h"

namespace {

const uint8_t kAd[] = {'t', 'e', 's', 't'};

// Each of n processes, let go together, seals one byte under the key file at path and writes the
// sealed bytes (or nothing, when it could not seal) to its pipe.
std::vector<std::vector<uint8_t>> seal_at_once(const std::string &path, int n) {
    int gate[2];
    if (pipe(gate) != 0) return {};
    std::vector<int> outs;
    std::vector<pid_t> kids;
    for (int i = 0; i < n; i++) {
        int out[2];
        if (pipe(out) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            close(out[0]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            secret_box_set_key_path(path.c_str());
            const uint8_t plain = uint8_t(i);
            std::vector<uint8_t> sealed;
            if (secret_box_seal(&plain, 1, kAd, sizeof kAd, &sealed))
                (void)!write(out[1], sealed.data(), sealed.size());
            _exit(0);
        }
        close(out[1]);
        outs.push_back(out[0]);
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // every process starts now
    std::vector<std::vector<uint8_t>> got;
    for (int fd : outs) {
        std::vector<uint8_t> bytes;
        uint8_t buf[256];
        for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + r);
        close(fd);
        got.push_back(bytes);
    }
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    return got;
}

TEST(SecretBox, ProcessesStartingTogetherMakeOneKeyAndAllReadIt) {
    for (int round = 0; round < 20; round++) {
        TestTempDir dir("zevra-secret-key");
        const std::string path = dir.path + "/zevra/secret.key";
        const std::vector<std::vector<uint8_t>> sealed = seal_at_once(path, 12);
        ASSERT_EQ(sealed.size(), 12u);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 32);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Nothing but the key is left in its folder.
        int entries = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path + "/zevra")) entries += e.exists();
        EXPECT_EQ(entries, 1);
        secret_box_set_key_path(path.c_str());
        for (size_t i = 0; i < sealed.size(); i++) {
            ASSERT_FALSE(sealed[i].empty()) << "round " << round << ": process " << i << " could not seal";
            std::vector<uint8_t> plain;
            ASSERT_TRUE(secret_box_open(sealed[i].data(), sealed[i].size(), kAd, sizeof kAd, &plain))
                << "round " << round << ": process " << i << " sealed under another key";
            ASSERT_EQ(plain, std::vector<uint8_t>{uint8_t(i)});
        }
    }
    secret_box_set_key_path(nullptr);
}

}  // namespace
