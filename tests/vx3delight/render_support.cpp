/*
 * Catches rendered pixels in memory for the render tests. The address of recordBucket travels to
 * the display as its "function" parameter; delivered buckets pile up in one process-wide list
 * behind a mutex, takeBuckets empties that list and assemble pastes its buckets into an RGBA
 * image. Since every context shares the list, one frame's buckets must be taken before the next
 * frame renders, or the two mix. The other helpers send camera and display settings to a context,
 * or work out matrices and raster positions without the renderer.
 */
#include "render_support.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace vxrender {

namespace {

std::mutex mutex;
std::vector<Bucket> recorded;
// Changed only while the mutex is held, so it matches the list's size, yet a polling thread can
// read it without waiting for the lock.
std::atomic<int> delivered{0};

} // namespace

bool recordBucket(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The pixels are copied as tightly packed rows of 4 bytes, so the caller's buffer need only
    // last for this call.
    recorded.push_back({x, y, width, height, divisor,
                        std::vector<unsigned char>(pixels, pixels + size_t(width) * size_t(height) * 4)});
    ++delivered;
    return true;
}

std::vector<Bucket> takeBuckets()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Bucket> out;
    // Swapping hands the pixels over without copying them and leaves the list empty for the next
    // frame.
    out.swap(recorded);
    delivered = 0;
    return out;
}

int bucketsDelivered() { return delivered.load(); }

float Image::grey(int x, int y) const
{
    const unsigned char* p = at(x, y);
    // Alpha is ignored: (255, 0, 0) gives 255 / 765, a third.
    return (float(p[0]) + float(p[1]) + float(p[2])) / (3 * 255.0f);
}

QImage Image::toQImage() const
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        std::copy_n(at(0, y), size_t(width) * 4, image.scanLine(y));
    return image;
}

Image Image::fromQImage(const QImage& source)
{
    // Converting first fixes the byte order to r, g, b, a, whatever the source's format.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    Image out;
    out.width = image.width();
    out.height = image.height();
    out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(image.constScanLine(y), size_t(out.width) * 4, out.rgba.data() + size_t(y) * size_t(out.width) * 4);
    return out;
}

Image assemble(const std::vector<Bucket>& buckets, int width, int height)
{
    Image image;
    image.width = width;
    image.height = height;
    // Pixels that no bucket covers stay transparent black.
    image.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (const Bucket& b : buckets)
        for (int row = 0; row < b.height; ++row)
            for (int col = 0; col < b.width; ++col) {
                const int x = b.x + col, y = b.y + row;
                // A bucket may hang over the edge: at x = -2 its first two columns are dropped.
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                std::copy_n(b.pixels.data() + (size_t(row) * size_t(b.width) + size_t(col)) * 4, 4,
                            image.rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4);
            }
    return image;
}

void interactiveOptions(Vx3DelightDll& ri, bool editable, void* function)
{
    int threads = 3, bucket[2] = {8, 8}, one = 1;
    ri.ViOption("limits", "integer threads", &threads, "bucketsize", bucket, VI_NULL);
    if (editable)
        ri.ViHider("raytrace", "int editable", &one, "int progressive", &one, VI_NULL);
    else
        ri.ViHider("raytrace", "int progressive", &one, VI_NULL);
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
    ri.ViPixelSamples(2, 2);
    int associate = 0;
    // The list carries the address of each value, so the pointer itself goes as &function.
    ri.ViDisplay("Vexo Studio", bitmapDisplay(), VI_RGBA, "function", &function, "int associatealpha", &associate,
                 VI_NULL);
}

Image batchImage(const std::function<void(Vx3DelightDll& ri, void* function)>& frame, int width, int height,
                 VtErrorHandler errors)
{
    // Drops what earlier frames left behind, so the image holds this frame alone.
    takeBuckets();
    Vx3DelightDll ri;
    ri.ViErrorHandler(errors);
    ri.ViBegin(nullptr);
    frame(ri, reinterpret_cast<void*>(&recordBucket));
    ri.ViEnd();
    return assemble(takeBuckets(), width, height);
}

