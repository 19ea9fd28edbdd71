/*
 * Turns a stream of RenderMan requests into the plain VxRiScene a renderer reads. request() hands
 * an id to an on... method or a helper of Private, which updates the current transformation and
 * attributes, pushes or pops the stack, or records a primitive with a snapshot of both. WorldBegin
 * starts a new list of primitives and WorldEnd gives the finished scene to the world-end hook.
 * Between EditBegin and EditEnd changes are gathered in a VxRiSceneEdit instead, which goes to the
 * edit hook and reaches the scene through applyEdit(). Motion blocks, object definitions and
 * frames all lean on the same state, so the order of saving, changing and restoring it matters.
 */
#include "scenebuilder.h"

#include "patches.h"
#include "quadrics.h"
#include "ri/rirequests.h"
#include "teapot.h"

#include "camera.h"
#include "capabilities.h"
#include "displays.h"
#include "grid.h"
#include "rtmath.h"
#include "shading.h"
#include "texturemaking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

VxRiMatrix VxRiMatrix::from(const float values[4][4])
{
    VxRiMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = values[i][j];
    return r;
}

// The offsets stand in the bottom row because points are row vectors: (1, 1, 1, 1) times
// translation(2, 0, 0) gives (3, 1, 1, 1).
VxRiMatrix VxRiMatrix::translation(float dx, float dy, float dz)
{
    VxRiMatrix r;
    r.m[3][0] = dx;
    r.m[3][1] = dy;
    r.m[3][2] = dz;
    return r;
}

