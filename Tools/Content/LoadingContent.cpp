/*
 * Fills an RGB buffer with two flat colours, compresses it to a JPEG through libjpeg, then writes
 * a small black TGA beside it. The folder is created first, since opening a file for writing does
 * not create it.
 */
#include "LoadingContent.h"
#include "Content.h"
#include "Tga.h"

#include <jpeglib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace QorContent {

namespace {

// Expects size * size * 3 bytes, top row first, as R, G, B.
void writeJpeg(const std::filesystem::path& file, int size, const std::vector<unsigned char>& rgb)
{
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, which already reports
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(size);
    info.image_height = static_cast<JDIMENSION>(size);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before, and the quality after,
    // or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which ends the loop. At size 1024 row 2
    // starts at byte 6144.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<unsigned char*>(&rgb[static_cast<std::size_t>(info.next_scanline) * size * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last buffered bytes to the file, so it comes before fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

} // namespace

void writeLoadingScreen(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / Loading::FOLDER;
    std::filesystem::create_directories(folder);
    const int size = Loading::PICTURE_TEXTURE_SIZE;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The bounds are exclusive: column 959 is still picture, column 960 is not.
            const bool inside = x < Loading::PICTURE_WIDTH && y < Loading::PICTURE_HEIGHT;
            const Loading::Rgb c = inside ? Loading::PICTURE_COLOUR : Loading::UNUSED_COLOUR;
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * size + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    writeJpeg(folder / Loading::PICTURE, size, rgb);
    const int black = Loading::BACKGROUND_SIZE;
    // Three zero bytes a pixel, 192 for 8 x 8.
    writeTga(folder / Loading::BACKGROUND, black, black,
             std::vector<unsigned char>(static_cast<std::size_t>(black) * black * 3, 0));
}

} // namespace QorContent
