#include "ribpackage.h"

#include "vxfilewrite.h"

#include "render/shading/shading.h"

#include "ri/ribinput.h"
#include "ri/ribreader.h"
#include "ri/ribwriter.h"
#include "ri/rirequests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

const char* const shaderFolder = "shaders";
const char* const packagedShaderPath = "shaders:&";

// Shaders the renderer implements itself need no file: the renderer's own
// list decides, so that the two never disagree.
bool isBuiltInShader(const std::string& name)
{
    return vxRtIsSurfaceShader(name) || vxRtIsLightShader(name) || name == "background";
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One plain file name: whatever the RIB file wrote, no folder and no "..".
std::string safeFileName(const std::string& reference)
{
    std::string name = fs::path(reference).filename().string();
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "file";
    return name;
}

// Only a regular file is read: a folder would make the stream fail half-way.
bool readAll(const std::string& path, std::string& text)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

// A RIB file's text as the reader sees it, so that the places it reports
// are places in this text: uncompressed, binary requests written out.
bool readDocument(const std::string& path, std::string& text, bool& compressed)
{
    if (!readAll(path, text))
        return false;
    std::string error;
    compressed = vxRibIsGzip(text);
    if (compressed && !vxRibGunzip(text, error))
        return false;
    vxRibDecodeBinary(text, error);
    return true;
}

// Where the packaged file's own settings go: after its leading comments and version line.
size_t headerEnd(const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r'))
            ++start;
        const bool header =
            start == text.size() || text[start] == '\n' || text[start] == '#' || text.compare(start, 7, "version") == 0;
        if (!header)
            return pos;
        const size_t nl = text.find('\n', start);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return pos;
}

class Packager : public VxRiNullTarget
{
public:
    Packager(const VxRibPackageSpec& spec, VxRibPackageReport& report)
        : spec(spec), report(report),
          reader(*this, [this](int code, int severity, const char* text) { readerMessage(code, severity, text); })
    {
        reader.setArchives(VxRibReader::Archives::Inline);
        reader.setArchiveHook([this](const char* name, const std::string& path) { return archive(name, path); });
        reader.setShaderHook(
            [this](const char*, const char* name, const VxRiParamList& params) { shaderWithParams(name, params); });
        reader.searchPaths().setPaths(VxRibSearchPaths::Shader, spec.shaderPaths);
        reader.setUndeclaredHook(
            [this](const char*, const char* const* values, int count) { undeclared(values, count); });
    }

    void run();

    // Every request: its shaders, inputs and archives, and the files its parameters name.
    void request(VxRiReq id, const VxRiArgs& a, const VxRiParamList& params) override;

private:
    // A change to a RIB file's text. Names in the folder are only given once
    // every source is known, so a reference is kept by its source until then.
    struct Edit
    {
        enum Kind { Insert, Text, File, Shader };
        size_t begin;
        size_t end;
        Kind kind;
        std::string value; // Insert: text to insert; Text: the new string; File, Shader: the canonical source
        std::string original;
    };

    // A RIB file of the package: its text, its canonical source, its rewrites.
    struct Document
    {
        std::string text;
        std::string source;
        std::vector<Edit> edits;
        bool compressed = false; // written back compressed
    };

    // A file that goes into the package, by its canonical source.
    struct Entry
    {
        std::string folder;   // "" or the shader folder
        std::string fileName; // the name it asks for
        bool document;        // written from its rewritten text rather than copied
        std::string name;     // its name in the folder, once given
        bool inPlace = false; // it already is its own copy, at that name
    };

    void readerMessage(int code, int severity, const char* text)
    {
        // An archive that cannot be followed is a missing dependency; the rest is about the text.
        if (code == VI_E_NESTING)
            report.missing.push_back(text);
        else if (severity >= VI_E_WARNING)
            report.warnings.push_back(text);
    }

    std::string where() const { return reader.fileName() + ':' + std::to_string(reader.line()) + ": "; }

    void missing(const char* what, const char* name)
    {
        report.missing.push_back(where() + what + " \"" + name + "\" not found");
    }

    void rewrite(const char* value, Edit::Kind kind, const std::string& to)
    {
        size_t begin = 0;
        size_t end = 0;
        if (!reader.sourceRange(value, begin, end))
            return;
        documents[reader.fileName()].edits.push_back({begin, end, kind, to, value});
    }

    // Whether the file sits in one of the folders the shader search path starts with, the renderer's own.
    bool isRendererShader(const std::string& path) const
    {
        const std::string folder = canonical(fs::path(path).parent_path().string());
        for (const std::string& dir : spec.shaderPaths)
            if (!folder.empty() && canonical(dir) == folder)
                return true;
        return false;
    }

    static std::string canonical(const std::string& path)
    {
        std::error_code ec;
        const fs::path result = fs::canonical(path, ec);
        return ec ? std::string() : result.string();
    }

    // Notes a source for the package; false when it was noted before.
    bool add(const std::string& source, const std::string& folder, const std::string& fileName, bool document)
    {
        if (entries.count(source))
            return false;
        entries.emplace(source, Entry{folder, fileName, document, std::string()});
        order.push_back(source);
        return true;
    }

    // A file that a value names: packaged, and the value rewritten to its copy.
    void file(const char* value, const std::string& path)
    {
        const std::string source = canonical(path);
        if (source.empty())
            return missing("file", value);
        add(source, std::string(), safeFileName(path), false);
        rewrite(value, Edit::File, source);
    }

    void files(const VxRiParamList& params)
    {
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            if (p.decl.storage() != VxRiStorage::String || p.decl.name == "__handleid")
                continue;
            for (int k = 0; k < p.count; ++k) {
                const char* value = p.strings()[k];
                if (!value || !*value || !VxRibSearchPaths::isFileReference(p.decl.name, value))
                    continue;
                input(value);
            }
        }
    }

    // A file a request reads, found as a texture is.
    void input(const char* value)
    {
        if (!value || !*value)
            return;
        const std::string path = reader.findFile(VxRibSearchPaths::Texture, value);
        if (!path.empty())
            file(value, path);
        else
            missing("file", value);
    }

    // Under a token nobody declared, a string is a file when one of that name
    // exists or it has the extension of a map.
    void undeclared(const char* const* values, int count)
    {
        for (int k = 0; k < count; ++k) {
            const char* value = values[k];
            if (!value || !*value)
                continue;
            if (!reader.findFile(VxRibSearchPaths::Texture, value).empty() ||
                VxRibSearchPaths::isFileReference(std::string_view(), value))
                input(value);
        }
    }

    void shaderWithParams(const char* name, const VxRiParamList& params)
    {
        shader(name);
        files(params);
    }

    void shader(const char* name)
    {
        if (!name || !*name)
            return;
        std::string fileName = name;
        if (fs::path(fileName).extension() != ".sdl")
            fileName += ".sdl";
        const std::string path = reader.searchPaths().find(VxRibSearchPaths::Shader, fileName, std::string());
        if (path.empty()) {
            if (!isBuiltInShader(name))
                missing("shader", name);
            return;
        }
        if (isBuiltInShader(name) && isRendererShader(path))
            return; // the renderer's own copy of a standard shader travels with the renderer
        const std::string source = canonical(path);
        if (source.empty())
            return missing("shader", name);
        add(source, shaderFolder, safeFileName(fileName), false);
        shadersPackaged = true;
        rewrite(name, Edit::Shader, source);
    }

    bool archive(const char* name, const std::string& path)
    {
        const std::string source = path.empty() ? std::string() : canonical(path);
        if (source.empty()) {
            missing("archive", name);
            return false;
        }
        if (!entries.count(source)) {
            Document& doc = documents[path];
            doc.source = source;
            if (!readDocument(path, doc.text, doc.compressed)) {
                missing("archive", name);
                documents.erase(path);
                return false;
            }
        }
        rewrite(name, Edit::File, source);
        // Packaged already, or being read further up: not read again.
        return add(source, std::string(), safeFileName(path), true);
    }

    enum class Occupant { None, Other, Itself, Source };
    Occupant occupant(const std::string& name, const std::string& source) const;
    void giveNames();
    std::string resolve(const Document& doc) const;

    // Where a file of the package goes; empty when that would leave the folder.
    std::string destination(const std::string& name, std::string& error) const;
    bool replace(const std::string& name, const std::string* text, const std::string& source, std::string& error) const;

    const VxRibPackageSpec& spec;
    VxRibPackageReport& report;
    VxRibReader reader;
    fs::path dir;                              // canonical
    std::map<std::string, Entry> entries;      // by canonical source
    std::vector<std::string> order;            // canonical sources, in the order they were met
    std::map<std::string, Document> documents; // by the path the reader reads them under
    std::string mainSource;                    // canonical
    bool shadersPackaged = false;
};

