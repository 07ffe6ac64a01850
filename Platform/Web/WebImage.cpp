/*
 * Turns base64 text into bytes and back, and compressed pictures into tightly packed rows of B, G,
 * R, A bytes. A picture is told apart by its leading bytes and goes to libjpeg or to libpng's
 * simplified API, both of which write straight into the caller's vector. JPEG errors leave the
 * library by longjmp, so that decoder is a plain C-style function that gets its output memory
 * through a callback. No state is kept between calls. After a failure the output vector may
 * already be cleared, resized or partly filled, so its contents count only when the result is
 * true.
 */
#include "Web/WebImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace Platform {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// At this limit a picture takes 16384 * 16384 * 4 = 2^30 bytes, which still fits 32-bit size
// arithmetic.
const int kMaxSide = 16384;

// The manager has to stay the first member: libjpeg hands back only a pointer to it, and jpegFail
// casts that pointer to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect this
// function to return, so it jumps back to the setjmp in decodeJpeg.
void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Without this, libjpeg would print its warnings to stderr.
void jpegQuiet(j_common_ptr, int) {}

// Kept apart from the caller so that no object with a destructor lives across setjmp.
bool decodeJpeg(const unsigned char* data, std::size_t size, unsigned char* (*grow)(void*, int, int),
                void* target)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegQuiet;
    // Every libjpeg error below lands here a second time with a non-zero value; the jump point has
    // to be set before the first call that can fail.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default output format, so this choice has to come after it and
    // before decompression starts. The BGRA layout is a libjpeg-turbo extension that fills the
    // fourth byte with 255.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const int w = static_cast<int>(info.output_width);
    const int h = static_cast<int>(info.output_height);
    unsigned char* pixels = nullptr;
    // The size is checked before any pixel memory is asked for, so a header claiming a huge
    // picture costs no allocation.
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
        pixels = grow(target, w, h);
    }
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        // Widening to size_t first keeps the row offset from being computed in a narrower type.
        JSAMPROW row = pixels + static_cast<std::size_t>(info.output_scanline) * w * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct GrowTarget {
    std::vector<unsigned char>* buffer;
    int width;
    int height;
};

// The callback that decodeJpeg calls once the size is known. It records the size next to the
// buffer, since decodeJpeg itself returns only success or failure.
unsigned char* growBuffer(void* target, int w, int h)
{
    auto* t = static_cast<GrowTarget*>(target);
    t->buffer->resize(static_cast<std::size_t>(w) * h * 4);
    t->width = w;
    t->height = h;
    return t->buffer->data();
}

bool decodePng(const unsigned char* data, std::size_t size, std::vector<unsigned char>& bgra, int& width,
               int& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return false;
    }
    // Beginning the read stored the file's own format here; overwriting it makes libpng convert
    // grey, palette or RGB pictures to BGRA while reading.
    image.format = PNG_FORMAT_BGRA;
    bgra.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

} // namespace

bool webBase64Decode(const std::string& text, std::vector<unsigned char>& out)
{
    // Maps each byte value to its six bits, with -1 for characters outside the alphabet; line
    // breaks and spaces are therefore refused too.
    int table[256];
    for (int& t : table) {
        t = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding ends the text: whatever follows the first "=" is not looked at.
        if (c == '=') {
            break;
        }
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<unsigned int>(v);
        count += 6;
        // A byte is ready as soon as eight bits are waiting. For "TW" the values 19 and 22 make
        // 1238 with count 12; count drops to 4 and 1238 >> 4 = 77 is "M". Old bits shifted out at
        // the top of the word no longer matter.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    return true;
}

std::string webBase64Encode(const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const unsigned int b0 = in[i];
        // Missing bytes of the last group count as zero, and "=" replaces the characters that
        // would hold only such bits: the single byte 0x4D becomes "TQ==".
        const unsigned int b1 = i + 1 < length ? in[i + 1] : 0;
        const unsigned int b2 = i + 2 < length ? in[i + 2] : 0;
        const unsigned int v = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kAlphabet[v & 63] : '=');
    }
    return out;
}

bool webDecodePicture(const unsigned char* data, std::size_t size, std::vector<unsigned char>& bgra,
                      int& width, int& height)
{
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        // Width and height are collected here first, so the caller's values stay unchanged when
        // decoding fails.
        GrowTarget target{&bgra, 0, 0};
        if (!decodeJpeg(data, size, growBuffer, &target)) {
            return false;
        }
        width = target.width;
        height = target.height;
        return true;
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return decodePng(data, size, bgra, width, height);
    }
    return false;
}

} // namespace Platform
