// build/ovrelta as a test meets it: a process of its own on a state
// directory, its standard error kept in a file, its control socket on a
// Unix path, ended (SIGKILL) when the test is done with it.
#pragma once

#include "intercom/testing/control_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class DeviceProcess {
  public:
    // `uid` other than -1 runs it as that user (as an unprivileged user would).
    DeviceProcess(const std::string& scratch, std::vector<std::string> args, int uid = -1)
        : stderr_path_(scratch + "/stderr-" + std::to_string(counter()++)) {
        // Another user may not reach the build tree (a checkout in a private
        // directory): that one runs a copy in the scratch directory.
        const std::string exe = uid >= 0 ? copy_for_anyone(scratch) : std::string(OVRELTA_EXE);
        std::vector<std::string> argv = {exe, "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if(pid_ == 0) {
            const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if(uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(120);
            // The copy's libraries beside it, before the build tree's
            if(uid >= 0) setenv("LD_LIBRARY_PATH", scratch.c_str(), 1);
            std::vector<char*> raw;
            for(std::string& arg : argv)
                raw.push_back(arg.data());
            raw.push_back(nullptr);
            execv(exe.c_str(), raw.data());
            _exit(121);
        }
    }
    ~DeviceProcess() {
        if(pid_ <= 0 || exited_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    pid_t pid() const {
        return pid_;
    }

    static std::string copy_for_anyone(const std::string& scratch) {
        const std::string copy = scratch + "/ovrelta-copy";
        std::error_code error;
        std::filesystem::copy_file(OVRELTA_EXE, copy, std::filesystem::copy_options::skip_existing, error);
        chmod(copy.c_str(), 0755);
        // The firmware finds V8's library in the build tree, which that
        // user may not reach either: a link to it (or a copy on another
        // file system) under its own name, readable by anyone
        const std::filesystem::path library = std::filesystem::canonical(OVRELTA_V8_LIBRARY, error);
        if(!error) {
            const std::string beside = scratch + "/" + library.filename().string();
            std::filesystem::create_hard_link(library, beside, error);
            if(error && error != std::errc::file_exists) {
                std::filesystem::copy_file(library, beside, std::filesystem::copy_options::skip_existing, error);
            }
            chmod(beside.c_str(), 0644);
        }
        return copy;
    }

    // The exit status once the process has ended, within `limit`; nothing if
    // it still runs (or was killed by a signal: -signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        for(;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if(done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if(std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string stderr_text() const {
        std::ifstream file(stderr_path_);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // The process's name as ps and pgrep see it.
    std::string name() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/comm");
        std::string text;
        std::getline(file, text);
        return text;
    }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::string stderr_path_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Waits up to `limit` for `done`.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while(!done()) {
        if(std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
