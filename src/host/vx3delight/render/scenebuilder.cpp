/*
 * Turns a stream of RenderMan calls into one VxRiScene and hands it over when the world ends. The
 * calls change the current transformation and attributes, and a primitive or light takes a
 * snapshot of them as it is recorded. Begin and end calls push and pop that state on one stack,
 * where a marked entry stands for the world. While a motion block is open, transformations and
 * primitives are collected as samples and settled in motionEnd. worldBegin clears the recorded
 * lights and primitives, so a scene stays readable after worldEnd until the next world starts.
 */
#include "scenebuilder.h"

#include "quadrics.h"
#include "ri/rirequests.h"

#include "capabilities.h"
#include "shading.h"
#include "texturemaking.h"

#include <algorithm>
#include <cmath>

VxRiMatrix VxRiMatrix::from(const float values[4][4])
{
    VxRiMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = values[i][j];
    return r;
}

VxRiMatrix VxRiMatrix::translation(float dx, float dy, float dz)
{
    VxRiMatrix r;
    // Points are row vectors, so the offset sits in the last row: translation(2, 0, 0) takes x = 1
    // to 1 * 1 + 1 * 2 = 3.
    r.m[3][0] = dx;
    r.m[3][1] = dy;
    r.m[3][2] = dz;
    return r;
}

// Builds the rotation about the given axis through the origin. The axis may have any nonzero
// length, as it is normalized first. For 90 degrees about z, c = 0 and s = 1, so the first row is
// (0, 1, 0) and the point (1, 0, 0) goes to (0, 1, 0).
VxRiMatrix VxRiMatrix::rotation(float degrees, float ax, float ay, float az)
{
    VxRiMatrix r;
    const double length = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    // An axis of length zero gives no direction and would divide by zero below; the result is then
    // the identity.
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

// Gives the matrix that applies this one first and the other after it. The order matters: scaling
// by 2 and then translating by 1 takes x = 1 to 3, the reverse takes it to 4.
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

// Copies the data out of the caller's arrays, so the value can outlive the request. The count is
// in stored elements, not in points: two points held as floats count 6. The storage of the
// declared type decides which one of the vectors is filled.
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
        // A std::string can't be made from a null pointer, so a null entry becomes an empty string
        // and the later entries keep their positions.
        for (int i = 0; i < param.count; ++i)
            v.strings.emplace_back(param.strings()[i] ? param.strings()[i] : "");
        break;
    case VxRiStorage::Pointer:
        v.pointers.assign(param.pointers(), param.pointers() + param.count);
        break;
    }
    return v;
}