// Builds the rotation about an axis of any length, which is normalised first. A turn of 90 degrees
// about z has c = 0 and s = 1, so the first row becomes (0, 1, 0) and the point (1, 0, 0) lands on
// (0, 1, 0).
VxRiMatrix VxRiMatrix::rotation(float degrees, float ax, float ay, float az)
{
    VxRiMatrix r;
    const double length = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    // A null axis has no direction to divide by; the result stays the identity, so such a Rotate
    // changes nothing.
    if (length == 0.0)
        return r;
    const double x = ax / length, y = ay / length, z = az / length;
    const double angle = degrees * M_PI / 180.0;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Transposed from the column-vector form, since points are row vectors here.
    const double rows[3][3] = {
        {t * x * x + c, t * x * y + s * z, t * x * z - s * y},
        {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
        {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = float(rows[i][j]);
    return r;
}

VxRiMatrix VxRiMatrix::scaling(float sx, float sy, float sz)
{
    VxRiMatrix r;
    r.m[0][0] = sx;
    r.m[1][1] = sy;
    r.m[2][2] = sz;
    return r;
}

// The product m * other, since a row vector meets the left matrix first. The order counts:
// translation(1, 0, 0).then(scaling(2, 2, 2)) takes the origin to x = 2, while the scaling
// followed by the translation takes it to x = 1.
VxRiMatrix VxRiMatrix::then(const VxRiMatrix& other) const
{
    VxRiMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[i][k] * other.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// Copies a parameter into the vector that matches its storage; the other vectors stay empty.
// param.count is the full number of elements to copy, not the array size. For pointer parameters
// the addresses are copied, not what they point at.
VxRiValue VxRiValue::from(const VxRiParam& param)
{
    VxRiValue v;
    v.name = std::string(param.decl.name);
    v.storageClass = param.decl.storageClass;
    v.type = param.decl.type;
    v.arraySize = param.decl.arraySize;
    switch (param.decl.storage()) {
    case VxRiStorage::Float:
        v.floats.assign(param.floats(), param.floats() + param.count);
        break;
    case VxRiStorage::Integer:
        v.ints.assign(param.ints(), param.ints() + param.count);
        break;
    case VxRiStorage::String:
        // A null string becomes an empty one, as constructing a std::string from null is
        // undefined. The number of entries still equals param.count.
        for (int i = 0; i < param.count; ++i)
            v.strings.emplace_back(param.strings()[i] ? param.strings()[i] : "");
        break;
    case VxRiStorage::Pointer:
        v.pointers.assign(param.pointers(), param.pointers() + param.count);
        break;
    }
    return v;
}

const VxRiValue* VxRiValues::find(std::string_view name) const
{
    for (const VxRiValue& v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

// Keeps names unique in the list, which find() relies on as it stops at the first match. A
// replaced value keeps its place; a new name goes to the end.
void VxRiValues::set(VxRiValue value)
{
    for (VxRiValue& v : values)
        if (v.name == value.name) {
            v = std::move(value);
            return;
        }
    values.push_back(std::move(value));
}

// Goes through the one-value set(), so if a list names a parameter twice the later value stays.
void VxRiValues::set(const VxRiParamList& params)
{
    for (int i = 0; i < params.size(); ++i)
        set(VxRiValue::from(params[i]));
}

const VxRiLight* VxRiScene::light(std::string_view handle) const
{
    for (const VxRiLight& l : lights)
        if (l.handle == handle)
            return &l;
    return nullptr;
}

namespace {

// Copies a shader's name and parameters, leaving out the parameter called skip; an empty skip
// leaves out none. onLightSource uses this to keep "__handleid" out of the light's own parameters.
// A null name is stored as an empty one.
VxRiShader shaderOf(const char* name, const VxRiParamList& params, std::string_view skip = std::string_view())
{
    VxRiShader shader;
    shader.name = name ? name : "";
    for (int i = 0; i < params.size(); ++i)
        if (skip.empty() || params[i].decl.name != skip)
            shader.params.set(VxRiValue::from(params[i]));
    return shader;
}

// A null array or a count of zero or less gives an empty vector, so the mesh requests can chain it
// with total() without checking their arguments first.
std::vector<int> copyInts(int n, const int* values)
{
    return values && n > 0 ? std::vector<int>(values, values + n) : std::vector<int>();
}

// Gives the length of the next array in a mesh request from the counts in the one before: faces of
// {4, 3} vertices are followed by 7 vertex indices. No counts give 0.
int total(const std::vector<int>& counts)
{
    int sum = 0;
    for (int c : counts)
        sum += c;
    return sum;
}

} // namespace

// The state behind the requests. The methods here do the work several requests share: they decide
// whether a change goes to the scene or to the edit being recorded, and they refuse what does not
// fit the current block, with a report.
class VxRiSceneBuilder::Private
{
public:
    // One open block. Attribute blocks, transform blocks, object definitions and the world share a
    // single stack, so the entry itself must tell which kind of end may close it.
    struct Saved
    {
        VxRiMovingMatrix ctm;
        std::shared_ptr<VxRiAttributes> attributes; // null for a transform block
        // Set for the entry WorldBegin pushes. pop() refuses to remove it, so an extra
        // AttributeEnd inside the world cannot reach the state saved from before the world.
        bool world = false;
    };

    // What the open motion block is gathering. It is None until the first accepted request
    // decides, and after that requests of the other sort are refused.
    enum class Motion { None, Transform, Primitive };

    VxRiErrorSink errors;
    std::function<void(const VxRiScene&)> worldEndHook;
    VxRiScene scene;
    // The current transformation: to camera space before the world, to world space inside it, and
    // to the object's own space during a definition. It has several samples after a transform
    // motion block.
    VxRiMovingMatrix ctm;
    // Shared with stack entries, saved frames and recorded primitives, so a write must go through
    // editAttributes(). Changing it directly would also change primitives recorded earlier.
    std::shared_ptr<VxRiAttributes> attributes = std::make_shared<VxRiAttributes>();
    std::vector<Saved> stack;
    // What FrameEnd restores, so that one frame does not see the options and
    // attributes another one set.
    struct Frame
    {
        VxRiOptions options;
        VxRiMovingMatrix ctm;
        std::shared_ptr<VxRiAttributes> attributes;
        std::map<std::string, VxRiMovingMatrix> cameras;
        std::map<std::string, VxRiMovingMatrix> coordinateSystems;
        // The size of the stack at FrameBegin; FrameEnd cuts the stack back to it, dropping blocks
        // the frame left open.
        size_t depth;
        std::vector<VxRiLight> optionLights;
    };
    std::vector<Frame> frames;
    // Lights declared before WorldBegin, relative to camera space: each world
    // starts with them, on as the attributes at WorldBegin say.
    std::vector<VxRiLight> optionLights;

    // Edit blocks, innermost last.
    enum class Block { Record, Suspend, Ignore };
    // The last entry decides how requests are treated. An edit may stand inside a suspension, so
    // the list can hold Suspend followed by Record.
    std::vector<Block> blocks;
    // While false, EditBegin opens an ignored block instead of recording, as there is no running
    // render to take the edit.
    bool live = false;
    VxRiSceneEdit edit; // the block being recorded
    // The transformation and stack from outside the edit, set aside while it records and put back
    // by EditEnd, so that blocks inside the edit cannot close those outside it.
    VxRiMovingMatrix savedCtm;
    std::vector<Saved> savedStack;
    std::function<void(const VxRiSceneEdit&)> editHook;
    std::function<void(bool)> suspendHook;

    bool inMotion = false;
    Motion motion = Motion::None;
    std::vector<float> motionTimes;
    // The first sample of the transformation at MotionBegin. Relative transformations in the block
    // are composed with this one, not with the one before them.
    VxRiMatrix motionBase;
    // One entry per accepted request of the block, compared in number with motionTimes. For a
    // primitive the matrices are mere placeholders, as the shapes themselves go to the primitive's
    // samples.
    std::vector<VxRiMatrix> motionSamples;
    // The index of the primitive the block is filling. It is an index because scene.primitives may
    // move its elements as it grows.
    size_t motionPrimitive = 0;

    // Without an error sink the text is dropped, so callers can report without checking for one.
    void report(int code, int severity, const std::string& text)
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // Exporters give other renderers' options and attributes on every object:
    // a warning names each once a render.
    std::set<std::string> warned;
    VxRiErrorSink warningsOnce()
    {
        // The message text is the key, so two different warnings about one option both appear,
        // while errors pass each time. The sink holds this object's address and must not be kept
        // beyond its life.
        return [this](int code, int severity, const char* text) {
            if (severity >= VI_E_ERROR || warned.insert(text).second)
                report(code, severity, text);
        };
    }

    // Copy on write: primitives already recorded keep the state they saw.
    VxRiAttributes& editAttributes()
    {
        // A count above one means a stack entry, a frame or a primitive still refers to this
        // state, so the change goes to a fresh copy. AttributeBegin therefore costs one more
        // reference, and the copying waits for the first change after it.
        if (attributes.use_count() > 1)
            attributes = std::make_shared<VxRiAttributes>(*attributes);
        return *attributes;
    }

    // Looks at the innermost block alone: a suspension with no edit inside it does not record, so
    // its requests act on the scene itself.
    bool recording() const { return !blocks.empty() && blocks.back() == Block::Record; }

    // What an option request changes: inside an edit, the edit's copy.
    VxRiOptions& options()
    {
        if (!recording())
            return scene.options;
        // Asking for the options already marks them as changed, and applyEdit() then replaces the
        // scene's options as a whole. Call this only after optionsAllowed() has agreed and a value
        // is to be written; read through scene.options.
        edit.optionsChanged = true;
        return edit.options;
    }

    // Applies a change now, or queues it while an edit records. A queued change runs later, on
    // copies of the primitives' attributes, when the request's arguments may be gone. Its lambda
    // must therefore hold values, not pointers into the arguments; that is why callers first copy
    // arrays into a std::array.
    void changeAttributes(std::function<void(VxRiAttributes&)> change)
    {
        if (recording())
            edit.attributeChanges.push_back(std::move(change));
        else
            change(editAttributes());
    }

    // The frame's size, crop, shutter, hider, displays and own options stay what the render started with.
    bool frameOption(const char* request)
    {
        // Refused in an edit of any kind, even "option". Callers that pass this check may write to
        // scene.options directly, since no edit is being recorded.
        if (recording()) {
            report(VI_E_NOTOPTIONS, VI_E_WARNING,
                   std::string(request) + ": an edit cannot change it while the render runs, ignored");
            return false;
        }
        return optionsAllowed(request);
    }

    // Inside an edit only the kind "option" may change options; otherwise they are open until
    // WorldBegin and again after WorldEnd. A refusal is reported here, so callers simply return.
    bool optionsAllowed(const char* request)
    {
        if (recording()) {
            if (edit.kind == "option")
                return true;
            report(VI_E_NOTOPTIONS, VI_E_WARNING,
                   std::string(request) + ": an option in a \"" + edit.kind + "\" edit is ignored");
            return false;
        }
        if (!scene.inWorld)
            return true;
        report(VI_E_NOTOPTIONS, VI_E_WARNING, std::string(request) + ": an option inside the world is ignored");
        return false;
    }

    // Positions, sizes and transformations must be finite: an infinity or a
    // NaN there leaves nothing to draw or place. False, and reported, if not.
    bool finite(const char* request, const float* values, size_t n, const char* what)
    {
        // Stops at the first bad value, so a request is reported once however many it holds. An
        // empty array passes.
        for (size_t k = 0; k < n; ++k)
            if (!std::isfinite(values[k])) {
                report(VI_E_RANGE, VI_E_ERROR,
                       std::string(request) + ": " + what + " holds an infinity or NaN, ignored");
                return false;
            }
        return true;
    }

    // The common end of the transformation requests. With replace the matrix becomes the current
    // transformation; without it the matrix is put before the current one, so the request given
    // last acts on the points first. In a motion block the result is kept aside until MotionEnd.
    void applyTransform(const VxRiMatrix& op, bool replace, const char* request)
    {
        if (!finite(request, &op.m[0][0], 16, "the transformation"))
            return;
        if (inMotion) {
            // A block gathers either transformations or one primitive, and no more of them than it
            // has times.
            if (motion == Motion::Primitive || motionSamples.size() >= motionTimes.size()) {
                report(VI_E_BADMOTION, VI_E_ERROR, std::string(request) + ": does not fit the motion block, ignored");
                return;
            }
            motion = Motion::Transform;
            // Composed with the state at MotionBegin, so requests do not add up: from the
            // identity, Translate 1 0 0 and Translate 3 0 0 give samples at x = 1 and x = 3, not 1
            // and 4.
            motionSamples.push_back(replace ? op : op.then(motionBase));
            return;
        }
        // Must be read before the samples change, as followHandedness() compares it with the space
        // afterwards. Scale -1 1 1, for instance, turns the sign of the determinant and with it
        // the orientation.
        const bool wasLeftHanded = leftHandedSpace();
        // An already moving transformation takes the operation in each of its samples, so its
        // motion is kept.
        for (VxRiMatrix& sample : ctm.samples)
            sample = replace ? op : op.then(sample);
        followHandedness(wasLeftHanded);
    }

    // The handedness of the current space, camera space being left-handed;
    // the first motion sample's, as a motion block does not mirror halfway.
    bool leftHandedSpace() const
    {
        bool base = true; // before the world, the transformation leads to camera space
        // Chooses what the determinant below is measured against. An object's definition starts
        // from an identity matrix, so the handedness noted at ObjectBegin stands in for the space
        // around it; inside the world the camera's own mirroring has to be counted.
        if (object.defining)
            base = object.leftHanded;
        else if ((scene.inWorld && !recording()) || (recording() && edit.kind != "option"))
            base = vxDeterminant(scene.worldToCamera.samples.front()) >= 0;
        // Equal signs mean left-handed, as if the two determinants were multiplied. With an
        // unmirrored camera, Scale -1 1 1 gives a negative determinant against a base of true,
        // hence right-handed; with a mirrored camera the same scale leads back to left-handed.
        return (vxDeterminant(ctm.samples.front()) >= 0) == base;
    }

    // The orientation flips with the space's handedness, so that a mirrored
    // surface keeps its outside. An edit's transformations place no surface.
    void followHandedness(bool wasLeftHanded)
    {
        // Call it after the transformation has changed, with the handedness read before. If the
        // two agree nothing is written, so the attributes are not copied for an ordinary move or
        // turn.
        if (recording() || leftHandedSpace() == wasLeftHanded)
            return;
        VxRiAttributes& a = editAttributes();
        a.leftHanded = !a.leftHanded;
    }

    // Orientation and ReverseOrientation.
    void orientation(VxRiReq id, const char* name)
    {
        const std::string request(VxRiRequest::of(id).name);
        if (recording()) {
            report(VI_E_NOTATTRIBS, VI_E_WARNING,
                   request + ": an edit cannot turn the surfaces of a running render, ignored");
            return;
        }
        // The answer for ReverseOrientation: the opposite of the present one. Orientation replaces
        // it below, or returns early on an unknown token so that nothing changes.
        bool left = !attributes->leftHanded;
        if (id == VxRiReq::Orientation) {
            // "lh" and "rh" are absolute, while "outside" takes the handedness of the current
            // space and "inside" the opposite. In a left-handed space "inside" therefore means
            // "rh".
            const std::string_view token = name ? name : "";
            if (token == "lh" || token == "rh")
                left = token == "lh";
            else if (token == "outside" || token == "inside")
                left = leftHandedSpace() == (token == "outside");
            else
                return report(VI_E_BADTOKEN, VI_E_ERROR,
                              "Orientation: unknown orientation \"" + std::string(token) +
                                  "\" (\"lh\", \"rh\", \"inside\" or \"outside\"), kept as it was");
        }
        // Written only when it differs, which spares a copy of shared attributes.
        if (left != attributes->leftHanded)
            editAttributes().leftHanded = left;
    }

    // A motion block left open across the world's start or end is dropped with
    // the primitive it was gathering, whose place in the scene goes with the world.
    void dropMotion(const char* request)
    {
        if (!inMotion)
            return;
        report(VI_E_NESTING, VI_E_ERROR, std::string(request) + ": inside a motion block, which is dropped");
        dropMotionSamples();
    }
    // Discards what an unfinished block gathered. A partial primitive is already in the scene and
    // has to be erased; partial transformations need no undoing, as they reach ctm only in
    // onMotionEnd().
    void dropMotionSamples()
    {
        inMotion = false;
        if (motion == Motion::Primitive)
            scene.primitives.erase(scene.primitives.begin() + long(motionPrimitive));
        motion = Motion::None;
    }

    // The one way in for shapes read from requests. The checks run first, so a refused primitive
    // leaves neither an entry in the scene nor a sample in the motion block. An accepted one takes
    // the current transformation, attributes and orientation with it.
    void addPrimitive(VxRiPrimitiveKind kind, VxRiGeometry geometry, const char* request)
    {
        if (recording()) {
            report(VI_E_NOTPRIMS, VI_E_ERROR, std::string(request) + ": an edit cannot add geometry, ignored");
            return;
        }
        // An object may be defined before the world: its primitives wait in the same list until
        // ObjectEnd takes them out.
        if (!scene.inWorld && !object.defining) {
            report(VI_E_NOTPRIMS, VI_E_ERROR, std::string(request) + ": geometry outside the world is ignored");
            return;
        }
        if (kind == VxRiPrimitiveKind::Sphere && !finite(request, geometry.sphere, 4, "its size"))
            return;
        // Levels of detail are decided here, when the primitive is given, so a hidden level is not
        // recorded at all and no message is given.
        if (!detailVisible(*attributes))
            return;
        // The position and width variables are looked up by name; a primitive without them passes.
        // One bad value drops the primitive as a whole.
        for (const char* name : {"P", "Pw", "Pz", "width", "constantwidth"})
            if (const VxRiValue* v = geometry.primvars.find(name);
                v && !finite(request, v->floats.data(), v->floats.size(), ("\"" + std::string(name) + "\"").c_str()))
                return;
        // Samples of one moving primitive must be of one kind, as a sphere cannot turn into a
        // polygon between two times. A surplus request is refused too.
        if (inMotion) {
            if (motion == Motion::Transform || motionSamples.size() >= motionTimes.size() ||
                (motion == Motion::Primitive && scene.primitives[motionPrimitive].kind != kind)) {
                report(VI_E_BADMOTION, VI_E_ERROR, std::string(request) + ": does not fit the motion block, ignored");
                return;
            }
            // Counts the request; the matrix is not used. onMotionEnd() compares this count with
            // the number of times.
            motionSamples.emplace_back();
            if (motion == Motion::Primitive) {
                scene.primitives[motionPrimitive].samples.push_back(std::move(geometry));
                return;
            }
            // The first shape of the block makes the primitive and notes its index; the later ones
            // have returned above after adding their sample to it.
            motion = Motion::Primitive;
            motionPrimitive = scene.primitives.size();
        }
        VxRiPrimitive primitive;
        primitive.kind = kind;
        primitive.request = request;
        // The full list of times is set with the first sample. Should fewer samples follow,
        // MotionEnd erases the primitive, so a recorded one has as many samples as times.
        if (inMotion)
            primitive.times = motionTimes;
        primitive.samples.push_back(std::move(geometry));
        primitive.objectToWorld = ctm;
        // Shares the state without copying it; the next attribute request sees the extra reference
        // and clones before writing.
        primitive.attributes = attributes;
        // The orientation and the space disagree, so the natural normals point to the inside of
        // the surface.
        primitive.inside = attributes->leftHanded != leftHandedSpace();
        scene.primitives.push_back(std::move(primitive));
    }

    // Requests that change the picture and that the built-in renderer does
    // not carry out: a warning once per render, so that none is dropped unseen.
    std::set<VxRiReq> unsupportedReported;
    bool unsupported(VxRiReq id, const VxRiArgs& args)
    {
        // The texts say what happens instead of the request. A null text carries the request off
        // in silence, as ArchiveEnd needs no message after the one for ArchiveBegin.
        static const std::pair<VxRiReq, const char*> ignored[] = {
            {VxRiReq::PixelSampleImager, "no pixel sample imager runs"},
            // The RIB player expands procedurals as it reads them; none reaches a render unexpanded.
            {VxRiReq::Procedural, "it is not expanded"},
            // The RIB player keeps inline archives; one reaches a render only from another caller.
            {VxRiReq::ArchiveBegin, "the archive's requests are carried out where they stand"},
            {VxRiReq::ArchiveEnd, nullptr},
            {VxRiReq::FrameAspectRatio, "the frame's aspect ratio follows Format and ScreenWindow"},
            {VxRiReq::Quantize, "the displays write values as their formats take them"},
            {VxRiReq::ColorSamples, "colours stay RGB"},
            {VxRiReq::Shader, "the shader is not run"},
            {VxRiReq::Resource, "the attributes it names are not saved or restored"},
            {VxRiReq::ResourceBegin, "resources are not scoped"},
            {VxRiReq::ResourceEnd, "resources are not scoped"},
            {VxRiReq::GeometricApproximation, "surfaces are traced exactly or as their own tessellation"},
            {VxRiReq::PixelVariance, "every pixel takes the samples PixelSamples gives"},
            {VxRiReq::ShadingInterpolation, "each sample is shaded where it lands"},
        };
        // An empty name asks for no pixel sample imager.
        if (id == VxRiReq::PixelSampleImager && !(args.s[0] && *args.s[0]))
            return true;
        // A request found here counts as dealt with, reported or not; false tells the caller that
        // the table does not know it.
        for (const auto& [request, effect] : ignored)
            if (request == id) {
                if (effect && unsupportedReported.insert(id).second)
                    report(VI_E_UNIMPLEMENT, VI_E_WARNING,
                           std::string(VxRiRequest::of(id).name) + ": not supported by the built-in renderer; " +
                               effect);
                return true;
            }
        return false;
    }

    // Perspective and Skew, as the RenderMan Interface defines their matrices; false for another request.
    bool transformRequest(VxRiReq id, const VxRiArgs& a)
    {
        VxRiMatrix m;
        if (id == VxRiReq::Perspective) {
            // Degrees times pi / 360 is half the field of view in radians. A view of 90 degrees
            // gives t = 1 and leaves x and y unscaled; 60 degrees gives t = 0.577 and a scale of
            // 1.732.
            const double t = std::tan(double(a.f[0]) * M_PI / 360.0);
            // Written as a negation so that a NaN, for which both comparisons are false, is
            // refused as well.
            if (!(a.f[0] > 0.0f && a.f[0] < 180.0f) || t <= 0.0) {
                report(VI_E_RANGE, VI_E_ERROR,
                       "Perspective: a field of view of " + std::to_string(a.f[0]) +
                           " degrees is not between 0 and 180, the transformation is left as it was");
                return true;
            }
            // x and y over z tan(fov / 2); z to 1 - 1/z, which keeps depth in order.
            m.m[0][0] = m.m[1][1] = float(1.0 / t);
            m.m[2][3] = 1.0f;
            m.m[3][2] = -1.0f;
            // With this the homogeneous w is z alone. The point (0, 0, 2) gets z = 2 - 1 = 1 and w
            // = 2, so its depth is 0.5, which is 1 - 1/2.
            m.m[3][3] = 0.0f;
            applyTransform(m, false, "Perspective");
            return true;
        }
        if (id != VxRiReq::Skew)
            return false;
        // Points move along the second vector in proportion to their distance along the part of
        // the first vector across it, so that the first vector turns by the angle toward the second.
        const double d1[3] = {a.f[1], a.f[2], a.f[3]}, d2[3] = {a.f[4], a.f[5], a.f[6]};
        // Splits the first vector into a part along the second (along) and a part across it
        // (across, of length s). A null second vector skips the division, leaves b null and is
        // refused below.
        const double l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
        double b[3] = {0, 0, 0}, along = 0;
        for (int k = 0; k < 3 && l2 > 0; ++k) {
            b[k] = d2[k] / l2;
            along += d1[k] * b[k];
        }
        double across[3], s = 0;
        for (int k = 0; k < 3; ++k) {
            across[k] = d1[k] - along * b[k];
            s += across[k] * across[k];
        }
        s = std::sqrt(s);
        // Both angles are measured from the across direction toward the second vector: from is
        // where the first vector stands, to is where the skew shall bring it.
        const double from = std::atan2(along, s), to = from + double(a.f[0]) * M_PI / 180.0;
        // At 90 degrees the tangent has no finite value, so the turn must stop short of it. A very
        // small s means the vectors are parallel or the first is null, and there is no direction
        // to shear along.
        if (l2 == 0.0 || s <= 1e-12 * std::max(l2, 1.0) || !(std::abs(to) < M_PI / 2)) {
            report(VI_E_RANGE, VI_E_ERROR,
                   "Skew: the vectors are parallel or null, or the angle turns the first past the second; the "
                   "transformation is left as it was");
            return true;
        }
        // The shear is the difference of the two tangents, as along / s is the tangent of from.
        // With the angle 45, the first vector (0, 1, 0) and the second (1, 0, 0), from is 0 and k
        // is 1, so (0, 1, 0) moves to (1, 1, 0).
        const double k = std::tan(to) - along / s;
        // The identity plus k times the outer product of the unit across vector and b. Rows take
        // the across part because points multiply from the left.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m.m[i][j] = float((i == j ? 1.0 : 0.0) + k * across[i] / s * b[j]);
        applyTransform(m, false, "Skew");
        return true;
    }

    // Levels of detail: a primitive after DetailRange is drawn while the
    // raster area of the Detail bound lies in its range. In a transition the
    // standard blends two levels; here the one more than half in shows, the
    // lower ramp taking its midpoint, so that one of two meeting levels does.
    float relativeDetail = 1;
    static bool detailVisible(const VxRiAttributes& a)
    {
        // Without a range, or without a Detail bound to measure (detail stays -1), there is
        // nothing to choose by and the primitive is drawn.
        if (!a.detailRangeGiven || a.detail < 0)
            return true;
        const float d = a.detail, *r = a.detailRange;
        if (d < r[0] || d > r[3])
            return false;
        // With the range 10 20 40 80 the lower ramp shows from 15 on, and the upper one hides from
        // 60 on. A next level whose lower ramp runs from 40 to 80 starts at exactly 60, because
        // this test includes the midpoint and the one below leaves it out.
        if (d < r[1])
            return (d - r[0]) >= 0.5f * (r[1] - r[0]);
        if (d > r[2])
            return (r[3] - d) > 0.5f * (r[3] - r[2]);
        return true;
    }

    // The raster area of an object-space bound's box, as the camera shows it.
    float rasterArea(const float* bound) const
    {
        // Projects the eight corners of the bound and takes the rectangle around them, an upper
        // estimate of the size on screen. The camera is built from the options as they are now,
        // and for moving objects or cameras the first motion sample of ctm places the box.
        const VxRtCamera camera(scene.options, scene.worldToCamera);
        const VxRiMatrix& toWorld = ctm.samples.front();
        float lo[2] = {1e38f, 1e38f}, hi[2] = {-1e38f, -1e38f};
        for (int i = 0; i < 8; ++i) {
            // The bits of i choose the minimum or maximum for each axis from xmin, xmax, ymin,
            // ymax, zmin, zmax. For i = 5 that is xmax, ymin and zmax, the entries 1, 2 and 5.
            const VxVec3 corner(bound[i & 1 ? 1 : 0], bound[i & 2 ? 3 : 2], bound[i & 4 ? 5 : 4]);
            float x, y;
            // A bound reaching behind the eye may cover the whole view: it takes every level's top.
            if (!camera.raster(transformPoint(toWorld, corner), x, y))
                return 1e38f;
            lo[0] = std::min(lo[0], x);
            lo[1] = std::min(lo[1], y);
            hi[0] = std::max(hi[0], x);
            hi[1] = std::max(hi[1], y);
        }
        // Width times height: corners reaching from (10, 20) to (30, 50) give 20 x 30 = 600
        // pixels.
        return (hi[0] - lo[0]) * (hi[1] - lo[1]);
    }

    // Detail, DetailRange and RelativeDetail; false for another request.
    bool detailRequest(VxRiReq id, const VxRiArgs& a)
    {
        // Scales the areas measured by later Detail requests; an area already stored in the
        // attributes is not computed anew.
        if (id == VxRiReq::RelativeDetail) {
            if (optionsAllowed("RelativeDetail"))
                relativeDetail = a.f[0];
            return true;
        }
        if (id == VxRiReq::Detail) {
            if (!scene.inWorld) {
                report(VI_E_NOTATTRIBS, VI_E_WARNING,
                       "Detail: outside the world there is no camera to measure it by, ignored");
                return true;
            }
            // Measured at once, because the transformation belongs to the moment of the request.
            // The queued or immediate change carries just the number.
            const float area = rasterArea(a.floats[0]) * relativeDetail;
            changeAttributes([area](VxRiAttributes& attributes) { attributes.detail = area; });
            return true;
        }
        if (id != VxRiReq::DetailRange)
            return false;
        // Copied out of the arguments, as the change may run after they are gone. Giving a range
        // sets the flag that makes detailVisible() compare at all.
        const std::array<float, 4> range = {a.f[0], a.f[1], a.f[2], a.f[3]};
        changeAttributes([range](VxRiAttributes& attributes) {
            std::copy(range.begin(), range.end(), attributes.detailRange);
            attributes.detailRangeGiven = true;
        });
        return true;
    }

    // Matte, TextureCoordinates and ClippingPlane; false for another request.
    bool stateRequest(VxRiReq id, const VxRiArgs& a)
    {
        if (id == VxRiReq::Matte) {
            const bool on = a.i[0] != 0;
            changeAttributes([on](VxRiAttributes& attributes) { attributes.matte = on; });
            return true;
        }
        if (id == VxRiReq::TextureCoordinates) {
            std::array<float, 8> corners;
            std::copy(a.f, a.f + 8, corners.begin());
            changeAttributes([corners](VxRiAttributes& attributes) {
                std::copy(corners.begin(), corners.end(), attributes.textureCoordinates);
            });
            return true;
        }
        if (id == VxRiReq::DisplayChannel) {
            // Declares a variable a display's mode may name: only those the renderer produces.
            const std::string channel = a.s[0] ? a.s[0] : "";
            std::string mode;
            int aov;
            // A channel needs a type and a name with a space between them, so "Ci" alone is
            // reported whatever vxRtDisplayMode() makes of it. Nothing is stored either way; this
            // request only checks.
            if (!vxRtDisplayMode(channel, mode, aov) || channel.find(' ') == std::string::npos)
                report(VI_E_UNIMPLEMENT, VI_E_ERROR,
                       "DisplayChannel \"" + channel +
                           "\": the built-in renderer gives only \"color Ci\", \"float a\", \"float z\", \"color Cs\", "
                           "\"normal N\" and \"point P\"; no display takes it");
            return true;
        }
        if (id != VxRiReq::ClippingPlane)
            return false;
        if (recording()) {
            report(VI_E_NOTOPTIONS, VI_E_WARNING,
                   "ClippingPlane: an edit cannot change it while the render runs, ignored");
            return true;
        }
        // Given in the current space: to camera space through the transformation, and the
        // world's camera once inside the world. Normals go through the inverse transposed.
        const VxRiMatrix toCamera =
            scene.inWorld ? ctm.samples.front().then(scene.worldToCamera.samples.front()) : ctm.samples.front();
        // The plane is fixed in camera space when given, so later transformations do not move it.
        // The normal needs the inverse because under an uneven scale it would otherwise no longer
        // stand at right angles to the plane.
        const VxVec3 point = transformPoint(toCamera, VxVec3(a.f)),
                     normal = transformNormal(vxInverse(toCamera), VxVec3(a.f + 3));
        if (dot(normal, normal) == 0) {
            report(VI_E_RANGE, VI_E_ERROR, "ClippingPlane: the normal is null, ignored");
            return true;
        }
        // Planes add up. They are part of the options, so FrameEnd takes away those a frame added.
        // Unlike most options they are accepted inside the world as well.
        scene.options.clippingPlanes.push_back({point.x, point.y, point.z, normal.x, normal.y, normal.z});
        return true;
    }

    // Displacement and Atmosphere join the attributes; the other shaders
    // without a call of their own are reported. False for any other request.
    bool shaderRequest(VxRiReq id, const char* name, const VxRiParamList& params)
    {
        // Returns true once the request is dealt with, reported or stored, and false if it belongs
        // elsewhere.
        const bool displacement = id == VxRiReq::Displacement, atmosphere = id == VxRiReq::Atmosphere;
        const std::string request(VxRiRequest::of(id).name);
        if (id == VxRiReq::Interior || id == VxRiReq::Exterior || id == VxRiReq::Deformation) {
            // An empty name asks for none.
            if (name && *name)
                report(VI_E_UNIMPLEMENT, VI_E_WARNING,
                       request + " \"" + (name ? name : "") + "\": the built-in renderer has no " + request +
                           " shaders; ignored");
            return true;
        }
        if (!displacement && !atmosphere)
            return false;
        const std::string shader = name ? name : "";
        const bool known = displacement ? vxRtIsDisplacementShader(shader) : vxRtIsVolumeShader(shader);
        // A name passes if the renderer has the shader built in or finds a description for it.
        // Otherwise it is reported but still stored below, so the attributes keep what was asked
        // for.
        if (!shader.empty() && !known && !vxRtHasShaderDescription(name, scene.options))
            report(VI_E_NOFILE, VI_E_ERROR,
                   request + " \"" + shader + "\": no such shader; " +
                       (displacement ? "the surface is not displaced" : "no atmosphere is used"));
        // The shader is built here and held by value, so a queued edit does not reach back to the
        // caller's parameters. An empty name stores an empty shader, which replaces an earlier
        // one.
        changeAttributes([displacement, shader = shaderOf(name, params)](VxRiAttributes& a) {
            (displacement ? a.displacement : a.atmosphere) = shader;
        });
        return true;
    }

    // Retained objects: their primitives, with transformations relative to the
    // one at ObjectBegin. Each ObjectInstance in the world is one primitive
    // that shares them; inside another object's definition they are copied.
    struct ObjectDefinition
    {
        bool defining = false;
        bool leftHanded = true; // the space it is defined in
        std::string handle;
        size_t first = 0; // its primitives in scene.primitives while it is defined
    } object;
    // Instances share the list by pointer. Defining the same handle again puts a new list here,
    // while instances already recorded keep the old one alive.
    std::map<std::string, std::shared_ptr<const std::vector<VxRiPrimitive>>> objects;
    // The worlds in which a request drawn as something else has said so, by request.
    std::map<std::string, int> approximated;

    void approximation(const std::string& request, const std::string& text)
    {
        // A request not met before gets -1, which no count of ended worlds equals, so its first
        // use is reported. After that it stays quiet until WorldEnd raises the count.
        int& world = approximated.emplace(request, -1).first->second;
        if (world == scene.worldsEnded)
            return;
        world = scene.worldsEnded;
        report(VI_E_UNIMPLEMENT, VI_E_WARNING, request + ": " + text);
    }

    // Starts gathering an object at the end of scene.primitives, so that the ordinary primitive
    // requests serve for definitions too. The state is pushed like an attribute block, and the
    // transformation starts again from the identity, which makes it relative to the object.
    void objectBegin(const char* handle)
    {
        if (object.defining || inMotion)
            return report(VI_E_NESTING, VI_E_ERROR, "ObjectBegin: inside another object or a motion block, ignored");
        // Has to come before defining is set and ctm is cleared, because leftHandedSpace() reads
        // both.
        object.leftHanded = leftHandedSpace();
        object.defining = true;
        object.handle = handle ? handle : "";
        object.first = scene.primitives.size();
        stack.push_back({ctm, attributes, false});
        ctm = VxRiMovingMatrix();
        // Only what the definition itself gives is the object's own.
        if (attributes->colorGiven || attributes->opacityGiven) {
            // The flags are cleared so that a colour from outside the definition is not taken for
            // the object's own; otherwise it would override the colour of the instances. The first
            // call may clone the attributes, and the second then writes to the same copy.
            editAttributes().colorGiven = false;
            editAttributes().opacityGiven = false;
        }
    }

    void objectEnd()
    {
        // The top of the stack must be the entry ObjectBegin pushed or one of its kind. A
        // transform block or a motion block still open inside the definition makes the end fail
        // and the definition stay open.
        if (!object.defining || inMotion || stack.empty() || stack.back().world || !stack.back().attributes)
            return report(VI_E_NESTING, VI_E_ERROR, "ObjectEnd: no matching ObjectBegin, ignored");
        // WorldBegin inside the definition has cleared what came before it.
        const size_t first = std::min(object.first, scene.primitives.size());
        // Moves the primitives from first on out of the scene and into the object, then shortens
        // the list below, so they are drawn only through instances.
        objects[object.handle] = std::make_shared<const std::vector<VxRiPrimitive>>(
            std::make_move_iterator(scene.primitives.begin() + long(first)),
            std::make_move_iterator(scene.primitives.end()));
        scene.primitives.resize(first);
        object.defining = false;
        // Brings back the transformation and attributes from before ObjectBegin; it finds an
        // attribute entry, as checked above.
        pop(true, "ObjectEnd");
    }

    void objectInstance(const char* handle)
    {
        const std::string key = handle ? handle : "";
        auto it = objects.find(key);
        if (it == objects.end())
            return report(VI_E_BADHANDLE, VI_E_ERROR, "ObjectInstance: unknown object \"" + key + "\", ignored");
        if (!object.defining) {
            // addPrimitive() may refuse the instance, or add it as a further sample of a moving
            // one. The object is attached only when a new primitive has really appeared, or it
            // would land on an unrelated one.
            const size_t before = scene.primitives.size();
            addPrimitive(VxRiPrimitiveKind::ObjectInstance, VxRiGeometry(), "ObjectInstance");
            if (scene.primitives.size() > before)
                scene.primitives.back().object = it->second;
            return;
        }
        // An instance inside a definition is flattened: its primitives are copied with their place
        // worked out, so an object's list holds no link to the object it used.
        for (const VxRiPrimitive& p : *it->second) {
            VxRiPrimitive copy = p;
            // The object's own motion, or the instance's: one of them moves.
            const VxRiMovingMatrix& place = ctm;
            // A moving instance decides the times, and the primitive's first sample is carried
            // through each of its matrices. With a primitive at x = 1 and an instance going from
            // 10 to 20, the samples are at 11 and 21.
            if (place.samples.size() > 1) {
                copy.objectToWorld.times = place.times;
                copy.objectToWorld.samples.clear();
                for (const VxRiMatrix& m : place.samples)
                    copy.objectToWorld.samples.push_back(p.objectToWorld.samples.front().then(m));
            } else {
                // The instance stands still, so the motion the primitive had inside its object is
                // kept, with each sample carried through the one matrix.
                for (VxRiMatrix& m : copy.objectToWorld.samples)
                    m = m.then(place.samples.front());
            }
            copy.attributes = vxRiInstanceAttributes(attributes, *p.attributes);
            scene.primitives.push_back(std::move(copy));
        }
    }

    // A tessellated surface, drawn as the triangles of its parametric grid.
    // Its normals are the natural ones: turned to the outside as the orientation has it.
    void addGrid(VxRtGridMesh& mesh, const char* request)
    {
        // Turns the normals before they are handed over, under the same condition that sets inside
        // in addPrimitive().
        if (attributes->leftHanded != leftHandedSpace())
            for (float& n : mesh.N)
                n = -n;
        VxRiGeometry g;
        g.nverts = std::move(mesh.nverts);
        g.verts = std::move(mesh.verts);
        // Makes a per-vertex variable by moving the values out of the mesh, which is left empty
        // and must not be used after addGrid(). The array size keeps s and t together as one "st"
        // value of two floats.
        auto add = [&](const char* name, VxRiType type, int arraySize, std::vector<float>& values) {
            VxRiValue v;
            v.name = name;
            v.storageClass = VxRiClass::Vertex;
            v.type = type;
            v.arraySize = arraySize;
            v.floats = std::move(values);
            g.primvars.set(std::move(v));
        };
        add("P", VxRiType::Point, 1, mesh.P);
        add("N", VxRiType::Normal, 1, mesh.N);
        add("st", VxRiType::Float, 2, mesh.st);
        addPrimitive(VxRiPrimitiveKind::PointsPolygons, std::move(g), request);
    }

    void pop(bool attributeBlock, const char* request)
    {
        // An end must match its begin: entries with attributes close with an attribute end, those
        // without with TransformEnd. A mismatch leaves the stack untouched, so the right end can
        // still follow.
        if (stack.empty() || stack.back().world || (stack.back().attributes != nullptr) != attributeBlock) {
            report(VI_E_NESTING, VI_E_ERROR, std::string(request) + ": no matching begin, ignored");
            return;
        }
        ctm = std::move(stack.back().ctm);
        if (attributeBlock)
            attributes = std::move(stack.back().attributes);
        stack.pop_back();
    }
};

VxRiSceneBuilder::VxRiSceneBuilder(VxRiErrorSink errors) : d(new Private) { d->errors = std::move(errors); }

VxRiSceneBuilder::~VxRiSceneBuilder() { delete d; }

const VxRiScene& VxRiSceneBuilder::scene() const { return d->scene; }

// The hook runs at the very end of onWorldEnd() and gets a reference to the live scene, whose
// primitives last until the next WorldBegin.
void VxRiSceneBuilder::setWorldEndHook(std::function<void(const VxRiScene&)> hook)
{
    d->worldEndHook = std::move(hook);
}

// The context keeps the declarations; the scene only sees resolved parameters.
void VxRiSceneBuilder::onOption(const char* name, const VxRiParamList& params)
{
    if (!d->frameOption("Option"))
        return;
    // The result is not used: an option the renderer does not understand is reported and kept all
    // the same.
    vxRtCheckOption(name, params, d->warningsOnce());
    VxRiValues& values = d->scene.options.named[name ? name : ""];
    const bool searchPath = name && std::string_view(name) == "searchpath";
    for (int i = 0; i < params.size(); ++i) {
        VxRiValue value = VxRiValue::from(params[i]);
        // "&" in a search path stands for the path it replaces.
        if (searchPath && !value.strings.empty()) {
            // The value this request replaces, still in place because set() comes after the
            // expansion. The first "shader" path has none, so "&" then stands for the standard
            // shader path.
            const VxRiValue* previous = values.find(value.name);
            const std::string before = previous && !previous->strings.empty() ? previous->strings[0]
                                       : value.name == "shader"               ? vxRtStandardShaderPath()
                                                                              : "";
            std::string& path = value.strings[0];
            // Goes on behind the inserted text, so an "&" within the old path is not expanded
            // again. With "a:b" before, "&:c" becomes "a:b:c" and the search continues at position
            // 3.
            for (size_t at = path.find('&'); at != std::string::npos; at = path.find('&', at + before.size()))
                path.replace(at, 1, before);
        }
        values.set(std::move(value));
    }
}

void VxRiSceneBuilder::onAttribute(const char* name, const VxRiParamList& params)
{
    vxRtCheckAttribute(name, params, d->warningsOnce());
    VxRiValues values;
    values.set(params);
    // Merged value by value: parameters given earlier under the same attribute name stay unless
    // this request names them again.
    d->changeAttributes([key = std::string(name ? name : ""), values](VxRiAttributes& a) {
        for (const VxRiValue& v : values.values)
            a.named[key].set(v);
    });
}

// Pushes the pointer, not a copy. The second reference makes the next change clone, so the saved
// state stays as it was.
void VxRiSceneBuilder::onAttributeBegin() { d->stack.push_back({d->ctm, d->attributes, false}); }
void VxRiSceneBuilder::onAttributeEnd() { d->pop(true, "AttributeEnd"); }
// The null attributes mark a transform block, so attribute changes made inside it remain after
// TransformEnd.
void VxRiSceneBuilder::onTransformBegin() { d->stack.push_back({d->ctm, nullptr, false}); }
void VxRiSceneBuilder::onTransformEnd() { d->pop(false, "TransformEnd"); }
void VxRiSceneBuilder::onIdentity() { d->applyTransform(VxRiMatrix(), true, "Identity"); }
void VxRiSceneBuilder::onTransform(const float m[4][4]) { d->applyTransform(VxRiMatrix::from(m), true, "Transform"); }

void VxRiSceneBuilder::onConcatTransform(const float m[4][4])
{
    d->applyTransform(VxRiMatrix::from(m), false, "ConcatTransform");
}

void VxRiSceneBuilder::onTranslate(float dx, float dy, float dz)
{
    d->applyTransform(VxRiMatrix::translation(dx, dy, dz), false, "Translate");
}

void VxRiSceneBuilder::onRotate(float angle, float dx, float dy, float dz)
{
    d->applyTransform(VxRiMatrix::rotation(angle, dx, dy, dz), false, "Rotate");
}

void VxRiSceneBuilder::onScale(float sx, float sy, float sz)
{
    d->applyTransform(VxRiMatrix::scaling(sx, sy, sz), false, "Scale");
}

// Names the current transformation, replacing an earlier one of that name. In an edit the name
// goes to the edit, so the running scene learns of it through applyEdit().
void VxRiSceneBuilder::onCoordinateSystem(const char* space)
{
    (d->recording() ? d->edit.coordinateSystems : d->scene.coordinateSystems)[space ? space : ""] = d->ctm;
}

void VxRiSceneBuilder::onFormat(int xres, int yres, float aspect)
{
    if (!d->optionsAllowed("Format"))
        return;
    // An edit may repeat the size it already has, to change the pixel aspect; another size is
    // refused, along with the aspect given with it.
    if (d->recording() && (xres != d->scene.options.xResolution || yres != d->scene.options.yResolution)) {
        d->report(VI_E_NOTOPTIONS, VI_E_WARNING,
                  "Format: an editable render keeps its image size of " + std::to_string(d->scene.options.xResolution) +
                      " x " + std::to_string(d->scene.options.yResolution) + ", ignored");
        return;
    }
    if (!d->finite("Format", &aspect, 1, "the pixel aspect ratio"))
        return;
    VxRiOptions& o = d->options();
    o.xResolution = xres;
    o.yResolution = yres;
    o.pixelAspect = aspect;
}

void VxRiSceneBuilder::onScreenWindow(float left, float right, float bottom, float top)
{
    if (!d->optionsAllowed("ScreenWindow"))
        return;
    VxRiOptions& o = d->options();
    // Tells a window that was asked for from the default values, even if the numbers are the same.
    o.screenWindowGiven = true;
    o.screenWindow[0] = left;
    o.screenWindow[1] = right;
    o.screenWindow[2] = bottom;
    o.screenWindow[3] = top;
}

void VxRiSceneBuilder::onClipping(float hither, float yon)
{
    if (!d->optionsAllowed("Clipping"))
        return;
    d->options().clipping[0] = hither;
    d->options().clipping[1] = yon;
}

void VxRiSceneBuilder::onCropWindow(float xmin, float xmax, float ymin, float ymax)
{
    if (!d->frameOption("CropWindow"))
        return;
    // Written straight to the scene, as frameOption() has made sure that no edit is recording.
    float* c = d->scene.options.cropWindow;
    c[0] = xmin;
    c[1] = xmax;
    c[2] = ymin;
    c[3] = ymax;
}

void VxRiSceneBuilder::onProjection(const char* name, const VxRiParamList& params)
{
    // The order matters: a projection that is not allowed here is not checked, so it gives one
    // message and not two. One that fails the check leaves the former projection in force.
    if (d->optionsAllowed("Projection") && vxRtCheckProjection(name, params, d->warningsOnce()))
        d->options().projection = shaderOf(name, params);
}

void VxRiSceneBuilder::onPixelSamples(float xsamples, float ysamples)
{
    if (!d->optionsAllowed("PixelSamples"))
        return;
    d->options().pixelSamples[0] = xsamples;
    d->options().pixelSamples[1] = ysamples;
}

void VxRiSceneBuilder::onPixelFilter(VxRiFilterFunc function, float xwidth, float ywidth)
{
    if (!d->optionsAllowed("PixelFilter"))
        return;
    VxRiOptions& o = d->options();
    o.filter = function;
    o.filterWidth[0] = xwidth;
    o.filterWidth[1] = ywidth;
}

void VxRiSceneBuilder::onExposure(float gain, float gamma)
{
    if (!d->optionsAllowed("Exposure"))
        return;
    d->options().gain = gain;
    d->options().gamma = gamma;
}

void VxRiSceneBuilder::onShadingRate(float size)
{
    d->changeAttributes([size](VxRiAttributes& a) { a.shadingRate = size; });
}

void VxRiSceneBuilder::onShutter(float open, float close)
{
    if (!d->frameOption("Shutter"))
        return;
    d->scene.options.shutter[0] = open;
    d->scene.options.shutter[1] = close;
}

void VxRiSceneBuilder::onSides(int value)
{
    d->changeAttributes([value](VxRiAttributes& a) { a.sides = value; });
}

void VxRiSceneBuilder::onHider(const char* name, const VxRiParamList& params)
{
    if (!d->frameOption("Hider"))
        return;
    // As with options, the result of the check is not used and the hider is stored as given.
    vxRtCheckHider(name, params, d->warningsOnce());
    d->scene.options.hider = shaderOf(name, params);
}

void VxRiSceneBuilder::onDisplay(const char* name, const char* type, const char* mode, const VxRiParamList& params)
{
    if (!d->frameOption("Display"))
        return;
    VxRiDisplay display;
    display.name = name ? name : "";
    display.type = type ? type : "";
    display.mode = mode ? mode : "";
    display.params.set(params);
    // A name without "+" starts the list of displays afresh.
    if (display.name.empty() || display.name[0] != '+')
        d->scene.options.displays.clear();
    // So "a.tif" followed by "+b.tif" leaves two displays, and a later "c.tif" leaves just that
    // one. The "+" stays part of the stored name.
    d->scene.options.displays.push_back(std::move(display));
}

void VxRiSceneBuilder::onImager(const char* name, const VxRiParamList& params)
{
    if (!d->optionsAllowed("Imager"))
        return;
    // A compiled imager on the shader search path takes the parameters it declares.
    if ((name && *name && vxRtHasShaderDescription(name, d->scene.options)) ||
        vxRtCheckImager(name, params, d->warningsOnce()))
        d->options().imager = shaderOf(name, params);
}

void VxRiSceneBuilder::onCamera(const char* name, const VxRiParamList&)
{
    if (!d->optionsAllowed("Camera"))
        return;
    const std::string key = name ? name : "";
    if (!d->recording()) {
        // Outside an edit the camera is stored under its name and the view of the world is
        // untouched; that one comes from the transformation at WorldBegin.
        d->scene.cameras[key] = d->ctm;
        return;
    }
    d->edit.cameras[key] = d->ctm;
    // In an edit, the name "world" moves the view of the running render. EditEnd looks at this
    // flag to warn of a transformation that was never given to the camera.
    if (key == "world") {
        d->edit.cameraGiven = true;
        d->edit.worldToCamera = d->ctm;
    }
}

// Turns the current transformation into the camera and starts the world from the identity. The
// lights declared before are carried over, and the primitives of an earlier world are dropped.
void VxRiSceneBuilder::onWorldBegin()
{
    if (d->scene.inWorld || d->recording()) {
        d->report(VI_E_NESTING, VI_E_ERROR, "WorldBegin: already inside the world, ignored");
        return;
    }
    // Must come before the primitives are cleared: it erases a half-gathered one by its index,
    // which would then point past the end.
    d->dropMotion("WorldBegin");
    VxRiScene& s = d->scene;
    s.worldToCamera = d->ctm;
    s.lights = d->optionLights;
    // Lights from before the world are placed relative to the camera, so the inverse camera brings
    // them to world space. If the world lies 5 units along z in camera space, a light at the
    // camera's origin gets z = -5. optionLights itself is not changed, so the next world can place
    // them anew.
    const VxRiMatrix cameraToWorld = vxInverse(s.worldToCamera.samples.front());
    for (VxRiLight& light : s.lights)
        for (VxRiMatrix& m : light.lightToWorld.samples)
            m = m.then(cameraToWorld);
    s.primitives.clear();
    s.inWorld = true;
    // Marks the floor of the world on the stack; WorldEnd unwinds to it and restores this
    // transformation and these attributes.
    d->stack.push_back({d->ctm, d->attributes, true});
    d->ctm = VxRiMovingMatrix();
}

void VxRiSceneBuilder::onWorldEnd()
{
    if (!d->scene.inWorld || d->recording()) {
        d->report(VI_E_NESTING, VI_E_ERROR, "WorldEnd: not inside the world, ignored");
        return;
    }
    d->dropMotion("WorldEnd");
    bool unbalanced = false;
    // Closes forgotten blocks by dropping their saved states. None needs restoring, because the
    // world's own entry replaces both the transformation and the attributes.
    while (!d->stack.empty() && !d->stack.back().world) {
        d->stack.pop_back();
        unbalanced = true;
    }
    if (unbalanced)
        d->report(VI_E_NESTING, VI_E_WARNING, "WorldEnd: blocks left open inside the world were closed");
    if (!d->stack.empty()) {
        d->ctm = std::move(d->stack.back().ctm);
        d->attributes = std::move(d->stack.back().attributes);
        d->stack.pop_back();
    }
    // The scene is out of the world and counted before the hook runs, so the hook sees a finished
    // state.
    d->scene.inWorld = false;
    ++d->scene.worldsEnded;
    if (d->worldEndHook)
        d->worldEndHook(d->scene);
}

void VxRiSceneBuilder::onLightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params)
{
    // A light is accepted as built in or by its description; otherwise vxRtCheckLight() reports
    // it. It is recorded in either case, so its handle works in Illuminate.
    if (!(name && vxRtIsLightShader(name)) && !vxRtHasShaderDescription(name, d->scene.options))
        vxRtCheckLight(name, d->errors);
    const std::string key = handle.text ? handle.text : "";
    VxRiLight light;
    light.handle = key;
    light.shader = shaderOf(name, params, "__handleid");
    light.lightToWorld = d->ctm;
    if (d->recording() && d->edit.kind == "light" && !d->scene.light(key))
        d->report(VI_E_BADHANDLE, VI_E_WARNING, "LightSource: no light \"" + key + "\" to edit, it is added");
    // Three homes for a light: the edit while recording, the world's list inside the world, and
    // before it the list that each world starts with.
    std::vector<VxRiLight>& lights = d->recording()     ? d->edit.lights
                                     : d->scene.inWorld ? d->scene.lights
                                                        : d->optionLights;
    // A light from before the world goes into both lists: optionLights for the worlds to come, and
    // scene.lights so that scene.light() finds its handle now. WorldBegin overwrites the second
    // list with the first.
    if (!d->recording() && !d->scene.inWorld) {
        // Known to Illuminate before the world too.
        auto it = std::find_if(d->scene.lights.begin(), d->scene.lights.end(),
                               [&](const VxRiLight& l) { return l.handle == key; });
        if (it == d->scene.lights.end())
            d->scene.lights.push_back(light);
        else
            *it = light;
    }
    // A handle names one light, so declaring it again replaces the light in its place instead of
    // adding a second.
    auto existing = std::find_if(lights.begin(), lights.end(), [&](const VxRiLight& l) { return l.handle == key; });
    if (existing != lights.end())
        *existing = std::move(light);
    else
        lights.push_back(std::move(light));
    // Declaring a light also switches it on in the current attributes. It has to come after the
    // light is stored, or its handle would be reported as unknown.
    illuminate(handle, 1);
}

void VxRiSceneBuilder::onIlluminate(VxRiLightHandle handle, int on)
{
    const std::string key = handle.text ? handle.text : "";
    // A light new in this edit is not in the scene until applyEdit() runs, so the edit's own list
    // is searched too.
    const bool declaredInEdit = d->recording() && std::any_of(d->edit.lights.begin(), d->edit.lights.end(),
                                                              [&](const VxRiLight& l) { return l.handle == key; });
    if (!d->scene.light(key) && !declaredInEdit) {
        d->report(VI_E_BADHANDLE, VI_E_ERROR, "Illuminate: unknown light \"" + key + "\", ignored");
        return;
    }
    // Keeps the handles unique: switching on a light twice adds it once, and switching off one
    // that is not on does nothing.
    d->changeAttributes([key, on](VxRiAttributes& a) {
        std::vector<std::string>& lights = a.lightsOn;
        auto it = std::find(lights.begin(), lights.end(), key);
        if (on && it == lights.end())
            lights.push_back(key);
        else if (!on && it != lights.end())
            lights.erase(it);
    });
}

void VxRiSceneBuilder::onSurface(const char* name, const VxRiParamList& params)
{
    // Looks for a built-in shader first, then for a description on the search path. A name neither
    // knows is reported and stored nonetheless.
    if (!(name && vxRtIsSurfaceShader(name)) && !vxRtHasShaderDescription(name, d->scene.options))
        vxRtCheckSurface(name, d->errors);
    d->changeAttributes([shader = shaderOf(name, params)](VxRiAttributes& a) { a.surface = shader; });
}

void VxRiSceneBuilder::onColor(const float rgb[3])
{
    // Held by value, as rgb belongs to the caller. The flag lets the colour win over the
    // instance's when it was given inside an object's definition.
    d->changeAttributes([c = std::array<float, 3>{rgb[0], rgb[1], rgb[2]}](VxRiAttributes& a) {
        std::copy(c.begin(), c.end(), a.color);
        a.colorGiven = true;
    });
}

void VxRiSceneBuilder::onOpacity(const float rgb[3])
{
    d->changeAttributes([c = std::array<float, 3>{rgb[0], rgb[1], rgb[2]}](VxRiAttributes& a) {
        std::copy(c.begin(), c.end(), a.opacity);
        a.opacityGiven = true;
    });
}

// Opens a block of n samples, one per time. Nothing changes in the scene or the transformation
// until a request follows; onMotionEnd() closes the block.
void VxRiSceneBuilder::onMotionBegin(int n, const float* times)
{
    if (d->inMotion) {
        d->report(VI_E_NESTING, VI_E_ERROR, "MotionBegin: already inside a motion block, ignored");
        return;
    }
    // Equal neighbouring times pass, since only a descending step breaks the order. An empty or
    // null list is refused, so motionTimes has at least one entry while a block is open.
    if (n < 1 || !times || !std::is_sorted(times, times + n)) {
        d->report(VI_E_BADMOTION, VI_E_ERROR, "MotionBegin: times must be given in ascending order, ignored");
        return;
    }
    d->inMotion = true;
    d->motion = Private::Motion::None;
    d->motionTimes.assign(times, times + n);
    d->motionBase = d->ctm.samples.front();
    d->motionSamples.clear();
}

void VxRiSceneBuilder::onMotionEnd()
{
    if (!d->inMotion) {
        d->report(VI_E_NESTING, VI_E_ERROR, "MotionEnd: no motion block open, ignored");
        return;
    }
    d->inMotion = false;
    // Only too few can occur here, as surplus requests were refused when they came. An incomplete
    // block is dropped as a whole, because samples and times must pair up.
    if (d->motionSamples.size() != d->motionTimes.size()) {
        d->report(VI_E_BADMOTION, VI_E_ERROR, "MotionEnd: the block has fewer requests than times");
        d->dropMotionSamples();
        return;
    }
    // Transformations take effect here, all samples at once. The handedness is read before they
    // replace the old ones, as in applyTransform(). A moving primitive is already complete in the
    // scene.
    if (d->motion == Private::Motion::Transform) {
        const bool wasLeftHanded = d->leftHandedSpace();
        d->ctm.times = d->motionTimes;
        d->ctm.samples = d->motionSamples;
        d->followHandedness(wasLeftHanded);
    }
}

void VxRiSceneBuilder::onSphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.sphere[0] = radius;
    g.sphere[1] = zmin;
    g.sphere[2] = zmax;
    g.sphere[3] = thetamax;
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::Sphere, std::move(g), "Sphere");
}

void VxRiSceneBuilder::onPolygon(int nvertices, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.nverts = {nvertices};
    // A polygon's variables list its own vertices in order, so the indices are simply 0 to
    // nvertices - 1.
    for (int i = 0; i < nvertices; ++i)
        g.verts.push_back(i);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::Polygon, std::move(g), "Polygon");
}

void VxRiSceneBuilder::onPointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.nverts = copyInts(npolys, nverts);
    // The request does not give the length of verts; the sum of the vertex counts does, as in {4,
    // 3} for 7 indices.
    g.verts = copyInts(total(g.nverts), verts);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::PointsPolygons, std::move(g), "PointsPolygons");
}

