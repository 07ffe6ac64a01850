/*
 * Turns a line of text into one grey picture through FreeType, in two passes. The first walks the
 * text with a pen, renders each glyph and keeps a copy of its pixels while growing a box round the
 * ink. The second knows the box, so it can size the picture and lay the copies into it, shifted by
 * the margin.
 */
#include "Lettering.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <stdexcept>

#ifndef QOR_TITLE_FACE
#error "QOR_TITLE_FACE must name the TrueType file of the titles"
#endif

namespace QorContent {

namespace {

// Frees the library and face on every way out.
struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeType()
    {
        // The face goes first, because closing the library also destroys the faces it still holds.
        // The null checks cover a throw before either was opened.
        if (face) {
            FT_Done_Face(face);
        }
        if (library) {
            FT_Done_FreeType(library);
        }
    }
};

// A rendered glyph's box relative to the start of the baseline, y growing downward; pixels holds
// width * rows bytes without row padding.
struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> pixels;
};

} // namespace

std::filesystem::path titleFace()
{
    return QOR_TITLE_FACE;
}

Lettering letter(const std::filesystem::path& file, const std::string& text, int pixelSize, float embolden,
                 int margin)
{
    FreeType ft;
    if (FT_Init_FreeType(&ft.library) != 0) {
        throw std::runtime_error("the font library did not start");
    }
    if (FT_New_Face(ft.library, file.string().c_str(), 0, &ft.face) != 0) {
        throw std::runtime_error("cannot read the face " + file.string());
    }
    if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        throw std::runtime_error("the face " + file.string() + " has no size " + std::to_string(pixelSize));
    }
    // Each glyph rendered at its pen position; the ink's box decides the picture's size.
    std::vector<Glyph> glyphs;
    // Pen, kerning, advance and strength count in 1/64 pixel, so an embolden of 0.5 gives a
    // strength of 32.
    long pen = 0;
    FT_UInt previous = 0;
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    const auto strength = static_cast<FT_Pos>(embolden * 64.0f);
    for (const unsigned char c : text) {
        const FT_UInt index = FT_Get_Char_Index(ft.face, c);
        // Index 0 stands for a missing glyph and for the start of the text; neither is kerned
        // against.
        if (previous != 0 && FT_HAS_KERNING(ft.face)) {
            FT_Vector kern{};
            FT_Get_Kerning(ft.face, previous, index, FT_KERNING_DEFAULT, &kern);
            pen += kern.x;
        }
        // Embedded bitmaps are refused because emboldening works on an outline.
        if (FT_Load_Glyph(ft.face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) {
            throw std::runtime_error(std::string("the face has no glyph for '") + char(c) + "'");
        }
        FT_GlyphSlot slot = ft.face->glyph;
        if (strength > 0) {
            FT_Outline_Embolden(&slot->outline, strength);
        }
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            throw std::runtime_error("cannot render the title");
        }
        Glyph g;
        // Only whole pixels place the glyph: a pen of 100 gives 1. The pen keeps its fraction, so
        // the rounding does not add up along the line.
        g.left = static_cast<int>(pen >> 6) + slot->bitmap_left;
        g.top = -slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.rows = static_cast<int>(slot->bitmap.rows);
        for (int y = 0; y < g.rows; ++y) {
            // The slot is reused by the next load and its rows may be padded to pitch, hence a
            // copy row by row.
            const unsigned char* row = slot->bitmap.buffer + static_cast<long>(y) * slot->bitmap.pitch;
            g.pixels.insert(g.pixels.end(), row, row + g.width);
        }
        // A space has no pixels: it moves the pen but does not stretch the box.
        if (g.width > 0 && g.rows > 0) {
            minX = std::min(minX, g.left);
            minY = std::min(minY, g.top);
            maxX = std::max(maxX, g.left + g.width);
            maxY = std::max(maxY, g.top + g.rows);
        }
        // Emboldening the outline leaves the advance as it was, so the added width is put in here.
        pen += slot->advance.x + strength;
        previous = index;
        glyphs.push_back(std::move(g));
    }
    // The box is still inverted when nothing left ink, as with an empty text or one of spaces.
    if (minX > maxX) {
        throw std::runtime_error("the title \"" + text + "\" has no ink");
    }
    Lettering out;
    out.width = maxX - minX + 2 * margin;
    out.height = maxY - minY + 2 * margin;
    out.coverage.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    for (const Glyph& g : glyphs) {
        for (int y = 0; y < g.rows; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const int px = g.left - minX + margin + x;
                const int py = g.top - minY + margin + y;
                std::uint8_t& cell =
                    out.coverage[static_cast<std::size_t>(py) * static_cast<std::size_t>(out.width) +
                                 static_cast<std::size_t>(px)];
                // Boxes of neighbouring glyphs can overlap; taking the maximum keeps an empty
                // corner from erasing ink already laid.
                cell = std::max(cell, g.pixels[static_cast<std::size_t>(y * g.width + x)]);
            }
        }
    }
    return out;
}

} // namespace QorContent
