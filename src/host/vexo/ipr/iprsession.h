#pragma once

#include "editscript.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class VxRenderer;
class VxRenderOptions;

// What became of one edit of the script.
struct VexoIprEditResult
{
    QString edit;
    // From the end of the debounce (the moment the interactive render's
    // update timer fired) to the first bucket of the edit's generation at the
    // render handler, and to the last pass of the update at the handler;
    // negative when not reached or when the update sent nothing.
    double firstBucketMs = -1;
    double lastPassMs = -1;
    // The render could not take the edit and was started again.
    bool restarted = false;
    // Its update ran and rightly sent nothing into the render (the intensity
    // of a light that is off): the image already shows the edit.
    bool unchanged = false;
    // No update brought the edit to the render.
    bool lost = false;
};

// An interactive render of the scene driven by a script of edits: starts the
// render through the renderer's IPR handler, plays the edits at their times,
// follows each update to its last pass (saving an image then), restarts the
// render when an update cannot be applied, and stops it at the end.
class VexoIprSession
{
public:
    struct Settings
    {
        // Where the image is saved each time an update has refined: 000.png
        // (the first image), 001.png, ... Empty: no images.
        QString snapshots;
        // How long an edit may wait for its update, and an update for its last pass.
        int timeoutMs = 60000;
        // Asked often; true ends the session (Ctrl-C).
        std::function<bool()> cancelled;
        // Each line the session reports (edits, latencies, restarts).
        std::function<void(const QString&)> report;
    };

    // The target's scene is the one vxScene holds; options are the render options
    // of every (re)start.
    VexoIprSession(VxRenderer* renderer, VexoEditTarget* target, const VxRenderOptions& options,
                   const Settings& settings);
    ~VexoIprSession();

    enum Outcome { Done, Failed, Cancelled };
    // Plays the edits; with Failed, error says why in one line.
    Outcome run(const QList<VexoEdit>& edits, QString* error);

    const QList<VexoIprEditResult>& results() const;
    // Updates that ran, restarts, images saved.
    int updates() const;
    int restarts() const;
    int snapshotsSaved() const;
    // The handler's image as it is now.
    QImage image() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
