// The editable render: WorldEnd returns while the image refines, edit blocks
// change the scene as the plug-in's interactive render sends them, and each
// refined image equals a fresh batch render of the edited scene.

#include "render/scene/riscene.h"
#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using vxrender::Image;
using Colour = std::array<float, 3>;
using namespace std::chrono_literals;

// Drives the live renderer by interface calls and checks its images, error texts, callback order
// and thread count. A Shot describes a scene, and the emit functions turn it into requests, which
// the EditableRender fixture sends to a live render and freshRender to a batch one. The live
// render reports to liveBucket and observe, which record into the current Observed, where tests
// wait on a condition variable for a numbered generation. The first image is generation 0, and the
// tests count one more for each edit block that the render accepts, at its end.
constexpr int Width = 32, Height = 24;
constexpr auto Patience = 60s; // for a loaded machine; conditions end every wait sooner

// The scene of every test, as the host emits it: two spheres and a wall,
// each in a material scope, a key and a fill light under handles.
struct Shot
{
    // The defaults are the unedited scene. A test describes the result it expects by changing the
    // same fields its edit touched, then renders that Shot afresh.
    std::array<float, 3> eye{0, 0, -10};
    std::array<float, 3> target{0, 0, 0};
    Colour key{1, 1, 1};
    bool fillOn = true;
    Colour left{0.8f, 0.8f, 0.8f};
    bool extraLight = false;
};

// The camera as the host's renderCamera emits it, at the edit's start in camera space.
void emitCamera(Vx3DelightDll& ri, const Shot& shot)
{
    ri.ViFormat(Width, Height, 1);
    float fov = 40;
    ri.ViProjection("perspective", "fov", &fov, VI_NULL);
    const float aspect = float(Width) / float(Height);
    // Height is fixed at -1 to 1, so the 40 degrees span the image vertically. For 32 by 24 the
    // width runs from -1.33 to 1.33; at distance 10 the view is about 7.3 high and 9.7 wide.
    ri.ViScreenWindow(-aspect, aspect, -1, 1);
    ri.ViClipping(0.1f, 1000);
    const vxrender::Matrix m = vxrender::lookAt(shot.eye, shot.target);
    VtMatrix matrix;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            matrix[i][j] = m[size_t(i)][size_t(j)];
    // Before the world this places the camera. In an option edit it takes effect once Camera
    // "world" follows in the same block.
    ri.ViConcatTransform(matrix);
}

// As the host's renderLight: a transform block, the light under its handle, its switch.
void emitKey(Vx3DelightDll& ri, Colour colour)
{
    // The parameter takes the address of a char pointer, hence the variable. The handle is the
    // same at each emission, which lets a light edit reach the light already there.
    const char* id = "key";
    float from[3] = {-1, 2, -3}, to[3] = {0, 0, 0};
    ri.ViTransformBegin();
    VtLightHandle h = ri.ViLightSource("distantlight", "string __handleid", &id, "lightcolor", colour.data(), VI_FROM,
                                       from, VI_TO, to, VI_NULL);
    ri.ViIlluminate(h, 1);
    ri.ViTransformEnd();
}

void emitPointLight(Vx3DelightDll& ri, const char* id, std::array<float, 3> position, bool on)
{
    float intensity = 20;
    ri.ViTransformBegin();
    VtLightHandle h = ri.ViLightSource("pointlight", "string __handleid", &id, VI_INTENSITY, &intensity, VI_FROM,
                                       position.data(), VI_NULL);
    // A light that is off is still declared, so its handle exists in the scene and only its switch
    // differs.
    ri.ViIlluminate(h, on ? 1 : 0);
    ri.ViTransformEnd();
}

void emitFill(Vx3DelightDll& ri, bool on) { emitPointLight(ri, "fill", {3, 3, -4}, on); }
void emitExtra(Vx3DelightDll& ri) { emitPointLight(ri, "extra", {0, -3, -2}, true); }

// As the host's material: colour and opacity, then the surface.
void emitMaterial(Vx3DelightDll& ri, Colour colour)
{
    float opacity[3] = {1, 1, 1};
    ri.ViColor(colour.data());
    ri.ViOpacity(opacity);
    ri.ViSurface("matte", VI_NULL);
}

