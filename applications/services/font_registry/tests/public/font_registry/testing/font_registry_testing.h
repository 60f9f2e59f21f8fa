// What the tests of the registry's users may ask of its insides.
#pragma once

#include <cstddef>

// How many users hold the font of that path (0 when it is not loaded).
// Opens the registry's record; call once the registry has started. Takes
// the registry's lock for the look.
size_t font_registry_testing_references(const char* font_path);
