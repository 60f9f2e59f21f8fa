// What the crash report looks like, for death tests.
#pragma once

#include "cmsis/cmsis_host_cpu.h"
#include "peripherals/host_power.h"

#include <gtest/gtest.h>

#include <string>

// The thirteen register lines of the report.
inline std::string crash_registers_pattern() {
    std::string pattern;
    for(int n = 0; n < 12; n++)
        pattern += "\r\n\tr" + std::to_string(n) + " : [0-9a-f]+";
    return pattern + "\r\n\tlr : [0-9a-f]+";
}

inline std::string crash_heap_pattern() {
    return "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n";
}

inline std::string crash_reboot_pattern() {
    return "\r\nRebooting system\\.\r\n\033\\[0m\r\n$";
}

// The whole report of a crash on a thread.
inline std::string crash_on_thread_pattern(const std::string& thread, const std::string& message) {
    return "\r\n\033\\[0;31m\\[CRASH\\]\\[" + thread + "\\] " + message + crash_registers_pattern() +
           "\r\n\tstack watermark: [0-9]+" + crash_heap_pattern() + crash_reboot_pattern();
}
