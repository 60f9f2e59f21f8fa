// The host side's Unix listener: what it replaces, what it refuses, and who
// may reach it.
#include "host_socket/host_socket.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Gives each test a new temporary directory, so the socket path starts out free and whatever a
// test leaves there goes with the directory.
class HostSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-socket-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/s";
    }
    void TearDown() override {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
    std::string path_;
};

TEST_F(HostSocketTest, ListensForThisUserOnlyAndReplacesAStaleSocket) {
    std::string error;
    int first = host_socket_listen_unix(path_, 1, error);
    ASSERT_GE(first, 0) << error;
    close(first); // an earlier run that ended without removing its socket
    // close left the socket's file behind, so this call has to unlink it before bind can succeed.
    int fd = host_socket_listen_unix(path_, 1, error);
    ASSERT_GE(fd, 0) << error;
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No accept is needed: the kernel completes the connection into the listener's backlog.
    int client = host_socket_connect_unix(path_);
    EXPECT_GE(client, 0);
    close(client);
    close(fd);
}

TEST_F(HostSocketTest, RefusesWhatItMustNotReplaceOrCannotName) {
    std::ofstream(path_) << "keep me";
    std::string error;
    EXPECT_EQ(host_socket_listen_unix(path_, 1, error), -1);
    EXPECT_EQ(error, "\"" + path_ + "\" exists and is not a socket");
    std::string kept;
    std::getline(std::ifstream(path_), kept);
    EXPECT_EQ(kept, "keep me");

    // 200 characters exceed sun_path whatever the temporary directory is, so the address step
    // refuses the path.
    const std::string long_path = dir_ + "/" + std::string(200, 'x');
    EXPECT_EQ(host_socket_listen_unix(long_path, 1, error), -1);
    EXPECT_EQ(error, "socket path \"" + long_path + "\" is empty or too long");
    EXPECT_EQ(host_socket_listen_unix("", 1, error), -1);
    EXPECT_EQ(host_socket_connect_unix(dir_ + "/nobody"), -1);
}

} // namespace
