/* The standard null surface: it sets nothing, so Ci and Oi keep what they start as, the surface's colour and opacity. */
surface null()
{
}
