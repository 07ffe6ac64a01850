#pragma once

#include "Canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace QorContent {

using Rgba = std::array<std::uint8_t, 4>;

// A small picture painted with hard-edged shapes, pixel by pixel: a pixel takes a shape's
// colour when its centre lies inside, so that every painted colour stays exact (tests find
// figures by their colours). Coordinates are pixels from the top-left corner.
class Sprite {
public:
    Sprite(int width, int height)
        : w(width), h(height), pixels(static_cast<std::size_t>(width * height), Rgba{})
    {
    }

    int width() const { return w; }
    int height() const { return h; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * w + x)]; }
    void set(int x, int y, const Rgba& c)
    {
        if (x >= 0 && y >= 0 && x < w && y < h) {
            pixels[static_cast<std::size_t>(y * w + x)] = c;
        }
    }

    // Every pixel whose centre passes `inside(x, y)`.
    template <typename Inside> void shape(const Rgba& c, Inside inside)
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (inside(float(x) + 0.5f, float(y) + 0.5f)) {
                    set(x, y, c);
                }
            }
        }
    }
    void disc(float cx, float cy, float r, const Rgba& c)
    {
        shape(c, [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
    }
    void ellipse(float cx, float cy, float rx, float ry, const Rgba& c)
    {
        shape(c, [=](float x, float y) {
            return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0f;
        });
    }
    void rect(float x0, float y0, float x1, float y1, const Rgba& c)
    {
        shape(c, [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    }
    // A thick segment with round ends.
    void capsule(float x0, float y0, float x1, float y1, float r, const Rgba& c)
    {
        shape(c, [=](float x, float y) { return segmentDistance(x, y, x0, y0, x1, y1) <= r; });
    }
    // A convex or concave polygon, by the even-odd rule.
    void polygon(const std::vector<std::pair<float, float>>& points, const Rgba& c)
    {
        shape(c, [&](float x, float y) { return inPolygon(x, y, points); });
    }
    // A one-pixel line of colour c round everything painted, on the empty pixels beside it.
    void outline(const Rgba& c)
    {
        std::vector<std::pair<int, int>> edge;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (at(x, y)[3] != 0) {
                    continue;
                }
                bool beside = false;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = x + dx, ny = y + dy;
                    beside = beside || (nx >= 0 && ny >= 0 && nx < w && ny < h && at(nx, ny)[3] != 0 &&
                                        at(nx, ny) != c);
                }
                if (beside) {
                    edge.emplace_back(x, y);
                }
            }
        }
        for (const auto& [x, y] : edge) {
            set(x, y, c);
        }
    }

    static float segmentDistance(float px, float py, float x0, float y0, float x1, float y1)
    {
        const float dx = x1 - x0, dy = y1 - y0;
        const float length = dx * dx + dy * dy;
        const float t =
            length > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length, 0.0f, 1.0f) : 0.0f;
        const float ex = x0 + t * dx - px, ey = y0 + t * dy - py;
        return std::sqrt(ex * ex + ey * ey);
    }

private:
    int w;
    int h;
    std::vector<Rgba> pixels;
};

} // namespace QorContent
