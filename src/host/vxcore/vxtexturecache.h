#pragma once

#include "vxcore_export.h"

#include <QString>
#include <QtGlobal>

// Prepared textures kept between runs in a folder that several processes may
// share. An entry is found by a key that names everything its preparation
// depended on; it is published whole (written under another name, then linked
// to its own), and an entry in use is held by a shared lock, which eviction
// (least recently used first, down to the size bound) respects.
class VXCORE_EXPORT VxTextureCache
{
public:
    // An entry in use: its file, held while the lease lives.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        bool isValid() const { return m_fd >= 0; }
        QString file() const { return m_file; }

    private:
        friend class VxTextureCache;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        int m_fd = -1;
        QString m_file;
    };

    VxTextureCache(const QString& folder, qint64 maxBytes);

    QString getFolder() const { return m_folder; }
    qint64 getMaxBytes() const { return m_maxBytes; }

    // The key of preparing source with these settings by tool; empty when the
    // source or the tool cannot be examined (nothing is cached then).
    static QString makeKey(const QString& source, float gamma, int textureType, int gammaCorrection,
                           const QString& tool);

    // The entry of key, held; invalid when there is none.
    Lease find(const QString& key) const;
    // Publishes prepared as the entry of key (moved when move is set and the file
    // system allows, copied otherwise), then keeps the folder within its bound.
    // An entry another process published first is taken as it is.
    Lease store(const QString& key, const QString& prepared, bool move, QString* error) const;

private:
    QString entryStem(const QString& key) const;
    void evict() const;

    QString m_folder;
    qint64 m_maxBytes;
};
