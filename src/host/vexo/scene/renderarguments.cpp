/*
 * Reads the command line of a render into a VexoRenderRequest. A single pass stores the options as
 * they come, and the rules that involve several of them are checked afterwards, because the scene
 * may stand before, between or after the options. The helpers report a problem by throwing
 * ArgumentError, which parse catches and turns into false with a message.
 */
#include "renderarguments.h"

#include "vxfileio.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Does not leave parse, which is where it is caught.
struct ArgumentError
{
    QString message;
};

// Gives messages such as "--size: expected WIDTHxHEIGHT".
[[noreturn]] void fail(const QString& option, const QString& what)
{
    throw ArgumentError{option + QStringLiteral(": ") + what};
}

// Numbers are read in the "C" locale, whatever the user's.
double number(const QString& option, const QString& text, double low, double high)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        fail(option, QStringLiteral("\"%1\" is not a number").arg(text));
    if (v < low || v > high)
        fail(option, QStringLiteral("%1 is out of range [%2, %3]").arg(text).arg(low).arg(high));
    return v;
}

// The default upper bound, 1 << 30, is 1073741824 and still fits an int. Frame numbers and region
// corners use it.
int integer(const QString& option, const QString& text, int low, int high = 1 << 30)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        fail(option, QStringLiteral("\"%1\" is not a whole number").arg(text));
    if (v < low || v > high)
        fail(option, QStringLiteral("%1 is out of range [%2, %3]").arg(v).arg(low).arg(high));
    return v;
}

// "X" or "X,Y"; a single value stands for both.
QStringList oneOrTwo(const QString& option, const QString& text)
{
    // "4" becomes 4 and 4, "4,2" stays as it is and "1,2,3" is refused. The parts are still text
    // here; the caller checks them as numbers.
    QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() == 1)
        parts.append(parts.first());
    if (parts.size() != 2)
        fail(option, QStringLiteral("expected X or X,Y"));
    return parts;
}

} // namespace

// Goes by the name alone, without opening the file; "shot.RIB" counts too.
bool VexoRenderRequest::isRibFile() const { return scene.endsWith(QLatin1String(".rib"), Qt::CaseInsensitive); }

// The extension is compared in lower case, so "out.PNG" is accepted.
bool VexoRenderRequest::isWritableFormat(const QString& file)
{
    const QString ext = VxFileIO::getFileExtension(file).toLower();
    return ext == QLatin1String("png") || ext == QLatin1String("tif") || ext == QLatin1String("tiff") ||
           ext == QLatin1String("exr");
}

