/* Glass: what lies behind refracted through it and what lies before reflected
   in it, in the shares fresnel gives, over a faint diffuse and specular
   shading. eta is its index of refraction; a ray from inside (against N's
   side) leaves it. */
surface glass(float Ka = 0.2; float Kd = 0; float Ks = 0.5; float Kr = 1; float Kt = 1; float roughness = .05;
              float eta = 1.5; color specularcolor = 1; color transmitcolor = 1;)
{
    normal Nn = normalize(N);
    vector In = normalize(I);
    normal Nf = faceforward(Nn, I);
    vector V = -In;
    float ratio = In . Nn < 0 ? 1 / eta : eta;
    float kr = 0, kt = 0;
    vector R = 0, T = 0;
    fresnel(In, Nf, ratio, kr, kt, R, T);
    color Cr = 0, Ct = 0;
    if (Kr * kr > 0)
        Cr = Kr * kr * trace(P, R);
    /* Past the critical angle all is reflected: kt is 0 and T has no length. */
    if (Kt * kt > 0)
        Ct = Kt * kt * transmitcolor * trace(P, T);
    Oi = 1;
    Ci = Cs * (Ka * ambient() + Kd * diffuse(Nf)) + specularcolor * Ks * specular(Nf, V, roughness) + Cr + Ct;
}
