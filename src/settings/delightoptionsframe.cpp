/*
 * Builds the panel and moves values between its widgets and two sources: the host's current render
 * options for motion blur, and gDelightOptions for RIB export. A change of a widget emits
 * optionsChanged() but stores nothing; applyOptions() writes the widgets out and resetOptions()
 * loads them again. When the store announces a change, updateOptions() posts a reload event and
 * event() answers it with resetOptions(). Either source may be absent, and its half of the work is
 * then skipped.
 */
#include "delightoptionsframe.h"

#include "delightoptions.h"

#include "vxapp.h"
#include "vxfilefilter.h"
#include "vxfileio.h"
#include "vxmainwindow.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxslider.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <cmath>

namespace {

// event() recognises a reload by this number alone, so no other custom event sent to the panel may
// use it.
const QEvent::Type reloadEvent = QEvent::Type(QEvent::User + 18);

// Looked up afresh on each call. The result is null without an application, a render manager or
// options, so callers have to test it.
VxRenderOptions* currentRenderOptions()
{
    VxRenderMgr* mgr = vxApp ? vxApp->getRenderMgr() : nullptr;
    return mgr ? mgr->getRenderOptions() : nullptr;
}

// The slider's fraction as a whole percentage, truncated toward zero. A
// fraction that is a whole percentage in all but float rounding (0.53f is
// 0.52999997) counts as that percentage, or loading and applying 53 would give 52.
int percentOf(float fraction)
{
    // For 0.53f the product is about 52.999997, within 0.001 of 53, so the result is 53. For
    // 0.537f it is about 53.7, too far from 54, so it is truncated to 53.
    const double pct = double(fraction) * 100.0;
    const double nearest = std::round(pct);
    return int(std::abs(pct - nearest) < 1e-3 ? nearest : std::trunc(pct));
}

} // namespace

// The widgets have the panel or one of its group boxes as parent, so Qt deletes them; the pointers
// here own nothing.
class VxDelightOptionsFrame::Private
{
public:
    // Non-null while a reload is queued. Qt owns the event once it is posted, so this is only
    // compared with null, never followed or deleted.
    QEvent* pendingUpdate = nullptr;
    VxIntSlider* motionSamplesSlider = nullptr;
    QGroupBox* ribGroup = nullptr;
    QGroupBox* motionBlurGroup = nullptr;
    QLineEdit* ribFileEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QCheckBox* keepShadowsCheck = nullptr;
    QCheckBox* collectCheck = nullptr;
    VxFloatSlider* motionAmountSlider = nullptr;
    // The full path. The line edit shows just the short name, so applyOptions() has to take the
    // path from here.
    QString ribFilename;
};