// The requests of the table without a call of their own: shaders they name,
// the files they read, and the archives a procedural reads, followed inside.
void Packager::request(VxRiReq id, const VxRiArgs& a, const VxRiParamList& params)
{
    switch (id) {
    case VxRiReq::Option:
        if (std::strcmp(a.s[0], "searchpath") != 0)
            break;
        for (int i = 0; i < params.size(); ++i) {
            VxRibSearchPaths::Kind kind;
            const VxRiParam& p = params[i];
            if (VxRibSearchPaths::kindOf(p.decl.name, kind) && kind == VxRibSearchPaths::Shader && p.count > 0 &&
                p.decl.storage() == VxRiStorage::String)
                rewrite(p.strings()[0], Edit::Text, packagedShaderPath);
        }
        return;
    case VxRiReq::Surface:
    case VxRiReq::LightSource:
    case VxRiReq::Imager:
        return shaderWithParams(a.s[0], params);
    case VxRiReq::AreaLightSource:
    case VxRiReq::Shader:
    case VxRiReq::PixelSampleImager:
        shader(a.s[0]);
        break;
    case VxRiReq::MakeTexture:
    case VxRiReq::MakeBump:
    case VxRiReq::MakeLatLongEnvironment:
    case VxRiReq::MakeShadow:
        input(a.s[0]); // the second name is what the request makes
        break;
    case VxRiReq::MakeCubeFaceEnvironment:
        for (int k = 0; k < 6; ++k)
            input(a.s[k]);
        break;
    case VxRiReq::MakeBrickMap:
        for (int k = 0; k < a.nstrings[0]; ++k)
            input(a.strings[0][k]);
        break;
    case VxRiReq::Procedural:
        if (a.s[0] && std::strcmp(a.s[0], "DelayedReadArchive") == 0 && a.nstrings[0] > 0 && a.strings[0][0]) {
            const char* name = a.strings[0][0];
            const std::string path = reader.findFile(VxRibSearchPaths::Archive, name);
            // The reader's arguments are done with: the archive reuses them.
            if (archive(name, path))
                reader.readFile(path);
        }
        break;
    default:
        break;
    }
    files(params);
}