// The result points into the vector, so a later set() that appends a value can invalidate it.
const VxRiValue* VxRiValues::find(std::string_view name) const
{
    for (const VxRiValue& v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

// Replaces a value of the same name where it stands, and appends it otherwise. Names set this way
// stay unique, the last value given wins, and the order of first appearance is kept.
void VxRiValues::set(VxRiValue value)
{
    for (VxRiValue& v : values)
        if (v.name == value.name) {
            v = std::move(value);
            return;
        }
    values.push_back(std::move(value));
}

void VxRiValues::set(const VxRiParamList& params)
{
    for (int i = 0; i < params.size(); ++i)
        set(VxRiValue::from(params[i]));
}

// Null for an unknown handle. The pointer is good until the list of lights changes.
const VxRiLight* VxRiScene::light(std::string_view handle) const
{
    for (const VxRiLight& l : lights)
        if (l.handle == handle)
            return &l;
    return nullptr;
}

namespace {

// Copies a shader's name and parameters; a null name becomes empty. The parameter named by skip is
// left out, which lightSource uses to keep the handle's own parameter away from the shader.
VxRiShader shaderOf(const char* name, const VxRiParamList& params, std::string_view skip = std::string_view())
{
    VxRiShader shader;
    shader.name = name ? name : "";
    for (int i = 0; i < params.size(); ++i)
        if (skip.empty() || params[i].decl.name != skip)
            shader.params.set(VxRiValue::from(params[i]));
    return shader;
}

// A null array or a count below one gives an empty vector. The callers rely on this: when an array
// of counts is missing, its total is 0 and the array that depends on it isn't read either.
std::vector<int> copyInts(int n, const int* values)
{
    return values && n > 0 ? std::vector<int>(values, values + n) : std::vector<int>();
}

int total(const std::vector<int>& counts)
{
    int sum = 0;
    for (int c : counts)
        sum += c;
    return sum;
}

} // namespace

class VxRiSceneBuilder::Private
{
public:
    // One open block. Popping needs to know which kind of begin made the entry, so that an end
    // request of another kind can be refused.
    struct Saved
    {
        VxRiMovingMatrix ctm;
        std::shared_ptr<VxRiAttributes> attributes; // null for a transform block
        // Set in the entry of WorldBegin. pop() refuses such an entry, so an AttributeEnd too many
        // can't leave the world; worldEnd takes it off.
        bool world = false;
    };

    // What the open motion block holds. It is None until the first request that fits, which then
    // fixes the kind for the rest of the block.
    enum class Motion { None, Transform, Primitive };

    VxRiErrorSink errors;
    std::function<void(const VxRiScene&)> worldEndHook;
    VxRiScene scene;
    VxRiMovingMatrix ctm;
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
        // Size of the stack at FrameBegin; FrameEnd cuts the stack back to it.
        size_t depth;
    };
    std::vector<Frame> frames;

    bool inMotion = false;
    Motion motion = Motion::None;
    std::vector<float> motionTimes;
    // The transformation at MotionBegin. The samples of a block start from it and not from one
    // another.
    VxRiMatrix motionBase;
    // Its size is the number of requests taken so far, for primitives too, which put in
    // placeholders. It may not exceed the number of times.
    std::vector<VxRiMatrix> motionSamples;
    // Index of the block's primitive in the scene, meaningful while motion is Primitive.
    size_t motionPrimitive = 0;

    void report(int code, int severity, const std::string& text)
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // Copy on write: primitives already recorded keep the state they saw.
    VxRiAttributes& editAttributes()
    {
        // Stack entries and open frames share the pointer as well, so opening a block costs no
        // copy and the first change inside it makes one. Write attributes through this method: a
        // change through the pointer itself would also alter saved states and recorded primitives.
        if (attributes.use_count() > 1)
            attributes = std::make_shared<VxRiAttributes>(*attributes);
        return *attributes;
    }

    bool optionsAllowed(const char* request)
    {
        if (!scene.inWorld)
            return true;
        report(VI_E_NOTOPTIONS, VI_E_WARNING, std::string(request) + ": an option inside the world is ignored");
        return false;
    }

    // Sets or extends the current transformation. Outside a motion block the operation goes to
    // each sample, so an object that already moves keeps its motion. Inside one it becomes the
    // next sample, and the current transformation stays as it was until motionEnd.
    void applyTransform(const VxRiMatrix& op, bool replace, const char* request)
    {
        if (inMotion) {
            // A block holds either transformations or primitives, with one request per time. One
            // that breaks this is dropped without using up a sample.
            if (motion == Motion::Primitive || motionSamples.size() >= motionTimes.size()) {
                report(VI_E_BADMOTION, VI_E_ERROR, std::string(request) + ": does not fit the motion block, ignored");
                return;
            }
            motion = Motion::Transform;
            // Composed with the base, not with the sample before: Translate 1 0 0 and Translate 2
            // 0 0 in one block give offsets of 1 and 2 from the base, not 1 and 3.
            motionSamples.push_back(replace ? op : op.then(motionBase));
            return;
        }
        // The new operation acts on points before the existing ones do, so the request given last
        // is the nearest to the object.
        for (VxRiMatrix& sample : ctm.samples)
            sample = replace ? op : op.then(sample);
    }

    // Records a primitive with the current transformation and attributes. In a motion block the
    // first request makes the primitive and the following ones add a geometry sample to it, so the
    // block yields one moving primitive.
    void addPrimitive(VxRiPrimitiveKind kind, VxRiGeometry geometry, const char* request)
    {
        if (!scene.inWorld) {
            report(VI_E_NOTPRIMS, VI_E_ERROR, std::string(request) + ": geometry outside the world is ignored");
            return;
        }
        if (inMotion) {
            // Samples of one primitive must be of the same kind, such as two spheres.
            // motionPrimitive is read after motion is known to be Primitive; before that it may be
            // left over from an earlier block.
            if (motion == Motion::Transform || motionSamples.size() >= motionTimes.size() ||
                (motion == Motion::Primitive && scene.primitives[motionPrimitive].kind != kind)) {
                report(VI_E_BADMOTION, VI_E_ERROR, std::string(request) + ": does not fit the motion block, ignored");
                return;
            }
            // A placeholder that counts this request; the matrix itself isn't used for primitives.
            motionSamples.emplace_back();
            if (motion == Motion::Primitive) {
                scene.primitives[motionPrimitive].samples.push_back(std::move(geometry));
                return;
            }
            motion = Motion::Primitive;
            // Taken before the primitive is appended below, so the size is the index it will get.
            motionPrimitive = scene.primitives.size();
        }
        VxRiPrimitive primitive;
        primitive.kind = kind;
        // The whole list of times is set with the first sample. motionEnd removes the primitive if
        // the samples don't catch up.
        if (inMotion)
            primitive.times = motionTimes;
        primitive.samples.push_back(std::move(geometry));
        // worldBegin resets the transformation, so what has gathered since then leads from object
        // to world space.
        primitive.objectToWorld = ctm;
        // Shares the attributes instead of copying them; editAttributes makes a copy before the
        // next change.
        primitive.attributes = attributes;
        scene.primitives.push_back(std::move(primitive));
    }

    // Displacement and Atmosphere join the attributes; the other shaders
    // without a call of their own are reported. False for any other request.
    bool shaderRequest(VxRiReq id, const char* name, const VxRiParamList& params)
    {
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
        // A null name has become an empty one by now, so it doesn't reach the description lookup.
        // An unknown shader is reported and still recorded below.
        if (!shader.empty() && !known && !vxRtHasShaderDescription(name, scene.options))
            report(VI_E_NOFILE, VI_E_ERROR,
                   request + " \"" + shader + "\": no such shader; " +
                       (displacement ? "the surface is not displaced" : "no atmosphere is used"));
        (displacement ? editAttributes().displacement : editAttributes().atmosphere) = shaderOf(name, params);
        return true;
    }

    // Restores the state saved by the matching begin. If the innermost entry is the world's or of
    // the other kind, the request is reported and the stack stays untouched, so the right end
    // request can still close the block.
    void pop(bool attributeBlock, const char* request)
    {
        if (stack.empty() || stack.back().world || (stack.back().attributes != nullptr) != attributeBlock) {
            report(VI_E_NESTING, VI_E_ERROR, std::string(request) + ": no matching begin, ignored");
            return;
        }
        ctm = std::move(stack.back().ctm);
        // A transform block saved a null pointer, which must not replace the current attributes. A
        // color set between TransformBegin and TransformEnd therefore stays in force after it.
        if (attributeBlock)
            attributes = std::move(stack.back().attributes);
        stack.pop_back();
    }
};

VxRiSceneBuilder::VxRiSceneBuilder(VxRiErrorSink errors) : d(new Private) { d->errors = std::move(errors); }

VxRiSceneBuilder::~VxRiSceneBuilder() { delete d; }

const VxRiScene& VxRiSceneBuilder::scene() const { return d->scene; }

void VxRiSceneBuilder::setWorldEndHook(std::function<void(const VxRiScene&)> hook)
{
    d->worldEndHook = std::move(hook);
}

// The context keeps the declarations; the scene only sees resolved parameters.
void VxRiSceneBuilder::declare(const char*, const char*) {}

void VxRiSceneBuilder::option(const char* name, const VxRiParamList& params)
{
    if (!d->optionsAllowed("Option"))
        return;
    vxRtCheckOption(name, params, d->errors);
    VxRiValues& values = d->scene.options.named[name ? name : ""];
    const bool searchPath = name && std::string_view(name) == "searchpath";
    for (int i = 0; i < params.size(); ++i) {
        VxRiValue value = VxRiValue::from(params[i]);
        // "&" in a search path stands for the path it replaces.
        if (searchPath && !value.strings.empty()) {
            const VxRiValue* previous = values.find(value.name);
            // Without an earlier value, the shader path starts from the standard one and other
            // paths from nothing. With "/a" set before, "&:/b" becomes "/a:/b".
            const std::string before = previous && !previous->strings.empty() ? previous->strings[0]
                                       : value.name == "shader"               ? vxRtStandardShaderPath()
                                                                              : "";
            std::string& path = value.strings[0];
            // The search goes on behind the inserted text, so an "&" within the earlier path isn't
            // replaced again, which could go on without end.
            for (size_t at = path.find('&'); at != std::string::npos; at = path.find('&', at + before.size()))
                path.replace(at, 1, before);
        }
        values.set(std::move(value));
    }
}

void VxRiSceneBuilder::attribute(const char* name, const VxRiParamList& params)
{
    vxRtCheckAttribute(name, params, d->errors);
    // Merges parameter by parameter: giving one parameter leaves the others under the same name as
    // they were.
    d->editAttributes().named[name ? name : ""].set(params);
}

// Saves the pointer, not a copy; the first change inside the block separates the two states.
void VxRiSceneBuilder::attributeBegin() { d->stack.push_back({d->ctm, d->attributes, false}); }
void VxRiSceneBuilder::attributeEnd() { d->pop(true, "AttributeEnd"); }
// The null pointer marks this as a transform block for pop().
void VxRiSceneBuilder::transformBegin() { d->stack.push_back({d->ctm, nullptr, false}); }
void VxRiSceneBuilder::transformEnd() { d->pop(false, "TransformEnd"); }
void VxRiSceneBuilder::identity() { d->applyTransform(VxRiMatrix(), true, "Identity"); }
void VxRiSceneBuilder::transform(const float m[4][4]) { d->applyTransform(VxRiMatrix::from(m), true, "Transform"); }

void VxRiSceneBuilder::concatTransform(const float m[4][4])
{
    d->applyTransform(VxRiMatrix::from(m), false, "ConcatTransform");
}

void VxRiSceneBuilder::translate(float dx, float dy, float dz)
{
    d->applyTransform(VxRiMatrix::translation(dx, dy, dz), false, "Translate");
}

void VxRiSceneBuilder::rotate(float angle, float dx, float dy, float dz)
{
    d->applyTransform(VxRiMatrix::rotation(angle, dx, dy, dz), false, "Rotate");
}

void VxRiSceneBuilder::scale(float sx, float sy, float sz)
{
    d->applyTransform(VxRiMatrix::scaling(sx, sy, sz), false, "Scale");
}

// Allowed inside and outside the world. The name gets a copy of the whole transformation, motion
// samples included, and giving the name again replaces it.
void VxRiSceneBuilder::coordinateSystem(const char* space) { d->scene.coordinateSystems[space ? space : ""] = d->ctm; }

void VxRiSceneBuilder::format(int xres, int yres, float aspect)
{
    if (!d->optionsAllowed("Format"))
        return;
    d->scene.options.xResolution = xres;
    d->scene.options.yResolution = yres;
    d->scene.options.pixelAspect = aspect;
}

void VxRiSceneBuilder::screenWindow(float left, float right, float bottom, float top)
{
    if (!d->optionsAllowed("ScreenWindow"))
        return;
    VxRiOptions& o = d->scene.options;
    o.screenWindowGiven = true;
    o.screenWindow[0] = left;
    o.screenWindow[1] = right;
    o.screenWindow[2] = bottom;
    o.screenWindow[3] = top;
}

void VxRiSceneBuilder::clipping(float hither, float yon)
{
    if (!d->optionsAllowed("Clipping"))
        return;
    d->scene.options.clipping[0] = hither;
    d->scene.options.clipping[1] = yon;
}

void VxRiSceneBuilder::cropWindow(float xmin, float xmax, float ymin, float ymax)
{
    if (!d->optionsAllowed("CropWindow"))
        return;
    float* c = d->scene.options.cropWindow;
    c[0] = xmin;
    c[1] = xmax;
    c[2] = ymin;
    c[3] = ymax;
}

void VxRiSceneBuilder::projection(const char* name, const VxRiParamList& params)
{
    // Inside the world the request is dropped before the check. If the check fails, the projection
    // set earlier stays in force.
    if (d->optionsAllowed("Projection") && vxRtCheckProjection(name, params, d->errors))
        d->scene.options.projection = shaderOf(name, params);
}

void VxRiSceneBuilder::pixelSamples(float xsamples, float ysamples)
{
    if (!d->optionsAllowed("PixelSamples"))
        return;
    d->scene.options.pixelSamples[0] = xsamples;
    d->scene.options.pixelSamples[1] = ysamples;
}

void VxRiSceneBuilder::pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth)
{
    if (!d->optionsAllowed("PixelFilter"))
        return;
    d->scene.options.filter = function;
    d->scene.options.filterWidth[0] = xwidth;
    d->scene.options.filterWidth[1] = ywidth;
}

