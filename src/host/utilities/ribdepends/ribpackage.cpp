#include "ribpackage.h"

#include "render/shading.h"

#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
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

bool readAll(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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
    }

    void run();

    void option(const char* name, const VxRiParamList& params) override
    {
        if (std::strcmp(name, "searchpath") != 0)
            return files(params);
        for (int i = 0; i < params.size(); ++i) {
            VxRibSearchPaths::Kind kind;
            const VxRiParam& p = params[i];
            if (VxRibSearchPaths::kindOf(p.decl.name, kind) && kind == VxRibSearchPaths::Shader && p.count > 0 &&
                p.decl.storage() == VxRiStorage::String)
                rewrite(p.strings()[0], packagedShaderPath);
        }
    }
    void attribute(const char*, const VxRiParamList& params) override { files(params); }
    void projection(const char*, const VxRiParamList& params) override { files(params); }
    void hider(const char*, const VxRiParamList& params) override { files(params); }
    void display(const char*, const char*, const char*, const VxRiParamList& params) override { files(params); }
    void imager(const char* name, const VxRiParamList& params) override { shaderWithParams(name, params); }
    void camera(const char*, const VxRiParamList& params) override { files(params); }
    void lightSource(const char* name, VxRiLightHandle, const VxRiParamList& params) override
    {
        shaderWithParams(name, params);
    }
    void surface(const char* name, const VxRiParamList& params) override { shaderWithParams(name, params); }
    void sphere(float, float, float, float, const VxRiParamList& params) override { files(params); }
    void polygon(int, const VxRiParamList& params) override { files(params); }
    void pointsPolygons(int, const int*, const int*, const VxRiParamList& params) override { files(params); }
    void pointsGeneralPolygons(int, const int*, const int*, const int*, const VxRiParamList& params) override
    {
        files(params);
    }
    void subdivisionMesh(const char*, int, const int*, const int*, int, const char* const*, const int*, const int*,
                         const float*, const VxRiParamList& params) override
    {
        files(params);
    }
    void editBegin(const char*, const VxRiParamList& params) override { files(params); }
    void editWorldBegin(const char*, const VxRiParamList& params) override { files(params); }

private:
    struct Edit
    {
        size_t begin;
        size_t end;
        std::string text;
    };

    // A RIB file of the package: where it comes from, its name in the folder, its rewrites.
    struct Document
    {
        std::string text;
        std::string name;
        std::vector<Edit> edits;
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

    void rewrite(const char* value, const std::string& text)
    {
        size_t begin = 0;
        size_t end = 0;
        if (!reader.sourceRange(value, begin, end))
            return;
        Edit edit{begin, end, std::string()};
        VxRibWriter::appendString(edit.text, text);
        documents[reader.fileName()].edits.push_back(std::move(edit));
    }

    // The name in the folder for a source file, the same one each time it is met.
    std::string nameFor(const std::string& canonicalSource, const std::string& folder, const std::string& fileName)
    {
        auto it = names.find(canonicalSource);
        if (it != names.end())
            return it->second;
        const fs::path file(fileName);
        const std::string stem = file.stem().string();
        const std::string extension = file.extension().string();
        std::string name = folder.empty() ? fileName : folder + '/' + fileName;
        for (int n = 1; taken.count(lower(name)) || isFolder(name); ++n) {
            const std::string numbered = stem + '_' + std::to_string(n) + extension;
            name = folder.empty() ? numbered : folder + '/' + numbered;
        }
        taken.insert(lower(name));
        names.emplace(canonicalSource, name);
        return name;
    }

    bool isFolder(const std::string& name) const
    {
        std::error_code ec;
        const fs::path path = dir / name;
        return !fs::is_symlink(path, ec) && fs::is_directory(path, ec);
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

    // The name in the folder of a file to copy there; empty when the file cannot be resolved.
    std::string package(const std::string& path, const std::string& folder, const std::string& fileName)
    {
        const std::string source = canonical(path);
        if (source.empty())
            return std::string();
        const bool known = names.count(source) != 0;
        const std::string name = nameFor(source, folder, fileName);
        if (!known)
            copies.emplace_back(source, name);
        return name;
    }

    // A file that a value names: copied, and the value rewritten to the copy.
    void file(const char* value, const std::string& path)
    {
        const std::string name = package(path, std::string(), safeFileName(path));
        if (name.empty())
            return missing("file", value);
        if (name != value)
            rewrite(value, name);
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
                const std::string path = reader.findFile(VxRibSearchPaths::Texture, value);
                if (!path.empty())
                    file(value, path);
                else
                    missing("file", value);
            }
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

        const std::string packaged = package(path, shaderFolder, safeFileName(fileName));
        if (packaged.empty())
            return missing("shader", name);
        shadersPackaged = true;
        const std::string shaderName = fs::path(packaged).stem().string();
        if (shaderName != name)
            rewrite(name, shaderName);
    }

    bool archive(const char* name, const std::string& path)
    {
        if (path.empty()) {
            missing("archive", name);
            return false;
        }
        const std::string source = canonical(path);
        if (source.empty()) {
            missing("archive", name);
            return false;
        }
        const bool known = names.count(source) != 0;
        const std::string packaged = nameFor(source, std::string(), safeFileName(path));
        if (packaged != name)
            rewrite(name, packaged);
        if (known)
            return false; // packaged already, or being read further up
        Document& doc = documents[path];
        doc.name = packaged;
        if (!readAll(path, doc.text)) {
            missing("archive", name);
            documents.erase(path);
            return false;
        }
        return true;
    }

    // Where a file of the package goes; empty when that would leave the folder.
    std::string destination(const std::string& name, std::string& error) const;
    bool writeText(const std::string& name, const std::string& text, std::string& error) const;
    bool copyFile(const std::string& source, const std::string& name, std::string& error) const;

    const VxRibPackageSpec& spec;
    VxRibPackageReport& report;
    VxRibReader reader;
    fs::path dir;                             // canonical
    std::map<std::string, std::string> names; // canonical source, name in the folder
    std::set<std::string> taken;              // names in lower case, so that they differ on any file system
    std::vector<std::pair<std::string, std::string>> copies;
    std::map<std::string, Document> documents; // by the path the reader reads them under
    bool shadersPackaged = false;
};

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
    if (fs::is_symlink(dest, ec))
        fs::remove(dest, ec);
    return dest.string();
}