void scope(Vx3DelightDll& ri, const char* name, Colour colour, const std::function<void()>& geometry)
{
    ri.ViAttributeBegin();
    // An attribute edit finds its primitives by this name. Name, material and any translation made
    // by geometry() end with the attribute block, so the next scope starts without them.
    ri.ViAttribute("identifier", "string name", &name, VI_NULL);
    emitMaterial(ri, colour);
    geometry();
    ri.ViAttributeEnd();
}

void emitWorld(Vx3DelightDll& ri, const Shot& shot)
{
    ri.ViWorldBegin();
    // Lights go first, since a light reaches the geometry emitted after it.
    emitKey(ri, shot.key);
    emitFill(ri, shot.fillOn);
    if (shot.extraLight)
        emitExtra(ri);
    scope(ri, "left", shot.left, [&] {
        ri.ViTranslate(-2, 0, 0);
        ri.ViSphere(1.5f, -1.5f, 1.5f, 360, VI_NULL);
    });
    scope(ri, "right", {0.5f, 0.7f, 0.9f}, [&] {
        ri.ViTranslate(2, 0, 0);
        ri.ViSphere(1.5f, -1.5f, 1.5f, 360, VI_NULL);
    });
    scope(ri, "wall", {0.6f, 0.6f, 0.6f}, [&] {
        // The wall lies 14 from the default eye, where the view is about 10.2 high and 13.6 wide.
        // At 80 by 80 it fills the background, so a light edit can change pixels outside the
        // spheres too.
        float p[12] = {-40, -40, 4, -40, 40, 4, 40, 40, 4, 40, -40, 4};
        ri.ViPolygon(4, VI_P, p, VI_NULL);
    });
    ri.ViWorldEnd();
}

Image freshRender(const Shot& shot)
{
    // Shares the emit functions with the fixture's start and differs in the editable flag, so a
    // mismatch points to the live render or its edits, not to the scene description.
    return vxrender::batchImage(
        [&](Vx3DelightDll& ri, void* function) {
            vxrender::interactiveOptions(ri, false, function);
            emitCamera(ri, shot);
            emitWorld(ri, shot);
        },
        Width, Height, vx3dtest::recordError);
}

// What the renderer told the process-wide observer and the display function.
struct Observed
{
    struct Call
    {
        int generation, pass, passes;
        bool complete;
    };
    // Guards calls and buckets; delivered and paceMs are atomic and are read without it. The lists
    // are not cleared between generations or restarts, so counts taken from them are cumulative.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::vector<vxrender::Bucket> buckets;
    // Raised after the bucket is in the list and the lock is released, so it can trail
    // buckets.size() for a moment.
    std::atomic<int> delivered{0};
    std::atomic<int> paceMs{0};

    // Until the generation has completed its last pass.
    bool waitRefined(int generation)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Asks for exactly this generation. One overtaken by a further edit may never complete its
        // last pass, so tests wait for the last generation they started, or let one finish before
        // the next edit.
        return changed.wait_for(lock, Patience, [&] {
            for (const Call& c : calls)
                if (c.generation == generation && c.complete && c.pass == c.passes)
                    return true;
            return false;
        });
    }

    bool waitDelivered(int atLeast)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts buckets since the fixture was made, not since the last edit. To wait for fresh
        // ones, a caller adds to the number it has already seen.
        return changed.wait_for(lock, Patience, [&] { return int(buckets.size()) >= atLeast; });
    }

    Image image()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vxrender::assemble(buckets, Width, Height);
    }

    std::vector<Call> callsSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The display function has no user argument, so liveBucket reaches the test's record through this
// pointer and uses it without a null test.
Observed* observed = nullptr;

void observe(void* user, int generation, int pass, int passes, bool complete)
{
    auto* o = static_cast<Observed*>(user);
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        o->calls.push_back({generation, pass, passes, complete});
    }
    o->changed.notify_all();
}

