// Opening ".anim" files: what the header and section table must satisfy,
// the section look-up, and opening through storage.
#include "anim_file/testing/anim_builder.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

using namespace anim_test;

// Display frame 0 shows the first frame, display frames 1 and 2 the second, so the timeline is 3
// long. Section ends are inclusive: "second" covers 1 to 2 and starts at frame index 1.
Spec two_frames() {
    Spec spec;
    spec.frames = {{AnimFileFrameEncodingRaw, 1, grey2(10)}, {AnimFileFrameEncodingRle, 2, grey2(20)}};
    spec.sections = {{1, 2, 1, 0, "second"}};
    return spec;
}

TEST(AnimFileLoad, ValidFileGivesItsInfo) {
    Spec spec = two_frames();
    spec.fps = 25;
    const Bytes file = build(spec);
    AnimFile* anim = open(file);
    ASSERT_NE(anim, nullptr);
    const AnimFileInfo info = anim_file_info(anim);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 1u);
    EXPECT_EQ(info.fps, 25u);
    EXPECT_EQ(info.frames, 3u);
    anim_file_free(anim);
}

TEST(AnimFileLoad, MalformedFilesAreRefused) {
    const Bytes good = build(two_frames());
    // Two records of 13 fixed bytes, each followed by its name and a NUL: "default" takes 8,
    // "second" 7, together 41.
    const uint32_t table_length = 13 + 8 + 13 + 7;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    };
    // The indices are offsets into the packed 36-byte header, with the section table right behind
    // it. Counts and lengths are little-endian and small here, so zeroing the low byte makes the
    // whole field 0.
    const Case cases[] = {
        {"signature", [](Bytes& f) { f[7] = '1'; }},
        {"colour format 3", [](Bytes& f) { f[11] = 3; }},
        {"flags", [](Bytes& f) { f[8] = 1; }},
        {"no sections", [](Bytes& f) { f[24] = 0; }},
        {"no display frames", [](Bytes& f) { f[32] = 0; }},
        {"frame rate 0", [](Bytes& f) { f[12] = 0; }},
        {"width 0", [](Bytes& f) { f[9] = 0; }},
        {"one byte longer", [](Bytes& f) { f.push_back(0); }},
        {"one byte shorter", [](Bytes& f) { f.pop_back(); }},
        {"header cut", [](Bytes& f) { f.resize(20); }},
        {"table not terminated", [=](Bytes& f) { f[36 + table_length - 1] = 'x'; }},
        {"empty table",
         [=](Bytes& f) {
             // The whole table moves into the frames chunk.
             f[16] = 0;
             // The 41 bytes taken from one chunk are added to the other, so the two lengths still
             // add up to the file's size.
             f[20] = uint8_t(f[20] + table_length);
         }},
        {"first section not default", [](Bytes& f) { f[36 + 13] = 'D'; }},
        {"default not starting at 0", [](Bytes& f) { f[36] = 1; }},
        {"default not covering the timeline", [](Bytes& f) { f[36 + 4] = 1; }},
        {"default not at the first frame", [](Bytes& f) { f[36 + 8]++; }},
    };
    for(const Case& c : cases) {
        // A fresh copy and a fresh capture for each case: faults do not pile up, and an earlier
        // case's message cannot pass for this one's.
        Bytes file = good;
        c.spoil(file);
        LogCapture capture;
        AnimFile* anim = open(file);
        EXPECT_EQ(anim, nullptr) << c.what;
        if(anim) anim_file_free(anim);
        EXPECT_NE(capture.text().find("Load error"), std::string::npos) << c.what;
    }
}

TEST(AnimFileLoad, SectionLookUp) {
    Spec spec = two_frames();
    spec.sections.push_back({2, 2, 1, 1, "twice"});
    spec.sections.push_back({1, 1, 1, 0, "twice"});
    // Too few bytes for another record are ignored.
    spec.table_tail = Bytes(13, 0);
    // The 13 zero bytes are one short of the smallest record, which needs a NUL even for an empty
    // name. Being zero, they also keep the table terminated.
    const Bytes file = build(spec);
    AnimFile* anim = open(file);
    ASSERT_NE(anim, nullptr);
    Bytes out(8);
    anim_file_set_out_buf(anim, 2, 1, out.data());
    EXPECT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "second"));
    EXPECT_FALSE(anim_file_set_section(anim, AnimFilePlayFlagNone, "third"));
    // The last of two equal names: display frame 1, not 2.
    EXPECT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "twice"));
    // "second" also starts at 1, so the index alone would not tell the two apart. It runs on to 2,
    // though, while this "twice" is 1 to 1 and so finishes on its first step.
    const AnimFileFrameInfo info = anim_file_frame(anim);
    EXPECT_EQ(info.index, 1u);
    EXPECT_EQ(info.flags, AnimFileFrameFlagLast | AnimFileFrameFlagFinished | AnimFileFrameFlagSwitchToRequested);
    anim_file_free(anim);
}