void VxRiSceneBuilder::exposure(float gain, float gamma)
{
    if (!d->optionsAllowed("Exposure"))
        return;
    d->scene.options.gain = gain;
    d->scene.options.gamma = gamma;
}

void VxRiSceneBuilder::shadingRate(float size) { d->editAttributes().shadingRate = size; }

void VxRiSceneBuilder::shutter(float open, float close)
{
    if (!d->optionsAllowed("Shutter"))
        return;
    d->scene.options.shutter[0] = open;
    d->scene.options.shutter[1] = close;
}

void VxRiSceneBuilder::sides(int value) { d->editAttributes().sides = value; }

void VxRiSceneBuilder::hider(const char* name, const VxRiParamList& params)
{
    if (!d->optionsAllowed("Hider"))
        return;
    vxRtCheckHider(name, params, d->errors);
    d->scene.options.hider = shaderOf(name, params);
}

void VxRiSceneBuilder::display(const char* name, const char* type, const char* mode, const VxRiParamList& params)
{
    if (!d->optionsAllowed("Display"))
        return;
    VxRiDisplay display;
    display.name = name ? name : "";
    display.type = type ? type : "";
    display.mode = mode ? mode : "";
    display.params.set(params);
    // A name without "+" starts the list of displays afresh.
    if (display.name.empty() || display.name[0] != '+')
        d->scene.options.displays.clear();
    // The name is stored with its "+". After "a" and "+b" the list holds two displays; a following
    // "c" leaves just one.
    d->scene.options.displays.push_back(std::move(display));
}