bool liveBucket(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
{
    Observed* o = observed;
    // The sleep comes before the lock is taken, so a slowed thread holds up neither the other
    // callbacks nor the waiting test.
    if (const int ms = o->paceMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // keeps buckets under way
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        o->buckets.push_back({x, y, width, height, divisor,
                              std::vector<unsigned char>(pixels, pixels + size_t(width) * size_t(height) * 4)});
    }
    ++o->delivered;
    o->changed.notify_all();
    return true;
}

// An editable render of a scene, as the plug-in's interactive render starts it.
class EditableRender : public ::testing::Test
{
protected:
    // Declared before ri and so destroyed after it, since the render writes here until its threads
    // are gone.
    Observed watch;
    Vx3DelightDll ri;
    bool open = false;

    void SetUp() override
    {
        vx3dtest::reported().clear();
        observed = &watch;
        Vx3DelightDll::setDeliveryObserver(&observe, &watch);
    }

    void TearDown() override
    {
        // A test that stops at a failed ASSERT leaves the render open. It has to end before the
        // observer and the pointer are cleared, because its threads still use them.
        if (open)
            ri.ViEnd();
        Vx3DelightDll::setDeliveryObserver(nullptr, nullptr);
        observed = nullptr;
    }

    void start(const Shot& shot = Shot())
    {
        // The handler is set before anything else, so errors from the first requests are recorded
        // too. Once emitWorld returns, generation 0 is refining on the render's threads. May be
        // called again after end().
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        open = true;
        vxrender::interactiveOptions(ri, true, reinterpret_cast<void*>(&liveBucket));
        emitCamera(ri, shot);
        emitWorld(ri, shot);
    }

    void end()
    {
        ri.ViEnd();
        open = false;
    }

    // The refined image of a generation.
    Image refined(int generation)
    {
        // EXPECT rather than ASSERT, as ASSERT needs a function returning void. After a timeout
        // the caller goes on with whatever buckets have come.
        EXPECT_TRUE(watch.waitRefined(generation)) << "generation " << generation << " never refined";
        return watch.image();
    }

    // The plug-in's light edit of a light the render knows, then its switch.
    void editKey(Colour colour)
    {
        ri.ViEditBegin("light", VI_NULL);
        emitKey(ri, colour);
        ri.ViEditEnd();
        // The second block starts a generation of its own, so one call of editKey after start
        // leads to generation 2.
        ri.ViEditBegin("attribute", VI_NULL);
        ri.ViIlluminate("key", 1);
        ri.ViEditEnd();
    }

    std::string errors()
    {
        std::string out;
        for (const auto& r : vx3dtest::reported())
            out += r.text + "\n";
        return out;
    }
};

TEST_F(EditableRender, WorldEndReturnsAndTheImageRefinesToTheBatchImage)
{
    start();
    const Image live = refined(0);
    EXPECT_LE(vxtest::largestDifference(live.rgba, freshRender(Shot()).rgba), vxtest::tolerance::Rounded);
    EXPECT_EQ(errors(), "");
}

// CPU time of the render threads so far, in clock ticks.
long renderThreadTicks()
{
    long ticks = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + task + "/comm"), stat(tasks + "/" + task + "/stat");
        // The name read from comm ends in a newline, hence trimmed(). A thread that ended after
        // the listing has no files to open and is skipped.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "vxrender" ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        // utime and stime are the 14th and 15th fields, counted after the name in parentheses.
        const QByteArray line = stat.readAll();
        // Starting after the last parenthesis keeps a name with spaces or parentheses from
        // shifting the fields. Index 0 is then field 3, so indexes 11 and 12 are fields 14 and 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields[11].toLong() + fields[12].toLong();
    }
    return ticks;
}

TEST_F(EditableRender, OnceRefinedTheThreadsSleep)
{
    start();
    ASSERT_TRUE(watch.waitRefined(0));
    const size_t calls = watch.callsSoFar().size();
    const long before = renderThreadTicks();
    std::this_thread::sleep_for(500ms);
    // Three threads spinning would take about 150 ticks of 10 ms.
    EXPECT_LE(renderThreadTicks() - before, 5);
    EXPECT_EQ(watch.callsSoFar().size(), calls);
    // Threads that had ended would use no CPU time either, so this shows that the three still
    // exist and are only asleep.
    EXPECT_EQ(vxrender::renderThreads(3), 3);
}

TEST_F(EditableRender, ALightColourEditGivesTheBatchImageOfTheEditedScene)
{
    start();
    const Image before = refined(0);
    const Colour red{1, 0.2f, 0.1f};
    editKey(red);
    const Image after = refined(2); // the light edit, then the switch
    Shot edited;
    edited.key = red;
    EXPECT_LE(vxtest::largestDifference(after.rgba, freshRender(edited).rgba), vxtest::tolerance::Rounded);
    // More than 384 of the 768 pixels have to change, which a render that ignored the edit could
    // not show.
    EXPECT_GT(vxtest::pixelsDiffering(before.rgba, after.rgba), Width * Height / 2);
    EXPECT_EQ(errors(), "");
}

