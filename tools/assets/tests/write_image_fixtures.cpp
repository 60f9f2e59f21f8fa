// Writes the image test's PNG fixtures with lodepng, whose encoder picks the
// colour type and row filters itself, so the converter meets PNGs as other
// tools make them.
// usage: write_image_fixtures FEW.png MANY.png
#include "image_fixture_pixels.h"

#include <lodepng.h>

#include <cstdio>
#include <vector>

namespace {

template <typename Pixel> bool write(const char* path, int width, int height, Pixel pixel) {
    std::vector<unsigned char> rgba;
    for(int y = 0; y < height; y++)
        for(int x = 0; x < width; x++) {
            image_fixture::Rgba p = pixel(x, y);
            rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
        }
    unsigned error = lodepng::encode(path, rgba, unsigned(width), unsigned(height));
    if(error) fprintf(stderr, "write_image_fixtures: %s: %s\n", path, lodepng_error_text(error));
    return error == 0;
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 3) {
        fprintf(stderr, "usage: write_image_fixtures FEW.png MANY.png\n");
        return 2;
    }
    using namespace image_fixture;
    bool ok = write(argv[1], kFewWidth, kFewHeight, few);
    ok = write(argv[2], kManyWidth, kManyHeight, many) && ok;
    return ok ? 0 : 1;
}
