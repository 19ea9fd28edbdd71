#pragma once

#include "vxcore_export.h"

#include <QString>

#include <limits>
#include <new>
#include <utility>
#include <vector>

// Writes a misuse of VxTArray as one warning "file(line): message", the file
// shortened to its part from the last source-tree folder on.
VXCORE_EXPORT void reportArrayError(const char* file, unsigned line, const QString& message);

// A growable array that grows its capacity a fixed number of entries at a
// time and reports misuse as a warning instead of failing.
template <typename T>
class VxTArray
{
public:
    explicit VxTArray(int growBy = 8) : m_growBy(growBy > 0 ? growBy : 8) {}

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    int capacity() const { return int(m_items.capacity()); }
    int growBy() const { return m_growBy; }

    // Adds size default-constructed entries at the end; returns the index of the first.
    int addSpace(int size)
    {
        if (size <= 0 || size > std::numeric_limits<int>::max() - count()) {
            reportArrayError(__FILE__, __LINE__, QStringLiteral("Invalid size '%1' passed to VxTArray::addSpace()").arg(size));
            return -1;
        }
        const int first = count();
        if (!reserveFor(first + size))
            return -1;
        m_items.resize(size_t(first + size));
        return first;
    }

    // The index of the new entry, or -1 when the array could not grow.
    int append(const T& item) { return append(T(item)); }

    int append(T&& item)
    {
        if (!reserveFor(count() + 1))
            return -1;
        m_items.push_back(std::move(item));
        return count() - 1;
    }

    T& operator[](int index)
    {
        if (index < 0 || index >= count()) {
            reportArrayError(__FILE__, __LINE__, QStringLiteral("Index out of range in VxTArray::operator[]"));
            m_invalid = T();
            return m_invalid;
        }
        return m_items[size_t(index)];
    }

    const T& operator[](int index) const { return const_cast<VxTArray*>(this)->operator[](index); }

    void removeByIndex(int start, int items = 1)
    {
        if (start < 0 || start >= count()) {
            reportArrayError(__FILE__, __LINE__,
                             QStringLiteral("Invalid starting index specified in VxTArray::removeByIndex()"));
            return;
        }
        if (items < 0 || items > count() - start) {
            reportArrayError(__FILE__, __LINE__,
                             QStringLiteral("Too many items specified for removal in VxTArray::removeByIndex()"));
            return;
        }
        m_items.erase(m_items.begin() + start, m_items.begin() + start + items);
    }

    // Empties the array; its storage stays for the entries to come.
    void clear() { m_items.clear(); }

    void swap(VxTArray& other)
    {
        m_items.swap(other.m_items);
        std::swap(m_growBy, other.m_growBy);
    }

    T* data() { return m_items.data(); }
    const T* data() const { return m_items.data(); }

private:
    bool reserveFor(int needed)
    {
        if (needed <= capacity())
            return true;
        const int steps = (needed + m_growBy - 1) / m_growBy;
        try {
            m_items.reserve(size_t(steps) * size_t(m_growBy));
        } catch (const std::bad_alloc&) {
            reportArrayError(__FILE__, __LINE__,
                             QStringLiteral("Invalid size '%1' passed to VxTArray::addSpace()").arg(needed - count()));
            return false;
        }
        return true;
    }

    std::vector<T> m_items;
    int m_growBy;
    T m_invalid{};
};