// What stands at a name in the folder, from the point of view of source.
Packager::Occupant Packager::occupant(const std::string& name, const std::string& source) const
{
    std::error_code ec;
    const fs::path path = dir / name;
    if (!fs::exists(path, ec))
        return Occupant::None;
    const std::string there = canonical(path.string());
    if (there == source)
        return Occupant::Itself;
    return entries.count(there) ? Occupant::Source : Occupant::Other;
}

// Names are given once every source is known, in the order the sources were
// met: a name where a source of the package lies is never taken, since the
// copy would replace a file that is still to be read, or the user's own.
void Packager::giveNames()
{
    std::set<std::string> taken; // in lower case, so that names differ on any file system
    for (const std::string& source : order) {
        Entry& entry = entries.at(source);
        const fs::path file(entry.fileName);
        const std::string stem = file.stem().string();
        const std::string extension = file.extension().string();
        const std::string prefix = entry.folder.empty() ? std::string() : entry.folder + '/';
        std::string name = prefix + entry.fileName;
        for (int n = 1;; ++n) {
            std::error_code ec;
            const fs::path path = dir / name;
            if (!taken.count(lower(name)) && (fs::is_symlink(path, ec) || !fs::is_directory(path, ec))) {
                const Occupant there = occupant(name, source);
                if (there == Occupant::Itself && !entry.document) {
                    entry.inPlace = true;
                    break;
                }
                if (there == Occupant::None || there == Occupant::Other)
                    break;
            }
            name = prefix + stem + '_' + std::to_string(n) + extension;
        }
        taken.insert(lower(name));
        entry.name = name;
    }
}

