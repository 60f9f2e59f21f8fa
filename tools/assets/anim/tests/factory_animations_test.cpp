// Animations written by the asset tools, read back by the firmware's reader:
// the writer's own fixtures in every colour format, frame by frame, and the
// shared factory animations with the sections their users ask for.
#include "anim_file/anim_file.h"
#include "anim_file/testing/anim_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reader over a file's bytes, which it keeps while open.
struct Anim {
    explicit Anim(const std::string& path) : bytes(read_file(path)) {
        anim = anim_test::open(bytes);
        if(anim) {
            info = anim_file_info(anim);
            out.assign(size_t(info.width) * info.height * 4, 0xEE);
            anim_file_set_out_buf(anim, info.width, info.height, out.data());
        }
    }
    ~Anim() {
        if(anim) anim_file_free(anim);
    }
    // Encodings of the stored frames, in file order.
    std::vector<uint8_t> encodings() const {
        AnimFileHeader header;
        memcpy(&header, bytes.data(), sizeof(header));
        std::vector<uint8_t> found;
        size_t offset = sizeof(header) + header.sections_chunk_length;
        while(offset + sizeof(AnimFileFrameHeader) <= bytes.size()) {
            AnimFileFrameHeader frame;
            memcpy(&frame, bytes.data() + offset, sizeof(frame));
            found.push_back(frame.encoding);
            offset += sizeof(frame) + frame.encoded_length;
        }
        return found;
    }
    Bytes bytes;
    AnimFile* anim = nullptr;
    AnimFileInfo info{};
    Bytes out;
};

Bytes repeat(const Bytes& pixel, size_t times) {
    Bytes all;
    for(size_t i = 0; i < times; i++)
        all.insert(all.end(), pixel.begin(), pixel.end());
    return all;
}

Bytes greys(std::initializer_list<uint8_t> levels) {
    Bytes all;
    for(uint8_t level : levels)
        all.insert(all.end(), {level, level, level, 255});
    return all;
}

TEST(WriterFiles, ReadBackInEveryFormat) {
    struct Case {
        const char* name;
        Bytes first;
        Bytes second;
    };
    Bytes bgr, bgra;
    for(uint8_t i = 0; i < 8; i++) {
        bgr.insert(bgr.end(), {i, uint8_t(16 * i), uint8_t(255 - i), 255});
        bgra.insert(bgra.end(), {i, uint8_t(i + 1), uint8_t(i + 2), uint8_t(30 * i)});
    }
    const Case cases[] = {
        {"bgr888", repeat({0x10, 0x20, 0x30, 255}, 8), bgr},
        {"bgra8888", repeat({1, 2, 3, 4}, 8), bgra},
        // Nibbles times 16, the first pixel of a byte in its high nibble.
        {"gray4", greys({160, 160, 160, 160, 160, 160, 160, 160}), greys({160, 80, 0, 16, 32, 48, 64, 240})},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Anim file(std::string(FIXTURE_DIR) + "/" + c.name + ".anim");
        ASSERT_NE(file.anim, nullptr);
        EXPECT_EQ(file.info.width, 4u);
        EXPECT_EQ(file.info.height, 2u);
        EXPECT_EQ(file.info.fps, 25u);
        EXPECT_EQ(file.info.frames, 3u);
        // The uniform frame is smaller run-length coded, the varied one raw.
        EXPECT_EQ(file.encodings(), (std::vector<uint8_t>{AnimFileFrameEncodingRle, AnimFileFrameEncodingRaw}));

        // The reader starts on "default": first frame once, second twice.
        EXPECT_EQ(anim_file_frame(file.anim).flags, AnimFileFrameFlagSwitchToRequested);
        EXPECT_EQ(file.out, c.first);
        EXPECT_EQ(anim_file_frame(file.anim).flags, AnimFileFrameFlagNone);
        EXPECT_EQ(file.out, c.second);
        EXPECT_EQ(anim_file_frame(file.anim).flags, AnimFileFrameFlagNoChange);
        EXPECT_EQ(anim_file_frame(file.anim).flags, AnimFileFrameFlagFinished);
        EXPECT_EQ(file.out, c.second);

        ASSERT_TRUE(anim_file_set_section(file.anim, AnimFilePlayFlagNone, "second"));
        const AnimFileFrameInfo info = anim_file_frame(file.anim);
        EXPECT_EQ(info.flags & AnimFileFrameFlagError, AnimFileFrameFlagNone);
        EXPECT_EQ(file.out, c.second);
    }
}