void VxRiSceneBuilder::onPointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                               const VxRiParamList& params)
{
    VxRiGeometry g;
    // Each array gives the length of the next: one face with nloops {2} has two entries in nverts,
    // and with {4, 3} there are 7 indices in verts.
    g.nloops = copyInts(npolys, nloops);
    g.nverts = copyInts(total(g.nloops), nverts);
    g.verts = copyInts(total(g.nverts), verts);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::PointsGeneralPolygons, std::move(g), "PointsGeneralPolygons");
}

void VxRiSceneBuilder::onSubdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices,
                                         int ntags, const char* const* tags, const int* nargs, const int* intargs,
                                         const float* floatargs, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.scheme = scheme ? scheme : "";
    g.nverts = copyInts(nfaces, nvertices);
    g.verts = copyInts(total(g.nverts), vertices);
    for (int i = 0; i < ntags && tags; ++i)
        g.tags.emplace_back(tags[i] ? tags[i] : "");
    g.nargs = copyInts(2 * ntags, nargs);
    int nints = 0;
    int nfloats = 0;
    // Each tag has a pair in nargs, its number of integers and of floats. Two tags with {0, 0, 2,
    // 1} take 2 integers and 1 float in all, which are the lengths copied below.
    for (size_t i = 0; i + 1 < g.nargs.size(); i += 2) {
        nints += g.nargs[i];
        nfloats += g.nargs[i + 1];
    }
    g.intargs = copyInts(nints, intargs);
    if (floatargs && nfloats > 0)
        g.floatargs.assign(floatargs, floatargs + nfloats);
    g.primvars.set(params);
    // Another scheme is stored under its own name; the message is all that happens to it here.
    if (g.scheme != "catmull-clark" && g.scheme != "bilinear")
        d->approximation("SubdivisionMesh", "schemes other than \"catmull-clark\" and \"bilinear\" are drawn as "
                                            "\"catmull-clark\"");
    d->addPrimitive(VxRiPrimitiveKind::SubdivisionMesh, std::move(g), "SubdivisionMesh");
}

