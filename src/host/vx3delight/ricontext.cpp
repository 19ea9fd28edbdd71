/*
 * Carries the two kinds of context a RIB call stream can end in: one writes it to a file, the
 * other builds a scene and renders it. Both share the base's error reporting and table of light
 * handles. The file context sends the writer's bytes to a path given by its output object, and
 * end() commits them under the requested name or discards them. The render context hooks its
 * builder to its renderer, so WorldEnd starts the work and end() stops it.
 */
#include "ricontext.h"

#include <cstdio>

void vxRiReport(VtErrorHandler handler, int code, int severity, const char* text)
{
    if (handler) {
        handler(code, severity, text);
        return;
    }
    static const char* const names[] = {"info", "warning", "error", "severe error"};
    // A severity outside 0 to 3 must not index the table and reads as "error": 3 gives "severe
    // error", 4 gives "error".
    const char* name = severity >= 0 && severity <= 3 ? names[severity] : "error";
    std::fprintf(stderr, "vx3delight: %s %d: %s\n", name, code, text);
}

VxRiContext::VxRiContext(VtErrorHandler handler) : handler(handler)
{
    sink = [this](int code, int severity, const char* text) { report(code, severity, text); };
}

VxRiContext::~VxRiContext() = default;

VxRiLightHandle VxRiContext::addLight(const VxRiParamList& params)
{
    const VxRiParam* id = params.find("__handleid");
    if (id && id->decl.storage() == VxRiStorage::String && id->count > 0 && id->strings()[0]) {
        // Reusing an id keeps its entry but clears the flag, even if the number was handed out
        // below. The returned pointer is the map key's own text, so it lasts only as long as the
        // entry.
        auto it = lightHandles.insert_or_assign(id->strings()[0], false).first;
        return {it->first.c_str(), false};
    }
    std::string number;
    // Skips numbers already taken by a named light: with nextLight at 3 and a light named "3", the
    // handle is "4" and nextLight ends at 5.
    do
        number = std::to_string(nextLight++);
    while (lightHandles.count(number));
    auto it = lightHandles.emplace(number, true).first;
    return {it->first.c_str(), true};
}

VxRiLightHandle VxRiContext::findLight(const char* handle) const
{
    if (!handle)
        return {};
    auto it = lightHandles.find(handle);
    // An unknown handle comes back as the caller's own pointer, not a key of the map, so it lives
    // only as long as the caller's string.
    if (it == lightHandles.end())
        return {handle, false};
    return {it->first.c_str(), it->second};
}

VxRibContext::VxRibContext(const QString& fileName, VtErrorHandler handler)
    : VxRiContext(handler), name(fileName), output(QFile::encodeName(fileName).toStdString()),
      writer(VxRibWriter::Pointers::LeaveOut, [this](const char* data, size_t size) { write(data, size); })
{
    std::string why;
    if (output.begin(why)) {
        file.setFileName(QFile::decodeName(output.path().c_str()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            why = file.errorString().toStdString();
    }
    if (!file.isOpen()) {
        failed = true;
        const std::string text = "Begin: cannot write \"" + fileName.toStdString() + "\": " + why;
        report(VI_E_NOFILE, VI_E_ERROR, text.c_str());
        return;
    }
    writer.writeHeader();
}

// A context dropped without ViEnd leaves no file behind: the write is not committed.
VxRibContext::~VxRibContext() = default;

void VxRibContext::write(const char* data, size_t size)
{
    // After the first failure later data is dropped, so a failed write is reported once.
    if (failed)
        return;
    if (file.write(data, qint64(size)) != qint64(size)) {
        failed = true;
        const std::string text = "cannot write \"" + name.toStdString() + "\": " + file.errorString().toStdString();
        report(VI_E_SYSTEM, VI_E_ERROR, text.c_str());
        file.close();
        output.discard();
    }
}

void VxRibContext::end()
{
    // Flushing can call write() and set failed, so it comes before the test. A second end() finds
    // the file closed and returns.
    writer.flush();
    if (failed || !file.isOpen())
        return;
    // A description whose world never ended is a render that was given up:
    // it must not replace a good file of the same name.
    if (writer.openWorlds() > 0) {
        file.close();
        output.discard();
        const std::string text = "End: the world was not ended; \"" + name.toStdString() + "\" is not written";
        report(VI_E_ILLSTATE, VI_E_WARNING, text.c_str());
        return;
    }
    std::string why;
    // The error text is taken before close(), and the file is closed before commit().
    const bool flushed = file.flush();
    if (!flushed)
        why = file.errorString().toStdString();
    file.close();
    if (!flushed || !output.commit(why)) {
        failed = true;
        const std::string text = "End: cannot complete \"" + name.toStdString() + "\": " + why;
        report(VI_E_SYSTEM, VI_E_ERROR, text.c_str());
    }
}

namespace {

bool editable(const VxRiOptions& options)
{
    if (options.hider.name != "raytrace")
        return false;
    const VxRiValue* v = options.hider.params.find("editable");
    return v && !v->ints.empty() && v->ints[0] != 0;
}

} // namespace

VxRenderContext::VxRenderContext(VtErrorHandler handler)
    : VxRiContext(handler), builder(errorSink()), renderer(errorSink())
{
    builder.setWorldEndHook([this](const VxRiScene& scene) {
        // Live is set only when start() succeeds; otherwise accepts() would turn away ordinary
        // requests with no render running.
        if (!editable(scene.options))
            renderer.render(scene);
        else if (renderer.start(scene))
            builder.setLive(true);
    });
    // The edit is applied inside the renderer's callback, not directly, because its threads read
    // the same scene.
    builder.setEditHook([this](const VxRiSceneEdit& edit) { renderer.edit([&] { builder.applyEdit(edit); }); });
    builder.setSuspendHook([this](bool suspended) {
        if (suspended)
            renderer.suspend();
        else
            renderer.resume();
    });
}

// The renderer's threads read the builder's scene: they end first.
VxRenderContext::~VxRenderContext() { renderer.stop(); }

bool VxRenderContext::accepts(const char* request)
{
    const std::string_view name = request ? request : "";
    // Matches only at the start of the name, and comes first so that these requests pass even
    // while a block is ignored.
    if (name.rfind("Edit", 0) == 0)
        return true;
    if (builder.isIgnoring())
        return false; // the block was reported when it opened
    if (!builder.isLive() || builder.isRecording())
        return true;
    const std::string text =
        std::string(name) + ": the editable render is running, outside an edit block the request is ignored";
    report(VI_E_ILLSTATE, VI_E_ERROR, text.c_str());
    return false;
}

// A batch render is complete when WorldEnd returns; an editable one ends here.
void VxRenderContext::end()
{
    renderer.stop();
    builder.setLive(false);
}