TEST_F(EditableRender, ALightSwitchedOffGivesNoLightAnyMore)
{
    start();
    const Image before = refined(0);
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViIlluminate("fill", 0);
    ri.ViEditEnd();
    const Image after = refined(1);
    Shot off;
    off.fillOn = false;
    EXPECT_LE(vxtest::largestDifference(after.rgba, freshRender(off).rgba), vxtest::tolerance::Rounded);
    // The fill only adds light: without it no pixel is brighter, and some are darker.
    int darker = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // One step of 1/255 is allowed for rounding, while a pixel counts as darker only
            // beyond two steps. Rounding noise thus does not help to reach the 192 pixels asked
            // for below.
            EXPECT_LE(after.grey(x, y), before.grey(x, y) + 1.0f / 255) << x << "," << y;
            darker += after.grey(x, y) < before.grey(x, y) - 2.0f / 255;
        }
    EXPECT_GT(darker, Width * Height / 4);

    // And back on: the first image again.
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViIlluminate("fill", 1);
    ri.ViEditEnd();
    EXPECT_LE(vxtest::largestDifference(refined(2).rgba, before.rgba), vxtest::tolerance::Rounded);
}

TEST_F(EditableRender, ACameraEditMovesTheView)
{
    start();
    const Image before = refined(0);
    Shot moved;
    moved.eye = {1.5f, 0.5f, -10};
    moved.target = {1.5f, 0.5f, 0};
    ri.ViEditBegin("option", VI_NULL);
    emitCamera(ri, moved);
    // Without this the option edit would leave the camera where it was, as the refused cases below
    // show.
    ri.ViCamera(VI_WORLD, VI_NULL);
    ri.ViEditEnd();
    const Image after = refined(1);
    EXPECT_LE(vxtest::largestDifference(after.rgba, freshRender(moved).rgba), vxtest::tolerance::Rounded);
    // The left sphere's centre lands elsewhere, and so does the image.
    const auto was = vxrender::project(vxrender::lookAt(Shot().eye, Shot().target), 40, Width, Height, {-2, 0, 0});
    const auto now = vxrender::project(vxrender::lookAt(moved.eye, moved.target), 40, Width, Height, {-2, 0, 0});
    // The eye moves 1.5 sideways at distance 10, where one unit is about 3.3 pixels, so the centre
    // shifts by about 5 pixels. The check makes sure the two views really differ.
    ASSERT_GT(std::abs(now[0] - was[0]), 2.0f);
    EXPECT_GT(vxtest::pixelsDiffering(before.rgba, after.rgba), Width * Height / 4);
    EXPECT_EQ(errors(), "");
}

TEST_F(EditableRender, AMaterialScopeEditChangesOnlyThatScopesPixels)
{
    start();
    const Image before = refined(0);
    const char* name = "left";
    const Colour green{0.1f, 0.9f, 0.2f};
    ri.ViEditBegin("attribute", "string exactscopename", &name, VI_NULL);
    emitMaterial(ri, green);
    ri.ViEditEnd();
    const Image after = refined(1);
    Shot edited;
    edited.left = green;
    EXPECT_LE(vxtest::largestDifference(after.rgba, freshRender(edited).rgba), vxtest::tolerance::Rounded);

    // Where the left sphere is seen: a render of it alone, white on black.
    const Image leftSphere = vxrender::batchImage(
        [](Vx3DelightDll& mask, void* function) {
            // Same camera and same translation as the left scope, so the pixels line up. A
            // constant surface shows its colour without any light.
            vxrender::interactiveOptions(mask, false, function);
            emitCamera(mask, Shot());
            mask.ViWorldBegin();
            mask.ViSurface("constant", VI_NULL);
            mask.ViTranslate(-2, 0, 0);
            mask.ViSphere(1.5f, -1.5f, 1.5f, 360, VI_NULL);
            mask.ViWorldEnd();
        },
        Width, Height, vx3dtest::recordError);
    int changed = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            if (!std::equal(before.at(x, y), before.at(x, y) + 4, after.at(x, y))) {
                ++changed;
                // Any coverage in the fourth byte counts, so pixels on the sphere's rim, shared
                // with the background, may change too.
                EXPECT_GT(leftSphere.at(x, y)[3], 0) << "pixel " << x << "," << y << " is not the left sphere's";
            }
    // The sphere appears with a radius of about 5 pixels, close to 80 pixels in all, so 20 proves
    // the edit took hold and leaves room for pixels that barely change.
    EXPECT_GT(changed, 20);
    EXPECT_EQ(errors(), "");
}

