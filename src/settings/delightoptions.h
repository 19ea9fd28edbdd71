#pragma once

#include <QObject>
#include <QString>

// The renderer's own persistent settings, kept in the host's application
// settings under the group "3Delight". Getters read the store afresh, so a
// render sees the settings as they stand; setters write through and announce.
class VxDelightOptions : public QObject
{
    Q_OBJECT

public:
    VxDelightOptions();
    ~VxDelightOptions() override;

    int getBucketOrder() const;
    void setBucketOrder(int order);
    // The stored name of the in-memory bucket order; never reads the store.
    QString getBucketOrderName() const;

    int getBucketSize() const;
    void setBucketSize(int size);

    bool getRenderToRIB() const;
    void setRenderToRIB(bool onOff);

    QString getRIBFilename() const;
    void setRIBFilename(const QString& fileName);

    bool getRIBCollectAll() const;
    void setRIBCollectAll(bool onOff);

    bool getRIBKeepShadows() const;
    void setRIBKeepShadows(bool onOff);

    bool getProgressiveRender() const;
    void setProgressiveRender(bool onOff);

    // The stored name of a bucket order; orders outside 0 to 4 are "horizontal".
    static QString bucketOrderName(int order);
    // Exact, case-sensitive; anything unknown is 0.
    static int bucketOrderFromName(const QString& name);

Q_SIGNALS:
    void renderOrderChanged(int order);
    void bucketSizeChanged(int size);
    void progressiveRenderChanged(bool onOff);
    void settingsChanged();

protected Q_SLOTS:
    void resetSettings();

private:
    // Stores and announces a flag that has no signal of its own; false if unchanged.
    bool changeFlag(bool& field, bool onOff, const char* key);

    int bucketOrder;
    int bucketSize;
    bool renderToRIB;
    bool ribCollectAll;
    bool ribKeepShadows;
    bool progressiveRender;
    QString ribFilename;
};

// The one store of the process, created when the library loads; null if that failed.
extern VxDelightOptions* gDelightOptions;