TEST(AnimFileLoad, SectionsBeyondTheCountOrTheDataAreNotPlayed) {
    Spec spec = two_frames();
    // The timeline's last display frame is 2, so an end of 9 lies beyond it. Opening still
    // succeeds: such ranges are refused when they are requested.
    spec.sections.push_back({0, 9, 1, 0, "too long"});
    spec.sections.push_back({2, 1, 1, 0, "backwards"});
    Bytes file = build(spec);
    AnimFile* anim = open(file);
    ASSERT_NE(anim, nullptr);
    {
        LogCapture capture;
        EXPECT_FALSE(anim_file_set_section(anim, AnimFilePlayFlagNone, "too long"));
        EXPECT_FALSE(anim_file_set_section(anim, AnimFilePlayFlagNone, "backwards"));
        EXPECT_NE(capture.text().find("Load error"), std::string::npos);
    }
    anim_file_free(anim);

    // A table holding more records than the header counts.
    file[24] = 1;
    // The table still holds four records, "default" included.
    EXPECT_EQ(open(file), nullptr);
}

TEST(AnimFileLoad, PlaysFilesOfTheAssetWriter) {
    // The fuzz seeds come from tools/assets/anim/anim_writer.py; their last
    // two bytes are the fuzz target's own.
    std::ifstream in(std::string(ANIM_FILE_SEEDS) + "/bgra_three_frames.anim", std::ios::binary);
    // With parentheses this line would declare a function.
    Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A seed that could not be opened reads as empty, and the subtraction below would then wrap
    // around.
    ASSERT_GT(file.size(), 2u);
    file.resize(file.size() - 2);
    AnimFile* anim = open(file);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim_file_info(anim).frames, 4u);
    Bytes out(4 * 2 * 4);
    anim_file_set_out_buf(anim, 4, 2, out.data());
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "loop"));
    EXPECT_EQ(anim_file_frame(anim).flags, AnimFileFrameFlagSwitchToRequested);
    Bytes ramp(32);
    for(size_t i = 0; i < ramp.size(); i++)
        ramp[i] = uint8_t(i);
    EXPECT_EQ(out, ramp);
    // The flags of both steps are gathered, so an error in the first is not hidden by the second.
    AnimFileFrameFlag flags = AnimFileFrameFlagNone;
    for(int i = 0; i < 2; i++)
        flags |= anim_file_frame(anim).flags;
    EXPECT_EQ(flags & AnimFileFrameFlagError, AnimFileFrameFlagNone);
    EXPECT_EQ(out, Bytes(32, 9));
    // Without AnimFilePlayFlagFinishCurrent the loop is left at the very next step.
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "end"));
    EXPECT_EQ(anim_file_frame(anim).flags & AnimFileFrameFlagLast, AnimFileFrameFlagLast);
    anim_file_free(anim);
}

TEST(AnimFileLoad, OpensThroughStorageAndRefusesMissingFiles) {
    // Declared first so that it outlives the reader, which streams its frames from storage.
    storage_test::StorageService service;
    Storage* storage = service.storage();
    const Bytes file = build(two_frames());
    ASSERT_TRUE(storage_simply_write_entire_file(storage, "/ext/wave.anim", file.data(), file.size()));
    AnimFile* anim = anim_file_alloc(storage, "/ext/wave.anim");
    ASSERT_NE(anim, nullptr);
    Bytes out(8);
    anim_file_set_out_buf(anim, 2, 1, out.data());
    // No section was requested: opening selects "default", and the first step reports that as a
    // switch.
    EXPECT_EQ(anim_file_frame(anim).flags, AnimFileFrameFlagSwitchToRequested);
    EXPECT_EQ(out, (Bytes{10, 10, 10, 255, 10, 10, 10, 255}));
    anim_file_free(anim);

    // Starts after the successful opening, so the message found belongs to the missing file.
    LogCapture capture;
    EXPECT_EQ(anim_file_alloc(storage, "/ext/missing.anim"), nullptr);
    EXPECT_NE(capture.text().find("Load error"), std::string::npos);
}

} // namespace
