// The about app's table of open-source libraries, written by the build.
#pragma once

#include <stddef.h>

struct AboutLibInfo {
    const char* name;
    const char* license;
    const char* url; // the project's home page
};

extern const AboutLibInfo about_libs_info[];
extern const size_t about_libs_info_count;

size_t about_get_libs_count();
// An index past the table stops the system.
const AboutLibInfo* about_get_lib_info(size_t index);
