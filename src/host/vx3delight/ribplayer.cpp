/*
 * Plays a RIB file into the renderer, standing as a target between the reader and the renderer.
 * Most requests pass through request() with the file names among their parameters found from the
 * file's folder; displays, frames, lights, search paths, texture making and procedurals get
 * handling of their own. The forward functions refill one shared list and its string pools, so
 * what they return lasts only until the next such call. Procedurals feed their RIB back through
 * the same reader, nested inside the request being played. vxPlayRibFile joins player and reader,
 * counting the frames beforehand when an image name is given.
 */
#include "ribplayer.h"

#include "framename.h"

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

// The display types whose output display() may redirect to the host's image name. A null type is
// none of them.
bool isImageType(const char* type)
{
    if (!type)
        return false;
    for (const char* t : {"file", "framebuffer", "tiff", "png", "exr"})
        if (std::strcmp(type, t) == 0)
            return true;
    return false;
}

// Types that need no driver from the displays folder. The three added here pass that test but are
// not redirected to the host's image name.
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

// Both kinds of slash count on every platform, so a name is accepted or refused alike wherever the
// file is played.
bool hasSeparator(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// How long a procedural program may take to answer one request.
constexpr int ProgramTimeoutMs = 300000;

} // namespace

// The player's state and the handling of the requests that need more than passing on. The reader's
// callbacks arrive one after another, and the pools below rely on that.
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
                // A program that ignores the end of its input for five seconds is killed. The
                // second wait lets it end before its QProcess is destroyed.
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    Vx3DelightDll& ri;
    // Not owned, and null until setReader. Without it names are passed on as given and reports
    // carry no file and line.
    VxRibReader* reader = nullptr;
    VxRiErrorSink errors;
    std::string imageName;
    bool numbered = false;
    // Set once a display has received the host's image name, so that a second primary display
    // keeps its own. FrameBegin and FrameEnd reset it.
    bool primaryTaken = false;
    // The number of the latest FrameBegin, kept after the frame has ended; 0 before the first.
    int frameNumber = 0;
    // Besides expanding procedurals, this makes display() look up drivers by name and output()
    // create folders.
    bool expandProcedurals = false;
    std::vector<std::string> proceduralPath;
    int proceduralDepth = 0;
    // Width times height of the latest Format, sent to procedural programs as the size of their
    // detail.
    long long pixels = 640 * 480;
    // Running programs by their whole command line, so the same program with other arguments is a
    // process of its own.
    std::map<std::string, std::unique_ptr<QProcess>> programs;
    std::vector<std::string> imagesSent;
    std::function<bool()> stopped;
    std::function<void(int, const std::vector<std::string>&)> frameDone;
    std::function<void(const std::string&)> errorHandler;

    // A Display outside a frame, kept whole, so that each frame that follows
    // gives it again under its own number.
    struct KeptParam
    {
        // Owned copies, because the originals are in the memory of the request being played. Of
        // the three value arrays only the one matching the storage of decl is filled.
        std::string token, name;
        VxRiDeclaration decl;
        int count = 0;
        std::vector<float> floats;
        std::vector<int> ints;
        std::vector<std::string> strings;
    };
    struct KeptDisplay
    {
        std::string name, type, mode;
        std::vector<KeptParam> params;
    };
    // Decides whether a Display is kept for later frames and whether the end of a world completes
    // an image.
    bool inFrame = false;
    std::vector<KeptDisplay> outsideDisplays;
    // The files the current displays write; outside a frame's, what the frame's end restores.
    std::vector<std::string> outputs, outsideOutputs;

    VxRiParamList list;
    // Deques: adding an element leaves the ones already handed out in place.
    std::deque<std::string> resolved;
    // Copies of string arrays in which some entry was replaced; parameters in list point into
    // them.
    std::deque<std::vector<const char*>> resolvedArrays;
    // The renderer's own handle for each number the file gave a light, for Illuminate to look up.
    std::map<std::string, VtLightHandle> numberedLights;

    // "file:line: text" of the request being played.
    void report(int code, int severity, const std::string& text) const
    {
        if (!errors)
            return;
        const std::string where = reader ? reader->fileName() + ':' + std::to_string(reader->line()) + ": " : "";
        errors(code, severity, (where + text).c_str());
    }

    // The pointer lasts until a forward function clears the pool. A deque matters here: a vector
    // would move its strings as it grows, and the text of short ones moves with them.
    const char* keep(std::string text) { return resolved.emplace_back(std::move(text)).c_str(); }

    static KeptDisplay keep(const char* name, const char* type, const char* mode, const VxRiParamList& params)
    {
        KeptDisplay k{name ? name : "", type ? type : "", mode ? mode : "", {}};
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            KeptParam& kept = k.params.emplace_back();
            kept.token = p.token ? p.token : "";
            // decl.name is only a view of text that may be gone later, so the name is copied too;
            // giveOutsideDisplays points the declaration at this copy.
            kept.name = std::string(p.decl.name);
            kept.decl = p.decl;
            kept.count = p.count;
            switch (p.decl.storage()) {
            case VxRiStorage::Float:
                kept.floats.assign(p.floats(), p.floats() + p.count);
                break;
            case VxRiStorage::Integer:
                kept.ints.assign(p.ints(), p.ints() + p.count);
                break;
            case VxRiStorage::String:
                for (int j = 0; j < p.count; ++j)
                    kept.strings.emplace_back(p.strings()[j] ? p.strings()[j] : "");
                break;
            case VxRiStorage::Pointer:
                // Pointer parameters are not kept: the entry added above is taken back. kept
                // refers to nothing after this.
                k.params.pop_back();
                break;
            }
        }
        return k;
    }

    // The displays given outside the frame, again inside it.
    void giveOutsideDisplays()
    {
        // FrameBegin sets inFrame before it calls here; otherwise display() would store each of
        // these again as an outside display.
        const std::vector<KeptDisplay> kept = outsideDisplays;
        for (const KeptDisplay& k : kept) {
            std::vector<std::vector<const char*>> strings;
            strings.reserve(k.params.size());
            VxRiParamList list;
            for (const KeptParam& p : k.params) {
                std::vector<const char*>& pointers = strings.emplace_back();
                for (const std::string& text : p.strings)
                    pointers.push_back(text.c_str());
                VxRiParam param;
                param.token = p.token.c_str();
                param.decl = p.decl;
                // The view inside p.decl still refers to the text of the original request, so it
                // is replaced by the kept copy.
                param.decl.name = p.name;
                param.count = p.count;
                // The array that was filled tells the storage. A parameter without values ends up
                // with the empty pointer array, and its count of 0 goes with it.
                param.data = !p.floats.empty() ? static_cast<const void*>(p.floats.data())
                             : !p.ints.empty() ? static_cast<const void*>(p.ints.data())
                                               : static_cast<const void*>(pointers.data());
                list.add(param);
            }
            VxRiArgs a;
            a.s[0] = k.name.c_str();
            a.s[1] = k.type.c_str();
            a.s[2] = k.mode.c_str();
            display(a, list);
        }
    }

    // An input the file names: found from its folder and along the search path, else as given.
    const char* input(const char* name, VxRibSearchPaths::Kind kind = VxRibSearchPaths::Texture)
    {
        // The same pointer comes back when there is nothing to look up; a name that was found
        // lives in resolved.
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
        // "out.tif" named by a file in the folder "/job/rib" becomes "/job/rib/out.tif". When
        // nothing is changed the pointer given is returned, which display() tests for.
        std::string path = reader->directory() + '/' + name;
        // A render makes the folders of what it writes.
        if (expandProcedurals)
            QDir().mkpath(QFileInfo(QFile::decodeName(path.c_str())).absolutePath());
        return keep(std::move(path));
    }

    // The parameters as they are passed on: file references found from the file's folder.
    const VxRiParamList& forward(const VxRiParamList& params, bool resolveFiles = true)
    {
        // Ends the life of every pointer handed out by an earlier call. params must not be the
        // member list itself, which is emptied before params is read.
        resolved.clear();
        resolvedArrays.clear();
        list.clear();
        for (int i = 0; i < params.size(); ++i) {
            VxRiParam p = params[i];
            // The cast only changes the type. resolveStrings never writes to the caller's array
            // but points value to a copy.
            VtPointer value = const_cast<void*>(p.data);
            if (resolveFiles && reader && p.decl.storage() == VxRiStorage::String && p.decl.name != "__handleid")
                resolveStrings(p, value, [&](const char* s) {
                    // An empty result tells resolveStrings to leave the string as it is.
                    if (!s || !*s || !VxRibSearchPaths::isFileReference(p.decl.name, s))
                        return std::string();
                    std::string found = VxRibSearchPaths::isAbsolute(s)
                                            ? std::string()
                                            : reader->findFile(VxRibSearchPaths::Texture, s);
                    // A shadow "raytrace" is traced, not read.
                    const bool traced = p.decl.name == "shadowname" && std::strcmp(s, "raytrace") == 0;
                    // Reported only when the name also leads nowhere as it stands, seen from the
                    // working directory. The parameter is still passed on with its original text.
                    if (found.empty() && readsMap(p.decl.name) && !traced && !QFileInfo::exists(QFile::decodeName(s)))
                        report(VI_E_NOFILE, VI_E_SEVERE, std::string(p.decl.name) + " \"" + s + "\": no such file");
                    return found;
                });
            p.data = value;
            list.add(p);
        }
        return list;
    }

    // Search folders are written relative to the file that sets them, so they are made absolute
    // from the reader's folder before the renderer gets them.
    const VxRiParamList& forwardSearchPaths(const VxRiParamList& params)
    {
        resolved.clear();
        resolvedArrays.clear();
        list.clear();
        for (int i = 0; i < params.size(); ++i) {
            VxRiParam p = params[i];
            if (p.decl.name == "procedural") {
                report(VI_E_BADTOKEN, VI_E_WARNING,
                       "Option \"searchpath\" \"procedural\": where procedurals come from is the host's to say "
                       "(vexo render --procedural-path), not the file's; ignored");
                // Only this parameter is dropped; the others of the same Option still go through.
                continue;
            }
            VtPointer value = const_cast<void*>(p.data);
            if (reader && p.decl.storage() == VxRiStorage::String)
                resolveStrings(p, value, [&](const char* s) {
                    const std::string absolute = VxRibSearchPaths::absolute(s ? s : "", reader->directory());
                    // Unchanged text is answered with an empty string, so no copy of the array is
                    // made for it.
                    return s && absolute != s ? absolute : std::string();
                });
            p.data = value;
            list.add(p);
        }
        return list;
    }

    // Replaces the values of p that change gives a new text for; value is p's slot in values.
    template <typename Change> void resolveStrings(const VxRiParam& p, VtPointer& value, Change change)
    {
        // The array is copied at the first change and not before. With {"a", "b"} and a new text
        // for "b" alone, the copy keeps the caller's pointer for "a" and gets a pooled one for
        // "b".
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

    // a is taken by value because its name slots are rewritten here, while the caller's arguments
    // stay as they were.
    void makeTexture(VxRiReq id, VxRiArgs a, const VxRiParamList& params)
    {
        // forward clears what earlier names were kept in, so it goes first.
        const VxRiParamList& resolvedParams = forward(params);
        switch (id) {
        case VxRiReq::MakeCubeFaceEnvironment:
            // Slots 0 to 5 are the six images that are read, slot 6 the texture that is written.
            for (int k = 0; k < 6; ++k)
                a.s[k] = input(a.s[k]);
            a.s[6] = output(a.s[6]);
            break;
        case VxRiReq::MakeBrickMap: {
            // The new array is in the pool rather than on the stack; adding to the deque leaves
            // the arrays behind resolvedParams in place.
            auto& inputs = resolvedArrays.emplace_back();
            for (int k = 0; k < a.nstrings[0]; ++k)
                inputs.push_back(input(a.strings[0][k]));
            a.strings[0] = inputs.data();
            a.s[0] = output(a.s[0]);
            break;
        }
        default:
            // The remaining requests name one image to read and then the one to write.
            a.s[0] = input(a.s[0]);
            a.s[1] = output(a.s[1]);
            break;
        }
        ri.request(id, a, resolvedParams);
    }

    void display(VxRiArgs a, const VxRiParamList& params);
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
    // Without expansion the procedural goes to the renderer as it came, its data strings not
    // looked at.
    if (!expandProcedurals) {
        ri.request(VxRiReq::Procedural, a, params);
        return;
    }
    // The handlers below read data[0] without a test of their own, so an empty list must stop
    // here.
    if (data.empty()) {
        report(VI_E_MISSINGDATA, VI_E_ERROR, "Procedural \"" + kind + "\": no data, skipped");
        return;
    }
    // Stops a procedural whose RIB calls itself again. The depth is that of expansions still open,
    // so procedurals side by side do not add up.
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

// The attribute block keeps what the procedural's RIB sets from reaching the requests after it.
// read runs to its end in here, so callers may capture their locals by reference.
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
    // Only the first string is used, and the archive is read at once, whatever else the data
    // holds.
    const std::string path = reader ? reader->findFile(VxRibSearchPaths::Archive, data[0]) : data[0];
    if (path.empty() || !QFileInfo(QFile::decodeName(path.c_str())).isFile()) {
        report(VI_E_NOFILE, VI_E_SEVERE, "Procedural \"DelayedReadArchive\": cannot find \"" + data[0] + "\"");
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
    // Refused before any folder is looked at. "." and ".." have no separator but still name
    // folders, so they are listed on their own.
    if (name.empty() || hasSeparator(name) || name == "." || name == "..") {
        report(VI_E_BADFILE, VI_E_SEVERE,
               what + " is refused: only a name found on the procedural search path is run, never a path a RIB "
                      "file gives");
        return std::string();
    }
    // All suffixes are tried in one folder before the next folder, so an earlier folder wins:
    // "tree" with the suffixes "" and ".so" tries a/tree, a/tree.so, then b/tree.
    for (const std::string& folder : proceduralPath)
        for (const std::string& suffix : suffixes) {
            const QFileInfo file(QFile::decodeName(folder.c_str()) + QLatin1Char('/') +
                                 QFile::decodeName((name + suffix).c_str()));
            // The execute permission is asked for only where the file is to be started as a
            // program; a library needs to be no more than a file.
            if (file.isFile() && (suffix != "" || std::strcmp(kind, "RunProgram") != 0 || file.isExecutable()))
                return QFile::encodeName(file.absoluteFilePath()).toStdString();
        }
    report(VI_E_NOFILE, VI_E_SEVERE,
           what + " is not on the procedural search path" +
               (proceduralPath.empty() ? std::string(" (none is set: vexo render --procedural-path DIRS)")
                                       : std::string()) +
               ", not run");
    return std::string();
}

void VxRibPlayer::Private::runProgram(const std::vector<std::string>& data)
{
    const std::string command = data[0];
    // Splits at blanks and honours quotes. The first word is the program, the rest are its
    // arguments.
    const QStringList words = QProcess::splitCommand(QString::fromUtf8(command.c_str()));
    if (words.isEmpty()) {
        report(VI_E_MISSINGDATA, VI_E_ERROR, "Procedural \"RunProgram\": no program named, skipped");
        return;
    }
    const std::string what = "Procedural \"RunProgram\": \"" + command + "\"";
    // A program that is already running is asked again instead of started anew, so one process can
    // answer many procedurals of a file.
    auto it = programs.find(command);
    if (it == programs.end()) {
        const std::string program = findProcedural("RunProgram", words.first().toStdString(), {""});
        if (program.empty())
            return;
        auto process = std::make_unique<QProcess>();
        process->setProgram(QFile::decodeName(program.c_str()));
        process->setArguments(words.mid(1));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The folder is set when the program starts. Later requests to the same process, even from
        // a file elsewhere, do not change it.
        if (reader)
            process->setWorkingDirectory(QFile::decodeName(reader->directory().c_str()));
        process->start(QIODevice::ReadWrite);
        if (!process->waitForStarted(30000)) {
            report(VI_E_SYSTEM, VI_E_ERROR, what + ": cannot start: " + process->errorString().toStdString());
            return;
        }
        // Entered only after it has started, so a failed start leaves no entry and the next
        // procedural with this command tries again.
        it = programs.emplace(command, std::move(process)).first;
    }
    QProcess& p = *it->second;
    const std::string blob = data.size() > 1 ? data[1] : std::string();
    // One request is one line: the detail, a blank, the data string. After a Format of 640 by 480
    // and with the data "7" the program reads "307200 7".
    const QByteArray line = QByteArray::number(double(pixels)) + ' ' + QByteArray(blob.data(), int(blob.size())) + '\n';
    p.write(line);
    p.waitForBytesWritten(ProgramTimeoutMs);
    QByteArray rib;
    for (;;) {
        // Read before waiting, since output may already be buffered. The program ends its answer
        // with the byte \377, and the loop runs until that byte is there.
        rib += p.readAllStandardOutput();
        if (rib.indexOf('\377') >= 0)
            break;
        // In slices, so that a cancelled render does not wait for the program.
        QElapsedTimer waited;
        waited.start();
        bool ready = false;
        // The timer starts anew after each piece of output, so the limit applies to silence and
        // not to the whole answer.
        while (!ready && p.state() != QProcess::NotRunning && waited.elapsed() < ProgramTimeoutMs) {
            if (stopped && stopped()) {
                p.kill();
                p.waitForFinished(5000);
                // Erasing destroys the process that p refers to, hence the return right after it.
                programs.erase(it);
                return;
            }
            ready = p.waitForReadyRead(100);
        }
        // Output left by a program that has ended is not lost: while bytes are available the loop
        // goes round again and reads them.
        if (!ready && p.bytesAvailable() == 0) {
            const bool running = p.state() != QProcess::NotRunning;
            report(VI_E_SYSTEM, VI_E_ERROR,
                   what + (running ? ": gave no answer in time" : ": ended before its RIB was ended by \\377") +
                       ", its output is not used");
            if (running)
                p.kill();
            p.waitForFinished(5000);
            // The entry goes, so the next procedural with this command starts a fresh process
            // instead of writing to a dead one or reading a late answer.
            programs.erase(it);
            return;
        }
    }
    // Cuts off the end mark and anything behind it.
    rib.truncate(rib.indexOf('\377'));
    if (!reader)
        return;
    const std::string text(rib.constData(), size_t(rib.size()));
    // File names in the program's RIB are resolved from the folder of the file that called the
    // procedural, as the text has no folder of its own.
    const std::string dir = reader->directory();
    expand([&]() { reader->read(text, "RunProgram \"" + command + "\"", dir); });
}

void VxRibPlayer::Private::dynamicLoad(const std::vector<std::string>& data)
{
#if defined(_WIN32)
    // The bare name comes first, so a name that already has its extension is found as written.
    const std::vector<std::string> suffixes = {"", ".dll"};
#elif defined(__APPLE__)
    const std::vector<std::string> suffixes = {"", ".so", ".dylib"};
#else
    const std::vector<std::string> suffixes = {"", ".so"};
#endif
    // The search only decides which message is given: findProcedural has reported a name it
    // refused or did not find, and a library that was found is reported below as not loaded.
    if (findProcedural("DynamicLoad", data[0], suffixes).empty())
        return;
    report(VI_E_UNIMPLEMENT, VI_E_WARNING,
           "Procedural \"DynamicLoad\": \"" + data[0] +
               "\": the built-in renderer has no C interface for a procedural library to call; not loaded");
}

VxRibPlayer::VxRibPlayer(Vx3DelightDll& renderer) : d(std::make_unique<Private>(renderer)) {}

VxRibPlayer::~VxRibPlayer() = default;

// The player must outlive the reader's use of the hook, which holds a pointer to it. Call this
// before reading starts, so that names and messages are tied to the file.
void VxRibPlayer::setReader(VxRibReader* r)
{
    d->reader = r;
    if (!r)
        return;
    r->setShaderHook([this](const char* request, const char* name, const VxRiParamList& params) {
        // The hook gets the request by its RIB name and sends it straight to the renderer, past
        // request(). A name the table does not know is dropped.
        const VxRiRequest* known = VxRiRequest::find(request ? request : "");
        if (!known)
            return;
        VxRiArgs a;
        a.s[0] = name;
        d->ri.request(known->id, a, d->forward(params));
    });
}

// With numbered set, a Display outside a frame waits for each FrameBegin to get its image name;
// otherwise the first fitting display takes the name at once.
void VxRibPlayer::setImageName(const std::string& name, bool numbered)
{
    d->imageName = name;
    d->numbered = numbered;
}

const std::vector<std::string>& VxRibPlayer::imagesSent() const { return d->imagesSent; }

void VxRibPlayer::setErrorSink(VxRiErrorSink sink) { d->errors = std::move(sink); }
// Off by default, in which case procedurals and display types are handed to the renderer as the
// file gives them.
void VxRibPlayer::setProceduralsExpanded(bool expand) { d->expandProcedurals = expand; }
void VxRibPlayer::setProceduralPath(std::vector<std::string> folders) { d->proceduralPath = std::move(folders); }
// Asked while a procedural program's answer is awaited, about every tenth of a second.
void VxRibPlayer::setStopCheck(std::function<bool()> stopped) { d->stopped = std::move(stopped); }
void VxRibPlayer::setFrameHook(std::function<void(int, const std::vector<std::string>&)> done)
{
    d->frameDone = std::move(done);
}
void VxRibPlayer::setErrorHandlerHook(std::function<void(const std::string&)> handler)
{
    d->errorHandler = std::move(handler);
}

std::string VxRibPlayer::numberedImage(const std::string& name, int frame)
{
    return vxFrameImageName(name, frame, true);
}

// What a display writes is an output: its parameters are left as they are.
// A driver library is named, and found in the renderer's displays folder
// ($DELIGHT/displays): a file never loads a library by a path of its own.
void VxRibPlayer::Private::display(VxRiArgs a, const VxRiParamList& params)
{
    const char* name = a.s[0];
    const char* type = a.s[1];
    // The type as the file wrote it is what gets kept below. type may become a driver's full path,
    // which would be refused for its separators when the display is given again in a frame.
    const char* given = type;
    std::string driver;
    if (expandProcedurals && type && !isBuiltInDisplay(type)) {
        const std::string given = type;
        if (hasSeparator(given)) {
            report(VI_E_BADFILE, VI_E_ERROR,
                   "Display \"" + std::string(name ? name : "") + "\" \"" + given +
                       "\": a display driver is named, not given by its path; the display is left out");
            return;
        }
        const char* home = std::getenv("DELIGHT");
        // The exact name is tried before the one with ".dpy" added. Without DELIGHT in the
        // environment neither can match.
        for (const std::string& file : {given, given + ".dpy"}) {
            const QString path =
                QFile::decodeName(home ? home : "") + QStringLiteral("/displays/") + QFile::decodeName(file.c_str());
            if (home && *home && QFileInfo(path).isFile()) {
                driver = QFile::encodeName(path).toStdString();
                break;
            }
        }
        if (driver.empty()) {
            report(VI_E_NOFILE, VI_E_ERROR,
                   "Display \"" + std::string(name ? name : "") + "\" \"" + given +
                       "\": no such display type or driver in the renderer's displays folder; the display is "
                       "left out");
            return;
        }
        type = driver.c_str();
    }
    // A '+' in front adds a display to the current ones; a name without it starts a new set, here
    // and in outputs.
    const bool secondary = name && name[0] == '+';
    if (!inFrame) {
        if (!secondary)
            outsideDisplays.clear();
        outsideDisplays.push_back(keep(name, given, a.s[2], params));
    }
    // This clears the string pool, so it has to come before output() below, whose result is kept
    // there.
    const VxRiParamList& list = forward(params, false);
    std::string target = name ? name : "";
    // Outside a frame the number is the next FrameBegin's, which gives the display again.
    const bool numberedLater = numbered && !inFrame;
    // With numbering on, a Display before FrameBegin 3 keeps its own name here and leaves
    // primaryTaken alone; given again inside the frame, it then gets the image name for frame 3.
    if (!imageName.empty() && !secondary && !primaryTaken && isImageType(type) && !numberedLater) {
        primaryTaken = true;
        target = vxFrameImageName(imageName, frameNumber, numbered);
        if (std::find(imagesSent.begin(), imagesSent.end(), target) != imagesSent.end())
            report(VI_E_CONSISTENCY, VI_E_WARNING,
                   "Display: a frame before this one had the same number; \"" + target + "\" is written again");
        imagesSent.push_back(target);
        // The image's extension says how it is written.
        type = "file";
    } else if (name) {
        const char* bare = secondary ? name + 1 : name;
        const char* placed = output(bare);
        // A changed pointer means that output() put the name in a folder. "+z.tif" is looked at as
        // "z.tif", and the '+' goes back in front of the full path, where the renderer expects it.
        if (placed != bare)
            target = (secondary ? "+" : "") + std::string(placed);
    }
    if (!secondary)
        outputs.clear();
    // A display that waits for its frame number is not listed, as its final name is not settled
    // yet. The '+' is not part of a file name and is cut off.
    if (name && !numberedLater)
        outputs.push_back(secondary ? target.substr(1) : target);
    // target and driver are locals that these pointers refer to; both live until the request below
    // has returned.
    a.s[0] = name ? target.c_str() : nullptr;
    a.s[1] = type;
    ri.request(VxRiReq::Display, a, list);
}

void VxRibPlayer::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    // These have file names among their positional arguments, which the general path at the end
    // does not touch.
    if (vxRtIsTextureMaking(id))
        return d->makeTexture(id, args, params);
    VxRiArgs a = args;
    switch (id) {
    case VxRiReq::Procedural:
        return d->procedural(args, params);
    case VxRiReq::Display:
        return d->display(args, params);
    case VxRiReq::Option:
        if (args.s[0] && std::strcmp(args.s[0], "searchpath") == 0) {
            d->ri.request(id, a, d->forwardSearchPaths(params));
            return;
        }
        break;
    case VxRiReq::Format:
        // A side of 0 or less counts as 1, so the product is never below 1. Both sides are widened
        // before they are multiplied.
        d->pixels = (long long)(args.i[0] > 0 ? args.i[0] : 1) * (long long)(args.i[1] > 0 ? args.i[1] : 1);
        break;
    case VxRiReq::ErrorHandler: {
        const std::string name = args.s[0] ? args.s[0] : "";
        if (name != "print" && name != "ignore" && name != "abort")
            d->report(VI_E_BADTOKEN, VI_E_WARNING,
                      "ErrorHandler \"" + name + "\": no such handler (\"print\", \"ignore\" or \"abort\"), ignored");
        else if (d->errorHandler)
            d->errorHandler(name);
        break;
    }
    case VxRiReq::FrameBegin:
        d->frameNumber = args.i[0];
        d->primaryTaken = false;
        d->inFrame = true;
        // Saved before the displays are given again, because display() replaces outputs.
        d->outsideOutputs = d->outputs;
        d->ri.request(id, a, params);
        // After the renderer has seen FrameBegin, so that these displays belong to the frame.
        if (d->numbered && !d->imageName.empty())
            d->giveOutsideDisplays();
        return;
    case VxRiReq::FrameEnd:
        d->primaryTaken = false;
        // The renderer handles the end of the frame first; the hook then hears of it together with
        // the files of the frame's displays.
        d->ri.request(id, a, params);
        // A FrameEnd without its FrameBegin goes to the renderer but calls no hook and leaves
        // outputs alone.
        if (d->inFrame) {
            d->inFrame = false;
            if (d->frameDone)
                d->frameDone(d->frameNumber, d->outputs);
            d->outputs = std::move(d->outsideOutputs);
            d->outsideOutputs.clear();
        }
        return;
    case VxRiReq::WorldEnd:
        d->ri.request(id, a, params);
        // A world outside any frame is an image of its own.
        if (!d->inFrame && d->frameDone)
            d->frameDone(d->frameNumber, d->outputs);
        return;
    // Numbered light handles belong to the file; a string handle travels as "__handleid" among the parameters.
    case VxRiReq::LightSource: {
        const char* given = d->ri.request(id, a, d->forward(params));
        // A number used again for a later light replaces the earlier handle, so Illuminate means
        // the latest one. Nothing is stored when the renderer returned no handle.
        if (args.handle.numbered && args.handle.text && given)
            d->numberedLights[args.handle.text] = given;
        return;
    }
    case VxRiReq::Illuminate:
        if (args.handle.numbered && args.handle.text) {
            // The file's number is exchanged for the handle the renderer gave out. A number that
            // no LightSource has set stays as it is.
            auto it = d->numberedLights.find(args.handle.text);
            if (it != d->numberedLights.end())
                a.handle.text = it->second;
        }
        a.handle.numbered = false;
        break;
    default:
        break;
    }
    // Only requests that take a parameter list go through forward; the others pass their empty
    // list on without touching the pools.
    d->ri.request(id, a, VxRiRequest::of(id).params ? d->forward(params) : params);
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
    // The short form sets these four options and leaves the rest, such as the frame and error
    // handler hooks, at their defaults.
    VxRibPlayOptions options;
    options.imageName = imageName;
    options.proceduralPath = proceduralPath;
    options.imagesSent = imagesSent;
    options.stopped = std::move(stopped);
    return vxPlayRibFile(renderer, path, std::move(errors), options);
}