void VxRiSceneBuilder::onReadArchive(const char* name, void*, const VxRiParamList&)
{
    d->report(VI_E_UNIMPLEMENT, VI_E_WARNING,
              std::string("ReadArchive: the render context does not read archives yet, \"") + (name ? name : "") +
                  "\" ignored");
}

void VxRiSceneBuilder::setLive(bool live) { d->live = live; }
bool VxRiSceneBuilder::isLive() const { return d->live; }
bool VxRiSceneBuilder::isRecording() const { return d->recording(); }

bool VxRiSceneBuilder::isIgnoring() const { return !d->blocks.empty() && d->blocks.back() == Private::Block::Ignore; }

void VxRiSceneBuilder::setEditHook(std::function<void(const VxRiSceneEdit&)> hook) { d->editHook = std::move(hook); }
void VxRiSceneBuilder::setSuspendHook(std::function<void(bool)> hook) { d->suspendHook = std::move(hook); }

// Opens an edit or suspends the render. A refused begin still opens a block, so that the matching
// EditEnd closes that one and not a block outside it.
void VxRiSceneBuilder::onEditBegin(const char* kind, const VxRiParamList& params)
{
    using Block = Private::Block;
    const std::string k = kind ? kind : "";
    auto ignore = [&](int code, const std::string& why) {
        d->report(code, VI_E_ERROR, "EditBegin \"" + k + "\": " + why + ", the edit block is ignored");
        d->blocks.push_back(Block::Ignore);
    };
    if (!d->live)
        return ignore(VI_E_ILLSTATE, "no editable render is running");
    const bool suspend = k == "suspendrendering";
    if (!suspend && k != "option" && k != "light" && k != "attribute")
        return ignore(VI_E_BADTOKEN, "unknown kind of edit");
    // The sole block that may hold an edit is a suspension. Past this line an open block can only
    // be a Suspend, which is what the check for a second suspension relies on.
    if (!d->blocks.empty() && d->blocks.back() != Block::Suspend)
        return ignore(VI_E_NESTING, "inside another edit block");
    if (suspend) {
        if (!d->blocks.empty())
            return ignore(VI_E_NESTING, "the render is suspended already");
        d->blocks.push_back(Block::Suspend);
        if (d->suspendHook)
            d->suspendHook(true);
        return;
    }
    d->edit = VxRiSceneEdit();
    d->edit.kind = k;
    if (const VxRiParam* scope = params.find("exactscopename");
        scope && scope->decl.storage() == VxRiStorage::String && scope->count > 0 && scope->strings()[0])
        d->edit.scope = scope->strings()[0];
    // Starts from the scene's options, so that options the edit does not mention come back
    // unchanged when applyEdit() replaces them all.
    d->edit.options = d->scene.options;
    // The edit begins with an identity transformation and an empty stack of its own, while
    // attribute changes are queued in the edit instead of being applied.
    d->savedCtm = std::move(d->ctm);
    d->savedStack = std::move(d->stack);
    d->ctm = VxRiMovingMatrix();
    d->stack.clear();
    d->blocks.push_back(Block::Record);
}