void VxRiSceneBuilder::imager(const char* name, const VxRiParamList& params)
{
    if (d->optionsAllowed("Imager") && vxRtCheckImager(name, params, d->errors))
        d->scene.options.imager = shaderOf(name, params);
}

void VxRiSceneBuilder::camera(const char* name, const VxRiParamList&)
{
    if (d->optionsAllowed("Camera"))
        d->scene.cameras[name ? name : ""] = d->ctm;
}

void VxRiSceneBuilder::worldBegin()
{
    if (d->scene.inWorld) {
        d->report(VI_E_NESTING, VI_E_ERROR, "WorldBegin: already inside the world, ignored");
        return;
    }
    VxRiScene& s = d->scene;
    // Must be read before the reset below, which makes the world's own space the starting point
    // for objects and lights.
    s.worldToCamera = d->ctm;
    s.lights.clear();
    s.primitives.clear();
    s.edits.clear();
    s.inWorld = true;
    // Saves the state outside the world under the world mark, so that worldEnd brings it back
    // whatever happened inside.
    d->stack.push_back({d->ctm, d->attributes, true});
    d->ctm = VxRiMovingMatrix();
}

void VxRiSceneBuilder::worldEnd()
{
    if (!d->scene.inWorld) {
        d->report(VI_E_NESTING, VI_E_ERROR, "WorldEnd: not inside the world, ignored");
        return;
    }
    bool unbalanced = false;
    // Drops blocks still open inside the world, down to the world's entry. Their saved states
    // aren't restored, since the world's entry replaces them all.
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
    // The state outside the world is back and the flag is cleared before the hook runs, so the
    // hook sees a finished world.
    d->scene.inWorld = false;
    ++d->scene.worldsEnded;
    if (d->worldEndHook)
        d->worldEndHook(d->scene);
}