TEST_F(EditableRender, ALightDeclaredInAnAttributeEditLightsTheScene)
{
    start();
    const Image before = refined(0);
    ri.ViEditBegin("attribute", VI_NULL);
    // Declaration and switch travel in one block here, so unlike editKey this starts a single
    // generation.
    emitExtra(ri);
    ri.ViEditEnd();
    const Image after = refined(1);
    Shot lit;
    lit.extraLight = true;
    EXPECT_LE(vxtest::largestDifference(after.rgba, freshRender(lit).rgba), vxtest::tolerance::Rounded);
    int brighter = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            brighter += after.grey(x, y) > before.grey(x, y) + 2.0f / 255;
    EXPECT_GT(brighter, Width * Height / 4);
    EXPECT_EQ(errors(), "");
}

TEST_F(EditableRender, ASuspensionDeliversNoBucketUntilItCloses)
{
    // Slows the buckets so that the render is still refining when the suspension comes. Had it
    // already finished, the silence checked below would prove nothing.
    watch.paceMs = 2;
    start();
    ASSERT_TRUE(watch.waitDelivered(3));
    ri.ViEditBegin("suspendrendering", VI_NULL);
    // Read once EditBegin has returned. This holds EditBegin to having let buckets under way
    // finish: one counted later would fail the comparison below.
    const int atSuspension = watch.delivered;
    const size_t callsAtSuspension = watch.callsSoFar().size();
    // A change made meanwhile shows once the suspension closes.
    const Colour red{1, 0.2f, 0.1f};
    editKey(red);
    // Long enough for several buckets, had any thread gone on.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watch.delivered, atSuspension);
    EXPECT_EQ(watch.callsSoFar().size(), callsAtSuspension);
    ri.ViEditEnd();
    watch.paceMs = 0;
    Shot edited;
    edited.key = red;
    // Generation 3, because the two blocks of editKey count although they were sent during the
    // suspension, and closing the suspension adds one more.
    EXPECT_LE(vxtest::largestDifference(refined(3).rgba, freshRender(edited).rgba), vxtest::tolerance::Rounded);
    EXPECT_EQ(errors(), "");
}

// Each generation paints the frame one grey of its own, so that a bucket tells its generation.
TEST_F(EditableRender, NoBucketOfAnEarlierGenerationFollowsABucketOfALaterOne)
{
    // Generation 0 is 16, generation 1 is 24 and generation 12 is 112. The gap of 8 keeps
    // neighbours apart and everything within a byte.
    auto grey = [](int generation) { return 16 + 8 * generation; };
    auto colour = [&](int generation) {
        const float v = float(grey(generation)) / 255;
        return Colour{v, v, v};
    };
    watch.paceMs = 1;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    open = true;
    vxrender::interactiveOptions(ri, true, reinterpret_cast<void*>(&liveBucket));
    emitCamera(ri, Shot());
    ri.ViWorldBegin();
    const char* name = "frame";
    // Named at world level without an attribute block, so the polygon that follows belongs to this
    // scope and the edits below can recolour it.
    ri.ViAttribute("identifier", "string name", &name, VI_NULL);
    ri.ViColor(colour(0).data());
    ri.ViSurface("constant", VI_NULL);
    float p[12] = {-40, -40, 4, -40, 40, 4, 40, 40, 4, 40, -40, 4};
    ri.ViPolygon(4, VI_P, p, VI_NULL);
    ri.ViWorldEnd();

    constexpr int Edits = 12;
    for (int g = 1; g <= Edits; ++g) {
        // Edits land while buckets of the generation before are under way.
        ASSERT_TRUE(watch.waitDelivered(int(watch.delivered) + 2));
        ri.ViEditBegin("attribute", "string exactscopename", &name, VI_NULL);
        ri.ViColor(colour(g).data());
        ri.ViEditEnd();
    }
    watch.paceMs = 0;
    ASSERT_TRUE(watch.waitRefined(Edits));
    // Ending first means that no bucket or observer call can still be added to the lists examined
    // from here on.
    end();

    std::vector<int> seen;
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        // The frame is one flat grey with equal colour channels, so a bucket's first byte is
        // enough to tell its generation.
        for (const vxrender::Bucket& b : watch.buckets)
            seen.push_back(b.pixels[0]);
    }
    int latest = grey(0);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], latest) << "bucket " << i << " is of an earlier generation";
        // A value between two steps, such as 20, would mean that samples of different generations
        // were mixed in one bucket.
        EXPECT_EQ((seen[i] - 16) % 8, 0) << "bucket " << i;
        latest = std::max(latest, seen[i]);
    }
    EXPECT_EQ(latest, grey(Edits));

    // The observer: generations from 0 up by one per edit, passes in order, each completed once.
    const std::vector<Observed::Call> calls = watch.callsSoFar();
    int generation = 0, pass = 1;
    std::map<std::pair<int, int>, int> completions;
    for (const Observed::Call& c : calls) {
        EXPECT_EQ(c.passes, 4);
        ASSERT_GE(c.generation, generation);
        // Later generations may cut earlier ones short, so an overtaken one need not reach pass 4,
        // but each number has to appear. Passes start again at 1 with a new generation.
        if (c.generation > generation) {
            EXPECT_EQ(c.generation, generation + 1) << "a generation was skipped";
            generation = c.generation;
            pass = 1;
        }
        // Equal is allowed, since one pass may be reported in several calls; going back is not.
        EXPECT_GE(c.pass, pass);
        pass = c.pass;
        if (c.complete)
            ++completions[{c.generation, c.pass}];
    }
    EXPECT_EQ(generation, Edits);
    // Nothing overtakes the last generation, so it has to complete all four passes. The extra
    // parentheses keep the macro from splitting its argument at the comma in the braces.
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ((completions[{Edits, p}]), 1) << "pass " << p;
    for (const auto& [key, n] : completions)
        EXPECT_EQ(n, 1) << "generation " << key.first << " pass " << key.second;
}

