// A skip that CI accepts. Under CI=true every other skip fails the run (a
// test that silently does not run hides a fault), so this is only for a
// reason docs/testing.md lists under the allowed skips.
#pragma once

#include <gtest/gtest.h>

#define OVRELTA_ALLOWED_SKIP() GTEST_SKIP() << "[allowed] "