// Fields are stored while reading, so after a false return the request may be partly filled. It
// should start out fresh: a scene left from an earlier call would make the next scene an error,
// and procedural folders would add up.
bool VexoRenderRequest::parse(const QStringList& args, QString* error)
{
    try {
        // Only noted during the pass, since whether the scene is a RIB file may not be known until
        // a later argument.
        bool optionsGiven = false;
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args.at(i);
            // The image, the threads and the procedural path are the run's, not the frame's: a RIB file takes them too.
            optionsGiven = optionsGiven || (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-o") &&
                                            a != QLatin1String("--threads") && a != QLatin1String("--procedural-path"));
            // Takes the next argument and moves i past it, so the loop does not see the value as
            // an option or a scene. It must be called once for an option: a second call would take
            // the argument after that.
            auto value = [&]() -> QString {
                if (i + 1 >= args.size())
                    fail(a, QStringLiteral("needs a value"));
                return args.at(++i);
            };
            if (a == QLatin1String("-o")) {
                output = value();
                if (!isWritableFormat(output))
                    fail(a, QStringLiteral("\"%1\": vexo writes .png, .tif, .tiff and .exr images").arg(output));
            } else if (a == QLatin1String("--size")) {
                const QStringList wh = value().split(QLatin1Char('x'));
                if (wh.size() != 2)
                    fail(a, QStringLiteral("expected WIDTHxHEIGHT"));
                settings.imageSize = QSize(integer(a, wh[0], 1, 65536), integer(a, wh[1], 1, 65536));
            } else if (a == QLatin1String("--frames")) {
                const QStringList range = value().split(QLatin1Char('-'));
                if (range.size() > 2)
                    fail(a, QStringLiteral("expected FIRST or FIRST-LAST"));
                // "5-10" gives frames 5 to 10, and "7" gives 7 to 7. A negative frame cannot be
                // written: "-5" splits into an empty part and "5", and the empty part is not a
                // whole number.
                settings.firstFrame = integer(a, range[0], 0);
                settings.lastFrame = range.size() == 2 ? integer(a, range[1], 0) : *settings.firstFrame;
                if (*settings.lastFrame < *settings.firstFrame)
                    fail(a, QStringLiteral("the last frame comes before the first"));
            } else if (a == QLatin1String("--region")) {
                const QStringList c = value().split(QLatin1Char(','));
                if (c.size() != 4)
                    fail(a, QStringLiteral("expected X1,Y1,X2,Y2"));
                const QPoint p1(integer(a, c[0], 0), integer(a, c[1], 0));
                const QPoint p2(integer(a, c[2], 0), integer(a, c[3], 0));
                // Equal corners are allowed and name a single pixel.
                if (p2.x() < p1.x() || p2.y() < p1.y())
                    fail(a, QStringLiteral("the second corner is above or left of the first"));
                // QRect takes both corners as inside, so 0,0,99,49 is 100 by 50 pixels.
                region = QRect(p1, p2);
            } else if (a == QLatin1String("--samples")) {
                const QStringList xy = oneOrTwo(a, value());
                settings.xSamples = integer(a, xy[0], 1, 256);
                settings.ySamples = integer(a, xy[1], 1, 256);
            } else if (a == QLatin1String("--filter")) {
                const QString name = value();
                const int filter = VexoRenderSettings::filterFromName(name);
                if (filter < 0)
                    fail(
                        a,
                        QStringLiteral("unknown filter \"%1\" (box, triangle, catmull-rom, gaussian, sinc)").arg(name));
                settings.filter = filter;
            } else if (a == QLatin1String("--filter-width")) {
                const QStringList xy = oneOrTwo(a, value());
                settings.xFilterWidth = number(a, xy[0], 0.001, 64);
                settings.yFilterWidth = number(a, xy[1], 0.001, 64);
            } else if (a == QLatin1String("--gain")) {
                settings.gain = number(a, value(), 0, 1e6);
            } else if (a == QLatin1String("--gamma")) {
                settings.gamma = number(a, value(), 0.01, 100);
            } else if (a == QLatin1String("--shading-rate")) {
                settings.shadingRate = number(a, value(), 0.001, 1e4);
            } else if (a == QLatin1String("--ray-depth")) {
                settings.rayDepth = integer(a, value(), 0, 1000);
            } else if (a == QLatin1String("--motion-blur")) {
                settings.motionBlur = true;
            } else if (a == QLatin1String("--motion-samples")) {
                settings.motionSamples = integer(a, value(), 2, 64);
            } else if (a == QLatin1String("--motion-pct")) {
                settings.motionPct = integer(a, value(), 0, 100);
            } else if (a == QLatin1String("--threads")) {
                threads = integer(a, value(), 1, 4096);
            } else if (a == QLatin1String("--procedural-path")) {
                // The separator is the platform's, ";" on Windows and ":" elsewhere. Empty parts
                // are dropped, and giving the option again adds folders to those already there.
                for (const QString& folder : value().split(QDir::listSeparator(), Qt::SkipEmptyParts))
                    proceduralPath.append(QFileInfo(folder).absoluteFilePath());
            } else if (a == QLatin1String("--progressive")) {
                settings.progressive = true;
            } else if (a == QLatin1String("--rib")) {
                const QString rib = value();
                if (!rib.endsWith(QLatin1String(".rib"), Qt::CaseInsensitive))
                    fail(a, QStringLiteral("\"%1\": a RIB file ends in .rib").arg(rib));
                // Made absolute against the working directory of the moment, so a later change of
                // directory does not move the file.
                settings.ribFile = QFileInfo(rib).absoluteFilePath();
            } else if (a == QLatin1String("--collect")) {
                settings.ribCollect = true;
            } else if (a == QLatin1String("--keep-shadows") || a == QLatin1String("--no-keep-shadows")) {
                settings.ribKeepShadows = a == QLatin1String("--keep-shadows");
            } else if (a.startsWith(QLatin1Char('-'))) {
                // Must come after the known options and before the scene, or a misspelt option
                // would be taken for a scene file.
                fail(a, QStringLiteral("unknown option"));
            } else if (scene.isEmpty()) {
                scene = a;
            } else {
                fail(a, QStringLiteral("only one scene is rendered at a time"));
            }
        }
        if (scene.isEmpty())
            throw ArgumentError{QStringLiteral("no scene given")};
        // From here on the scene is either a RIB file or a .json file; another ending is refused.
        if (isRibFile()) {
            // A RIB file carries its own settings; only its image is named here.
            if (optionsGiven)
                throw ArgumentError{QStringLiteral("%1: a RIB file is rendered as it is; only -o, --threads and "
                                                   "--procedural-path apply")
                                        .arg(scene)};
        } else if (!scene.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
            throw ArgumentError{QStringLiteral("%1: vexo renders .json scenes and .rib files").arg(scene)};
        }
        if (!proceduralPath.isEmpty() && !isRibFile())
            throw ArgumentError{QStringLiteral("--procedural-path goes with a RIB file, whose procedurals it finds")};
        if ((settings.ribCollect || settings.ribKeepShadows) && !settings.ribFile)
            throw ArgumentError{QStringLiteral("--collect and --keep-shadows go with --rib FILE.rib")};
        if (settings.ribFile && region)
            throw ArgumentError{QStringLiteral("a region render is never written as RIB: leave out --region or --rib")};
        // With --rib the frame goes to the RIB file, so an image name would have no use.
        if (settings.ribFile && !output.isEmpty())
            throw ArgumentError{QStringLiteral("--rib writes the frame instead of an image: leave out -o")};
        // A RIB file names its own displays.
        if (output.isEmpty() && !settings.ribFile && needsImage && !isRibFile())
            throw ArgumentError{QStringLiteral("no image given (-o IMAGE)")};
    } catch (const ArgumentError& e) {
        // The caller may pass null when it does not want the reason.
        if (error)
            *error = e.message;
        return false;
    }
    return true;
}
