/* What a surface without a shader of its own looks like: lit by no light, bright where it faces the eye,
   so that its form shows. */
surface defaultsurface(float Ka = .2; float Kd = .8;)
{
    float facing = abs(normalize(I) . normalize(N));
    Oi = Os;
    Ci = Os * Cs * (Ka + Kd * facing);
}
