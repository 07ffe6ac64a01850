/*
 * Checks the web platform helpers on small fixed inputs: base64 text both ways, picture bytes to
 * raw pixels, and key codes to key names. Each test calls the helper directly and compares the
 * result with a literal, so a failure points at one conversion. The tests share no state and can
 * run in any order.
 */
#include "Web/WebHost.h"
#include "Web/WebImage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Platform;

TEST(WebBase64, RoundTripsAndRefusesForeignCharacters)
{
    const struct {
        const char* plain;
        // The lengths 0 to 4 cover empty input, both kinds of padding, a full group of three
        // bytes, and a full group followed by a rest.
        const char* encoded;
    } table[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
    for (const auto& row : table) {
        EXPECT_EQ(webBase64Encode(row.plain, std::strlen(row.plain)), row.encoded);
        std::vector<unsigned char> out;
        ASSERT_TRUE(webBase64Decode(row.encoded, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), row.plain);
    }
    std::vector<unsigned char> out;
    // Four valid characters come first, so a decoder that stopped at the "!" and kept the three
    // bytes before it would fail here.
    EXPECT_FALSE(webBase64Decode("Zm9v!", out));
}

// A 2x1 RGBA PNG: one red and one half-transparent blue pixel.
TEST(WebPicture, DecodesPngIntoBgraRows)
{
    const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4,
        0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00, 0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
        0xCF, 0xC0, 0x00, 0x42, 0x0D, 0x00, 0x0F, 0x7A, 0x03, 0x7E, 0x77, 0xE9, 0x7F, 0x97, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::vector<unsigned char> bgra;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(webDecodePicture(png, sizeof png, bgra, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Red gives 00 00 FF FF in B, G, R, A order. The blue byte stays FF beside alpha 80, so colour
    // is not multiplied by alpha.
    const std::vector<unsigned char> expected = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
    EXPECT_EQ(bgra, expected);
}

TEST(WebPicture, RefusesDamagedPictures)
{
    std::vector<unsigned char> bgra;
    int w = 0;
    int h = 0;
    const unsigned char notPicture[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(webDecodePicture(notPicture, sizeof notPicture, bgra, w, h));
    const unsigned char cutJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'};
    EXPECT_FALSE(webDecodePicture(cutJpeg, sizeof cutJpeg, bgra, w, h));
}

TEST(WebKeys, IdentifiersFollowTheDomKeyNames)
{
    const struct {
        int vk;
        const char* key;
    } table[] = {{13, "Enter"}, {9, "Tab"}, {37, "ArrowLeft"}, {65, "a"}, {49, "1"},
                 {116, "F5"},   {160, "Shift"}, {46, "Delete"}, {0, ""}, {226, ""}};
    for (const auto& row : table) {
        char out[20];
        webKeyIdentifier(row.vk, out);
        EXPECT_STREQ(out, row.key) << row.vk;
    }
}
