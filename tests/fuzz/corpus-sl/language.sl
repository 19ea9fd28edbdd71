#include "missing.h"
#define HALF(x) ((x) / 2)
#if defined(HALF) && 1 + 2 * 3 == 7
float twice(float x) { return 2 * x; }
#else
#error no
#endif
void setTo(output float target; float value) { target = value; }
surface lang(uniform string map = ""; float Kd = HALF(1.6); varying float stripes[2] = {0, 1};
             color c = color "hsv" (0.5, 1, 1); matrix m = matrix "shader" 1; point p = point "world" (1, 2, 3);)
{
    normal Nf = faceforward(normalize(N), I);
    vector V = -normalize(I), R = reflect(I, Nf);
    float x = 0, y, z[4];
    setTo(y, twice(2));
    x += 1; x *= 3; x /= 2;
    z[0] = x < y && !(x >= y) || x == y ? 1 : x != y;
    if (map != "") Ci = color texture(map[0], s, t); else Ci = c;
    while (x > 0) { x -= 1; for (y = 0; y < 3; y += 1) { if (y == 2) break 2; else continue; } }
    illuminance(P, Nf, PI / 2) { Ci += Cl * (normalize(L) . Nf) * (V ^ R); }
    gather("illuminance", P, R, 0.1, 4) { } else { }
    Ci = Os * Ci * Kd;
}
