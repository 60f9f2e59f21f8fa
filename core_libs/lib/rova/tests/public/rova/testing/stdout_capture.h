// Captures what the calling thread writes to its standard output while the
// capture lives. Only on the thread that made it.
#pragma once

#include "rova/rova.h"

#include <cstdio>
#include <string>

class StdoutCapture {
  public:
    StdoutCapture() {
        rova_thread_set_stdout_callback(write, this);
    }
    ~StdoutCapture() {
        rova_thread_set_stdout_callback(nullptr, nullptr);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far, the thread's buffer flushed first.
    std::string text() {
        fflush(stdout);
        return text_;
    }

  private:
    static void write(const char* data, size_t size, void* context) {
        static_cast<StdoutCapture*>(context)->text_.append(data, size);
    }
    std::string text_;
};
