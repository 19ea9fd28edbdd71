#pragma once

// Turns shading-language source into tokens the way a C preprocessor would:
// comments and line splices removed, "#include" (quoted names are looked for
// beside the including file, then in the include folders; <names> only in the
// include folders), object- and function-like "#define" with "#" to make a
// string of an argument, "#undef", "#if"/"#ifdef"/"#ifndef"/"#elif"/"#else"/
// "#endif" with defined() and integer arithmetic, "#error"; "#pragma" and
// "#line" are ignored. Tokens keep the place they were written, or for a
// macro's expansion the place the macro was used.

#include <functional>
#include <map>
#include <string>
#include <vector>

struct VxSlLocation
{
    int file = 0; // index into the preprocessor's file names
    int line = 1;
    int column = 1;
};

struct VxSlToken
{
    enum Kind { End, Identifier, Number, String, Punct };
    Kind kind = End;
    std::string text; // a string's value without quotes, escapes resolved
    VxSlLocation at;
    bool lineStart = false;   // first token of its line
    bool spaceBefore = false; // white space or a comment separates it from the previous token
};

// Called for every error, at the place it was found.
using VxSlErrorSink = std::function<void(const VxSlLocation& at, const std::string& message)>;

class VxSlPreprocessor
{
public:
    VxSlPreprocessor(std::vector<std::string> includeDirs, VxSlErrorSink errors);

    // The tokens of the file and everything it includes, ending in an End token.
    // Returns false when an error was reported.
    bool run(const std::string& path, std::vector<VxSlToken>& out);
    // The same for text in memory, named path in messages.
    bool runText(const std::string& path, const std::string& text, std::vector<VxSlToken>& out);

    const std::vector<std::string>& fileNames() const { return files; }
    // The main file's text as read.
    const std::string& mainText() const { return main; }

    void define(const std::string& name, const std::string& value);

private:
    struct Macro
    {
        bool functionLike = false;
        std::vector<std::string> params;
        std::vector<VxSlToken> body;
    };
    struct Conditional
    {
        bool active; // this branch's text is kept
        bool taken;  // some branch of this group was active
        bool elseSeen;
        bool outerActive;
        VxSlLocation at;
    };

    bool process(int file, const std::string& text, std::vector<VxSlToken>& out, int depth);
    void lex(int file, const std::string& text, std::vector<VxSlToken>& out);
    void directive(const std::vector<VxSlToken>& line, std::vector<Conditional>& stack, std::vector<VxSlToken>& out,
                   int file, int depth);
    void expand(const std::vector<VxSlToken>& in, size_t& i, std::vector<VxSlToken>& out,
                std::vector<std::string>& active, const VxSlToken* site);
    long long evaluate(const std::vector<VxSlToken>& expr, const VxSlLocation& at);
    std::string find(const std::string& name, bool quoted, int from) const;
    void error(const VxSlLocation& at, const std::string& message);
    // Reports an error after which nothing more is read.
    void stop(const VxSlLocation& at, const std::string& message);
    bool spend(size_t tokens, const VxSlLocation& at);

    std::vector<std::string> includeDirs;
    VxSlErrorSink errors;
    std::vector<std::string> files;
    std::string main;
    std::map<std::string, Macro> macros;
    bool failed = false;
    // Bounds of a run, so that no input exhausts the stack, the memory or the reader's patience.
    int errorCount = 0;
    bool stopped = false;
    size_t expansionBudget = 0; // tokens macro expansions may still make
    int expansionDepth = 0;
};

// Whether the token is the punctuator p.
inline bool vxSlIs(const VxSlToken& t, const char* p) { return t.kind == VxSlToken::Punct && t.text == p; }
