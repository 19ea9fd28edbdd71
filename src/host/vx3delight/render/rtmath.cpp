/*
 * Inverts 4x4 matrices and blends them over time for moving transformations. vxMatrixAt finds the
 * two samples around a time and leaves the blend to vxMatrixLerp, which works entry by entry, so a
 * rotation between two samples is not kept rigid.
 */
#include "rtmath.h"

VxRiMatrix vxInverse(const VxRiMatrix& matrix)
{
    // Gauss-Jordan with partial pivoting, in double for badly scaled scenes.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = matrix.m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        // Taking the largest entry left in the column keeps the divisor away from zero: a column
        // holding 0 and 5 swaps rows instead of giving up.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-30)
            return VxRiMatrix();
        if (pivot != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[c][j], a[pivot][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0.0) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    VxRiMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = float(a[i][j + 4]);
    return r;
}

VxRiMatrix vxMatrixAt(const VxRiMovingMatrix& moving, float time)
{
    const auto& s = moving.samples;
    const auto& t = moving.times;
    if (s.size() < 2 || t.size() != s.size() || time <= t.front())
        return s.front();
    if (time >= t.back())
        return s.back();
    // The search ends at the last sample at the latest, since time is below t.back() here. With
    // times 0, 0.5, 1 and time 0.6, i stops at 2 and the fraction is 0.1 / 0.5 = 0.2.
    size_t i = 1;
    while (t[i] < time)
        ++i;
    const float span = t[i] - t[i - 1];
    return vxMatrixLerp(s[i - 1], s[i], span > 0 ? (time - t[i - 1]) / span : 1.0f);
}

VxRiMatrix vxMatrixLerp(const VxRiMatrix& from, const VxRiMatrix& to, float f)
{
    if (f <= 0)
        return from;
    if (f >= 1)
        return to;
    VxRiMatrix r;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            r.m[a][b] = from.m[a][b] + (to.m[a][b] - from.m[a][b]) * f;
    return r;
}
