#pragma once

// Reading JSON documents with messages that say where a value is wrong, by
// JSON path: lights[2].type: unknown light type "area".

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector2D>
#include <QVector3D>

#include <climits>
#include <cmath>
#include <initializer_list>

namespace vexojson {

struct ReadError
{
    QString message;
};

// A JSON value and where it sits in the document, for messages.
class At
{
public:
    // root names the document in a message about the document itself.
    At(const QJsonValue& value, const QString& path, const QString& root = QStringLiteral("scene"))
        : m_value(value), m_path(path), m_root(root)
    {}

    const QString& path() const { return m_path; }
    const QJsonValue& value() const { return m_value; }
    bool isNumber() const { return m_value.isDouble(); }
    bool isString() const { return m_value.isString(); }
    bool isArray() const { return m_value.isArray(); }
    QStringList keys() const { return m_value.toObject().keys(); }
    bool has(const char* key) const { return m_value.isObject() && m_value.toObject().contains(QLatin1String(key)); }
    At operator[](const char* key) const
    {
        const QString name = QLatin1String(key);
        return At(m_value.toObject().value(name), m_path.isEmpty() ? name : m_path + QLatin1Char('.') + name, m_root);
    }
    At operator[](int index) const
    {
        return At(m_value.toArray().at(index), m_path + QStringLiteral("[%1]").arg(index), m_root);
    }

    [[noreturn]] void fail(const QString& message) const
    {
        throw ReadError{(m_path.isEmpty() ? m_root : m_path) + QStringLiteral(": ") + message};
    }

    // An object whose keys are all among the allowed ones: a misspelt key is an error, not a silent default.
    void object(std::initializer_list<const char*> allowed) const
    {
        if (!m_value.isObject())
            fail(QStringLiteral("expected an object"));
        if (allowed.size() == 0)
            return;
        const QJsonObject o = m_value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool known = false;
            for (const char* key : allowed)
                known = known || it.key() == QLatin1String(key);
            if (!known)
                (*this)[it.key().toUtf8().constData()].fail(QStringLiteral("unknown key"));
        }
    }
    int size() const
    {
        if (!m_value.isArray())
            fail(QStringLiteral("expected an array"));
        return m_value.toArray().size();
    }
    double number() const
    {
        if (!m_value.isDouble())
            fail(QStringLiteral("expected a number"));
        return m_value.toDouble();
    }
    double number(double low, double high) const
    {
        const double v = number();
        if (v < low || v > high)
            fail(QStringLiteral("%1 is out of range [%2, %3]").arg(v).arg(low).arg(high));
        return v;
    }
    int integer(int low = INT_MIN) const
    {
        const double v = number();
        if (v != std::floor(v) || std::fabs(v) > 1e9)
            fail(QStringLiteral("expected a whole number"));
        if (v < low)
            fail(QStringLiteral("must be at least %1").arg(low));
        return int(v);
    }
    QString string() const
    {
        if (!m_value.isString())
            fail(QStringLiteral("expected a string"));
        return m_value.toString();
    }
    bool boolean() const
    {
        if (!m_value.isBool())
            fail(QStringLiteral("expected true or false"));
        return m_value.toBool();
    }
    QList<double> numbers(int count) const
    {
        if (!m_value.isArray() || m_value.toArray().size() != count)
            fail(QStringLiteral("expected an array of %1 numbers").arg(count));
        QList<double> out;
        for (int i = 0; i < count; ++i)
            out.append((*this)[i].number());
        return out;
    }
    QVector3D vector() const
    {
        const QList<double> v = numbers(3);
        return QVector3D(float(v[0]), float(v[1]), float(v[2]));
    }
    QVector2D vector2() const
    {
        const QList<double> v = numbers(2);
        return QVector2D(float(v[0]), float(v[1]));
    }
    QColor color() const
    {
        const QList<double> v = numbers(3);
        for (int i = 0; i < 3; ++i)
            if (v[i] < 0 || v[i] > 1)
                (*this)[i].fail(QStringLiteral("colour components are between 0 and 1"));
        return QColor::fromRgbF(v[0], v[1], v[2]);
    }
    // One of the names, by its index in the list.
    int choice(std::initializer_list<const char*> names, const char* what) const
    {
        const QString s = string();
        int index = 0;
        for (const char* name : names) {
            if (s == QLatin1String(name))
                return index;
            ++index;
        }
        fail(QStringLiteral("unknown %1 \"%2\"").arg(QLatin1String(what), s));
    }

private:
    QJsonValue m_value;
    QString m_path;
    QString m_root;
};

// Shader parameters: a number is a float, [r, g, b] a colour, {"point": [x, y, z]} a point, text a
// string, {"matrix": [16 numbers]} a matrix (as a parameter list gives it) and {"array": [...]} an array
// of such values, all of one type (a QVariantList).
QVariant readParameter(const At& at);

} // namespace vexojson