int renderThreads(int expected)
{
    auto count = [] { return int(vxtest::threadNames().count(QStringLiteral("vxrender"))); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = count();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = count();
    }
    // After a timeout this is the last count seen, so callers must still compare it with expected.
    return n;
}

void displayToRecorder(Vx3DelightDll& ri, const char* name, int associateAlpha)
{
    void* function = reinterpret_cast<void*>(&recordBucket);
    ri.ViDisplay(name, bitmapDisplay(), "rgba", "function", &function, "associatealpha", &associateAlpha, VI_NULL);
}

void orthographicFrame(Vx3DelightDll& ri, float samples)
{
    // 16 pixels over 16 units and 8 over 8: one pixel is one camera unit each way.
    ri.ViFormat(16, 8, 1);
    ri.ViScreenWindow(-8, 8, -4, 4);
    ri.ViProjection(VI_ORTHOGRAPHIC, VI_NULL);
    ri.ViPixelSamples(samples, samples);
    displayToRecorder(ri);
}

void centredSampleFrame(Vx3DelightDll& ri)
{
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
    int jitter = 0;
    ri.ViHider("raytrace", "int jitter", &jitter, VI_NULL);
    orthographicFrame(ri, 1);
}

// Points are row vectors, so the axes fill the columns and the translation row 3. The eye must
// differ from the target and the view must not be vertical, or a zero length is divided by. From
// (0, 0, -5) toward the origin, right is (-1, 0, 0) and m[3][2] is 5, the origin's depth.
Matrix lookAt(std::array<float, 3> eye, std::array<float, 3> target)
{
    auto sub = [](std::array<float, 3> a, std::array<float, 3> b) {
        return std::array<float, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    auto unit = [](std::array<float, 3> a) {
        const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return std::array<float, 3>{a[0] / l, a[1] / l, a[2] / l};
    };
    auto cross = [](std::array<float, 3> a, std::array<float, 3> b) {
        return std::array<float, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto forward = unit(sub(target, eye));
    // Seen from a right-handed world, a left-handed camera's x is forward x up.
    const auto right = unit(cross(forward, {0, 1, 0}));
    // Already of unit length, as right and forward are perpendicular units.
    const auto up = cross(right, forward);
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        m[i][0] = right[i];
        m[i][1] = up[i];
        m[i][2] = forward[i];
    }
    for (int j = 0; j < 3; ++j) {
        const auto& axis = j == 0 ? right : j == 1 ? up : forward;
        m[3][j] = -(eye[0] * axis[0] + eye[1] * axis[1] + eye[2] * axis[2]);
    }
    m[3][3] = 1;
    return m;
}

void applyCamera(Vx3DelightDll& ri, const Matrix& worldToCamera)
{
    VtMatrix m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = worldToCamera[i][j];
    ri.ViTransform(m);
}

std::array<float, 2> project(const Matrix& m, float fov, int width, int height, std::array<float, 3> p)
{
    float c[3];
    for (int j = 0; j < 3; ++j)
        c[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
    // fov is the full angle in degrees, so this is the tangent of its half: 1 for 90. The point
    // must lie in front of the camera, c[2] > 0.
    const float t = std::tan(fov * float(M_PI) / 360.0f);
    const float aspect = float(width) / float(height);
    const float sx = c[0] / (c[2] * t), sy = c[1] / (c[2] * t);
    // The shorter side spans [-1, 1]. At 200 x 100, halfX is 2 and halfY 1, so sx = 1 lands at x =
    // 150, and sy = 0.5 at y = 25, counted down from the top.
    const float halfX = aspect >= 1 ? aspect : 1, halfY = aspect >= 1 ? 1 : 1 / aspect;
    return {(sx + halfX) / (2 * halfX) * float(width), (halfY - sy) / (2 * halfY) * float(height)};
}

} // namespace vxrender