bool vxPlayRibFile(Vx3DelightDll& renderer, const std::string& path, VxRiErrorSink errors,
                   const VxRibPlayOptions& options)
{
    if (!errors)
        errors = [](int, int, const char* text) { std::fprintf(stderr, "%s\n", text); };
    bool numbered = false;
    // Whether images need numbers has to be known before the first Display is played, so the file
    // is read once just to count. Without an image name that pass is spared.
    if (!options.imageName.empty()) {
        FrameCounter counter;
        // Given an empty sink, since the second reading goes over the same file with the real one.
        VxRibReader scan(counter, VxRiErrorSink());
        scan.readFile(path);
        numbered = counter.frames > 1;
    }
    VxRibPlayer player(renderer);
    player.setImageName(options.imageName, numbered);
    // The sink is copied here because the reader below takes it over by move; the two lines cannot
    // change places.
    player.setErrorSink(errors);
    player.setProceduralsExpanded(true);
    player.setProceduralPath(options.proceduralPath);
    player.setStopCheck(options.stopped);
    player.setFrameHook(options.frameDone);
    player.setErrorHandlerHook(options.errorHandler);
    VxRibReader reader(player, std::move(errors));
    // Each needs the other, so the player is linked once the reader exists. The reader is declared
    // later and is therefore destroyed first; the player's destructor only winds up its programs
    // and does not use it.
    player.setReader(&reader);
    reader.setArchives(VxRibReader::Archives::Inline);
    const bool read = reader.readFile(path);
    // Handed over even when the reading failed, so the caller learns of the images named up to
    // then.
    if (options.imagesSent)
        *options.imagesSent = player.imagesSent();
    return read;
}
