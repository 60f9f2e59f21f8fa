// The timeline: frame durations, range ends with and without looping,
// switching sections at once or after the current one, and frames whose
// data does not fit, which give error frames.
#include "anim_file/testing/anim_builder.h"

#include "../anim_file_internal.h"

#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace anim_test;

constexpr AnimFileFrameFlag None = AnimFileFrameFlagNone;
constexpr AnimFileFrameFlag Error = AnimFileFrameFlagError;
constexpr AnimFileFrameFlag Last = AnimFileFrameFlagLast;
constexpr AnimFileFrameFlag Finished = AnimFileFrameFlagFinished;
constexpr AnimFileFrameFlag Looping = AnimFileFrameFlagLooping;
constexpr AnimFileFrameFlag Switch = AnimFileFrameFlagSwitchToRequested;
constexpr AnimFileFrameFlag NoChange = AnimFileFrameFlagNoChange;

struct Step {
    AnimFileFrameFlag flags;
    uint32_t index;
    uint8_t shown; // grey level in the output after the step
};

// The reader over `file` with a 2 x 1 output; checks each step in turn.
class Player {
  public:
    explicit Player(const Bytes& file) : anim_(open(file)) {
        EXPECT_NE(anim_, nullptr);
        if(anim_) anim_file_set_out_buf(anim_, 2, 1, out_.data());
    }
    ~Player() {
        if(anim_) anim_file_free(anim_);
    }
    AnimFile* anim() {
        return anim_;
    }
    void expect(const std::vector<Step>& steps) {
        ASSERT_NE(anim_, nullptr);
        for(size_t i = 0; i < steps.size(); i++) {
            const AnimFileFrameInfo info = anim_file_frame(anim_);
            EXPECT_EQ(info.flags, steps[i].flags) << "step " << i;
            EXPECT_EQ(info.index, steps[i].index) << "step " << i;
            EXPECT_EQ(out_[0], steps[i].shown) << "step " << i;
        }
    }

  private:
    AnimFile* anim_;
    Bytes out_ = Bytes(8);
};

Spec durations_1_2_1() {
    Spec spec;
    spec.frames = {{AnimFileFrameEncodingRaw, 1, grey2(1)},
                   {AnimFileFrameEncodingRle, 2, grey2(2)},
                   {AnimFileFrameEncodingRaw, 1, grey2(3)}};
    spec.sections = {{0, 0, 0, 0, "first"}, {1, 2, 1, 0, "middle"}, {2, 2, 1, 1, "late"}};
    return spec;
}

TEST(AnimFileTimeline, DurationsAndTheEndOfTheDefaultSection) {
    const Bytes file = build(durations_1_2_1());
    Player player(file);
    player.expect({{Switch, 0, 1},
                   {None, 0, 2},
                   {NoChange, 1, 2},
                   {Last | Finished, 2, 3},
                   {Finished, 3, 3},
                   {NoChange, 3, 3},
                   {NoChange, 3, 3}});
}

TEST(AnimFileTimeline, LoopingStartsOverAfterTheLastFrame) {
    const Bytes file = build(durations_1_2_1());
    Player player(file);
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagLoop, "default"));
    player.expect({{Switch, 0, 1}, {None, 0, 2}, {NoChange, 1, 2}, {Last | Looping, 2, 3}, {None, 0, 1}, {None, 0, 2}});
}

TEST(AnimFileTimeline, SwitchingAtOnceOrAfterTheCurrentRange) {
    const Bytes file = build(durations_1_2_1());
    {
        Player player(file);
        player.expect({{Switch, 0, 1}});
        ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "middle"));
        player.expect({{Switch, 1, 2}, {NoChange, 1, 2}, {Finished, 2, 2}});
    }
    {
        Player player(file);
        player.expect({{Switch, 0, 1}});
        ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagFinishCurrent, "first"));
        // "default" plays to its end first.
        player.expect({{None, 0, 2}, {NoChange, 1, 2}, {Last | Switch, 2, 3}, {Last | Finished, 0, 1}});
    }
    {
        // At the end of the current range a FinishCurrent request starts at
        // once.
        Player player(file);
        ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "first"));
        player.expect({{Last | Finished | Switch, 0, 1}});
        ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagFinishCurrent, "middle"));
        player.expect({{Switch, 1, 2}});
    }
}

TEST(AnimFileTimeline, RestartingTheShownFrameDecodesItAgain) {
    const Bytes file = build(durations_1_2_1());
    Player player(file);
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "first"));
    player.expect({{Last | Finished | Switch, 0, 1}, {Finished, 0, 1}, {NoChange, 0, 1}});
    // The same range again plays again, though its frame is the one shown.
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "first"));
    player.expect({{Last | Finished | Switch, 0, 1}});
}

TEST(AnimFileTimeline, NextRangeAfterALongLastFrameStartsWithItsOwnFrame) {
    // "middle" ends inside frame 2, which lasts two display frames; the
    // looping range then restarts with frame 2 for its full duration, not
    // for a wrapped-around count.
    const Bytes file = build(durations_1_2_1());
    Player player(file);
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagLoop, "middle"));
    player.expect({{Switch, 1, 2}, {NoChange, 1, 2}, {Looping, 2, 2}, {NoChange, 1, 2}, {Looping, 2, 2}});
    // A start duration override shortens the first frame: "late" starts at
    // display frame 2 inside frame 2.
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "late"));
    player.expect({{Last | Finished | Switch, 2, 2}, {Finished, 2, 2}, {NoChange, 2, 2}});
}

