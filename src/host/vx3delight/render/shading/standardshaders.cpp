#include "standardshaders.h"

#include "sl/slcompiler.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Shipped
{
    const char* name;
    const char* source;
};

// Generated at configure time from the folder of the standard shaders' sources.
const Shipped shipped[] = {
#include "standardsources.inc"
};

// What matters of a description for running it, without the embedded source.
std::string runnable(VxSlDescription d)
{
    d.hasSource = false;
    d.source.clear();
    return vxSlWriteDescription(d);
}

struct Compiled
{
    std::string source;
    VxSlDescription description;
    bool ok = false;
};

// Compiled when first asked for, once per process.
const Compiled* compiledShipped(std::string_view name)
{
    static std::mutex lock;
    static std::map<std::string, Compiled, std::less<>> all;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = all.find(name);
    if (it == all.end()) {
        Compiled& c = all[std::string(name)];
        for (const Shipped& s : shipped)
            if (name == s.name) {
                c.source = s.source;
                const VxSlCompileResult r = vxSlCompileText(std::string(s.name) + ".sl", c.source, {}, false);
                c.ok = r.ok;
                c.description = r.description;
            }
        it = all.find(name);
    }
    return it->second.ok ? &it->second : nullptr;
}

} // namespace

bool vxRtIsShippedShader(std::string_view name, const VxSlDescription& found)
{
    const Compiled* c = compiledShipped(name);
    if (!c)
        return false;
    VxSlDescription expected = c->description;
    if (!found.hasProgram) {
        // Compiled from its source when loaded: the source must be the shipped one.
        if (!found.hasSource || found.source != c->source)
            return false;
        expected.hasProgram = false;
        expected.program.clear();
    }
    return runnable(found) == runnable(expected);
}
