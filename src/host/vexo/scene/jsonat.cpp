/*
 * Picks the parameter's type from the JSON value's own shape; an object may hold "point" and no
 * other key, and other shapes fail.
 */
#include "jsonat.h"

namespace vexojson {

QVariant readParameter(const At& at)
{
    if (at.isNumber())
        return at.number();
    if (at.has("point")) {
        at.object({"point"});
        return QVariant::fromValue(at["point"].vector());
    }
    if (at.isString())
        return at.string();
    if (at.isArray())
        return at.color();
    at.fail(QStringLiteral("expected a number, a colour [r, g, b], a string or {\"point\": [x, y, z]}"));
}

} // namespace vexojson
