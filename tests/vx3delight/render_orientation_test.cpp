// The outward side of surfaces, as the RenderMan Interface defines it: each
// primitive has a natural normal (dP/du x dP/dv read in a left-handed space
// for quadrics and patches, the vertex winding for polygons and subdivision
// meshes: clockwise seen from the front); the current orientation is an
// attribute, flipped by ReverseOrientation and by every transformation that
// flips the space's handedness, set by Orientation relative to the current
// space ("outside", "inside") or to the left-handed camera ("lh", "rh"). The
// outward side is the natural normal's where orientation and handedness
// agree. Sides 1 culls the other side; shading normals face the outward one.
//
// Every case below says by hand what its requests do to the natural normal:
// whether they mirror the surface in z (the camera looks down +z) and whether
// they leave the orientation against the space's handedness.

#include "render/geometry/geometry.h"
#include "render/scene/scenebuilder.h"
#include "ri/ribreader.h"
#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Primitive
{
    const char* what;
    std::string rib;
    bool naturalFacesCamera; // the natural normal at the probe points towards -z, at the camera
};

// Each covers the probe at (0.7, 0.4) and lies within z 18..22 in front of the camera.
const Primitive primitives[] = {
    // The upper half of a sphere: the camera sees its inside, the natural normal is the outward radius.
    {"sphere", "Sphere 2 0 2 360\n", false},
    // The same half with its sweep run backwards, or its heights given downwards: dP/du or dP/dv turns, and the
    // natural normal points inwards.
    {"sphere swept backwards", "Sphere 2 0 2 -360\n", true},
    {"sphere from zmax down to zmin", "Sphere 2 2 0 360\n", true},
    // dP/du x dP/dv of a disk is +z.
    {"disk", "Disk 0 2 360\n", false},
    // A cup opening towards +z: dP/du x dP/dv points out of the cup and down its axis, at the camera.
    {"paraboloid", "Paraboloid 2 0 2 360\n", true},
    // Clockwise as the camera sees it (x right, y up).
    {"polygon", "Polygon \"P\" [-2 -2 0  -2 2 0  2 2 0  2 -2 0]\n", true},
    // Counter-clockwise as the camera sees it.
    {"points polygons", "PointsPolygons [4] [0 1 2 3] \"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n", false},
    // u along +x, v along +y: +z.
    {"bilinear patch", "Patch \"bilinear\" \"P\" [-2 -2 0  2 -2 0  -2 2 0  2 2 0]\n", false},
    // u along -x, v along +y: -z.
    {"NURBS patch", "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [2 -2 0  -2 -2 0  2 2 0  -2 2 0]\n", true},
    // Counter-clockwise as the camera sees it.
    {"subdivision mesh",
     "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [\"interpolateboundary\"] [0 0] [] [] "
     "\"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n",
     false},
    // A bicubic patch mesh of one patch, flat, u along +x and v along -y: -z.
    {"bicubic patch mesh",
     "Basis \"bezier\" 3 \"bezier\" 3\nPatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" ["
     "-2 2 0  -1 2 0  1 2 0  2 2 0  -2 1 0  -1 1 0  1 1 0  2 1 0  "
     "-2 -1 0  -1 -1 0  1 -1 0  2 -1 0  -2 -2 0  -1 -2 0  1 -2 0  2 -2 0]\n",
     true},
};

struct Orientation
{
    const char* what;
    bool rightHandedWorld; // the camera mirrors the world in z (Scale 1 1 -1), as exporters write it
    std::string requests;  // in the world, before the primitive
    bool mirrorsZ;         // the surface is mirrored in z on its way to the camera
    bool reversed;         // the orientation is left against the space's handedness
};

const Orientation orientations[] = {
    // Orientation starts "outside", in the camera's left-handed space.
    {"default", false, "", false, false},
    {"Orientation lh in a left-handed world", false, "Orientation \"lh\"\n", false, false},
    {"Orientation rh in a left-handed world", false, "Orientation \"rh\"\n", false, true},
    {"Orientation inside", false, "Orientation \"inside\"\n", false, true},
    {"Orientation outside after inside", false, "Orientation \"inside\"\nOrientation \"outside\"\n", false, false},
    {"ReverseOrientation", false, "ReverseOrientation\n", false, true},
    // The mirror flips the orientation with the space: the surface keeps its outside.
    {"Scale 1 1 -1", false, "Scale 1 1 -1\n", true, false},
    {"Scale -1 1 1 with ReverseOrientation", false, "Scale -1 1 1\nReverseOrientation\n", false, true},
    {"ReverseOrientation undone by AttributeEnd", false, "AttributeBegin\nReverseOrientation\nAttributeEnd\n", false,
     false},
    // TransformEnd restores the transformation only, not the orientation.
    {"ReverseOrientation kept by TransformEnd", false, "TransformBegin\nReverseOrientation\nTransformEnd\n", false,
     true},
    {"a mirror undone by TransformEnd leaves the orientation flipped", false,
     "TransformBegin\nScale -1 1 1\nTransformEnd\n", false, true},
    // In a right-handed world the orientation has flipped with the camera's mirror.
    {"right-handed world, default", true, "", true, false},
    {"right-handed world, Orientation rh", true, "Orientation \"rh\"\n", true, false},
    {"right-handed world, Orientation lh", true, "Orientation \"lh\"\n", true, true},
    {"right-handed world, Orientation inside", true, "Orientation \"inside\"\n", true, true},
};

// The cases of one world side by side, each in its own attribute block in a
// cell 8 units wide of a 4 x 4 grid, 2 pixels a unit.
constexpr int Cells = 4, CellPixels = 16, Size = Cells * CellPixels;
constexpr float CellUnits = 8, Half = Cells * CellUnits / 2;

float cellCentre(int index) { return -Half + CellUnits * (float(index) + 0.5f); }

struct Built
{
    std::vector<std::string> errors;
    VxRiSceneBuilder builder{[this](int, int, const char* text) { errors.push_back(text); }};

    explicit Built(const std::string& rib)
    {
        VxRibReader reader(builder, [this](int, int, const char* text) { errors.push_back(text); });
        reader.read(rib, "orientation.rib");
    }
};

} // namespace

