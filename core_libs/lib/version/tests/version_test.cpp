// The version record and the co-processor version text.
#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Version, RecordOfTheRunningBuild) {
    const Version* v = version_get();
    EXPECT_EQ(v->magic, VERSION_MAGIC);
    EXPECT_EQ(strlen(version_get_githash(v)), 8u);
    EXPECT_EQ(version_get_version(v)[0], 'r');
    EXPECT_EQ(strlen(version_get_builddate(v)), 10u);
    EXPECT_STREQ(version_get_gitbranchnum(v), "0");
    // NULL stands for the running build.
    EXPECT_STREQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
}

TEST(Version, CoprocessorVersionText) {
    RovaString* text = rova_string_alloc_set_str("old");
    SlRpsNwpVersion nwp = {2, 11, 4, 0, 1, 0x0B, 0x1A, 0};
    sl_rps_format_nwp_version(text, &nwp);
    // Chip and ROM ids run together without padding.
    EXPECT_STREQ(rova_string_get_cstr(text), "1ab.2.11.1.4.0.0");
    rova_string_free(text);
}
