// Runs one command's callback on a thread of its own, as the shell would,
// and returns what it printed.
#pragma once

#include "rova/rova.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

// A command body as the registry calls it.
using CliCommandBody = void (*)(PipeSide* pipe, RovaString* args, void* context);

// The same on the calling firmware thread, for a test on a manual clock
// (whose waits for a worker would never end).
inline std::string cli_command_output_here(CliCommandBody command, const char* args, void* context = nullptr) {
    std::string output;
    rova_thread_set_stdout_callback(
        [](const char* data, size_t size, void* sink) { static_cast<std::string*>(sink)->append(data, size); },
        &output);
    RovaString* text = rova_string_alloc_set_str(args);
    command(nullptr, text, context);
    rova_string_free(text);
    fflush(stdout);
    rova_thread_set_stdout_callback(nullptr, nullptr);
    return output;
}

// A command may do a whole job (unpack an update bundle, copy a card), so
// the wait allows a minute: a slow sanitizer build on a busy machine takes
// that long, and a command that never returns still fails the test.
inline std::string cli_command_output(CliCommandBody command, const char* args, void* context = nullptr) {
    std::string output;
    Worker worker([&] { output = cli_command_output_here(command, args, context); });
    EXPECT_TRUE(worker.wait_finished(60000));
    return output;
}