TEST(Vx3DelightRenderOrientation, OneSidedSurfacesShowTheirOutsideAndShadingNormalsFaceIt)
{
    const std::string projection = vxribrender::orthographic(Size, Half, 1);
    for (const Primitive& p : primitives)
        for (const bool rightHanded : {false, true}) {
            // Cell k holds the k-th case of this world, at x and y on the screen.
            std::vector<const Orientation*> cases;
            std::string world;
            for (const Orientation& o : orientations)
                if (o.rightHandedWorld == rightHanded) {
                    const int k = int(cases.size());
                    const float x = cellCentre(k % Cells), y = -cellCentre(k / Cells);
                    world += "AttributeBegin\nTranslate " + std::to_string(x) + " " + std::to_string(y) +
                             (rightHanded ? " -20\n" : " 20\n") + o.requests + p.rib + "AttributeEnd\n";
                    cases.push_back(&o);
                }
            const std::string camera = rightHanded ? "Scale 1 1 -1\n" : "";
            for (const int sides : {1, 2}) {
                std::vector<std::string> errors;
                const vxribrender::Picture picture =
                    vxribrender::render(projection + camera, "Sides " + std::to_string(sides) + "\n" + world, errors);
                EXPECT_TRUE(errors.empty()) << errors.front();
                ASSERT_EQ(picture.width, Size);
                for (size_t k = 0; k < cases.size(); ++k) {
                    const Orientation& o = *cases[k];
                    const bool facesCamera = (p.naturalFacesCamera != o.mirrorsZ) != o.reversed;
                    SCOPED_TRACE(std::string(p.what) + ", " + o.what + (facesCamera ? ": outside" : ": inside") +
                                 " towards the camera, Sides " + std::to_string(sides));
                    double covered = 0;
                    const int x0 = int(k % Cells) * CellPixels, y0 = int(k / Cells) * CellPixels;
                    for (int y = y0; y < y0 + CellPixels; ++y)
                        for (int x = x0; x < x0 + CellPixels; ++x)
                            covered += picture.alpha(x, y);
                    if (sides == 1 && !facesCamera)
                        EXPECT_EQ(covered, 0.0);
                    else
                        EXPECT_GT(covered, 20.0);
                }
            }

            // A camera ray at each case's probe: the surface's normals say which side it meets.
            const Built built(projection + camera + "WorldBegin\n" + world + "WorldEnd\n");
            EXPECT_TRUE(built.errors.empty()) << built.errors.front();
            const VxRtGeometry geometry(built.builder.scene(), VxRiErrorSink(), 1);
            const VxRiMatrix cameraToWorld = vxInverse(built.builder.scene().worldToCamera.samples.front());
            for (size_t k = 0; k < cases.size(); ++k) {
                const Orientation& o = *cases[k];
                const bool facesCamera = (p.naturalFacesCamera != o.mirrorsZ) != o.reversed;
                SCOPED_TRACE(std::string(p.what) + ", " + o.what + (facesCamera ? ": outside" : ": inside") +
                             " towards the camera");
                const float x = cellCentre(int(k) % Cells) + 0.7f, y = -cellCentre(int(k) / Cells) + 0.4f;
                const VxVec3 org = transformPoint(cameraToWorld, VxVec3(x, y, 0)),
                             dir = transformVector(cameraToWorld, VxVec3(0, 0, 1));
                VxRtHit hit;
                const bool met = geometry.intersect(org, dir, 0, 100, 0, hit);
                EXPECT_TRUE(met) << "the probe misses the surface";
                if (!met)
                    continue;
                const VxRtSurfacePoint sp = geometry.surfacePoint(hit, org, dir, 0);
                EXPECT_EQ(dot(sp.Ng, dir) < 0, facesCamera) << "the geometric normal is not the outward one";
                EXPECT_EQ(dot(sp.N, dir) < 0, facesCamera) << "the shading normal does not face the outward side";
            }
        }
}