void VxRiSceneBuilder::lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params)
{
    if (!(name && vxRtIsLightShader(name)) && !vxRtHasShaderDescription(name, d->scene.options))
        vxRtCheckLight(name, d->errors);
    const std::string key = handle.text ? handle.text : "";
    VxRiLight light;
    light.handle = key;
    light.shader = shaderOf(name, params, "__handleid");
    light.lightToWorld = d->ctm;
    // Declaring a handle again replaces the light in its place, so attributes that name the handle
    // now mean the new light.
    auto existing = std::find_if(d->scene.lights.begin(), d->scene.lights.end(),
                                 [&](const VxRiLight& l) { return l.handle == key; });
    if (existing != d->scene.lights.end())
        *existing = std::move(light);
    else
        d->scene.lights.push_back(std::move(light));
    // Has to follow the storing, because illuminate looks the handle up and refuses an unknown
    // one. The light is switched on in the current attributes, so the end of the enclosing
    // attribute block takes it off again for what follows.
    illuminate(handle, 1);
}

void VxRiSceneBuilder::illuminate(VxRiLightHandle handle, int on)
{
    const std::string key = handle.text ? handle.text : "";
    if (!d->scene.light(key)) {
        d->report(VI_E_BADHANDLE, VI_E_ERROR, "Illuminate: unknown light \"" + key + "\", ignored");
        return;
    }
    std::vector<std::string>& lights = d->editAttributes().lightsOn;
    // The list holds a handle at most once, so switching a light on twice and off once leaves it
    // off.
    auto it = std::find(lights.begin(), lights.end(), key);
    if (on && it == lights.end())
        lights.push_back(key);
    else if (!on && it != lights.end())
        lights.erase(it);
}