// Plays the section once from its start; the picture of each display
// frame, or nothing after an error. The step that reports the end shows a
// frame only when it also decoded the section's last one.
std::vector<Bytes> play(Anim& file, const char* section, size_t limit = 1000) {
    std::vector<Bytes> frames;
    if(!anim_file_set_section(file.anim, AnimFilePlayFlagNone, section)) {
        ADD_FAILURE() << "no section " << section;
        return frames;
    }
    for(size_t step = 0; step < limit; step++) {
        const AnimFileFrameInfo info = anim_file_frame(file.anim);
        if(info.flags & AnimFileFrameFlagError) {
            ADD_FAILURE() << section << ": error at step " << step;
            return {};
        }
        const bool finished = info.flags & AnimFileFrameFlagFinished;
        if(!finished || (info.flags & AnimFileFrameFlagLast)) frames.push_back(file.out);
        if(finished) return frames;
    }
    ADD_FAILURE() << section << " never finished";
    return frames;
}

Anim factory(const char* name) {
    return Anim(std::string(FACTORY_ANIM_DIR) + "/" + name + ".anim");
}

bool all_black(const Bytes& frame) {
    for(size_t i = 0; i < frame.size(); i += 4)
        if(frame[i] || frame[i + 1] || frame[i + 2]) return false;
    return true;
}

TEST(FactoryAnimations, HaveTheirNamedSizesAndPlayThrough) {
    struct Case {
        const char* name;
        uint32_t width, height;
    };
    for(const Case& c :
        {Case{"spinner_front_8x8", 8, 8}, Case{"spinner_back_16x16", 16, 16}, Case{"wave_invitation_72x16", 72, 16},
         Case{"transition_select_72x16", 72, 16}, Case{"start_menu_31x16", 31, 16}}) {
        SCOPED_TRACE(c.name);
        Anim file = factory(c.name);
        ASSERT_NE(file.anim, nullptr);
        EXPECT_EQ(file.info.width, c.width);
        EXPECT_EQ(file.info.height, c.height);
        EXPECT_GT(file.info.fps, 0u);
        EXPECT_EQ(play(file, "default").size(), file.info.frames);
    }
}

TEST(FactoryAnimations, SpinnersSitOnTransparencyAndLoop) {
    for(const char* name : {"spinner_front_8x8", "spinner_back_16x16"}) {
        SCOPED_TRACE(name);
        Anim file = factory(name);
        ASSERT_NE(file.anim, nullptr);
        const std::vector<Bytes> frames = play(file, "default");
        ASSERT_GE(frames.size(), 8u);
        for(const Bytes& frame : frames) {
            EXPECT_EQ(frame[3], 0) << "top-left corner";
            EXPECT_EQ(frame[frame.size() - 1], 0) << "bottom-right corner";
        }
        // The head moves on every frame, and comes round again.
        for(size_t i = 1; i < frames.size(); i++)
            EXPECT_NE(frames[i], frames[i - 1]);
        ASSERT_TRUE(anim_file_set_section(file.anim, AnimFilePlayFlagLoop, "default"));
        AnimFileFrameFlag seen = AnimFileFrameFlagNone;
        for(size_t i = 0; i <= frames.size(); i++)
            seen |= anim_file_frame(file.anim).flags;
        EXPECT_EQ(seen & AnimFileFrameFlagLooping, AnimFileFrameFlagLooping);
        EXPECT_EQ(file.out, frames[0]);
    }
}

TEST(FactoryAnimations, WaveBouncesThirtyFramesAndEndsDark) {
    Anim file = factory("wave_invitation_72x16");
    ASSERT_NE(file.anim, nullptr);
    const std::vector<Bytes> frames = play(file, "default");
    // The title cards bounce their content over the first 30 frames; what
    // stays shown after the end must add nothing to the screen.
    ASSERT_GT(frames.size(), 30u);
    for(size_t i = 1; i < 29; i++)
        EXPECT_FALSE(all_black(frames[i])) << i;
    EXPECT_TRUE(all_black(frames.back()));
    const std::vector<Bytes> idle = play(file, "idle");
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(all_black(idle[0]));
}

TEST(FactoryAnimations, SelectFlashCoversTheScreenThenFades) {
    Anim file = factory("transition_select_72x16");
    ASSERT_NE(file.anim, nullptr);
    const std::vector<Bytes> frames = play(file, "default");
    ASSERT_GT(frames.size(), 4u);
    EXPECT_EQ(frames[3], Bytes(72 * 16 * 4, 255)) << "all white at 100 ms";
    EXPECT_TRUE(all_black(frames.back()));
}

TEST(FactoryAnimations, StartMenuTransitionsJoinItsItems) {
    Anim file = factory("start_menu_31x16");
    ASSERT_NE(file.anim, nullptr);
    const std::vector<Bytes> item0 = play(file, "item-0");
    const std::vector<Bytes> to1 = play(file, "transition-0-to-1");
    const std::vector<Bytes> item1 = play(file, "item-1");
    const std::vector<Bytes> to0 = play(file, "transition-1-to-0");
    ASSERT_FALSE(item0.empty());
    ASSERT_FALSE(to1.empty());
    ASSERT_FALSE(item1.empty());
    ASSERT_FALSE(to0.empty());
    EXPECT_NE(item0[0], item1[0]);
    // Each transition leaves off on the picture the next item starts with.
    EXPECT_EQ(to1.back(), item1[0]);
    EXPECT_EQ(to0.back(), item0[0]);
    EXPECT_NE(to1.front(), item0[0]);
}