TEST_F(EditableRender, AnEmptyEditRestartsAndAnUnknownKindIsReportedAndIgnored)
{
    start();
    const Image first = refined(0);
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViEditEnd();
    // An edit that changes nothing still renders again as generation 1, and the result is held to
    // the strictest tolerance used here.
    EXPECT_LE(vxtest::largestDifference(refined(1).rgba, first.rgba), vxtest::tolerance::Same);

    ri.ViEditBegin("sculpt", VI_NULL);
    const float red[3] = {1, 0, 0};
    ri.ViColor(const_cast<float*>(red));
    ri.ViEditEnd();
    // One report covers the whole block: the colour request inside it and its EditEnd are dropped
    // without errors of their own.
    ASSERT_EQ(vx3dtest::reported().size(), 1u);
    EXPECT_NE(vx3dtest::reported()[0].text.find("unknown kind of edit"), std::string::npos) << errors();
    // No generation came of it: the next edit is generation 2.
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViEditEnd();
    ASSERT_TRUE(watch.waitRefined(2));
    for (const Observed::Call& c : watch.callsSoFar())
        EXPECT_LE(c.generation, 2);
}

TEST_F(EditableRender, RequestsOutsideAnEditBlockAreRefusedWhileItRenders)
{
    start();
    const Image first = refined(0);
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViWorldBegin();
    // One report for each of the two refused calls. Neither starts a generation, which is why the
    // edit below is generation 1.
    ASSERT_EQ(vx3dtest::reported().size(), 2u) << errors();
    EXPECT_NE(errors().find("Sphere: the editable render is running"), std::string::npos) << errors();
    const char* name = "left";
    ri.ViEditBegin("attribute", "string exactscopename", &name, VI_NULL);
    // Refused for another reason and with another text than outside a block. The block itself is
    // accepted, so it renders again and has to give the first image.
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViEditEnd();
    EXPECT_NE(errors().find("Sphere: an edit cannot add geometry"), std::string::npos) << errors();
    EXPECT_LE(vxtest::largestDifference(refined(1).rgba, first.rgba), vxtest::tolerance::Same);
}

struct RefusedCase
{
    const char* name;
    // The cases share one live render, so each has to close the blocks it opens or the next would
    // start inside them.
    std::function<void(Vx3DelightDll&)> calls;
    const char* message; // reported once
    int restarts;        // generations the calls start
};

