#pragma once

// The scenes of the ray-tracing tests, as RIB text, whose traced answers
// are known in closed form: a floor, an infinite wall beside it, layers of
// known opacity; and the fit of a noise's fall against the sample count.

#include <cmath>
#include <string>
#include <vector>

namespace vxtracescenes {

const double pi = 3.14159265358979323846;

inline std::string number(double v) { return std::to_string(v); }

// A square in the plane y = 0, of half side h.
inline std::string floorSquare(double h)
{
    const std::string a = number(-h), b = number(h);
    return "Polygon \"P\" [" + a + " 0 " + a + "  " + a + " 0 " + b + "  " + b + " 0 " + b + "  " + b + " 0 " + a +
           "]\n";
}

// A half-plane rising from the line x = d, y = 0 at angle alpha (radians) from
// the +x axis, reaching far enough to be infinite as seen from the origin.
inline std::string wall(double d, double alpha)
{
    const double L = 1e5;
    const double x1 = d + L * std::cos(alpha), y1 = L * std::sin(alpha);
    return "Polygon \"P\" [" + number(d) + " 0 " + number(-L) + "  " + number(d) + " 0 " + number(L) + "  " +
           number(x1) + " " + number(y1) + " " + number(L) + "  " + number(x1) + " " + number(y1) + " " + number(-L) +
           "]\n";
}

// A square of half side 5 in the plane z = at, with its own attributes.
inline std::string layer(double at, const std::string& attributes)
{
    const std::string z = number(at);
    return "AttributeBegin\n" + attributes + "Polygon \"P\" [-5 -5 " + z + "  5 -5 " + z + "  5 5 " + z + "  -5 5 " +
           z + "]\nAttributeEnd\n";
}

inline std::string world(const std::string& body) { return "WorldBegin\n" + body + "WorldEnd\n"; }

// The least-squares slope of log error over log sample count.
inline double logLogSlope(const std::vector<double>& counts, const std::vector<double>& errors)
{
    double mx = 0, my = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        mx += std::log(counts[k]) / double(counts.size());
        my += std::log(errors[k]) / double(counts.size());
    }
    double sxy = 0, sxx = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        const double x = std::log(counts[k]) - mx;
        sxy += x * (std::log(errors[k]) - my);
        sxx += x * x;
    }
    return sxy / sxx;
}

} // namespace vxtracescenes