// The desktop's wipe is multiplied over the display as its black fade
// lifts: each direction starts dark, uncovers from its own side and ends
// with the display wholly uncovered.
TEST(FactoryAnimations, DesktopWipeUncoversFromEachSide) {
    Anim file(std::string(FACTORY_ANIM_DIR) + "/../../desktop/animations/horizontal_mask_transition_72x16.anim");
    ASSERT_NE(file.anim, nullptr);
    ASSERT_EQ(file.info.width, 72u);
    ASSERT_EQ(file.info.height, 16u);
    const auto level = [](const Bytes& frame, size_t x) { return frame[x * 4]; };
    for(const auto& [section, from_left] : {std::pair{"left_to_right", true}, std::pair{"right_to_left", false}}) {
        SCOPED_TRACE(section);
        const std::vector<Bytes> frames = play(file, section);
        ASSERT_GE(frames.size(), 3u);
        const size_t near = from_left ? 0 : 71;
        const size_t far = from_left ? 71 : 0;
        EXPECT_EQ(level(frames.front(), far), 0);
        EXPECT_GT(level(frames[frames.size() / 2], near), level(frames[frames.size() / 2], far));
        EXPECT_EQ(frames.back(), Bytes(72 * 16 * 4, 255));
    }
}

// The timer app's animations: each at its named size, playing through; the
// work pictures lean red and the rest pictures green, and the masks added
// or multiplied over the screen are grey.
TEST(FactoryAnimations, TimerAppAnimationsHaveTheirSizesAndColours) {
    enum Tone { Any, Red, Green, Grey };
    struct Case {
        const char* path;
        Tone tone;
    };
    const Case cases[] = {
        {"vexa/animations/start_logo_vexa_41x16", Red},
        {"vexa/animations/start_logo_custom_41x16", Any},
        {"vexa/animations/transition_oval_72x16", Grey},
        {"vexa/animations/transition_skip_72x16", Grey},
        {"vexa/animations/transition_select_red_72x16", Red},
        {"vexa/animations/transition_select_green_72x16", Green},
        {"vexa/animations/transition_done_vexa_72x16", Red},
        {"vexa/animations/transition_done_rest_72x16", Green},
        {"vexa/animations/transition_flash_72x16", Grey},
        {"vexa/animations/transition_pause_72x16", Grey},
        {"vexa/animations/indicator_vexa_72x16", Red},
        {"vexa/animations/indicator_vexa_transition_72x16", Red},
        {"vexa/animations/particles_vexa_41x16", Red},
        {"vexa/animations/particles_rest_41x16", Green},
        {"vexa/animations/progress_vexa_41x16", Red},
        {"vexa/animations/progress_rest_41x22", Green},
        {"vexa/animations/arrow_red_5x5", Red},
        {"vexa/animations/arrow_green_5x5", Green},
        {"vexa/animations/overview_72x16", Any},
        {"vexa/animations/ending_particles_72x16", Any},
        {"vexa/animations/ending_progress_72x16", Any},
        {"vexa/animations/finished_confetti_72x16", Any},
        {"vexa/themes/aurora/background_72x16", Any},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t named_w = 0, named_h = 0;
        ASSERT_EQ(sscanf(strrchr(c.path, '_'), "_%ux%u", &named_w, &named_h), 2);
        Anim file(std::string(FACTORY_ANIM_DIR) + "/../../" + c.path + ".anim");
        ASSERT_NE(file.anim, nullptr);
        EXPECT_EQ(file.info.width, named_w);
        EXPECT_EQ(file.info.height, named_h);
        const std::vector<Bytes> frames = play(file, "default");
        ASSERT_EQ(frames.size(), file.info.frames);
        uint64_t sum[3] = {0, 0, 0};
        bool grey = true;
        for(const Bytes& frame : frames)
            for(size_t i = 0; i < frame.size(); i += 4) {
                for(int k = 0; k < 3; k++)
                    sum[k] += frame[i + k];
                grey = grey && frame[i] == frame[i + 1] && frame[i + 1] == frame[i + 2];
            }
        EXPECT_GT(sum[0] + sum[1] + sum[2], 0u) << "never lit";
        // Blue, green, red in the output buffer.
        if(c.tone == Red) {
            EXPECT_GT(sum[2], 2 * sum[1]);
        } else if(c.tone == Green) {
            EXPECT_GT(sum[1], 2 * sum[2]);
        } else if(c.tone == Grey) {
            EXPECT_TRUE(grey);
        }
    }
}

} // namespace

