/* The standard shiny metal surface: metal that also reflects an environment map. */
surface shinymetal(float Ka = 1; float Ks = 1; float Kr = 1; float roughness = .1; string texturename = "";)
{
    normal Nf = faceforward(normalize(N), I);
    vector V = -normalize(I);
    vector D = vtransform("world", reflect(I, Nf));
    color Cr = 0;
    if (texturename != "")
        Cr = color environment(texturename, D);
    Oi = Os;
    Ci = Os * Cs * (Ka * ambient() + Ks * specular(Nf, V, roughness) + Kr * Cr);
}
