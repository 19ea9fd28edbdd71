/*
 * Reads and writes one group of the host's ini file through a QSettings that lives as long as the
 * object. Getters return the caller's default when a key is missing or, for numbers, unusable, and
 * tell so through found. Setters end in written(), which pushes the change to disk at once and
 * adds failures to a counter shared by the whole process.
 */
#include "vxappsettings.h"

#include "vxapp.h"

#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <cmath>

namespace {
std::atomic<int> writeFailures{0};
} // namespace

int VxAppSettings::failedWrites() { return writeFailures; }

QString VxAppSettings::settingsFile()
{
    // The application object comes first because setSettingsFile() may have changed the file; the
    // rest serves callers that run without one.
    if (vxApp)
        return vxApp->getSettingsFile();
    const QString env = qEnvironmentVariable("VEXO_SETTINGS");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vexo/VexoStudio.ini");
}

VxAppSettings::VxAppSettings(const QString& group) : m_settings(new QSettings(settingsFile(), QSettings::IniFormat))
{
    m_settings->beginGroup(group);
}

VxAppSettings::~VxAppSettings()
{
    m_settings->endGroup();
    delete m_settings; // writes pending changes
}

QString VxAppSettings::getStringValue(const QString& key, const QString& defaultValue, bool* found) const
{
    const QVariant v = m_settings->value(key);
    if (found)
        *found = v.isValid();
    return v.isValid() ? v.toString() : defaultValue;
}

int VxAppSettings::getIntValue(const QString& key, int defaultValue, bool* found) const
{
    const QVariant v = m_settings->value(key);
    bool ok = false;
    const int value = v.toInt(&ok);
    if (found)
        *found = v.isValid() && ok;
    // Text that is no integer, such as "abc", counts as not found.
    return v.isValid() && ok ? value : defaultValue;
}

bool VxAppSettings::getBoolValue(const QString& key, bool defaultValue, bool* found) const
{
    const QVariant v = m_settings->value(key);
    if (found)
        *found = v.isValid();
    return v.isValid() ? v.toBool() : defaultValue;
}

bool VxAppSettings::written() const
{
    // Syncing first makes the status cover the change just set, rather than leave it to the
    // destructor, where no caller could see a failure.
    m_settings->sync();
    const bool ok = m_settings->status() == QSettings::NoError && m_settings->isWritable();
    if (!ok)
        ++writeFailures;
    return ok;
}

bool VxAppSettings::setStringValue(const QString& key, const QString& value)
{
    m_settings->setValue(key, value);
    return written();
}

bool VxAppSettings::setIntValue(const QString& key, int value)
{
    m_settings->setValue(key, value);
    return written();
}

bool VxAppSettings::setBoolValue(const QString& key, bool value)
{
    m_settings->setValue(key, value);
    return written();
}

double VxAppSettings::getDoubleValue(const QString& key, double defaultValue, bool* found) const
{
    const QVariant v = m_settings->value(key);
    bool ok = false;
    const double value = QLocale::c().toDouble(v.toString().trimmed(), &ok);
    // The conversion accepts "inf" and "nan", which are turned away here.
    ok = ok && v.isValid() && std::isfinite(value);
    if (found)
        *found = ok;
    return ok ? value : defaultValue;
}

bool VxAppSettings::setDoubleValue(const QString& key, double value)
{
    // Seventeen significant digits bring any finite double back exactly; 0.1 is stored as
    // 0.10000000000000001.
    m_settings->setValue(key, QString::number(value, 'g', 17));
    return written();
}
