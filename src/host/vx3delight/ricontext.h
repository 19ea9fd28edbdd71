#pragma once

// The contexts a Vx3DelightDll opens: each keeps its declarations, its error
// handler and its light handles, and passes requests to its target (the RIB
// writer of a file, or the scene builder of a render context).

#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "ri/ribwriter.h"
#include "ri/riconditions.h"
#include "vxfilewrite.h"
#include "vxri.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <map>
#include <string>

// Reports to the handler, or on standard error when there is none.
void vxRiReport(VtErrorHandler handler, int code, int severity, const char* text);

class VxRiContext
{
public:
    explicit VxRiContext(VtErrorHandler handler);
    virtual ~VxRiContext();
    VxRiContext(const VxRiContext&) = delete;
    VxRiContext& operator=(const VxRiContext&) = delete;

    VxRiTokens tokens;
    // Render threads report through it while the caller may set another.
    std::atomic<VtErrorHandler> handler{nullptr};

    void report(int code, int severity, const char* text) const { vxRiReport(handler, code, severity, text); }
    const VxRiErrorSink& errorSink() const { return sink; }

    virtual VxRiTarget& target() = 0;
    // Whether the target may be given the request now; a refused one has been reported when that is due.
    virtual bool accepts(const char* request) { return request != nullptr; }
    // ViEnd: completes what the context produces.
    virtual void end() = 0;
    virtual const VxRiScene* scene() const { return nullptr; }

    // A handle for a new light: its "__handleid" when given, else the next number.
    VxRiLightHandle addLight(const VxRiParamList& params);
    // The handle as this context handed it out, or the text itself when unknown.
    VxRiLightHandle findLight(const char* handle) const;

private:
    VxRiErrorSink sink;
    std::map<std::string, bool> lightHandles; // handle, numbered
    int nextLight = 1;
};

class VxRibContext : public VxRiContext
{
public:
    VxRibContext(const QString& fileName, VtErrorHandler handler);
    ~VxRibContext() override;

    VxRiTarget& target() override { return writer; }
    void end() override;

private:
    void write(const char* data, size_t size);

    // Written beside the target and renamed at the end, so that a partly
    // written file never stands under the final name.
    QString name;
    VxFileWrite output;
    QFile file;
    VxRibWriter writer;
    bool failed = false;
};

// Renders with the built-in renderer at each WorldEnd, on its own threads,
// and returns when the image is done. With the editable hider WorldEnd
// returns while the render goes on; from then on only edit blocks reach the
// scene, and End stops the render.
class VxRenderContext : public VxRiContext
{
public:
    explicit VxRenderContext(VtErrorHandler handler);
    ~VxRenderContext() override;

    VxRiTarget& target() override { return conditions; }
    bool accepts(const char* request) override;
    void end() override;
    const VxRiScene* scene() const override { return &builder.scene(); }

private:
    VxRiSceneBuilder builder;
    VxRiConditions conditions{builder, errorSink()}; // in front of the builder
    VxRtRenderer renderer;
};
