// The pixels of the image test's PNG fixtures, shared by the program that
// writes them (through lodepng, as another tool would) and the test that
// decodes the ".image" files converted from them.
#pragma once

#include <cstdint>

namespace image_fixture {

struct Rgba {
    uint8_t r, g, b, a;
};

// Four colours, one of them half transparent and one clear: lodepng stores
// it as a 2-bit palette with transparency.
constexpr int kFewWidth = 5, kFewHeight = 3;
constexpr Rgba kFewColours[4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {229, 72, 77, 255}, {47, 128, 237, 128}};
constexpr uint8_t kFewIndex[kFewHeight][kFewWidth] = {{0, 1, 2, 3, 0}, {1, 1, 0, 2, 2}, {3, 0, 0, 0, 1}};

constexpr Rgba few(int x, int y) {
    return kFewColours[kFewIndex[y][x]];
}

// More colours than a palette holds: stored as RGB, with row filters.
constexpr int kManyWidth = 20, kManyHeight = 15;
constexpr Rgba many(int x, int y) {
    return {uint8_t(x * 12), uint8_t(y * 17), uint8_t((x * y * 7) & 0xFF), 255};
}

} // namespace image_fixture