bool Packager::writeText(const std::string& name, const std::string& text, std::string& error) const
{
    const std::string dest = destination(name, error);
    if (dest.empty())
        return false;
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out) {
        error = "cannot write \"" + dest + "\"";
        return false;
    }
    return true;
}

bool Packager::copyFile(const std::string& source, const std::string& name, std::string& error) const
{
    const std::string dest = destination(name, error);
    if (dest.empty())
        return false;
    std::error_code ec;
    if (fs::exists(dest, ec) && fs::equivalent(source, dest, ec))
        return true; // packaging a package: the copy is already the file
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        error = "cannot copy \"" + source + "\" to \"" + dest + "\"";
        return false;
    }
    out << in.rdbuf();
    out.close();
    if (!out) {
        error = "cannot write \"" + dest + "\"";
        return false;
    }
    return true;
}

void Packager::run()
{
    std::error_code ec;
    const std::string source = canonical(spec.ribFile);
    Document main;
    if (source.empty() || !readAll(source, main.text)) {
        report.error = "cannot read \"" + spec.ribFile + "\"";
        return;
    }
    fs::create_directories(spec.packageDir, ec);
    dir = fs::canonical(spec.packageDir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        report.error = "cannot make the folder \"" + spec.packageDir + "\"";
        return;
    }
    main.name = nameFor(source, std::string(), safeFileName(spec.ribFile));
    documents[spec.ribFile] = std::move(main);

    reader.readFile(spec.ribFile);

    std::string error;
    for (const auto& [from, name] : copies) {
        if (!copyFile(from, name, error)) {
            report.error = error;
            return;
        }
        ++report.copied;
    }
    for (auto& [path, doc] : documents) {
        if (path == spec.ribFile && shadersPackaged) {
            std::string line = "Option \"searchpath\" \"shader\" ";
            std::string value;
            VxRibWriter::appendString(value, packagedShaderPath);
            line += '[' + value + "]\n";
            const size_t at = headerEnd(doc.text);
            doc.edits.push_back({at, at, line});
        }
        std::stable_sort(doc.edits.begin(), doc.edits.end(),
                         [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        std::string text;
        size_t pos = 0;
        for (const Edit& edit : doc.edits) {
            if (edit.begin < pos)
                continue;
            text.append(doc.text, pos, edit.begin - pos);
            text += edit.text;
            pos = edit.end;
        }
        text.append(doc.text, pos, std::string::npos);
        if (!writeText(doc.name, text, error)) {
            report.error = error;
            return;
        }
        if (path != spec.ribFile)
            ++report.copied;
    }
    report.packagedRib = (dir / documents[spec.ribFile].name).string();
}

} // namespace

VxRibPackageReport vxRibPackage(const VxRibPackageSpec& spec)
{
    VxRibPackageReport report;
    Packager(spec, report).run();
    return report;
}
