#pragma once

#include "vxmainwindow.h"

#include <QPointer>
#include <QVector3D>

#include <memory>

class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class VexoPropertyPanel;
class VexoRenderView;
class VexoScene;
class VxOptionsFrame;
class VxIPRRenderHandler;
class VxRenderHandler;
class VxRenderer;

// The host's main window: the render view, the renderer's render settings
// and options panel docked beside it, and Render, IPR and Stop; progress and
// the renderer's messages in the status bar. In IPR mode the render goes on
// in the view while the scene changes: a drag in the view orbits the camera,
// the wheel moves it nearer, and changed render options restart the render.
class VexoMainWindow : public VxMainWindow
{
    Q_OBJECT

public:
    // The renderer and the scene stay the caller's and must outlive the window.
    VexoMainWindow(VxRenderer* renderer, VexoScene* scene, QWidget* parent = nullptr);
    ~VexoMainWindow() override;

    VexoRenderView* view() const { return m_view; }
    VexoPropertyPanel* propertyPanel() const { return m_properties; }
    VxOptionsFrame* optionsFrame() const { return m_frame; }
    QAction* renderAction() const { return m_render; }
    QAction* iprAction() const { return m_ipr; }
    QAction* stopAction() const { return m_stop; }
    QAction* regionAction() const { return m_regionTool; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* messageLabel() const { return m_message; }

    bool isRendering() const { return m_rendering; }
    bool isIPRRendering() const { return m_iprRunning; }
    // Times the interactive render was started again (an edit it could not take, new options).
    int iprRestarts() const { return m_iprRestarts; }
    int rendersFinished() const { return m_finished; }
    bool lastRenderSucceeded() const { return m_succeeded; }

public Q_SLOTS:
    // Renders the scene's camera with the current options into the view;
    // returns once the render is over (the event loop turns meanwhile).
    void startRender();
    // Starts an interactive render of the scene's camera into the view and returns.
    void startIPR();
    void stopIPR();
    void stopRender();
    void applyOptions();
    void resetOptions();
    void restoreDefaults();

Q_SIGNALS:
    void renderFinished(bool succeeded);

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void renderOptionsChanged();
    // Says so on the status line when a change could not be written to the settings file.
    void checkSettingsKept();

private:
    void showProgress(qint64 done, qint64 steps);
    void restartIPR(const QString& why);
    void orbit(double dx, double dy);
    void dolly(double steps);

    VxRenderer* m_renderer;
    VexoScene* m_scene;
    VexoRenderView* m_view;
    VexoPropertyPanel* m_properties = nullptr;
    VxOptionsFrame* m_frame = nullptr;
    QAction* m_render;
    QAction* m_ipr;
    QAction* m_stop;
    QAction* m_regionTool;
    QProgressBar* m_progress;
    QLabel* m_message;
    QTimer* m_poll;
    QPointer<VxRenderHandler> m_handler;
    QPointer<VxIPRRenderHandler> m_iprRenderer;
    std::unique_ptr<VxRenderHandler> m_iprHandler;
    QTimer* m_optionsRestart;
    QVector3D m_pivot;
    bool m_iprRunning = false;
    int m_iprRestarts = 0;
    bool m_rendering = false;
    bool m_closeWhenDone = false;
    bool m_succeeded = false;
    int m_finished = 0;
    int m_failedWrites = 0; // of the settings store, when last looked at
};