void VxRiSceneBuilder::onEditEnd()
{
    using Block = Private::Block;
    if (d->blocks.empty()) {
        d->report(VI_E_NESTING, VI_E_ERROR, "EditEnd: no edit block is open, ignored");
        return;
    }
    const Block block = d->blocks.back();
    // Removed before the work below, so recording() is false by the time a hook runs.
    d->blocks.pop_back();
    if (block == Block::Suspend) {
        if (d->suspendHook)
            d->suspendHook(false);
        return;
    }
    if (block != Block::Record)
        return;
    if (!d->stack.empty() || d->inMotion)
        d->report(VI_E_NESTING, VI_E_WARNING, "EditEnd: blocks left open inside the edit were closed");
    // Compared byte by byte with a fresh identity; several motion samples count as moved as well.
    // It is read before savedCtm replaces the edit's transformation.
    const bool moved =
        d->ctm.samples.size() != 1 || std::memcmp(d->ctm.samples[0].m, VxRiMatrix().m, sizeof(VxRiMatrix().m)) != 0;
    if (d->edit.kind == "option" && !d->edit.cameraGiven && moved)
        d->report(VI_E_MISSINGDATA, VI_E_WARNING,
                  "EditEnd: the option edit's transformation was not given to Camera \"world\", the camera stays");
    d->inMotion = false;
    d->ctm = std::move(d->savedCtm);
    d->stack = std::move(d->savedStack);
    // Taken out and the member reset first, so the builder is back in its state outside the edit
    // when the hook is called. The scene itself has not changed yet: that is left to applyEdit().
    VxRiSceneEdit edit = std::move(d->edit);
    d->edit = VxRiSceneEdit();
    if (d->editHook)
        d->editHook(edit);
}

