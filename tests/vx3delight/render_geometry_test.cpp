// Every kind of primitive covers what its description says: an
// orthographic view of one unit per pixel, probed at pixel centres.

#include "render_support.h"
#include "ribsupport.h"

#include <gtest/gtest.h>

namespace {

// Pixel (column, row) is centred on camera x = column - 7.5, y = 3.5 - row.
struct Probe
{
    // Must lie within the 16 by 8 image the test assembles: column 0 to 15, row 0 to 7, with row 0
    // at the top.
    int column, row;
    // True demands alpha 255 and false demands 0, so a probe has to sit clear of edges, where a
    // pixel could be partly covered.
    bool covered;
};

// One scene and its expected coverage; emit runs inside an open world block, after the camera and
// surface are set.
struct GeometryCase
{
    const char* name;
    std::function<void(Vx3DelightDll&)> emit;
    std::vector<Probe> probes;
};

std::vector<GeometryCase> cases()
{
    return {
        {"concave polygon: an L with its notch at the lower right",
         [](Vx3DelightDll& ri) {
             // The notch is x > 0, y < 0. Pixel (12, 6) is at (4.5, -2.5), inside the bounding box
             // but in the notch, so filling the convex hull would fail.
             float p[18] = {-6, 3, 5, 6, 3, 5, 6, 0, 5, 0, 0, 5, 0, -3, 5, -6, -3, 5};
             ri.ViPolygon(6, VI_P, p, VI_NULL);
         },
         {{12, 6, false}, {12, 2, true}, {3, 6, true}, {0, 4, false}}},
        {"points polygons: two triangles of a square",
         [](Vx3DelightDll& ri) {
             float p[12] = {-4, -2, 5, -4, 2, 5, 4, 2, 5, 4, -2, 5};
             // The triangles share the diagonal from (-4, -2) to (4, 2). Pixel (4, 2) at (-3.5,
             // 1.5) lies only in the first and (11, 5) at (3.5, -1.5) only in the second, so
             // losing either one shows.
             int nverts[2] = {3, 3}, verts[6] = {0, 1, 2, 0, 2, 3};
             ri.ViPointsPolygons(2, nverts, verts, VI_P, p, VI_NULL);
         },
         {{4, 2, true}, {11, 5, true}, {1, 4, false}, {8, 7, false}}},
        {"general polygon: a square ring around a hole",
         [](Vx3DelightDll& ri) {
             float p[24] = {-6, -3, 5, -6, 3, 5, 6, 3, 5, 6, -3, 5, -2, -1.5f, 5, 2, -1.5f, 5, 2, 1.5f, 5, -2, 1.5f, 5};
             // One polygon of two loops: the first four vertices are the outline, the last four
             // the hole.
             int nloops[1] = {2}, nverts[2] = {4, 4}, verts[8] = {0, 1, 2, 3, 4, 5, 6, 7};
             ri.ViPointsGeneralPolygons(1, nloops, nverts, verts, VI_P, p, VI_NULL);
         },
         {{8, 4, false}, {7, 3, false}, {3, 4, true}, {13, 4, true}, {8, 1, true}, {0, 4, false}}},
        // Flat and evenly spaced, with its boundary interpolated, the limit surface is the cage itself.
        {"subdivision mesh: two quads side by side, boundary interpolated",
         [](Vx3DelightDll& ri) {
             float p[18] = {-6, -2, 5, -6, 2, 5, 0, 2, 5, 0, -2, 5, 6, 2, 5, 6, -2, 5};
             // Both quads list the shared edge through vertices 2 and 3, in opposite directions,
             // which keeps their orientation consistent.
             int nvertices[2] = {4, 4}, vertices[8] = {0, 1, 2, 3, 3, 2, 4, 5};
             VtToken tags[1] = {const_cast<VtToken>("interpolateboundary")};
             // Two counts per tag, integers then floats; both are zero here, hence the null
             // argument arrays.
             int nargs[2] = {0, 0};
             ri.ViSubdivisionMesh(VI_CATMULLCLARK, 2, nvertices, vertices, 1, tags, nargs, nullptr, nullptr, VI_P, p,
                                  VI_NULL);
         },
         {{2, 4, true}, {13, 3, true}, {8, 6, false}, {15, 4, false}}},
        {"half a sphere: phi up to 180 degrees covers y >= 0 only",
         [](Vx3DelightDll& ri) {
             ri.ViTranslate(0, 0, 5);
             ri.ViSphere(3, -3, 3, 180, VI_NULL);
         },
         {{8, 2, true}, {6, 1, true}, {8, 5, false}, {8, 6, false}}},
        {"sphere cut at z: a ring of the silhouette seen down its axis",
         [](Vx3DelightDll& ri) {
             ri.ViTranslate(0, 0, 5);
             // z in [-1, 3] leaves the part nearest the camera (z < -1) open: the centre shows the far side.
             ri.ViSphere(3, -1, 3, 360, VI_NULL);
         },
         {{8, 4, true}, {10, 4, true}, {8, 0, false}}},
        // Front faces wind clockwise as the camera sees them.
        {"one-sided polygon facing the camera",
         [](Vx3DelightDll& ri) {
             ri.ViSides(1);
             float p[12] = {-4, -2, 5, -4, 2, 5, 4, 2, 5, 4, -2, 5};
             ri.ViPolygon(4, VI_P, p, VI_NULL);
         },
         {{8, 4, true}}},
        {"one-sided polygon facing away",
         [](Vx3DelightDll& ri) {
             ri.ViSides(1);
             // The same square as in the case before with its corners in reverse order, so only
             // the winding differs.
             float p[12] = {-4, -2, 5, 4, -2, 5, 4, 2, 5, -4, 2, 5};
             ri.ViPolygon(4, VI_P, p, VI_NULL);
         },
         {{8, 4, false}}},
        {"two-sided polygon facing away",
         [](Vx3DelightDll& ri) {
             // Without ViSides the default of two sides applies, so the winding that hid the
             // previous square no longer matters.
             float p[12] = {-4, -2, 5, 4, -2, 5, 4, 2, 5, -4, 2, 5};
             ri.ViPolygon(4, VI_P, p, VI_NULL);
         },
         {{8, 4, true}}},
        {"invisible to the camera",
         [](Vx3DelightDll& ri) {
             int off = 0;
             ri.ViAttribute("visibility", "integer camera", &off, VI_NULL);
             float p[12] = {-4, -2, 5, -4, 2, 5, 4, 2, 5, 4, -2, 5};
             ri.ViPolygon(4, VI_P, p, VI_NULL);
         },
         {{8, 4, false}}},
    };
}

TEST(Vx3DelightRenderGeometry, EveryPrimitiveCoversWhatItDescribes)
{
    for (const GeometryCase& c : cases()) {
        vx3dtest::reported().clear();
        // Drops buckets left by earlier renders, so the image below is assembled from this case
        // alone.
        vxrender::takeBuckets();
        Vx3DelightDll ri;
        // Installed before ViBegin so that errors raised from the very start are recorded too.
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        vxrender::centredSampleFrame(ri);
        ri.ViWorldBegin();
        ri.ViSurface("constant", VI_NULL);
        c.emit(ri);
        ri.ViWorldEnd();
        ri.ViEnd();
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(vx3dtest::reported().empty()) << c.name << ": " << vx3dtest::reported().front().text;
        const vxrender::Image image = vxrender::assemble(vxrender::takeBuckets(), 16, 8);
        for (const Probe& p : c.probes)
            EXPECT_EQ(image.at(p.column, p.row)[3], p.covered ? 255 : 0)
                << c.name << ": column " << p.column << " row " << p.row;
    }
}

} // namespace