TEST_F(EditableRender, WhatAnEditCannotCarryOutIsReportedAndChangesNothing)
{
    const float red[3] = {1, 0, 0};
    const RefusedCase cases[] = {
        {"a display",
         [](Vx3DelightDll& ri) {
             ri.ViEditBegin("option", VI_NULL);
             ri.ViDisplay("other.tif", "file", "rgba", VI_NULL);
             ri.ViEditEnd();
         },
         "Display: an edit cannot change it while the render runs, ignored", 1},
        {"another image size",
         [](Vx3DelightDll& ri) {
             ri.ViEditBegin("option", VI_NULL);
             ri.ViFormat(64, 48, 1);
             ri.ViEditEnd();
         },
         "Format: an editable render keeps its image size of 32 x 24, ignored", 1},
        {"a camera not given to Camera \"world\"",
         [](Vx3DelightDll& ri) {
             // The translation alone is valid, so the error comes at EditEnd, when no Camera call
             // has taken it up.
             ri.ViEditBegin("option", VI_NULL);
             ri.ViTranslate(1, 0, 0);
             ri.ViEditEnd();
         },
         "EditEnd: the option edit's transformation was not given to Camera \"world\", the camera stays", 1},
        {"an unknown light",
         [](Vx3DelightDll& ri) {
             ri.ViEditBegin("attribute", VI_NULL);
             ri.ViIlluminate("nosuch", 0);
             ri.ViEditEnd();
         },
         "Illuminate: unknown light \"nosuch\", ignored", 1},
        {"a scope no primitive has",
         [&](Vx3DelightDll& ri) {
             const char* nowhere = "nowhere";
             ri.ViEditBegin("attribute", "string exactscopename", &nowhere, VI_NULL);
             ri.ViColor(const_cast<float*>(red));
             ri.ViEditEnd();
         },
         "EditBegin: no attribute scope is named \"nowhere\", the edit changes no primitive", 1},
        {"an option in a light edit",
         [](Vx3DelightDll& ri) {
             ri.ViEditBegin("light", VI_NULL);
             ri.ViClipping(1, 2);
             ri.ViEditEnd();
         },
         "Clipping: an option in a \"light\" edit is ignored", 1},
        {"an edit inside an edit",
         [&](Vx3DelightDll& ri) {
             ri.ViEditBegin("attribute", VI_NULL);
             // The ignored inner block takes the colour and the first EditEnd with it, so red
             // reaches no primitive. The second EditEnd closes the outer block and starts the one
             // generation.
             ri.ViEditBegin("attribute", VI_NULL);
             ri.ViColor(const_cast<float*>(red));
             ri.ViEditEnd();
             ri.ViEditEnd();
         },
         "EditBegin \"attribute\": inside another edit block, the edit block is ignored", 1},
        {"an end with no edit", [](Vx3DelightDll& ri) { ri.ViEditEnd(); }, "EditEnd: no edit block is open, ignored",
         0},
        {"a suspension inside a suspension",
         [](Vx3DelightDll& ri) {
             ri.ViEditBegin("suspendrendering", VI_NULL);
             ri.ViEditBegin("suspendrendering", VI_NULL);
             // Ends the ignored inner block only; the render resumes, with its one new generation,
             // at the EditEnd that follows.
             ri.ViEditEnd();
             ri.ViEditEnd();
         },
         "EditBegin \"suspendrendering\": the render is suspended already, the edit block is ignored", 1},
    };
    start();
    const Image first = refined(0);
    // Runs on through the cases. Eight of them start a generation and the lone EditEnd starts
    // none, so the count ends at 8.
    int generation = 0;
    for (const RefusedCase& c : cases) {
        // Emptied per case, so the comparison of the full text below also proves that the message
        // came exactly once.
        vx3dtest::reported().clear();
        c.calls(ri);
        generation += c.restarts;
        // The image is compared after the case's own generation has refined, as before that it
        // could still show the previous one.
        ASSERT_TRUE(watch.waitRefined(generation)) << c.name;
        EXPECT_EQ(errors(), std::string(c.message) + "\n") << c.name;
        EXPECT_EQ(vxtest::largestDifference(watch.image().rgba, first.rgba), vxtest::tolerance::Same) << c.name;
    }
    // No generation came of what started none.
    for (const Observed::Call& call : watch.callsSoFar())
        EXPECT_LE(call.generation, generation);
}

TEST(EditBlocks, WithNoEditableRenderAreReportedAndTheirRequestsDropped)
{
    vx3dtest::reported().clear();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    ri.ViWorldBegin();
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViEditEnd();
    ri.ViWorldEnd();
    ASSERT_EQ(vx3dtest::reported().size(), 1u);
    EXPECT_EQ(vx3dtest::reported()[0].text,
              "EditBegin \"attribute\": no editable render is running, the edit block is ignored");
    // The Sphere sent inside the ignored block must not have reached the scene. This is read
    // before ViEnd, while the context still exists.
    EXPECT_TRUE(ri.renderScene(ri.ViGetContext())->primitives.empty());
    ri.ViEnd();
}