// Carries a recorded edit over to the scene. Options are replaced as a whole, cameras, coordinate
// systems and lights by name, and attribute changes are run on the primitives in the edit's scope,
// or on all of them when the scope is empty.
void VxRiSceneBuilder::applyEdit(const VxRiSceneEdit& edit)
{
    VxRiScene& s = d->scene;
    if (edit.optionsChanged)
        s.options = edit.options;
    if (edit.cameraGiven)
        s.worldToCamera = edit.worldToCamera;
    for (const auto& [name, matrix] : edit.cameras)
        s.cameras[name] = matrix;
    for (const auto& [name, matrix] : edit.coordinateSystems)
        s.coordinateSystems[name] = matrix;
    for (const VxRiLight& light : edit.lights) {
        auto existing = std::find_if(s.lights.begin(), s.lights.end(),
                                     [&](const VxRiLight& l) { return l.handle == light.handle; });
        if (existing != s.lights.end())
            *existing = light;
        else
            s.lights.push_back(light);
    }
    if (edit.attributeChanges.empty())
        return;
    // The name a primitive got from Attribute "identifier", or an empty view if it has none. The
    // view points into the attributes and is good only while they live.
    auto identifier = [](const VxRiAttributes& a) -> std::string_view {
        auto it = a.named.find("identifier");
        const VxRiValue* name = it == a.named.end() ? nullptr : it->second.find("name");
        return name && !name->strings.empty() ? std::string_view(name->strings[0]) : std::string_view();
    };
    // Primitives that shared a state share its changed copy; the old states
    // live until the end so that no address is seen twice.
    std::map<const VxRiAttributes*, std::shared_ptr<const VxRiAttributes>> changed;
    std::vector<std::shared_ptr<const VxRiAttributes>> old;
    for (VxRiPrimitive& p : s.primitives) {
        if (!edit.scope.empty() && identifier(*p.attributes) != edit.scope)
            continue;
        // A reference into the map, null at the first sight of a state. The changes then run once
        // per state and not per primitive: a thousand primitives sharing one state get one new
        // copy between them.
        std::shared_ptr<const VxRiAttributes>& to = changed[p.attributes.get()];
        if (!to) {
            auto a = std::make_shared<VxRiAttributes>(*p.attributes);
            for (const auto& change : edit.attributeChanges)
                change(*a);
            to = std::move(a);
        }
        old.push_back(std::move(p.attributes));
        p.attributes = to;
    }
    // No primitive matched the scope. With an empty scope this stays silent, since then the scene
    // simply has no primitives.
    if (changed.empty() && !edit.scope.empty())
        d->report(VI_E_BADHANDLE, VI_E_WARNING,
                  "EditBegin: no attribute scope is named \"" + edit.scope + "\", the edit changes no primitive");
}

