/*
 * Runs a shader source through preprocessing, parsing and code generation and gathers what they
 * report into one result. Both public entry points share one worker and differ in whether the text
 * comes from a file or from memory. Errors of the first two stages clear ok and keep the generator
 * from running, while the generator's own reports become warnings that leave ok set.
 */
#include "slcompiler.h"

#include "slcodegen.h"
#include "slparser.h"

#include <algorithm>
#include <tuple>

std::string VxSlDiagnostic::format() const
{
    std::string s = file;
    if (line > 0)
        s += ":" + std::to_string(line) + ":" + std::to_string(column);
    return s + (warning ? ": warning: " : ": error: ") + message;
}

namespace {

VxSlCompileResult compile(const std::string& path, const std::string* text, const std::vector<std::string>& includeDirs,
                          bool embedSource)
{
    VxSlCompileResult result;
    // The preprocessor takes the sink in its constructor, yet the sink needs the preprocessor's
    // file names; this pointer breaks the circle and must be set before the first message arrives.
    VxSlPreprocessor* current = nullptr;
    auto sink = [&](const VxSlLocation& at, const std::string& message) {
        VxSlDiagnostic d;
        const auto& files = current->fileNames();
        // A location without a known file index is reported against the path the caller gave.
        d.file = at.file >= 0 && size_t(at.file) < files.size() ? files[size_t(at.file)] : path;
        d.line = at.line;
        d.column = at.column;
        d.message = message;
        result.diagnostics.push_back(std::move(d));
    };
    VxSlPreprocessor preprocessor(includeDirs, sink);
    current = &preprocessor;
    std::vector<VxSlToken> tokens;
    const bool read = text ? preprocessor.runText(path, *text, tokens) : preprocessor.run(path, tokens);
    // Errors of preprocessing (a missing include, an unterminated comment) leave
    // tokens that would only give further, misleading errors.
    result.ok = read && vxSlParse(tokens, sink, result.description) && result.diagnostics.empty();
    // Calls are checked once every function is known, so errors are put back in the order of the text.
    std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(),
                     [](const VxSlDiagnostic& a, const VxSlDiagnostic& b) {
                         // Messages at the same place compare equal, so the stable sort keeps them
                         // in the order they were reported.
                         return std::tie(a.file, a.line, a.column) < std::tie(b.file, b.line, b.column);
                     });
    if (result.ok) {
        VxSlProgram program;
        auto warn = [&](const VxSlLocation& at, const std::string& message) {
            VxSlDiagnostic d;
            const auto& files = preprocessor.fileNames();
            d.file = at.file >= 0 && size_t(at.file) < files.size() ? files[size_t(at.file)] : path;
            d.line = at.line;
            d.column = at.column;
            d.message = message + "; no program is written";
            d.warning = true;
            result.warnings.push_back(std::move(d));
        };
        if (vxSlGenerate(tokens, result.description, warn, program)) {
            result.description.hasProgram = true;
            result.description.program = vxSlWriteProgram(program);
        }
    }
    // Independent of ok, so a failed compilation carries its source too.
    if (embedSource) {
        result.description.hasSource = true;
        result.description.source = preprocessor.mainText();
    }
    return result;
}

} // namespace

VxSlCompileResult vxSlCompile(const std::string& path, const std::vector<std::string>& includeDirs, bool embedSource)
{
    return compile(path, nullptr, includeDirs, embedSource);
}

VxSlCompileResult vxSlCompileText(const std::string& path, const std::string& text,
                                  const std::vector<std::string>& includeDirs, bool embedSource)
{
    return compile(path, &text, includeDirs, embedSource);
}