void VxRiSceneBuilder::surface(const char* name, const VxRiParamList& params)
{
    if (!(name && vxRtIsSurfaceShader(name)) && !vxRtHasShaderDescription(name, d->scene.options))
        vxRtCheckSurface(name, d->errors);
    d->editAttributes().surface = shaderOf(name, params);
}

void VxRiSceneBuilder::color(const float rgb[3]) { std::copy(rgb, rgb + 3, d->editAttributes().color); }
void VxRiSceneBuilder::opacity(const float rgb[3]) { std::copy(rgb, rgb + 3, d->editAttributes().opacity); }

void VxRiSceneBuilder::motionBegin(int n, const float* times)
{
    if (d->inMotion) {
        d->report(VI_E_NESTING, VI_E_ERROR, "MotionBegin: already inside a motion block, ignored");
        return;
    }
    // Equal neighbours pass, so 0 0 1 is accepted and 1 0 is not. The count and the pointer are
    // tested first, because sorting can't be checked without them.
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

void VxRiSceneBuilder::motionEnd()
{
    if (!d->inMotion) {
        d->report(VI_E_NESTING, VI_E_ERROR, "MotionEnd: no motion block open, ignored");
        return;
    }
    // Cleared before the count is checked, so a block that fails is closed too.
    d->inMotion = false;
    if (d->motionSamples.size() != d->motionTimes.size()) {
        d->report(VI_E_BADMOTION, VI_E_ERROR, "MotionEnd: the block has fewer requests than times");
        // An incomplete primitive is already in the scene and has to be taken out: two spheres for
        // three times leave none. Incomplete transformations need no undoing, as they were kept
        // apart from the current one.
        if (d->motion == Private::Motion::Primitive)
            d->scene.primitives.erase(d->scene.primitives.begin() + long(d->motionPrimitive));
        return;
    }
    if (d->motion == Private::Motion::Transform) {
        d->ctm.times = d->motionTimes;
        d->ctm.samples = d->motionSamples;
    }
}

void VxRiSceneBuilder::sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.sphere[0] = radius;
    g.sphere[1] = zmin;
    g.sphere[2] = zmax;
    g.sphere[3] = thetamax;
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::Sphere, std::move(g), "Sphere");
}

void VxRiSceneBuilder::polygon(int nvertices, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.nverts = {nvertices};
    // A single polygon uses its points in order. For four vertices the indices are 0 1 2 3, which
    // gives it the same form as a face of a mesh.
    for (int i = 0; i < nvertices; ++i)
        g.verts.push_back(i);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::Polygon, std::move(g), "Polygon");
}

void VxRiSceneBuilder::pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.nverts = copyInts(npolys, nverts);
    // The number of indices follows from the face counts: faces of 4 and 3 vertices need 7.
    g.verts = copyInts(total(g.nverts), verts);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::PointsPolygons, std::move(g), "PointsPolygons");
}

void VxRiSceneBuilder::pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                             const VxRiParamList& params)
{
    VxRiGeometry g;
    // Each array gives the length of the next, so the order is fixed. One polygon with 2 loops of
    // 4 vertices each reads 2 loop counts and then 8 indices.
    g.nloops = copyInts(npolys, nloops);
    g.nverts = copyInts(total(g.nloops), nverts);
    g.verts = copyInts(total(g.nverts), verts);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::PointsGeneralPolygons, std::move(g), "PointsGeneralPolygons");
}