void VxRiSceneBuilder::onEditWorldBegin(const char*, const VxRiParamList&)
{
    d->report(VI_E_UNIMPLEMENT, VI_E_ERROR, "EditWorldBegin: the render context does not edit worlds, ignored");
    // Opens an ignored block for onEditWorldEnd() to close, which pops it only if it is the
    // innermost one.
    d->blocks.push_back(Private::Block::Ignore);
}

void VxRiSceneBuilder::onEditWorldEnd()
{
    if (!d->blocks.empty() && d->blocks.back() == Private::Block::Ignore)
        d->blocks.pop_back();
}

// Carries out the shapes and a few related requests by their id, and returns false for one it does
// not handle. True also covers those that were reported and not drawn.
bool VxRiSceneBuilder::drawn(VxRiReq id, const VxRiArgs& a, const VxRiParamList& params)
{
    const char* name = VxRiRequest::of(id).name.data();
    VxRtGridMesh mesh;
    std::string error;
    // A shape of nothing but 'f' has one letter per float argument, so its length is the number of
    // sizes to check, as with three letters for a request of three floats.
    const std::string_view shape = VxRiRequest::of(id).shape;
    if (shape.find_first_not_of('f') == std::string_view::npos && !shape.empty() &&
        (id == VxRiReq::Cone || id == VxRiReq::Cylinder || id == VxRiReq::Disk || id == VxRiReq::Hyperboloid ||
         id == VxRiReq::Paraboloid || id == VxRiReq::Torus) &&
        !d->finite(name, a.f, shape.size(), "its size"))
        return true;
    // The quadrics are tried first, then the patches, which also need the parameters and the
    // attributes. The mesh is used only if no error text came back.
    if (vxRtTessellateQuadric(id, a, mesh) || vxRtTessellatePatch(id, a, params, *d->attributes, mesh, error)) {
        if (!error.empty()) {
            d->report(VI_E_CONSISTENCY, VI_E_ERROR, std::string(name) + ": " + error + ", not drawn");
        } else {
            // Texture coordinates of the surface's own (u, v), unless it gives st.
            const float* corners = d->attributes->textureCoordinates;
            if (!params.find("st") && !vxRtDefaultTextureCoordinates(corners))
                for (size_t k = 0; k + 1 < mesh.st.size(); k += 2)
                    vxRtTextureCoordinates(corners, mesh.st[k], mesh.st[k + 1], mesh.st[k], mesh.st[k + 1]);
            d->addGrid(mesh, name);
        }
        return true;
    }
    if (id == VxRiReq::Points || id == VxRiReq::Curves) {
        VxRiGeometry g;
        if (id == VxRiReq::Curves) {
            g.scheme = a.s[0] ? a.s[0] : "";
            g.nverts = copyInts(a.nints[0], a.ints[0]);
            g.periodic = a.s[1] && std::string_view(a.s[1]) == "periodic";
        }
        g.primvars.set(params);
        d->addPrimitive(id == VxRiReq::Points ? VxRiPrimitiveKind::Points : VxRiPrimitiveKind::Curves, std::move(g),
                        name);
        return true;
    }
    if (id == VxRiReq::Basis) {
        std::array<float, 32> m;
        // The u matrix fills the first 16 floats and the v matrix the last 16. An explicit matrix
        // goes before a name. An unknown name returns before the attributes are touched, so a good
        // u basis is not set together with a bad v one.
        for (int k = 0; k < 2; ++k) {
            if (a.floats[k] && a.count[k] >= 16)
                std::copy(a.floats[k], a.floats[k] + 16, m.data() + 16 * k);
            else if (!vxRtBasis(a.s[k], m.data() + 16 * k))
                return d->report(VI_E_BADTOKEN, VI_E_ERROR,
                                 std::string("Basis: unknown basis \"") + (a.s[k] ? a.s[k] : "") +
                                     "\", kept as it was"),
                       true;
        }
        const int ustep = a.i[0], vstep = a.i[1];
        d->changeAttributes([m, ustep, vstep](VxRiAttributes& attributes) {
            std::copy(m.begin(), m.begin() + 16, attributes.basis[0]);
            std::copy(m.begin() + 16, m.end(), attributes.basis[1]);
            attributes.basisStep[0] = ustep;
            attributes.basisStep[1] = vstep;
        });
        return true;
    }
    // Handled as a PointsGeneralPolygons of one face. Its vertices are numbered in the order
    // given: loops of {4, 3} vertices get the indices 0 to 6.
    if (id == VxRiReq::GeneralPolygon) {
        const int nloops = a.nints[0];
        const std::vector<int> nverts = copyInts(nloops, a.ints[0]);
        std::vector<int> verts(size_t(total(nverts)));
        for (size_t k = 0; k < verts.size(); ++k)
            verts[k] = int(k);
        pointsGeneralPolygons(1, &nloops, nverts.data(), verts.data(), params);
        return true;
    }
    if (id == VxRiReq::DepthOfField) {
        if (d->optionsAllowed(name)) {
            VxRiOptions& o = d->options();
            std::copy(a.f, a.f + 3, o.depthOfField);
        }
        return true;
    }
    if (id == VxRiReq::Geometry) {
        if (a.s[0] && std::string_view(a.s[0]) == "teapot") {
            vxRtTeapot(mesh);
            d->addGrid(mesh, name);
        } else {
            d->report(VI_E_BADTOKEN, VI_E_WARNING,
                      std::string("Geometry: unknown geometry \"") + (a.s[0] ? a.s[0] : "") + "\", not drawn");
        }
        return true;
    }
    switch (id) {
    case VxRiReq::ObjectBegin:
        d->objectBegin(a.handle.text);
        return true;
    case VxRiReq::ObjectEnd:
        d->objectEnd();
        return true;
    case VxRiReq::ObjectInstance:
        d->objectInstance(a.handle.text);
        return true;
    // The primitives between the two requests are recorded like others. Begin and end share one
    // message per world, as both report under the same name.
    case VxRiReq::SolidBegin:
    case VxRiReq::SolidEnd:
        d->approximation("SolidBegin",
                         "the Boolean operations of solid modelling are not drawn, the solids render as a union");
        return true;
    case VxRiReq::Blobby:
        d->approximation("Blobby", "blobs are not drawn");
        return true;
    default:
        break;
    }
    if (id == VxRiReq::TrimCurve) {
        auto trim = std::make_shared<VxRiTrimCurves>();
        trim->ncurves = copyInts(a.nints[0], a.ints[0]);
        trim->order = copyInts(a.nints[1], a.ints[1]);
        trim->n = copyInts(a.nints[2], a.ints[2]);
        // The order must match that of the float arrays in the arguments, as the loop pairs them
        // by index.
        std::vector<float>* floats[6] = {&trim->knot, &trim->min, &trim->max, &trim->u, &trim->v, &trim->w};
        for (int k = 0; k < 6; ++k)
            if (a.floats[k] && a.count[k] > 0)
                floats[k]->assign(a.floats[k], a.floats[k] + a.count[k]);
        std::shared_ptr<const VxRiTrimCurves> given;
        // A TrimCurve without loops stores null, which ends the trimming for the patches that
        // follow.
        if (!trim->ncurves.empty())
            given = std::move(trim);
        d->changeAttributes([given](VxRiAttributes& attributes) { attributes.trim = given; });
        return true;
    }
    if (id == VxRiReq::HierarchicalSubdivisionMesh) {
        // The edits of a hierarchy have no counterpart in the flat mesh: those tags are left out.
        std::vector<const char*> tags;
        std::vector<int> nargs, intargs;
        std::vector<float> floatargs;
        size_t ia = 0, fa = 0;
        bool edits = false;
        // nargs holds three counts per tag here, integers, floats and strings, while the flat mesh
        // takes two; the string count is dropped. With {2, 1, 0, 1, 0, 0} the first tag owns
        // integers 0 and 1 and float 0, and the second owns integer 2.
        for (int t = 0; t < a.nstrings[0] && 3 * t + 2 < a.nints[2]; ++t) {
            const int ni = std::max(a.ints[2][3 * t], 0), nf = std::max(a.ints[2][3 * t + 1], 0);
            // Stops at the first tag whose arguments would run past the arrays; the tags before it
            // are kept.
            if (ia + size_t(ni) > size_t(a.nints[3]) || fa + size_t(nf) > size_t(a.count[0]))
                break;
            const std::string_view tag = a.strings[0][t] ? a.strings[0][t] : "";
            // Names that end in "edit" with something before it, such as "vertexedit", are left
            // out, while "crease" is kept.
            if (tag.size() > 4 && tag.substr(tag.size() - 4) == "edit") {
                edits = true;
            } else {
                tags.push_back(a.strings[0][t]);
                nargs.insert(nargs.end(), {ni, nf});
                intargs.insert(intargs.end(), a.ints[3] + ia, a.ints[3] + ia + ni);
                floatargs.insert(floatargs.end(), a.floats[0] + fa, a.floats[0] + fa + nf);
            }
            // Moves on past the arguments of a skipped tag too, or the next tag would read them as
            // its own.
            ia += size_t(ni);
            fa += size_t(nf);
        }
        if (edits)
            d->report(VI_E_UNIMPLEMENT, VI_E_WARNING,
                      "HierarchicalSubdivisionMesh: hierarchical edits are not drawn, the base mesh is");
        subdivisionMesh(a.s[0], a.nints[0], a.ints[0], a.ints[1], int(tags.size()), tags.data(), nargs.data(),
                        intargs.data(), floatargs.data(), params);
        return true;
    }
    return false;
}