VxDelightOptionsFrame::VxDelightOptionsFrame() : VxOptionsFrame(QStringLiteral("3Delight"), nullptr, QString())
{
    d = new Private;
    const int margin = style()->pixelMetric(QStyle::PixelMetric(QStyle::PM_CustomBase + 0), nullptr, this);
    const int browseWidth = style()->pixelMetric(QStyle::PixelMetric(QStyle::PM_CustomBase + 2), nullptr, this);
    setObjectName(QStringLiteral("ThreeDelightFrame"));

    auto* mainGrid = new QGridLayout(this);
    mainGrid->setContentsMargins(margin, margin, margin, margin);
    mainGrid->setSpacing(margin);

    d->motionBlurGroup = new QGroupBox(tr("Motion Blur"), this);
    d->motionBlurGroup->setObjectName(QStringLiteral("ThreeDelightFrameMotionBlurBox"));
    d->motionBlurGroup->setCheckable(true);
    // toggled() also fires when loadMotionBlur() changes the check mark from code, so loading
    // values can emit optionsChanged() too.
    connect(d->motionBlurGroup, SIGNAL(toggled(bool)), this, SIGNAL(optionsChanged()));

    auto* motionGrid = new QGridLayout;
    motionGrid->setContentsMargins(margin, margin, margin, margin);
    motionGrid->setSpacing(margin);
    auto* samplesLabel = new QLabel(tr("Motion Samples :"), d->motionBlurGroup);
    samplesLabel->setObjectName(QStringLiteral("ThreeDelightFrameMotionSamplesLbl"));
    d->motionSamplesSlider = new VxIntSlider(d->motionBlurGroup, QStringLiteral("ThreeDelightFrameMotionSamplesSldr"));
    d->motionSamplesSlider->setClamped(true);
    d->motionSamplesSlider->setMinMax(2, 64);
    d->motionSamplesSlider->setTextEditable(true);
    connect(d->motionSamplesSlider, SIGNAL(valueChanged(int)), this, SIGNAL(optionsChanged()));
    auto* amountLabel = new QLabel(tr("Motion Amount :"), d->motionBlurGroup);
    amountLabel->setObjectName(QStringLiteral("ThreeDelightFrameMotionPctLbl"));
    d->motionAmountSlider = new VxFloatSlider(d->motionBlurGroup, QStringLiteral("ThreeDelightFrameMotionPctSldr"));
    d->motionAmountSlider->setDisplayAsPercent(true);
    d->motionAmountSlider->setSensitivity(1.0f);
    d->motionAmountSlider->setTextEditable(true);
    connect(d->motionAmountSlider, SIGNAL(valueChanged(float)), this, SIGNAL(optionsChanged()));
    motionGrid->addWidget(samplesLabel, 0, 0, 1, 1, Qt::AlignRight);
    motionGrid->addWidget(d->motionSamplesSlider, 0, 1, 1, 2);
    motionGrid->addWidget(amountLabel, 1, 0, 1, 1, Qt::AlignRight);
    motionGrid->addWidget(d->motionAmountSlider, 1, 1, 1, 2);
    motionGrid->setColumnStretch(1, 2);
    d->motionBlurGroup->setLayout(motionGrid);
    mainGrid->addWidget(d->motionBlurGroup, 0, 0, 1, 4);

    d->ribGroup = new QGroupBox(tr("Render To RIB"), this);
    d->ribGroup->setObjectName(QStringLiteral("ThreeDelightFrameRenderToRIBGrpBox"));
    d->ribGroup->setCheckable(true);
    connect(d->ribGroup, SIGNAL(toggled(bool)), this, SIGNAL(optionsChanged()));

    auto* ribGrid = new QGridLayout;
    ribGrid->setContentsMargins(margin, margin, margin, margin);
    ribGrid->setSpacing(margin);
    d->ribFileEdit = new QLineEdit(d->ribGroup);
    d->ribFileEdit->setObjectName(QStringLiteral("ThreeDelightFrameRenderToRIBLEdit"));
    // The user can change the path only through pickRIB(), which keeps the stored path and the
    // short name on show in step.
    d->ribFileEdit->setReadOnly(true);
    d->browseButton = new QPushButton(QStringLiteral("..."), d->ribGroup);
    d->browseButton->setObjectName(QStringLiteral("ThreeDelightFrameBrowseBtn"));
    d->browseButton->setFixedWidth(browseWidth);
    connect(d->browseButton, SIGNAL(clicked()), this, SLOT(pickRIB()));
    d->keepShadowsCheck = new QCheckBox(tr("Keep Shadows"), d->ribGroup);
    d->keepShadowsCheck->setObjectName(QStringLiteral("ThreeDelightFrameKeepShadowsCbx"));
    connect(d->keepShadowsCheck, SIGNAL(toggled(bool)), this, SIGNAL(optionsChanged()));
    d->collectCheck = new QCheckBox(tr("Collect and Localize"), d->ribGroup);
    d->collectCheck->setObjectName(QStringLiteral("ThreeDelightFrameCollectAndLocalizeCbx"));
    connect(d->collectCheck, SIGNAL(toggled(bool)), this, SIGNAL(optionsChanged()));
    ribGrid->addWidget(d->ribFileEdit, 0, 0);
    ribGrid->addWidget(d->browseButton, 0, 1);
    ribGrid->addWidget(d->keepShadowsCheck, 1, 0);
    ribGrid->addWidget(d->collectCheck, 2, 0);
    d->ribGroup->setLayout(ribGrid);
    mainGrid->addWidget(d->ribGroup, 1, 0, 1, 4);

    mainGrid->setRowStretch(2, 1);
    mainGrid->setColumnStretch(1, 1);
    mainGrid->setColumnStretch(2, 10);
    mainGrid->setColumnMinimumWidth(0, 2);

    if (gDelightOptions)
        connect(gDelightOptions, SIGNAL(settingsChanged()), this, SLOT(updateOptions()));

    // All widgets must exist by now, because this fills them. A virtual call from a constructor
    // runs this class's version, even for an object of a derived class.
    resetOptions();
}

VxDelightOptionsFrame::~VxDelightOptionsFrame()
{
    // A reload still queued goes with the panel: Qt drops the posted events of a deleted receiver.
    delete d;
}

bool VxDelightOptionsFrame::event(QEvent* e)
{
    // The mark is cleared only after the reload, so a settingsChanged() raised during
    // resetOptions() queues no further one.
    if (e->type() == reloadEvent) {
        resetOptions();
        d->pendingUpdate = nullptr;
        return true;
    }
    return QFrame::event(e);
}

void VxDelightOptionsFrame::applyOptions()
{
    if (VxRenderOptions* options = currentRenderOptions()) {
        options->setMotionBlurSamples(d->motionSamplesSlider->getValue());
        options->setUseMotionBlur(d->motionBlurGroup->isChecked());
        options->setMotionBlurPct(percentOf(d->motionAmountSlider->getValue()));
    }
    if (!gDelightOptions)
        return;
    // A setter that finds a change emits settingsChanged(), which comes back to updateOptions().
    // Because that merely posts an event, the widgets still to be read keep the user's values; an
    // immediate reload after the first setter would replace them with the stored ones.
    gDelightOptions->setRenderToRIB(d->ribGroup->isChecked());
    gDelightOptions->setRIBFilename(d->ribFilename);
    gDelightOptions->setRIBCollectAll(d->collectCheck->isChecked());
    gDelightOptions->setRIBKeepShadows(d->keepShadowsCheck->isChecked());
}

