#include "ribplayer.h"

#include "render/textures/texturemaking.h"
#include "ri/rirequests.h"
#include "vx3delightdll.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

bool isImageType(const char* type)
{
    if (!type)
        return false;
    for (const char* t : {"file", "framebuffer", "tiff", "png", "exr"})
        if (std::strcmp(type, t) == 0)
            return true;
    return false;
}

bool isBuiltInDisplay(const char* type)
{
    return isImageType(type) || (type && (std::strcmp(type, "zfile") == 0 || std::strcmp(type, "shadow") == 0 ||
                                          std::strcmp(type, "openexr") == 0));
}

// Parameters whose file is read while rendering, rather than written.
bool readsMap(std::string_view parameter)
{
    for (const char* p : {"texturename", "shadowname", "mapname", "envname", "environmentname"})
        if (parameter == p)
            return true;
    return false;
}

bool hasSeparator(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// How long a procedural program may take to answer one request.
constexpr int ProgramTimeoutMs = 300000;

} // namespace

class VxRibPlayer::Private
{
public:
    explicit Private(Vx3DelightDll& renderer) : ri(renderer) {}

    ~Private()
    {
        // Each program is told the file is done by the end of its input.
        for (auto& [command, process] : programs) {
            process->closeWriteChannel();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    Vx3DelightDll& ri;
    VxRibReader* reader = nullptr;
    VxRiErrorSink errors;
    std::string imageName;
    bool numbered = false;
    bool primaryTaken = false;
    int frameNumber = 0;
    bool expandProcedurals = false;
    std::vector<std::string> proceduralPath;
    int proceduralDepth = 0;
    long long pixels = 640 * 480;
    std::map<std::string, std::unique_ptr<QProcess>> programs;
    std::vector<std::string> imagesSent;
    std::function<bool()> stopped;

    std::vector<VtToken> tokens;
    std::vector<VtPointer> values;
    VxRiParamList list;
    // Deques: adding an element leaves the ones already handed out in place.
    std::deque<std::string> resolved;
    std::deque<std::vector<const char*>> resolvedArrays;
    std::map<std::string, VtLightHandle> numberedLights;

    VtInt n() const { return VtInt(tokens.size()); }
    VtToken* t() { return tokens.empty() ? nullptr : tokens.data(); }
    VtPointer* v() { return values.empty() ? nullptr : values.data(); }

    // "file:line: text" of the request being played.
    void report(int code, int severity, const std::string& text) const
    {
        if (!errors)
            return;
        const std::string where = reader ? reader->fileName() + ':' + std::to_string(reader->line()) + ": " : "";
        errors(code, severity, (where + text).c_str());
    }

    const char* keep(std::string text) { return resolved.emplace_back(std::move(text)).c_str(); }

    // An input the file names: found from its folder and along the search path, else as given.
    const char* input(const char* name, VxRibSearchPaths::Kind kind = VxRibSearchPaths::Texture)
    {
        if (!reader || !name || !*name || VxRibSearchPaths::isAbsolute(name))
            return name;
        const std::string found = reader->findFile(kind, name);
        return found.empty() ? name : keep(found);
    }

    // What the file writes lands relative to the folder of the file that names it.
    const char* output(const char* name)
    {
        // Text read without a folder of its own leaves its names as they are.
        if (!reader || !name || !*name || VxRibSearchPaths::isAbsolute(name) || reader->directory() == ".")
            return name;
        std::string path = reader->directory() + '/' + name;
        // A render makes the folders of what it writes.
        if (expandProcedurals)
            QDir().mkpath(QFileInfo(QFile::decodeName(path.c_str())).absolutePath());
        return keep(std::move(path));
    }

    void forward(const VxRiParamList& params, bool resolveFiles = true)
    {
        tokens.clear();
        values.clear();
        resolved.clear();
        resolvedArrays.clear();
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            tokens.push_back(p.token);
            values.push_back(const_cast<void*>(p.data));
            if (resolveFiles && reader && p.decl.storage() == VxRiStorage::String && p.decl.name != "__handleid")
                resolveStrings(p, values.back(), [&](const char* s) {
                    if (!s || !*s || !VxRibSearchPaths::isFileReference(p.decl.name, s))
                        return std::string();
                    std::string found = VxRibSearchPaths::isAbsolute(s)
                                            ? std::string()
                                            : reader->findFile(VxRibSearchPaths::Texture, s);
                    if (found.empty() && readsMap(p.decl.name) && !QFileInfo::exists(QFile::decodeName(s)))
                        report(VI_E_NOFILE, VI_E_ERROR, std::string(p.decl.name) + " \"" + s + "\": no such file");
                    return found;
                });
        }
    }

    // The forwarded parameters as a resolved list, for Vx3DelightDll::request.
    const VxRiParamList& forwardedList(const VxRiParamList& params)
    {
        forward(params);
        list.clear();
        for (int i = 0; i < params.size(); ++i) {
            VxRiParam p = params[i];
            p.data = values[size_t(i)];
            list.add(p);
        }
        return list;
    }

    void forwardSearchPaths(const VxRiParamList& params)
    {
        forward(params, false);
        for (int i = params.size() - 1; i >= 0; --i)
            if (params[i].decl.name == "procedural") {
                report(VI_E_BADTOKEN, VI_E_WARNING,
                       "Option \"searchpath\" \"procedural\": where procedurals come from is the host's to say "
                       "(vexo render --procedural-path), not the file's; ignored");
                tokens.erase(tokens.begin() + i);
                values.erase(values.begin() + i);
            }
        if (!reader)
            return;
        for (int i = 0, k = 0; i < params.size(); ++i) {
            if (params[i].decl.name == "procedural")
                continue;
            if (params[i].decl.storage() == VxRiStorage::String)
                resolveStrings(params[i], values[size_t(k)], [&](const char* s) {
                    const std::string value = VxRibSearchPaths::absolute(s ? s : "", reader->directory());
                    return s && value != s ? value : std::string();
                });
            ++k;
        }
    }

    // Replaces the values of p that change gives a new text for; value is p's slot in values.
    template <typename Change> void resolveStrings(const VxRiParam& p, VtPointer& value, Change change)
    {
        std::vector<const char*>* array = nullptr;
        for (int k = 0; k < p.count; ++k) {
            std::string text = change(p.strings()[k]);
            if (text.empty())
                continue;
            if (!array) {
                array = &resolvedArrays.emplace_back(p.strings(), p.strings() + p.count);
                value = array->data();
            }
            (*array)[size_t(k)] = resolved.emplace_back(std::move(text)).c_str();
        }
    }

    void makeTexture(VxRiReq id, VxRiArgs a, const VxRiParamList& params)
    {
        // forwardedList clears what earlier names were kept in, so it goes first.
        const VxRiParamList& resolvedParams = forwardedList(params);
        switch (id) {
        case VxRiReq::MakeCubeFaceEnvironment:
            for (int k = 0; k < 6; ++k)
                a.s[k] = input(a.s[k]);
            a.s[6] = output(a.s[6]);
            break;
        case VxRiReq::MakeBrickMap: {
            auto& inputs = resolvedArrays.emplace_back();
            for (int k = 0; k < a.nstrings[0]; ++k)
                inputs.push_back(input(a.strings[0][k]));
            a.strings[0] = inputs.data();
            a.s[0] = output(a.s[0]);
            break;
        }
        default:
            a.s[0] = input(a.s[0]);
            a.s[1] = output(a.s[1]);
            break;
        }
        ri.request(id, a, resolvedParams);
    }

    void procedural(const VxRiArgs& a, const VxRiParamList& params);
    void delayedReadArchive(const std::vector<std::string>& data);
    void runProgram(const std::vector<std::string>& data);
    void dynamicLoad(const std::vector<std::string>& data);
    // The file in a folder of the procedural path; empty (and reported) when none holds it.
    std::string findProcedural(const char* kind, const std::string& name, const std::vector<std::string>& suffixes);
    // Reads text or a file in place of the procedural, inside an attribute block.
    void expand(const std::function<void()>& read);
};

void VxRibPlayer::Private::procedural(const VxRiArgs& a, const VxRiParamList& params)
{
    const std::string kind = a.s[0] ? a.s[0] : "";
    // Copied: reading the procedural's RIB reuses the reader's pools.
    std::vector<std::string> data;
    for (int k = 0; k < a.nstrings[0]; ++k)
        data.emplace_back(a.strings[0][k] ? a.strings[0][k] : "");
    if (!expandProcedurals) {
        ri.request(VxRiReq::Procedural, a, params);
        return;
    }
    if (data.empty()) {
        report(VI_E_MISSINGDATA, VI_E_ERROR, "Procedural \"" + kind + "\": no data, skipped");
        return;
    }
    if (proceduralDepth >= VxRibReader::MaxArchiveDepth) {
        report(VI_E_NESTING, VI_E_ERROR,
               "Procedural \"" + kind + "\": procedurals nested deeper than " +
                   std::to_string(VxRibReader::MaxArchiveDepth) + ", not expanded");
        return;
    }
    if (kind == "DelayedReadArchive")
        delayedReadArchive(data);
    else if (kind == "RunProgram")
        runProgram(data);
    else if (kind == "DynamicLoad")
        dynamicLoad(data);
    else
        report(VI_E_UNIMPLEMENT, VI_E_WARNING, "Procedural \"" + kind + "\": unknown procedural, skipped");
}

void VxRibPlayer::Private::expand(const std::function<void()>& read)
{
    ri.ViAttributeBegin();
    ++proceduralDepth;
    read();
    --proceduralDepth;
    ri.ViAttributeEnd();
}

void VxRibPlayer::Private::delayedReadArchive(const std::vector<std::string>& data)
{
    const std::string path = reader ? reader->findFile(VxRibSearchPaths::Archive, data[0]) : data[0];
    if (path.empty() || !QFileInfo(QFile::decodeName(path.c_str())).isFile()) {
        report(VI_E_NOFILE, VI_E_ERROR, "Procedural \"DelayedReadArchive\": cannot find \"" + data[0] + "\"");
        return;
    }
    if (!reader)
        return;
    expand([&]() { reader->readFile(path); });
}

std::string VxRibPlayer::Private::findProcedural(const char* kind, const std::string& name,
                                                 const std::vector<std::string>& suffixes)
{
    const std::string what = std::string("Procedural \"") + kind + "\": \"" + name + "\"";
    if (name.empty() || hasSeparator(name) || name == "." || name == "..") {
        report(VI_E_BADFILE, VI_E_ERROR,
               what + " is refused: only a name found on the procedural search path is run, never a path a RIB "
                      "file gives");
        return std::string();
    }
    for (const std::string& folder : proceduralPath)
        for (const std::string& suffix : suffixes) {
            const QFileInfo file(QFile::decodeName(folder.c_str()) + QLatin1Char('/') +
                                 QFile::decodeName((name + suffix).c_str()));
            if (file.isFile() && (suffix != "" || std::strcmp(kind, "RunProgram") != 0 || file.isExecutable()))
                return QFile::encodeName(file.absoluteFilePath()).toStdString();
        }
    report(VI_E_NOFILE, VI_E_ERROR,
           what + " is not on the procedural search path" +
               (proceduralPath.empty() ? std::string(" (none is set: vexo render --procedural-path DIRS)")
                                       : std::string()) +
               ", not run");
    return std::string();
}

void VxRibPlayer::Private::runProgram(const std::vector<std::string>& data)
{
    const std::string command = data[0];
    const QStringList words = QProcess::splitCommand(QString::fromUtf8(command.c_str()));
    if (words.isEmpty()) {
        report(VI_E_MISSINGDATA, VI_E_ERROR, "Procedural \"RunProgram\": no program named, skipped");
        return;
    }
    const std::string what = "Procedural \"RunProgram\": \"" + command + "\"";
    auto it = programs.find(command);
    if (it == programs.end()) {
        const std::string program = findProcedural("RunProgram", words.first().toStdString(), {""});
        if (program.empty())
            return;
        auto process = std::make_unique<QProcess>();
        process->setProgram(QFile::decodeName(program.c_str()));
        process->setArguments(words.mid(1));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (reader)
            process->setWorkingDirectory(QFile::decodeName(reader->directory().c_str()));
        process->start(QIODevice::ReadWrite);
        if (!process->waitForStarted(30000)) {
            report(VI_E_SYSTEM, VI_E_ERROR, what + ": cannot start: " + process->errorString().toStdString());
            return;
        }
        it = programs.emplace(command, std::move(process)).first;
    }
    QProcess& p = *it->second;
    const std::string blob = data.size() > 1 ? data[1] : std::string();
    const QByteArray line = QByteArray::number(double(pixels)) + ' ' + QByteArray(blob.data(), int(blob.size())) + '\n';
    p.write(line);
    p.waitForBytesWritten(ProgramTimeoutMs);
    QByteArray rib;
    for (;;) {
        rib += p.readAllStandardOutput();
        if (rib.indexOf('\377') >= 0)
            break;
        // In slices, so that a cancelled render does not wait for the program.
        QElapsedTimer waited;
        waited.start();
        bool ready = false;
        while (!ready && p.state() != QProcess::NotRunning && waited.elapsed() < ProgramTimeoutMs) {
            if (stopped && stopped()) {
                p.kill();
                p.waitForFinished(5000);
                programs.erase(it);
                return;
            }
            ready = p.waitForReadyRead(100);
        }
        if (!ready && p.bytesAvailable() == 0) {
            const bool running = p.state() != QProcess::NotRunning;
            report(VI_E_SYSTEM, VI_E_ERROR,
                   what + (running ? ": gave no answer in time" : ": ended before its RIB was ended by \\377") +
                       ", its output is not used");
            if (running)
                p.kill();
            p.waitForFinished(5000);
            programs.erase(it);
            return;
        }
    }
    rib.truncate(rib.indexOf('\377'));
    if (!reader)
        return;
    const std::string text(rib.constData(), size_t(rib.size()));
    const std::string dir = reader->directory();
    expand([&]() { reader->read(text, "RunProgram \"" + command + "\"", dir); });
}

void VxRibPlayer::Private::dynamicLoad(const std::vector<std::string>& data)
{
#if defined(_WIN32)
    const std::vector<std::string> suffixes = {"", ".dll"};
#elif defined(__APPLE__)
    const std::vector<std::string> suffixes = {"", ".so", ".dylib"};
#else
    const std::vector<std::string> suffixes = {"", ".so"};
#endif
    if (findProcedural("DynamicLoad", data[0], suffixes).empty())
        return;
    report(VI_E_UNIMPLEMENT, VI_E_WARNING,
           "Procedural \"DynamicLoad\": \"" + data[0] +
               "\": the built-in renderer has no C interface for a procedural library to call; not loaded");
}

VxRibPlayer::VxRibPlayer(Vx3DelightDll& renderer) : d(std::make_unique<Private>(renderer)) {}

VxRibPlayer::~VxRibPlayer() = default;

void VxRibPlayer::setReader(VxRibReader* r)
{
    d->reader = r;
    if (!r)
        return;
    r->setShaderHook([this](const char* request, const char* name, const VxRiParamList& params) {
        const VxRiRequest* known = VxRiRequest::find(request ? request : "");
        if (!known)
            return;
        VxRiArgs a;
        a.s[0] = name;
        d->ri.request(known->id, a, d->forwardedList(params));
    });
}

void VxRibPlayer::setImageName(const std::string& name, bool numbered)
{
    d->imageName = name;
    d->numbered = numbered;
}

const std::vector<std::string>& VxRibPlayer::imagesSent() const { return d->imagesSent; }

void VxRibPlayer::setErrorSink(VxRiErrorSink sink) { d->errors = std::move(sink); }
void VxRibPlayer::setProceduralsExpanded(bool expand) { d->expandProcedurals = expand; }
void VxRibPlayer::setProceduralPath(std::vector<std::string> folders) { d->proceduralPath = std::move(folders); }
void VxRibPlayer::setStopCheck(std::function<bool()> stopped) { d->stopped = std::move(stopped); }

std::string VxRibPlayer::numberedImage(const std::string& name, int frame)
{
    char number[16];
    std::snprintf(number, sizeof number, frame < 0 ? "%05d" : "%04d", frame);
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + '.' + number;
    return name.substr(0, dot) + '.' + number + name.substr(dot);
}

void VxRibPlayer::declare(const char* name, const char* declaration) { d->ri.ViDeclare(name, declaration); }

void VxRibPlayer::option(const char* name, const VxRiParamList& params)
{
    if (name && std::strcmp(name, "searchpath") == 0)
        d->forwardSearchPaths(params);
    else
        d->forward(params);
    d->ri.ViOptionV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::attribute(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViAttributeV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::attributeBegin() { d->ri.ViAttributeBegin(); }
void VxRibPlayer::attributeEnd() { d->ri.ViAttributeEnd(); }
void VxRibPlayer::transformBegin() { d->ri.ViTransformBegin(); }
void VxRibPlayer::transformEnd() { d->ri.ViTransformEnd(); }
void VxRibPlayer::identity() { d->ri.ViIdentity(); }
void VxRibPlayer::transform(const float m[4][4]) { d->ri.ViTransform(const_cast<float(*)[4]>(m)); }
void VxRibPlayer::concatTransform(const float m[4][4]) { d->ri.ViConcatTransform(const_cast<float(*)[4]>(m)); }
void VxRibPlayer::translate(float dx, float dy, float dz) { d->ri.ViTranslate(dx, dy, dz); }
void VxRibPlayer::rotate(float angle, float dx, float dy, float dz) { d->ri.ViRotate(angle, dx, dy, dz); }
void VxRibPlayer::scale(float sx, float sy, float sz) { d->ri.ViScale(sx, sy, sz); }
void VxRibPlayer::coordinateSystem(const char* space) { d->ri.ViCoordinateSystem(space); }

void VxRibPlayer::format(int xres, int yres, float aspect)
{
    d->pixels = (long long)(xres > 0 ? xres : 1) * (long long)(yres > 0 ? yres : 1);
    d->ri.ViFormat(xres, yres, aspect);
}

void VxRibPlayer::screenWindow(float l, float r, float b, float top) { d->ri.ViScreenWindow(l, r, b, top); }
void VxRibPlayer::clipping(float hither, float yon) { d->ri.ViClipping(hither, yon); }
void VxRibPlayer::cropWindow(float x0, float x1, float y0, float y1) { d->ri.ViCropWindow(x0, x1, y0, y1); }

void VxRibPlayer::projection(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViProjectionV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::pixelSamples(float xs, float ys) { d->ri.ViPixelSamples(xs, ys); }
void VxRibPlayer::pixelFilter(VxRiFilterFunc function, float xw, float yw) { d->ri.ViPixelFilter(function, xw, yw); }
void VxRibPlayer::exposure(float gain, float gamma) { d->ri.ViExposure(gain, gamma); }
void VxRibPlayer::shadingRate(float size) { d->ri.ViShadingRate(size); }
void VxRibPlayer::shutter(float open, float close) { d->ri.ViShutter(open, close); }
void VxRibPlayer::sides(int sides) { d->ri.ViSides(sides); }

void VxRibPlayer::hider(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViHiderV(name, d->n(), d->t(), d->v());
}

// What a display writes is an output: its parameters are left as they are.
// A driver library is named, and found in the renderer's displays folder
// ($DELIGHT/displays): a file never loads a library by a path of its own.
void VxRibPlayer::display(const char* name, const char* type, const char* mode, const VxRiParamList& params)
{
    std::string driver;
    if (d->expandProcedurals && type && !isBuiltInDisplay(type)) {
        const std::string given = type;
        if (hasSeparator(given)) {
            d->report(VI_E_BADFILE, VI_E_ERROR,
                      "Display \"" + std::string(name ? name : "") + "\" \"" + given +
                          "\": a display driver is named, not given by its path; the display is left out");
            return;
        }
        const char* home = std::getenv("DELIGHT");
        for (const std::string& file : {given, given + ".dpy"}) {
            const QString path =
                QFile::decodeName(home ? home : "") + QStringLiteral("/displays/") + QFile::decodeName(file.c_str());
            if (home && *home && QFileInfo(path).isFile()) {
                driver = QFile::encodeName(path).toStdString();
                break;
            }
        }
        if (driver.empty()) {
            d->report(VI_E_NOFILE, VI_E_ERROR,
                      "Display \"" + std::string(name ? name : "") + "\" \"" + given +
                          "\": no such display type or driver in the renderer's displays folder; the display is "
                          "left out");
            return;
        }
        type = driver.c_str();
    }
    d->forward(params, false);
    const bool secondary = name && name[0] == '+';
    std::string target = name ? name : "";
    if (!d->imageName.empty() && !secondary && !d->primaryTaken && isImageType(type)) {
        d->primaryTaken = true;
        target = d->numbered ? numberedImage(d->imageName, d->frameNumber) : d->imageName;
        if (std::find(d->imagesSent.begin(), d->imagesSent.end(), target) != d->imagesSent.end())
            d->report(VI_E_CONSISTENCY, VI_E_WARNING,
                      "Display: a frame before this one had the same number; \"" + target + "\" is written again");
        d->imagesSent.push_back(target);
        // The image's extension says how it is written.
        type = "file";
    } else if (name) {
        const char* bare = secondary ? name + 1 : name;
        const char* placed = d->output(bare);
        if (placed != bare)
            target = (secondary ? "+" : "") + std::string(placed);
    }
    d->ri.ViDisplayV(name ? target.c_str() : nullptr, type, mode, d->n(), d->t(), d->v());
}

void VxRibPlayer::imager(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViImagerV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::camera(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViCameraV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::worldBegin() { d->ri.ViWorldBegin(); }
void VxRibPlayer::worldEnd() { d->ri.ViWorldEnd(); }

// A string handle travels as "__handleid" among the parameters.
void VxRibPlayer::lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params)
{
    d->forward(params);
    VtLightHandle given = d->ri.ViLightSourceV(name, d->n(), d->t(), d->v());
    if (handle.numbered && handle.text && given)
        d->numberedLights[handle.text] = given;
}

void VxRibPlayer::illuminate(VxRiLightHandle handle, int on)
{
    if (handle.numbered && handle.text) {
        auto it = d->numberedLights.find(handle.text);
        d->ri.ViIlluminate(it != d->numberedLights.end() ? it->second : handle.text, on);
    } else {
        d->ri.ViIlluminate(handle.text, on);
    }
}

void VxRibPlayer::surface(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViSurfaceV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::color(const float rgb[3]) { d->ri.ViColor(const_cast<float*>(rgb)); }
void VxRibPlayer::opacity(const float rgb[3]) { d->ri.ViOpacity(const_cast<float*>(rgb)); }
void VxRibPlayer::motionBegin(int count, const float* times) { d->ri.ViMotionBeginV(count, const_cast<float*>(times)); }
void VxRibPlayer::motionEnd() { d->ri.ViMotionEnd(); }

void VxRibPlayer::sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViSphereV(radius, zmin, zmax, thetamax, d->n(), d->t(), d->v());
}

void VxRibPlayer::polygon(int nvertices, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViPolygonV(nvertices, d->n(), d->t(), d->v());
}

void VxRibPlayer::pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViPointsPolygonsV(npolys, const_cast<int*>(nverts), const_cast<int*>(verts), d->n(), d->t(), d->v());
}

void VxRibPlayer::pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                        const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViPointsGeneralPolygonsV(npolys, const_cast<int*>(nloops), const_cast<int*>(nverts), const_cast<int*>(verts),
                                   d->n(), d->t(), d->v());
}

void VxRibPlayer::subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                                  const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                                  const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViSubdivisionMeshV(scheme, nfaces, const_cast<int*>(nvertices), const_cast<int*>(vertices), ntags,
                             const_cast<VtToken*>(tags), const_cast<int*>(nargs), const_cast<int*>(intargs),
                             const_cast<float*>(floatargs), d->n(), d->t(), d->v());
}

void VxRibPlayer::readArchive(const char* name, void* callback, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViReadArchiveV(name, callback, d->n(), d->t(), d->v());
}

void VxRibPlayer::editBegin(const char* kind, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViEditBeginV(kind, d->n(), d->t(), d->v());
}

void VxRibPlayer::editEnd() { d->ri.ViEditEnd(); }

void VxRibPlayer::editWorldBegin(const char* name, const VxRiParamList& params)
{
    d->forward(params);
    d->ri.ViEditWorldBeginV(name, d->n(), d->t(), d->v());
}

void VxRibPlayer::editWorldEnd() { d->ri.ViEditWorldEnd(); }

void VxRibPlayer::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    if (id == VxRiReq::Procedural)
        return d->procedural(args, params);
    if (vxRtIsTextureMaking(id))
        return d->makeTexture(id, args, params);
    if (id == VxRiReq::FrameBegin) {
        d->frameNumber = args.i[0];
        d->primaryTaken = false;
    } else if (id == VxRiReq::FrameEnd) {
        d->primaryTaken = false;
    }
    d->ri.request(id, args, d->forwardedList(params));
}

namespace {

// Counts the frames of a file, archives left unread.
struct FrameCounter : VxRiNullTarget
{
    int frames = 0;
    void request(VxRiReq id, const VxRiArgs&, const VxRiParamList&) override
    {
        if (id == VxRiReq::FrameBegin)
            ++frames;
    }
};

} // namespace

bool vxPlayRibFile(Vx3DelightDll& renderer, const std::string& path, VxRiErrorSink errors, const std::string& imageName,
                   const std::vector<std::string>& proceduralPath, std::vector<std::string>* imagesSent,
                   std::function<bool()> stopped)
{
    if (!errors)
        errors = [](int, int, const char* text) { std::fprintf(stderr, "%s\n", text); };
    bool numbered = false;
    if (!imageName.empty()) {
        FrameCounter counter;
        VxRibReader scan(counter, VxRiErrorSink());
        scan.readFile(path);
        numbered = counter.frames > 1;
    }
    VxRibPlayer player(renderer);
    player.setImageName(imageName, numbered);
    player.setErrorSink(errors);
    player.setProceduralsExpanded(true);
    player.setProceduralPath(proceduralPath);
    player.setStopCheck(std::move(stopped));
    VxRibReader reader(player, std::move(errors));
    player.setReader(&reader);
    reader.setArchives(VxRibReader::Archives::Inline);
    const bool read = reader.readFile(path);
    if (imagesSent)
        *imagesSent = player.imagesSent();
    return read;
}