// The document's text with its references turned to the names in the folder.
std::string Packager::resolve(const Document& doc) const
{
    std::vector<Edit> edits = doc.edits;
    if (doc.source == mainSource && shadersPackaged) {
        std::string line = "Option \"searchpath\" \"shader\" ";
        std::string value;
        VxRibWriter::appendString(value, packagedShaderPath);
        line += '[' + value + "]\n";
        const size_t at = headerEnd(doc.text);
        edits.push_back({at, at, Edit::Insert, line, std::string()});
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string text;
    size_t pos = 0;
    for (const Edit& edit : edits) {
        if (edit.begin < pos)
            continue;
        std::string replacement;
        if (edit.kind == Edit::Insert) {
            replacement = edit.value;
        } else if (edit.kind == Edit::Text) {
            VxRibWriter::appendString(replacement, edit.value);
        } else {
            const std::string& name = entries.at(edit.value).name;
            const std::string wanted = edit.kind == Edit::Shader ? fs::path(name).stem().string() : name;
            if (wanted == edit.original)
                continue;
            VxRibWriter::appendString(replacement, wanted);
        }
        text.append(doc.text, pos, edit.begin - pos);
        text += replacement;
        pos = edit.end;
    }
    text.append(doc.text, pos, std::string::npos);
    return text;
}

std::string Packager::destination(const std::string& name, std::string& error) const
{
    std::error_code ec;
    const fs::path relative(name);
    for (const fs::path& part : relative)
        if (part == ".." || part == "." || part.empty()) {
            error = "refusing to write \"" + name + "\"";
            return std::string();
        }
    fs::path dest = dir / relative;
    const fs::path parent = dest.parent_path();
    if (parent != dir) {
        // A link in the folder's place would lead elsewhere: replace it with a real folder.
        if (fs::is_symlink(parent, ec))
            fs::remove(parent, ec);
        fs::create_directory(parent, ec);
    }
    const fs::path realParent = fs::canonical(parent, ec);
    if (ec || (realParent != dir && realParent.parent_path() != dir)) {
        error = "refusing to write \"" + dest.string() + "\" outside \"" + dir.string() + "\"";
        return std::string();
    }
    return dest.string();
}

// Writes text, or the bytes of source, to a new file beside the copy's place
// and renames it over whatever stood there: a link or a hard link at that
// name is replaced, never written through, and a copy that fails half-way
// leaves the old file as it was.
bool Packager::replace(const std::string& name, const std::string* text, const std::string& source,
                       std::string& error) const
{
    const std::string dest = destination(name, error);
    if (dest.empty())
        return false;
    std::FILE* in = nullptr;
    if (!text) {
        std::error_code ec;
        in = fs::is_regular_file(source, ec) ? std::fopen(source.c_str(), "rb") : nullptr;
        if (!in) {
            error = "cannot read \"" + source + "\"";
            return false;
        }
    }
    VxFileWrite file(dest, VxFileWrite::Links::Replace);
    std::string why;
    std::FILE* out = file.begin(why) ? std::fopen(file.path().c_str(), "wb") : nullptr;
    bool ok = out != nullptr;
    if (ok && text) {
        ok = std::fwrite(text->data(), 1, text->size(), out) == text->size();
    } else if (ok) {
        char buffer[65536];
        size_t n;
        while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            ok = std::fwrite(buffer, 1, n, out) == n;
        if (std::ferror(in)) {
            error = "cannot read \"" + source + "\"";
            ok = false;
        }
    }
    if (in)
        std::fclose(in);
    if (out && std::fclose(out) != 0)
        ok = false;
    ok = ok && file.commit(why);
    if (!ok && error.empty())
        error = "cannot write \"" + dest + "\"" + (why.empty() ? std::string() : ": " + why);
    return ok;
}

void Packager::run()
{
    std::error_code ec;
    mainSource = canonical(spec.ribFile);
    Document main;
    main.source = mainSource;
    if (mainSource.empty() || !readDocument(mainSource, main.text, main.compressed)) {
        report.error = "cannot read \"" + spec.ribFile + "\"";
        return;
    }
    fs::create_directories(spec.packageDir, ec);
    dir = fs::canonical(spec.packageDir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        report.error = "cannot make the folder \"" + spec.packageDir + "\"";
        return;
    }
    add(mainSource, std::string(), safeFileName(spec.ribFile), true);
    documents[spec.ribFile] = std::move(main);

    reader.readFile(spec.ribFile);
    giveNames();

    std::string error;
    for (const std::string& source : order) {
        const Entry& entry = entries.at(source);
        if (entry.document)
            continue;
        if (!entry.inPlace && !replace(entry.name, nullptr, source, error)) {
            report.error = error;
            return;
        }
        ++report.copied;
    }
    for (const auto& [path, doc] : documents) {
        std::string text = resolve(doc);
        std::string compressed;
        if (doc.compressed && vxRibGzip(text, compressed))
            text = std::move(compressed);
        if (!replace(entries.at(doc.source).name, &text, std::string(), error)) {
            report.error = error;
            return;
        }
        if (doc.source != mainSource)
            ++report.copied;
    }
    report.packagedRib = (dir / entries.at(mainSource).name).string();
}

} // namespace

VxRibPackageReport vxRibPackage(const VxRibPackageSpec& spec)
{
    VxRibPackageReport report;
    try {
        Packager(spec, report).run();
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    return report;
}