namespace {

Anim app_animation(const char* path) {
    return Anim(std::string(FACTORY_ANIM_DIR) + "/../../" + path + ".anim");
}

bool all_clear(const Bytes& frame) {
    for(size_t i = 3; i < frame.size(); i += 4)
        if(frame[i]) return false;
    return true;
}

// The settings apps' and the animation test's pictures: each at its named
// size, every section it is played by playing through.
TEST(FactoryAnimations, SettingsAndTestAppAnimationsHaveTheirSizesAndSections) {
    struct Case {
        const char* path;
        std::vector<const char*> sections;
    };
    const Case cases[] = {
        {"settings/animations/settings_front_13x13", {"default", "enter", "steady", "exit"}},
        {"ble_settings/animations/ble_pairing_8x8", {"default"}},
        {"anim_test/animations/tracks_72x16", {"default"}},
        {"anim_test/animations/train_203x15", {"default"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t named_w = 0, named_h = 0;
        ASSERT_EQ(sscanf(strrchr(c.path, '_'), "_%ux%u", &named_w, &named_h), 2);
        Anim file = app_animation(c.path);
        ASSERT_NE(file.anim, nullptr);
        EXPECT_EQ(file.info.width, named_w);
        EXPECT_EQ(file.info.height, named_h);
        EXPECT_GT(file.info.fps, 0u);
        for(const char* section : c.sections) {
            SCOPED_TRACE(section);
            const std::vector<Bytes> frames = play(file, section);
            ASSERT_FALSE(frames.empty());
            bool lit = false;
            for(const Bytes& frame : frames)
                lit = lit || !all_clear(frame);
            EXPECT_TRUE(lit);
        }
    }
}

// The title card plays "enter" once and "steady" on every later visit, each
// left standing on its last frame, and "exit" when the switch moves: so
// every section must pick up the picture the one before left.
TEST(FactoryAnimations, SettingsTitleIconSectionsJoin) {
    Anim file = app_animation("settings/animations/settings_front_13x13");
    ASSERT_NE(file.anim, nullptr);
    const std::vector<Bytes> enter = play(file, "enter");
    const std::vector<Bytes> steady = play(file, "steady");
    const std::vector<Bytes> exit = play(file, "exit");
    ASSERT_GE(enter.size(), 2u);
    ASSERT_GE(steady.size(), 2u);
    ASSERT_GE(exit.size(), 2u);
    EXPECT_EQ(enter.back(), steady.front());
    EXPECT_EQ(steady.back(), steady.front()) << "steady ends as it began";
    EXPECT_NE(steady[steady.size() / 2], steady.front()) << "the cog turns";
    EXPECT_EQ(exit.front(), steady.back());
    EXPECT_TRUE(all_clear(exit.back()));
    EXPECT_FALSE(all_clear(enter.front()));
}

// The pairing icon loops on transparency; the train runs over opaque tracks
// with the same frames a second, its wheels turning on every frame.
TEST(FactoryAnimations, PairingIconAndTrainLoopOverWhatIsBelow) {
    Anim pairing = app_animation("ble_settings/animations/ble_pairing_8x8");
    ASSERT_NE(pairing.anim, nullptr);
    const std::vector<Bytes> blink = play(pairing, "default");
    ASSERT_GE(blink.size(), 2u);
    for(size_t i = 0; i < blink.size(); i++) {
        EXPECT_EQ(blink[i][3], 0) << "top-left corner, frame " << i;
        if(i) {
            EXPECT_NE(blink[i], blink[i - 1]) << i;
        }
    }

    Anim tracks = app_animation("anim_test/animations/tracks_72x16");
    Anim train = app_animation("anim_test/animations/train_203x15");
    ASSERT_NE(tracks.anim, nullptr);
    ASSERT_NE(train.anim, nullptr);
    EXPECT_EQ(tracks.info.fps, train.info.fps);
    EXPECT_EQ(tracks.info.frames, train.info.frames);
    const std::vector<Bytes> ground = play(tracks, "default");
    const std::vector<Bytes> run = play(train, "default");
    ASSERT_GE(run.size(), 2u);
    for(const Bytes& frame : ground)
        for(size_t i = 3; i < frame.size(); i += 4)
            ASSERT_EQ(frame[i], 255) << "the tracks cover the display";
    for(size_t i = 0; i < run.size(); i++) {
        EXPECT_EQ(run[i][3], 0) << "top-left corner, frame " << i;
        if(i) {
            EXPECT_NE(run[i], run[i - 1]) << i;
        }
    }
    EXPECT_NE(ground.front(), ground[1]) << "the sleepers run by";
}

} // namespace
