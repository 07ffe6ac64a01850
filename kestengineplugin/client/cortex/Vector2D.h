#pragma once

#include <cfloat>
#include <cmath>

namespace Cortex {

// A point or a direction on the ground plane: x is the world x, y the world z. Plain
// doubles, computed in the order written, so that client and server agree to the bit.
struct Vector2D {
    double x = 0.0;
    double y = 0.0;

    Vector2D() = default;
    Vector2D(double ax, double ay) : x(ax), y(ay) {}

    double length() const { return std::sqrt(x * x + y * y); }

    Vector2D operator+(const Vector2D& o) const { return Vector2D(x + o.x, y + o.y); }
    Vector2D operator-(const Vector2D& o) const { return Vector2D(x - o.x, y - o.y); }
    Vector2D operator*(double k) const { return Vector2D(x * k, y * k); }
    bool operator==(const Vector2D& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2D& o) const { return !(*this == o); }
};

inline double distance(const Vector2D& a, const Vector2D& b)
{
    return (b - a).length();
}

// Vectors too short to have a direction stay as they are.
inline Vector2D normalize(const Vector2D& v)
{
    const double len = v.length();
    if (len > DBL_EPSILON) {
        return Vector2D(v.x / len, v.y / len);
    }
    return v;
}

} // namespace Cortex
