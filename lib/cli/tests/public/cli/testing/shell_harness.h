// A shell driven the way a terminal drives it: bytes in through one side of
// a pipe, bytes out from it. Also a stand-in for the loader's lock.
#pragma once

#include "cli/cli_shell.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

// The loader's lock as the shell sees it, and whether an app is open.
struct StandInLoader {
    std::atomic<bool> app_open{false};
    std::atomic<bool> locked{false};
    std::atomic<int> lock_calls{0};
};

// The stand-in loader of the test's lifetime: every shell harness made
// while it exists takes its lock for ParallelUnsafe commands.
class FakeLoader {
  public:
    FakeLoader() {
        EXPECT_EQ(current(), nullptr);
        current() = &loader;
    }
    ~FakeLoader() {
        current() = nullptr;
    }
    static StandInLoader*& current() {
        static StandInLoader* loader = nullptr;
        return loader;
    }
    StandInLoader loader;
};

// The stand-in's lock, as the command line service sets the loader's.
void fake_loader_use_lock(CliRegistry* registry);

class ShellHarness {
  public:
    explicit ShellHarness(CliRegistry* registry, const char* prompt = nullptr, bool start = true) {
        PipeSideBundle bundle = pipe_alloc(1024, 1);
        terminal_ = bundle.alices_side;
        shell_side_ = bundle.bobs_side;
        fake_loader_use_lock(registry);
        shell_ = cli_shell_alloc(motd, this, shell_side_, registry, nullptr);
        if(prompt) cli_shell_set_prompt(shell_, prompt);
        if(start) this->start();
    }
    ~ShellHarness() {
        if(started_) {
            pipe_close(terminal_);
            cli_shell_join(shell_);
        }
        cli_shell_free(shell_);
        pipe_free(shell_side_);
        pipe_free(terminal_);
    }
    ShellHarness(const ShellHarness&) = delete;
    ShellHarness& operator=(const ShellHarness&) = delete;

    void start() {
        started_ = true;
        cli_shell_start(shell_);
    }
    CliShell* shell() {
        return shell_;
    }
    PipeSide* terminal() {
        return terminal_;
    }
    // Waits until the shell has taken every byte typed so far.
    bool wait_taken() {
        return wait_for([this] { return pipe_bytes_available(shell_side_) == 0; });
    }
    // Bytes the shell wrote that the terminal has not read yet.
    size_t unread() {
        return pipe_bytes_available(terminal_);
    }

    void type(const std::string& bytes) {
        pipe_send(terminal_, bytes.data(), bytes.size());
    }

    // Everything received so far.
    std::string received() {
        drain();
        return output_;
    }
    // Waits until `text` was received; returns what came up to its end and
    // keeps the rest for later.
    std::string wait_for_text(const std::string& text, uint32_t limit_ms = 5000) {
        size_t found = std::string::npos;
        wait_for(
            [&] {
                drain();
                found = output_.find(text);
                return found != std::string::npos;
            },
            limit_ms);
        if(found == std::string::npos) {
            ADD_FAILURE() << "never received \"" << escaped(text) << "\"; got \"" << escaped(output_) << "\"";
            return take(output_.size());
        }
        return take(found + text.size());
    }
    // Types `input` and expects exactly `output` back.
    void expect_exchange(const std::string& input, const std::string& output) {
        type(input);
        wait_for([&] { return received().size() >= output.size(); });
        EXPECT_EQ(escaped(take(output_.size())), escaped(output)) << "after typing \"" << escaped(input) << "\"";
    }
    // Start-up: the banner and the first prompt.
    void wait_ready() {
        wait_for_text("MOTD\r\n" + std::string("\r\n") + prompt_text());
    }
    std::string prompt_text() {
        const char* prompt = cli_shell_get_prompt(shell_);
        return std::string(prompt ? prompt : "") + ">: ";
    }
    // Types one line and waits for the next prompt; what came in between,
    // without the echoed line and the prompt.
    std::string run_line(const std::string& line) {
        type(line + "\r");
        const std::string end = "\r\n" + prompt_text();
        std::string out = wait_for_text(end);
        return out.substr(line.size() + 2, out.size() - line.size() - 2 - end.size());
    }
    // The shell ended by itself ("exit", Ctrl+D, a broken pipe).
    bool wait_ended() {
        Worker joiner([this] { cli_shell_join(shell_); });
        if(!joiner.wait_finished()) return false;
        started_ = false;
        return true;
    }

    static std::string escaped(const std::string& text) {
        std::string out;
        for(unsigned char c : text) {
            if(c == '\033') {
                out += "\\e";
            } else if(c == '\r') {
                out += "\\r";
            } else if(c == '\n') {
                out += "\\n";
            } else if(c < 32 || c > 126) {
                char buffer[8];
                snprintf(buffer, sizeof(buffer), "\\x%02x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
        return out;
    }

  private:
    static void motd(void*) {
        printf("MOTD\r\n");
    }
    void drain() {
        char buffer[256];
        size_t available;
        while((available = pipe_bytes_available(terminal_)) > 0) {
            size_t n = pipe_receive(terminal_, buffer, available < sizeof(buffer) ? available : sizeof(buffer));
            output_.append(buffer, n);
        }
    }
    std::string take(size_t n) {
        std::string head = output_.substr(0, n);
        output_.erase(0, n);
        return head;
    }

    PipeSide* terminal_;
    PipeSide* shell_side_;
    CliShell* shell_;
    bool started_ = false;
    std::string output_;
};

// Runs one line in a fresh shell over `registry`; the output up to the next
// prompt.
inline std::string shell_run_line(CliRegistry* registry, const std::string& line) {
    ShellHarness shell(registry);
    shell.wait_ready();
    return shell.run_line(line);
}