// A mirrored instance keeps its outside; an object's own orientation goes with it.
TEST(Vx3DelightRenderOrientation, InstancesKeepTheOutsideTheirDefinitionGave)
{
    const std::string clockwise = "Polygon \"P\" [-2 -2 0  -2 2 0  2 2 0  2 -2 0]\n"; // faces the camera
    struct Case
    {
        const char* what;
        std::string world;
        bool visible;
    } cases[] = {
        {"plain", "ObjectBegin 1\n" + clockwise + "ObjectEnd\nObjectInstance 1\n", true},
        {"mirrored in z by the instance: the outside turns away with the surface",
         "ObjectBegin 1\n" + clockwise + "ObjectEnd\nScale 1 1 -1\nObjectInstance 1\n", false},
        {"mirrored in x by the instance: the outside still faces the camera",
         "ObjectBegin 1\n" + clockwise + "ObjectEnd\nScale -1 1 1\nObjectInstance 1\n", true},
        {"reversed inside the definition",
         "ObjectBegin 1\nReverseOrientation\n" + clockwise + "ObjectEnd\nObjectInstance 1\n", false},
        {"mirrored in x inside the definition",
         "ObjectBegin 1\nScale -1 1 1\n" + clockwise + "ObjectEnd\nObjectInstance 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const double covered =
            vxribrender::render(vxribrender::orthographic(16, 4, 1), "Translate 0 0 20\nSides 1\n" + c.world, errors)
                .coverage();
        EXPECT_TRUE(errors.empty()) << errors.front();
        if (c.visible)
            EXPECT_GT(covered, 20.0);
        else
            EXPECT_EQ(covered, 0.0);
    }
}

TEST(Vx3DelightRenderOrientation, AnUnknownOrientationIsAnErrorAndChangesNothing)
{
    const std::string clockwise = "Polygon \"P\" [-2 -2 0  -2 2 0  2 2 0  2 -2 0]\n";
    std::vector<std::string> errors;
    const double covered =
        vxribrender::render(vxribrender::orthographic(16, 4, 1),
                            "Translate 0 0 20\nSides 1\nOrientation \"sideways\"\n" + clockwise, errors)
            .coverage();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("sideways"), std::string::npos) << errors.front();
    EXPECT_GT(covered, 20.0);
}