// The plug-in's stop of an interactive render: while it refines, and while it is suspended.
TEST_F(EditableRender, EndJoinsEveryThreadWhileRenderingAndWhileSuspended)
{
    ASSERT_EQ(vxrender::renderThreads(0), 0);
    watch.paceMs = 2;
    start();
    ASSERT_TRUE(watch.waitDelivered(2));
    EXPECT_EQ(vxrender::renderThreads(3), 3);
    // Ends in the middle of refinement: with the buckets slowed and two delivered, the threads are
    // still at work.
    end();
    EXPECT_EQ(vxrender::renderThreads(0), 0);
    const int delivered = watch.delivered;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(watch.delivered, delivered) << "a bucket came after End";

    start();
    // The buckets of the first run are still in the list, so the wait asks for two beyond them.
    ASSERT_TRUE(watch.waitDelivered(delivered + 2));
    ri.ViEditBegin("suspendrendering", VI_NULL);
    ri.ViEditEnd();
    // This second suspension is left open on purpose: end() has to wake and join threads that are
    // held by it.
    ri.ViEditBegin("suspendrendering", VI_NULL);
    end();
    EXPECT_EQ(vxrender::renderThreads(0), 0);

    // Refined and asleep, then ended.
    start();
    ASSERT_TRUE(watch.waitRefined(0));
    EXPECT_EQ(vxrender::renderThreads(3), 3);
    end();
    EXPECT_EQ(vxrender::renderThreads(0), 0);

    // Never ended: the interface's end takes the render with it.
    {
        // Has no ViEnd, so leaving this scope has to stop the threads by destruction alone. The
        // observer and the display function are still set and go on recording meanwhile.
        Vx3DelightDll dropped;
        dropped.ViBegin(nullptr);
        vxrender::interactiveOptions(dropped, true, reinterpret_cast<void*>(&liveBucket));
        emitCamera(dropped, Shot());
        emitWorld(dropped, Shot());
        EXPECT_EQ(vxrender::renderThreads(3), 3);
    }
    EXPECT_EQ(vxrender::renderThreads(0), 0);
    EXPECT_EQ(errors(), "");
}

// These are globals because the stopper takes no arguments, and atomic because render threads call
// it while the test reads them.
std::atomic<int> stopAfter{0};
std::atomic<int> stopperCalls{0};
// With stopAfter at 5, calls 1 to 5 return 0 and the sixth returns 1. The increment gives each
// call its own number, so exactly five are let through even with several threads asking at once.
int stopper() { return ++stopperCalls > stopAfter ? 1 : 0; }

TEST_F(EditableRender, TheStopperEndsRefinementUntilTheNextEdit)
{
    stopperCalls = 0;
    stopAfter = 5;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    open = true;
    void* function = reinterpret_cast<void*>(&stopper);
    // The option takes the address of a variable holding the function pointer, and it is given
    // before the world so that it applies from the first bucket.
    ri.ViOption("render", "stopper_function", &function, VI_NULL);
    vxrender::interactiveOptions(ri, true, reinterpret_cast<void*>(&liveBucket));
    emitCamera(ri, Shot());
    emitWorld(ri, Shot());
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    // Leaves at the sixth call, the first that asks for a stop, or at the deadline, which the
    // ASSERT below then reports.
    while (stopperCalls <= stopAfter && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(stopperCalls, stopAfter);
    // Every bucket follows a poll that let it go on.
    EXPECT_LE(watch.delivered, stopAfter);
    // The threads sleep: nobody asks the stopper any more.
    std::this_thread::sleep_for(100ms);
    // Sampled after a pause, because other threads may each ask once more before they sleep. From
    // then on the count has to stand still.
    const int calls = stopperCalls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stopperCalls, calls);

    // The count of calls goes on from where it was, so the limit has to rise before the edit wakes
    // the threads, or they would be stopped at their first poll.
    stopAfter = 1 << 30;
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViEditEnd();
    EXPECT_LE(vxtest::largestDifference(refined(1).rgba, freshRender(Shot()).rgba), vxtest::tolerance::Rounded);
    end();
}

} // namespace
