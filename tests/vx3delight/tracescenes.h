#pragma once

// The scenes of the ray-tracing tests, as RIB text, whose traced answers
// are known in closed form: a floor, an infinite wall beside it, layers of
// known opacity; and how an estimate's noise must fall with its sample count.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

// An estimator of a share p sampled with n samples per estimate, over 256
// pixels of a 16-wide grid, at n = 16, 64, 256 and 1024 (estimates(n) gives
// the estimator of pixel x, y): its RMS error falls at least as fast as
// 1 / sqrt(n) (the fitted exponent at most -0.45) and stays below that of
// independent random samples, sqrt(p (1 - p) / n); its mean has no bias.
inline void expectConvergence(double p, const std::function<std::function<double(int, int)>(int)>& estimates)
{
    const int pixels = 256;
    std::vector<double> counts, errors;
    for (int n : {16, 64, 256, 1024}) {
        SCOPED_TRACE(n);
        const std::function<double(int, int)> estimate = estimates(n);
        double sum = 0, squares = 0;
        for (int i = 0; i < pixels; ++i) {
            const double o = estimate(i % 16, i / 16);
            sum += o;
            squares += (o - p) * (o - p);
        }
        const double rms = std::sqrt(squares / pixels), mean = sum / pixels;
        EXPECT_LT(rms, std::sqrt(p * (1 - p) / n));
        EXPECT_LE(std::fabs(mean - p), 3 * rms / std::sqrt(double(pixels)) + 1e-6);
        counts.push_back(std::log(double(n)));
        errors.push_back(std::log(rms));
    }
    // The least-squares slope of log error over log n.
    double mx = 0, my = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        mx += counts[k] / double(counts.size());
        my += errors[k] / double(counts.size());
    }
    double sxy = 0, sxx = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        sxy += (counts[k] - mx) * (errors[k] - my);
        sxx += (counts[k] - mx) * (counts[k] - mx);
    }
    EXPECT_LE(sxy / sxx, -0.45);
}

} // namespace vxtracescenes
