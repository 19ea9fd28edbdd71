#pragma once

#include "vxcore_export.h"

// Counts the users of an item that several others share.
class VXCORE_EXPORT VxRefCountedItem
{
public:
    void ref() { ++m_refs; }
    // Returns the references left.
    int unref() { return --m_refs; }
    int refCount() const { return m_refs; }

private:
    int m_refs = 0;
};