// What anim_file_frames_unchanged promises before a step holds for every
// step it covers, in each kind of range; and it is exact on a long frame.
TEST(AnimFileTimeline, FramesUnchangedCountsTheStepsThatChangeNothing) {
    const Bytes file = build(durations_1_2_1());
    const struct {
        const char* section;
        AnimFilePlayFlag flags;
    } ranges[] = {{"default", AnimFilePlayFlagNone},
                  {"default", AnimFilePlayFlagLoop},
                  {"middle", AnimFilePlayFlagLoop},
                  {"late", AnimFilePlayFlagNone}};
    for(const auto& range : ranges) {
        SCOPED_TRACE(range.section);
        Player player(file);
        ASSERT_TRUE(anim_file_set_section(player.anim(), range.flags, range.section));
        for(int step = 0; step < 12; step++) {
            const uint32_t promised = anim_file_frames_unchanged(player.anim());
            const AnimFileFrameInfo info = anim_file_frame(player.anim());
            if(promised == 0) continue;
            EXPECT_EQ(info.flags, NoChange) << "step " << step;
            EXPECT_EQ(anim_file_frames_unchanged(player.anim()), promised - 1) << "step " << step;
        }
    }
    Player player(file);
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagLoop, "default"));
    player.expect({{Switch, 0, 1}});
    EXPECT_EQ(anim_file_frames_unchanged(player.anim()), 0u);
    player.expect({{None, 0, 2}});
    EXPECT_EQ(anim_file_frames_unchanged(player.anim()), 1u) << "frame 2 lasts two display frames";
    // A request ends the promise: the next step switches.
    ASSERT_TRUE(anim_file_set_section(player.anim(), AnimFilePlayFlagNone, "first"));
    EXPECT_EQ(anim_file_frames_unchanged(player.anim()), 0u);
}

// Over storage every read is a request to its service: frames played in
// file order take one read each, the next header coming with the frame
// before, for raw and run-length coded frames alike, and a loop's first
// frame too once its header was read.
TEST(AnimFileTimeline, FramesInFileOrderTakeOneReadEach) {
    struct CountingSource final : AnimFileSource {
        explicit CountingSource(const Bytes& bytes, int* reads)
            : inner(std::span<const uint8_t>(bytes)), reads(reads) {}
        bool seek(uint32_t offset) override {
            return inner.seek(offset);
        }
        size_t read(void* buffer, size_t length) override {
            ++*reads;
            return inner.read(buffer, length);
        }
        uint64_t size() override {
            return inner.size();
        }
        AnimFileMemorySource inner;
        int* reads;
    };
    const Bytes file = build(durations_1_2_1());
    int reads = 0;
    AnimFile* anim = anim_file_alloc_from_source(std::make_unique<CountingSource>(file, &reads));
    ASSERT_NE(anim, nullptr);
    Bytes out(8);
    anim_file_set_out_buf(anim, 2, 1, out.data());
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "default"));
    for(int i = 0; i < 4; i++)
        anim_file_frame(anim); // the first loop, to the header of frame 1
    const int before = reads;
    // The second loop: frames 1, 2 (raw, run-length) and 3, then 1 again.
    std::vector<uint8_t> shown;
    for(int i = 0; i < 5; i++) {
        anim_file_frame(anim);
        shown.push_back(out[0]);
    }
    EXPECT_EQ(shown, (std::vector<uint8_t>{1, 2, 2, 3, 1}));
    // Four frames decoded, one read each: the last frame has no header
    // after it to bring, but the loop's first header was read before.
    EXPECT_EQ(reads - before, 4);
    anim_file_free(anim);
}

TEST(AnimFileTimeline, FramesThatDoNotFitTheirDataAreErrorFrames) {
    struct Case {
        const char* what;
        size_t frame; // which frame's header to spoil (of three)
        size_t field; // 0 encoding, 1 duration, 2 length
        uint8_t value;
    };
    const Case cases[] = {
        {"raw frame shorter than its frame", 0, 2, 5},
        {"raw frame longer than its frame", 0, 2, 7},
        {"encoding 2", 0, 0, 2},
        {"duration 0", 0, 1, 0},
        {"run-length frame longer than the largest", 1, 2, 200},
        {"raw frame read as run-length", 0, 0, 1},
    };
    const Bytes good = build(durations_1_2_1());
    const size_t frames_start = good.size() - (10 + 11 + 10);
    const size_t frame_offsets[] = {frames_start, frames_start + 10, frames_start + 21};
    for(const Case& c : cases) {
        Bytes file = good;
        file[frame_offsets[c.frame] + c.field] = c.value;
        Player player(file);
        LogCapture capture;
        AnimFileFrameFlag flags = None;
        for(int i = 0; i < 6; i++)
            flags |= anim_file_frame(player.anim()).flags;
        EXPECT_TRUE(flags & Error) << c.what;
        EXPECT_NE(capture.text().find("Load error"), std::string::npos) << c.what;
    }
}

TEST(AnimFileTimeline, ATimelineLongerThanItsFramesEndsInErrors) {
    Spec spec = durations_1_2_1();
    spec.display_frames = 6;
    const Bytes file = build(spec);
    Player player(file);
    LogCapture capture;
    player.expect({{Switch, 0, 1}, {None, 0, 2}, {NoChange, 1, 2}, {None, 2, 3}, {Error, 3, 3}, {Error, 4, 3}});
}

} // namespace