void VxRiSceneBuilder::subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices,
                                       int ntags, const char* const* tags, const int* nargs, const int* intargs,
                                       const float* floatargs, const VxRiParamList& params)
{
    VxRiGeometry g;
    g.scheme = scheme ? scheme : "";
    g.nverts = copyInts(nfaces, nvertices);
    g.verts = copyInts(total(g.nverts), vertices);
    for (int i = 0; i < ntags && tags; ++i)
        g.tags.emplace_back(tags[i] ? tags[i] : "");
    // Two counts for each tag: how many integers and how many floats it takes. Counts of 2 1 and 0
    // 1 for two tags make 2 integers and 2 floats in total.
    g.nargs = copyInts(2 * ntags, nargs);
    int nints = 0;
    int nfloats = 0;
    for (size_t i = 0; i + 1 < g.nargs.size(); i += 2) {
        nints += g.nargs[i];
        nfloats += g.nargs[i + 1];
    }
    g.intargs = copyInts(nints, intargs);
    if (floatargs && nfloats > 0)
        g.floatargs.assign(floatargs, floatargs + nfloats);
    g.primvars.set(params);
    d->addPrimitive(VxRiPrimitiveKind::SubdivisionMesh, std::move(g), "SubdivisionMesh");
}

void VxRiSceneBuilder::readArchive(const char* name, void*, const VxRiParamList&)
{
    d->report(VI_E_UNIMPLEMENT, VI_E_WARNING,
              std::string("ReadArchive: the render context does not read archives yet, \"") + (name ? name : "") +
                  "\" ignored");
}

void VxRiSceneBuilder::editBegin(const char* kind, const VxRiParamList& params)
{
    VxRiEdit edit{"EditBegin", kind ? kind : "", {}};
    edit.params.set(params);
    // Edit calls are listed in the order they came, beginnings and ends alike, and leave the rest
    // of the scene as it is.
    d->scene.edits.push_back(std::move(edit));
}

void VxRiSceneBuilder::editEnd() { d->scene.edits.push_back({"EditEnd", "", {}}); }

void VxRiSceneBuilder::editWorldBegin(const char* name, const VxRiParamList& params)
{
    VxRiEdit edit{"EditWorldBegin", name ? name : "", {}};
    edit.params.set(params);
    d->scene.edits.push_back(std::move(edit));
}

void VxRiSceneBuilder::editWorldEnd() { d->scene.edits.push_back({"EditWorldEnd", "", {}}); }

void VxRiSceneBuilder::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    // Made at once, so that what follows reads the files.
    if (vxRtIsTextureMaking(id))
        return vxRtMakeTexture(id, args, params, d->errors);
    if (d->shaderRequest(id, args.s[0], params))
        return;
    VxRtQuadricMesh mesh;
    if (vxRtTessellateQuadric(id, args, mesh)) {
        // Drawn as the triangles of their parametric grid.
        static VxRiDeclaration point, normal;
        // Parsed once, on the first quadric, and kept for later ones. The static declarations are
        // filled as a side effect, so they may be used only if both parses succeeded.
        static const bool parsed = VxRiDeclaration::parse("vertex point P", true, point) &&
                                   VxRiDeclaration::parse("vertex normal N", true, normal);
        VxRiParamList list;
        if (parsed) {
            list.add({"P", point, mesh.P.data(), int(mesh.P.size())});
            list.add({"N", normal, mesh.N.data(), int(mesh.N.size())});
        }
        // The list points into the local mesh, which is fine because pointsPolygons copies the
        // data before returning. In a motion block the quadric counts as PointsPolygons, so its
        // samples match those of another quadric.
        pointsPolygons(int(mesh.nverts.size()), mesh.nverts.data(), mesh.verts.data(), list);
        return;
    }
    VxRiScene& s = d->scene;
    if (id == VxRiReq::FrameBegin) {
        if (s.inWorld)
            return d->report(VI_E_NESTING, VI_E_ERROR, "FrameBegin: inside the world, ignored");
        // Options, cameras and coordinate systems are copied, while the attributes are shared
        // until the next change.
        d->frames.push_back({s.options, d->ctm, d->attributes, s.cameras, s.coordinateSystems, d->stack.size()});
    } else if (id == VxRiReq::FrameEnd) {
        if (s.inWorld || d->frames.empty())
            return d->report(VI_E_NESTING, VI_E_ERROR, "FrameEnd: no matching FrameBegin, ignored");
        Private::Frame& f = d->frames.back();
        s.options = std::move(f.options);
        s.cameras = std::move(f.cameras);
        s.coordinateSystems = std::move(f.coordinateSystems);
        d->ctm = std::move(f.ctm);
        d->attributes = std::move(f.attributes);
        // Closes blocks opened in the frame and left open. The minimum keeps the stack from
        // growing with empty entries when blocks opened before the frame were ended inside it.
        d->stack.resize(std::min(d->stack.size(), f.depth));
        d->frames.pop_back();
    }
}
