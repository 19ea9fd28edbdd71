#pragma once

#include "vxcore_export.h"

#include <QString>

class QSettings;

// One group of the host application's settings file. Short-lived: open it,
// read or write, let it go; values written are on disk when it is destroyed.
class VXCORE_EXPORT VxAppSettings
{
public:
    explicit VxAppSettings(const QString& group);
    ~VxAppSettings();

    QString getStringValue(const QString& key, const QString& defaultValue, bool* found = nullptr) const;
    int getIntValue(const QString& key, int defaultValue, bool* found = nullptr) const;
    bool getBoolValue(const QString& key, bool defaultValue, bool* found = nullptr) const;
    // Kept as text in the "C" locale, to the last bit; a value that is no finite number is not found.
    double getDoubleValue(const QString& key, double defaultValue, bool* found = nullptr) const;

    bool setStringValue(const QString& key, const QString& value);
    bool setIntValue(const QString& key, int value);
    bool setBoolValue(const QString& key, bool value);
    bool setDoubleValue(const QString& key, double value);

    // The file the host application keeps its settings in.
    static QString settingsFile();
    // Writes of this process that did not reach the settings file, so far: a
    // caller that cannot see a write's result (one made through a signal) compares it before and after.
    static int failedWrites();

private:
    VxAppSettings(const VxAppSettings&) = delete;
    VxAppSettings& operator=(const VxAppSettings&) = delete;
    bool written() const;

    QSettings* m_settings;
};
