/* The standard bumpy displacement: the surface moved along its normal by
   Km times the bump map's heights, and the normal computed again. */
displacement bumpy(float Km = 1; string texturename = "";)
{
    if (texturename != "") {
        float amp = Km * float texture(texturename, s, t);
        P += amp * normalize(N);
        N = calculatenormal(P);
    }
}