void VxDelightOptionsFrame::loadMotionBlur(VxRenderOptions* options)
{
    if (!options)
        return;
    d->motionSamplesSlider->setValue(options->getMotionBlurSamples());
    d->motionBlurGroup->setChecked(options->useMotionBlur());
    // The host keeps a whole percentage and the slider a fraction: 50 becomes 0.5 here, and
    // percentOf() turns it back into 50 on apply.
    d->motionAmountSlider->setValue(float(options->getMotionBlurPct()) / 100.0f);
}

void VxDelightOptionsFrame::loadRIB()
{
    if (!gDelightOptions)
        return;
    d->ribGroup->setChecked(gDelightOptions->getRenderToRIB());
    d->ribFilename = gDelightOptions->getRIBFilename();
    d->ribFileEdit->setText(VxFileIO::getShortFileName(d->ribFilename));
    d->collectCheck->setChecked(gDelightOptions->getRIBCollectAll());
    d->keepShadowsCheck->setChecked(gDelightOptions->getRIBKeepShadows());
}

// Replaces whatever has been edited in the panel but not yet applied.
void VxDelightOptionsFrame::resetOptions()
{
    loadMotionBlur(currentRenderOptions());
    loadRIB();
}

void VxDelightOptionsFrame::restoreDefaults(VxRenderOptions* options)
{
    // The ray depth, samples, gain, gamma, shading rate and filter values repeat the property
    // defaults in VxDelightRenderOptionsHelper, so change them in both places.
    if (options) {
        options->setRayTraceDepth(2);
        options->setUseMotionBlur(false);
        options->setMotionBlurPct(100);
        options->setGain(1.0);
        options->setGamma(1.0);
        options->setMotionBlurSamples(2);
        options->setXPixelSamples(4);
        options->setYPixelSamples(4);
        options->setShadowSamples(16);
        options->setShadingRate(1.0);
        options->setPixelFilter(VxRenderOptions::SincFilter);
        options->setGammaCorrection(VxRenderOptions::GammaCorrectionOff);
        options->setXFilterWidth(6.0);
        options->setYFilterWidth(6.0);
    }
    loadMotionBlur(options);
    if (!gDelightOptions)
        return;
    // These three are set with signals on, so that the properties of VxDelightRenderOptionsHelper
    // follow the store.
    gDelightOptions->setProgressiveRender(false);
    gDelightOptions->setBucketOrder(0);
    gDelightOptions->setBucketSize(16);
    // The RIB settings are this panel's alone: no one else needs to hear of them.
    const bool wasBlocked = gDelightOptions->blockSignals(true);
    gDelightOptions->setRenderToRIB(false);
    gDelightOptions->setRIBFilename(QString());
    gDelightOptions->setRIBCollectAll(false);
    gDelightOptions->setRIBKeepShadows(true);
    // Puts back the earlier state instead of plainly unblocking, in case the caller had blocked
    // the signals already.
    gDelightOptions->blockSignals(wasBlocked);
    // The blocked signals did not reach this panel either, so it has to reload its RIB widgets
    // itself.
    loadRIB();
}

void VxDelightOptionsFrame::updateOptions()
{
    // One queued event is enough, because the reload reads the values as they stand on delivery:
    // three changes in a row lead to a single resetOptions().
    if (d->pendingUpdate)
        return;
    d->pendingUpdate = new QEvent(reloadEvent);
    QCoreApplication::postEvent(this, d->pendingUpdate);
}

void VxDelightOptionsFrame::updateRIB(bool onOff)
{
    d->browseButton->setEnabled(onOff);
    d->ribFileEdit->setEnabled(onOff);
    Q_EMIT optionsChanged();
}

void VxDelightOptionsFrame::pickRIB()
{
    VxMainWindow* window = vxApp ? vxApp->getInterface() : nullptr;
    const VxFileFilter filter(QStringLiteral("RIB Files"), QStringLiteral("rib"));
    if (!window)
        return;
    QString picked;
    // The dialog starts from the folder of the present path, and a false result leaves that path
    // as it was.
    if (!window->doFileDialog(false, tr("Render to RIB"), VxFileIO::getFilePath(d->ribFilename), filter, picked,
                              nullptr, nullptr))
        return;
    // The choice stays in the panel until applyOptions() stores it. The signal is emitted by hand
    // because the line edit has no connection of its own to optionsChanged().
    d->ribFilename = picked;
    d->ribFileEdit->setText(VxFileIO::getShortFileName(picked));
    Q_EMIT optionsChanged();
}