void VxRiSceneBuilder::onAreaLightSource(const VxRiArgs& args, const VxRiParamList& params)
{
    // A light as LightSource declares one; the geometry that follows in the attribute block is its shape.
    lightSource(args.s[0], args.handle, params);
    const std::string key = args.handle.text ? args.handle.text : "";
    // Marks the light just declared and leaves the marks of the others alone. It runs after the
    // declaration, which has put a fresh, unmarked light in the list.
    for (VxRiLight& l : d->recording() ? d->edit.lights : d->scene.lights)
        l.area = l.area || l.handle == key;
    d->changeAttributes([key](VxRiAttributes& a) { a.areaLight = key; });
}

void VxRiSceneBuilder::onCoordSysTransform(const char* name)
{
    const std::string space = name ? name : "";
    const auto& systems = d->recording() ? d->edit.coordinateSystems : d->scene.coordinateSystems;
    // Read before the transformation is replaced, because the named space may be mirrored against
    // the present one.
    const bool wasLeftHanded = d->leftHandedSpace();
    // A system stored under the name comes first, so one named "world" by a request hides the
    // built-in meaning, which is the identity inside the world.
    if (auto it = systems.find(space); it != systems.end())
        d->ctm = it->second;
    else if (space == "world" && d->scene.inWorld)
        d->ctm = VxRiMovingMatrix();
    else
        d->report(VI_E_BADTOKEN, VI_E_ERROR,
                  "CoordSysTransform: no coordinate system \"" + space + "\", the transformation is left as it was");
    d->followHandedness(wasLeftHanded);
}

void VxRiSceneBuilder::onFrame(VxRiReq id)
{
    VxRiScene& s = d->scene;
    if (d->recording())
        return d->report(VI_E_NESTING, VI_E_ERROR, "a frame inside an edit is ignored");
    if (id == VxRiReq::FrameBegin) {
        if (s.inWorld)
            return d->report(VI_E_NESTING, VI_E_ERROR, "FrameBegin: inside the world, ignored");
        // Saves copies of the options and maps and a reference to the attributes; that reference
        // makes the first change inside the frame clone them.
        d->frames.push_back(
            {s.options, d->ctm, d->attributes, s.cameras, s.coordinateSystems, d->stack.size(), d->optionLights});
        return;
    }
    if (s.inWorld || d->frames.empty())
        return d->report(VI_E_NESTING, VI_E_ERROR, "FrameEnd: no matching FrameBegin, ignored");
    Private::Frame& f = d->frames.back();
    s.options = std::move(f.options);
    s.cameras = std::move(f.cameras);
    s.coordinateSystems = std::move(f.coordinateSystems);
    d->ctm = std::move(f.ctm);
    d->attributes = std::move(f.attributes);
    // Only ever shortens the stack: entries the frame left open go, and if it closed more than it
    // opened, those are not brought back.
    d->stack.resize(std::min(d->stack.size(), f.depth));
    d->optionLights = std::move(f.optionLights);
    // The handles of the frame's own lights are forgotten here as well, so Illuminate reports them
    // as unknown after the frame.
    s.lights = d->optionLights;
    d->frames.pop_back();
}

// No default: the compiler names a request of the list this leaves out.
void VxRiSceneBuilder::request(VxRiReq id, const VxRiArgs& a, const VxRiParamList& p)
{
    // The entry point for requests. The positions read from the arguments, such as a.f[0] or
    // a.ints[2], follow the request's own order, so a new case must agree with the way its
    // arguments are filled.
    switch (id) {
    case VxRiReq::Option:
        return onOption(a.s[0], p);
    case VxRiReq::Attribute:
        return onAttribute(a.s[0], p);
    case VxRiReq::AttributeBegin:
        return onAttributeBegin();
    case VxRiReq::AttributeEnd:
        return onAttributeEnd();
    case VxRiReq::TransformBegin:
        return onTransformBegin();
    case VxRiReq::TransformEnd:
        return onTransformEnd();
    case VxRiReq::Identity:
        return onIdentity();
    case VxRiReq::Transform:
        // Sixteen floats in a row are read as four rows of four, the row-major layout
        // VxRiMatrix::from() copies.
        return onTransform(reinterpret_cast<const float(*)[4]>(a.floats[0]));
    case VxRiReq::ConcatTransform:
        return onConcatTransform(reinterpret_cast<const float(*)[4]>(a.floats[0]));
    case VxRiReq::Translate:
        return onTranslate(a.f[0], a.f[1], a.f[2]);
    case VxRiReq::Rotate:
        return onRotate(a.f[0], a.f[1], a.f[2], a.f[3]);
    case VxRiReq::Scale:
        return onScale(a.f[0], a.f[1], a.f[2]);
    case VxRiReq::CoordinateSystem:
    case VxRiReq::ScopedCoordinateSystem:
        return onCoordinateSystem(a.s[0]);
    case VxRiReq::CoordSysTransform:
        return onCoordSysTransform(a.s[0]);
    case VxRiReq::Perspective:
    case VxRiReq::Skew:
        d->transformRequest(id, a);
        return;
    case VxRiReq::Format:
        return onFormat(a.i[0], a.i[1], a.f[0]);
    case VxRiReq::ScreenWindow:
        return onScreenWindow(a.f[0], a.f[1], a.f[2], a.f[3]);
    case VxRiReq::Clipping:
        return onClipping(a.f[0], a.f[1]);
    case VxRiReq::CropWindow:
        return onCropWindow(a.f[0], a.f[1], a.f[2], a.f[3]);
    case VxRiReq::Projection:
        return onProjection(a.s[0], p);
    case VxRiReq::PixelSamples:
        return onPixelSamples(a.f[0], a.f[1]);
    case VxRiReq::PixelFilter:
        return onPixelFilter(a.filter, a.f[0], a.f[1]);
    case VxRiReq::Exposure:
        return onExposure(a.f[0], a.f[1]);
    case VxRiReq::ShadingRate:
        return onShadingRate(a.f[0]);
    case VxRiReq::Shutter:
        return onShutter(a.f[0], a.f[1]);
    case VxRiReq::Sides:
        return onSides(a.i[0]);
    case VxRiReq::Orientation:
    case VxRiReq::ReverseOrientation:
        d->orientation(id, a.s[0]);
        return;
    case VxRiReq::Hider:
        return onHider(a.s[0], p);
    case VxRiReq::Display:
        return onDisplay(a.s[0], a.s[1], a.s[2], p);
    case VxRiReq::Imager:
        return onImager(a.s[0], p);
    case VxRiReq::Camera:
        return onCamera(a.s[0], p);
    case VxRiReq::WorldBegin:
        return onWorldBegin();
    case VxRiReq::WorldEnd:
        return onWorldEnd();
    case VxRiReq::FrameBegin:
    case VxRiReq::FrameEnd:
        return onFrame(id);
    case VxRiReq::LightSource:
        return onLightSource(a.s[0], a.handle, p);
    case VxRiReq::AreaLightSource:
        return onAreaLightSource(a, p);
    case VxRiReq::Illuminate:
        return onIlluminate(a.handle, a.i[0]);
    case VxRiReq::Surface:
        return onSurface(a.s[0], p);
    case VxRiReq::Displacement:
    case VxRiReq::Atmosphere:
    case VxRiReq::Interior:
    case VxRiReq::Exterior:
    case VxRiReq::Deformation:
        d->shaderRequest(id, a.s[0], p);
        return;
    case VxRiReq::Color:
        return onColor(a.floats[0]);
    case VxRiReq::Opacity:
        return onOpacity(a.floats[0]);
    case VxRiReq::Matte:
    case VxRiReq::TextureCoordinates:
    case VxRiReq::DisplayChannel:
    case VxRiReq::ClippingPlane:
        d->stateRequest(id, a);
        return;
    case VxRiReq::MotionBegin:
        // The number of times comes from the length of the float array, not from an integer
        // argument.
        return onMotionBegin(a.count[0], a.floats[0]);
    case VxRiReq::MotionEnd:
        return onMotionEnd();
    case VxRiReq::Sphere:
        return onSphere(a.f[0], a.f[1], a.f[2], a.f[3], p);
    case VxRiReq::Polygon:
        return onPolygon(a.i[0], p);
    case VxRiReq::PointsPolygons:
        return onPointsPolygons(a.i[0], a.ints[0], a.ints[1], p);
    case VxRiReq::PointsGeneralPolygons:
        return onPointsGeneralPolygons(a.i[0], a.ints[0], a.ints[1], a.ints[2], p);
    case VxRiReq::SubdivisionMesh:
        return onSubdivisionMesh(a.s[0], a.i[0], a.ints[0], a.ints[1], a.i[1], a.strings[0], a.ints[2], a.ints[3],
                                 a.floats[0], p);
    case VxRiReq::Cone:
    case VxRiReq::Cylinder:
    case VxRiReq::Disk:
    case VxRiReq::Hyperboloid:
    case VxRiReq::Paraboloid:
    case VxRiReq::Torus:
    case VxRiReq::Patch:
    case VxRiReq::PatchMesh:
    case VxRiReq::NuPatch:
    case VxRiReq::TrimCurve:
    case VxRiReq::Basis:
    case VxRiReq::Points:
    case VxRiReq::Curves:
    case VxRiReq::GeneralPolygon:
    case VxRiReq::HierarchicalSubdivisionMesh:
    case VxRiReq::Geometry:
    case VxRiReq::Blobby:
    case VxRiReq::SolidBegin:
    case VxRiReq::SolidEnd:
    case VxRiReq::ObjectBegin:
    case VxRiReq::ObjectEnd:
    case VxRiReq::ObjectInstance:
    case VxRiReq::DepthOfField:
        // The result is not needed, as drawn() handles each id listed here and does its own
        // reporting.
        drawn(id, a, p);
        return;
    case VxRiReq::MakeTexture:
    case VxRiReq::MakeBump:
    case VxRiReq::MakeLatLongEnvironment:
    case VxRiReq::MakeCubeFaceEnvironment:
    case VxRiReq::MakeShadow:
    case VxRiReq::MakeBrickMap:
        // Made at once, so that what follows reads the files.
        return vxRtMakeTexture(id, a, p, d->errors);
    case VxRiReq::ReadArchive:
        return onReadArchive(a.s[0], a.pointer, p);
    case VxRiReq::EditBegin:
        return onEditBegin(a.s[0], p);
    case VxRiReq::EditEnd:
        return onEditEnd();
    case VxRiReq::EditWorldBegin:
        return onEditWorldBegin(a.s[0], p);
    case VxRiReq::EditWorldEnd:
        return onEditWorldEnd();
    // What changes the picture and is not carried out: a warning once per render.
    case VxRiReq::PixelSampleImager:
    case VxRiReq::Procedural:
    case VxRiReq::ArchiveBegin:
    case VxRiReq::ArchiveEnd:
    case VxRiReq::FrameAspectRatio:
    case VxRiReq::Quantize:
    case VxRiReq::ColorSamples:
    case VxRiReq::Shader:
    case VxRiReq::Resource:
    case VxRiReq::ResourceBegin:
    case VxRiReq::ResourceEnd:
    case VxRiReq::GeometricApproximation:
    case VxRiReq::PixelVariance:
    case VxRiReq::ShadingInterpolation:
        d->unsupported(id, a);
        return;
    case VxRiReq::Detail:
    case VxRiReq::DetailRange:
    case VxRiReq::RelativeDetail:
        d->detailRequest(id, a);
        return;
    // A hint: every primitive is bounded exactly.
    case VxRiReq::Bound:
    // The host carries it out, as the RIB player tells it.
    case VxRiReq::ErrorHandler:
    // The render context declares (its tokens), takes the branches (riconditions.h) and reads the version.
    case VxRiReq::Declare:
    case VxRiReq::IfBegin:
    case VxRiReq::ElseIf:
    case VxRiReq::Else:
    case VxRiReq::IfEnd:
    case VxRiReq::Version:
        return;
    }
}
