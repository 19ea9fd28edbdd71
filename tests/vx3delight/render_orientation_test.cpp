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
    std::string camera;   // before WorldBegin, after the projection
    std::string requests; // in the world, before the primitive
    bool mirrorsZ;        // the surface is mirrored in z on its way to the camera
    bool reversed;        // the orientation is left against the space's handedness
};

// In the world, in front of the camera: +20 in z, or -20 in a world mirrored by the camera.
const std::string front = "Translate 0 0 20\n", mirroredFront = "Translate 0 0 -20\n";

const Orientation orientations[] = {
    // Orientation starts "outside", in the camera's left-handed space.
    {"default", "", front, false, false},
    {"Orientation lh in a left-handed world", "", front + "Orientation \"lh\"\n", false, false},
    {"Orientation rh in a left-handed world", "", front + "Orientation \"rh\"\n", false, true},
    {"Orientation inside", "", front + "Orientation \"inside\"\n", false, true},
    {"Orientation outside after inside", "", front + "Orientation \"inside\"\nOrientation \"outside\"\n", false, false},
    {"ReverseOrientation", "", front + "ReverseOrientation\n", false, true},
    // The mirror flips the orientation with the space: the surface keeps its outside.
    {"Scale 1 1 -1", "", front + "Scale 1 1 -1\n", true, false},
    {"Scale -1 1 1 with ReverseOrientation", "", front + "Scale -1 1 1\nReverseOrientation\n", false, true},
    {"ReverseOrientation undone by AttributeEnd", "", front + "AttributeBegin\nReverseOrientation\nAttributeEnd\n",
     false, false},
    // TransformEnd restores the transformation only, not the orientation.
    {"ReverseOrientation kept by TransformEnd", "", front + "TransformBegin\nReverseOrientation\nTransformEnd\n", false,
     true},
    {"a mirror undone by TransformEnd leaves the orientation flipped", "",
     front + "TransformBegin\nScale -1 1 1\nTransformEnd\n", false, true},
    // A right-handed world, as exporters write it: the orientation flips with the camera's mirror.
    {"right-handed world, default", "Scale 1 1 -1\n", mirroredFront, true, false},
    {"right-handed world, Orientation rh", "Scale 1 1 -1\n", mirroredFront + "Orientation \"rh\"\n", true, false},
    {"right-handed world, Orientation lh", "Scale 1 1 -1\n", mirroredFront + "Orientation \"lh\"\n", true, true},
    {"right-handed world, Orientation inside", "Scale 1 1 -1\n", mirroredFront + "Orientation \"inside\"\n", true,
     true},
};

constexpr int Size = 16;
constexpr float Half = 4;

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
        for (const Orientation& o : orientations) {
            const bool facesCamera = (p.naturalFacesCamera != o.mirrorsZ) != o.reversed;
            SCOPED_TRACE(std::string(p.what) + ", " + o.what + (facesCamera ? ": outside" : ": inside") +
                         " towards the camera");
            for (const int sides : {1, 2}) {
                SCOPED_TRACE("Sides " + std::to_string(sides));
                const std::string world = "Sides " + std::to_string(sides) + "\n" + o.requests + p.rib;
                std::vector<std::string> errors;
                const double covered = vxribrender::render(projection + o.camera, world, errors).coverage();
                EXPECT_TRUE(errors.empty()) << errors.front();
                if (sides == 1 && !facesCamera)
                    EXPECT_EQ(covered, 0.0);
                else
                    EXPECT_GT(covered, 20.0);
            }

            // A camera ray at the probe: the surface's normals say which side it meets.
            const Built built(projection + o.camera + "WorldBegin\n" + o.requests + p.rib + "WorldEnd\n");
            EXPECT_TRUE(built.errors.empty()) << built.errors.front();
            const VxRtGeometry geometry(built.builder.scene(), VxRiErrorSink(), 1);
            const VxRiMatrix cameraToWorld = vxInverse(built.builder.scene().worldToCamera.samples.front());
            const VxVec3 org = transformPoint(cameraToWorld, VxVec3(0.7f, 0.4f, 0)),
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
        const double covered = vxribrender::render(vxribrender::orthographic(Size, Half, 1),
                                                   "Translate 0 0 20\nSides 1\n" + c.world, errors)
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
        vxribrender::render(vxribrender::orthographic(Size, Half, 1),
                            "Translate 0 0 20\nSides 1\nOrientation \"sideways\"\n" + clockwise, errors)
            .coverage();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("sideways"), std::string::npos) << errors.front();
    EXPECT_GT(covered, 20.0);
}
