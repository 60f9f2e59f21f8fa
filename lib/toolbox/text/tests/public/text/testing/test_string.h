// An owned RovaString for tests.
#pragma once

#include "rova/rova.h"

#include <string>

// Owns one RovaString from construction to destruction; copying is deleted because two owners
// would free the same string twice. str() returns a copy that later changes don't touch.
class TestString {
  public:
    TestString() : string_(rova_string_alloc()) {}
    explicit TestString(const char* text) : string_(rova_string_alloc_set_str(text)) {}
    ~TestString() {
        rova_string_free(string_);
    }
    TestString(const TestString&) = delete;
    TestString& operator=(const TestString&) = delete;

    RovaString* get() {
        return string_;
    }
    std::string str() const {
        return rova_string_get_cstr(string_);
    }

  private:
    RovaString* string_;
};
