/*
 * Turns a JSON value into the QVariant of a shader parameter, choosing the type by the form of the
 * value. An array calls the same function for its elements, and a form that fits nothing ends in a
 * ReadError with its path.
 */
#include "jsonat.h"

#include <QMatrix4x4>

namespace vexojson {

namespace {

// inArray is true for the elements of an array, which closes the "array" form to them: arrays do
// not nest.
QVariant readElement(const At& at, bool inArray)
{
    if (at.isNumber())
        return at.number();
    if (at.isString())
        return at.string();
    if (at.isArray())
        return at.color();
    if (at.has("point")) {
        at.object({"point"});
        return QVariant::fromValue(at["point"].vector());
    }
    if (at.has("matrix")) {
        at.object({"matrix"});
        const QList<double> v = at["matrix"].numbers(16);
        float rows[16];
        // QMatrix4x4 takes the values row by row, so v[3] lands in row 0, column 3.
        for (int i = 0; i < 16; ++i)
            rows[i] = float(v[i]);
        return QVariant::fromValue(QMatrix4x4(rows));
    }
    if (!inArray && at.has("array")) {
        at.object({"array"});
        const At elements = at["array"];
        const int n = elements.size();
        if (n == 0)
            elements.fail(QStringLiteral("an array has at least one element"));
        QVariantList list;
        for (int i = 0; i < n; ++i) {
            list.append(readElement(elements[i], true));
            // Compared with the first element: [0.5, "a"] fails at index 1.
            if (list.last().type() != list.first().type())
                elements[i].fail(QStringLiteral("the elements of an array are of one type"));
        }
        return list;
    }
    at.fail(inArray ? QStringLiteral("expected a number, a colour [r, g, b], a string, {\"point\": [x, y, z]} or "
                                     "{\"matrix\": [16 numbers]}")
                    : QStringLiteral("expected a number, a colour [r, g, b], a string, {\"point\": [x, y, z]}, "
                                     "{\"matrix\": [16 numbers]} or {\"array\": [...]}"));
}

} // namespace

QVariant readParameter(const At& at) { return readElement(at, false); }

} // namespace vexojson
