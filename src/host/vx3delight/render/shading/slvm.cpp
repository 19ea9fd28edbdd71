/*
 * Runs a compiled shading program over a batch of points, one instruction at a time, each applied
 * to all the points before the next begins. Registers live in one float array: varying ones hold a
 * value per point, uniform ones a single value, and registers of no components are strings. The
 * run loop handles arithmetic and strings itself and passes the rest to execute(), which can move
 * the program counter. A stack of byte masks says which points are active, so conditionals and
 * light loops switch points off instead of branching per point. Parameters must be bound before a
 * run and outputs read after it.
 */
#include "slvm.h"

#include "sllibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

// Readies the arrays for a batch of lights times points. Colours and directions go back to zero,
// every light starts present at every point and no light has a flag set, so whoever fills this in
// writes only what differs.
void VxSlLights::reset(int lights, int points)
{
    count = lights;
    lanes = points;
    const size_t floats = size_t(lights) * size_t(points) * 3;
    // The float arrays grow but never shrink, so a smaller batch reuses the memory. 4 lights at
    // 100 points need 4 * 100 * 3 = 1200 floats in each array, and only that leading part is
    // cleared below.
    if (Cl.size() < floats) {
        Cl.resize(floats);
        L.resize(floats);
    }
    std::fill(Cl.begin(), Cl.begin() + long(floats), 0.0f);
    std::fill(L.begin(), L.begin() + long(floats), 0.0f);
    present.assign(size_t(lights) * size_t(points), 1);
    ambient.assign(size_t(lights), 0);
    nondiffuse.assign(size_t(lights), 0);
    nonspecular.assign(size_t(lights), 0);
    // The strings are not cleared as the flags above are: an entry keeps its text from an earlier
    // batch until it is overwritten.
    if (category.size() < size_t(lights))
        category.resize(size_t(lights));
}

namespace {

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Gives a unit vector, or the zero vector for zero input where a division would give NaN. The
// scale is worked out before the first write, so out may be a itself.
inline void normalize3(const float* a, float* out)
{
    const float l = std::sqrt(dot3(a, a));
    const float k = l > 0 ? 1 / l : 0;
    out[0] = a[0] * k;
    out[1] = a[1] * k;
    out[2] = a[2] * k;
}

// The inverse of a 4x4 matrix by cofactors; the identity when singular.
void invert(const float* m, float* out)
{
    // The transposed cofactors are gathered here first and out is written only at the end, so m
    // and out may be the same matrix.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // The determinant by expansion along the first row of m, whose cofactors are already at hand
    // as the first column of inv.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A determinant that overflowed or became NaN counts as singular too, so callers get finite
    // numbers to go on with.
    if (det == 0 || !std::isfinite(det)) {
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, hence the test for multiples
        // of 5.
        for (int k = 0; k < 16; ++k)
            out[k] = k % 5 == 0 ? 1.0f : 0.0f;
        return;
    }
    for (int k = 0; k < 16; ++k)
        out[k] = inv[k] / det;
}

// The language's formatting: %f %g %d %s %c %p (a triple) %m (a matrix) and %%.
void format(const std::string& pattern, const std::vector<const float*>& numbers, const std::vector<int>& comps,
            const std::vector<const std::string*>& texts, std::string& out)
{
    // numbers, comps and texts run in parallel, one entry per argument: a text entry that is not
    // null marks a string, otherwise numbers points at comps floats.
    out.clear();
    size_t arg = 0;
    char buffer[64];
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A percent sign that ends the pattern has no conversion after it and is written as it
        // stands.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        size_t j = i + 1;
        // Flags, width and precision are skipped over to reach the conversion letter. A '*' is not
        // among them, so snprintf below is never asked for a further argument.
        while (j < pattern.size() && std::strchr("-+ #0123456789.", pattern[j]))
            ++j;
        // A specification cut off before its letter, such as "%5.2" at the end of the pattern,
        // prints nothing.
        if (j >= pattern.size())
            break;
        const char conv = pattern[j];
        // spec holds the percent sign and its modifiers without the letter, "%5.2" of "%5.2f", so
        // that a letter fitting a float argument can be added below.
        const std::string spec = pattern.substr(i, j - i);
        // Moves on to the conversion letter, which the loop's own increment then passes.
        i = j;
        if (conv == '%') {
            out += '%';
            continue;
        }
        // Conversions beyond the last argument print nothing, while the plain text around them
        // still appears.
        if (arg >= texts.size())
            continue;
        const size_t k = arg++;
        // A string argument goes in whole whatever the letter, and width and precision have no
        // effect on it.
        if (texts[k]) {
            out += *texts[k];
            continue;
        }
        const float* v = numbers[k];
        const int n = comps[k];
        // Letters other than d, i, e and g, among them c, p and m, print as 'f'. With %p the
        // triple (1, 0.5, 0) becomes "1.000000 0.500000 0.000000".
        const char type = conv == 'd' || conv == 'i' ? 'd' : conv == 'e' ? 'e' : conv == 'g' ? 'g' : 'f';
        for (int e = 0; e < n; ++e) {
            if (e)
                out += ' ';
            // The specification applies to each component in turn. The 'd' case needs an int, as a
            // double passed to it would be undefined behaviour.
            if (type == 'd')
                std::snprintf(buffer, sizeof buffer, (spec + "d").c_str(), int(v[e]));
            else
                std::snprintf(buffer, sizeof buffer, (spec + type).c_str(), double(v[e]));
            out += buffer;
        }
    }
}

} // namespace

// Lays out the registers for up to cap points, fills in the program's constants and sets aside
// zeroed values for its parameters. A capacity below 1 becomes 1.
VxSlMachine::VxSlMachine(const VxSlProgram& program, int capacity) : p(program), cap(std::max(1, capacity))
{
    offset.resize(p.registers.size());
    size_t total = 0;
    for (size_t r = 0; r < p.registers.size(); ++r) {
        // Registers follow one another. With a capacity of 8, a varying colour takes 24 floats and
        // a uniform float after it one, so they start at 0 and 24 and the next register at 25.
        offset[r] = total;
        total += size_t(p.registers[r].components) * (p.registers[r].varying ? size_t(cap) : 1);
    }
    // The extra float keeps the address taken below valid for a register without components at the
    // very end, or for a program whose registers are all strings.
    storage.assign(total + 1, 0.0f);
    base.resize(p.registers.size());
    step.resize(p.registers.size());
    for (size_t r = 0; r < p.registers.size(); ++r) {
        // These pointers lead into storage, so storage must not be resized once they are set.
        base[r] = &storage[offset[r]];
        // A step of 0 leaves every lane of a uniform register at the same floats, so the same
        // addressing serves both kinds.
        step[r] = p.registers[r].varying ? size_t(p.registers[r].components) : 0;
    }
    // Nine floats per point: room for three sources of three components each in elementwise(), and
    // for the normals, view vectors and exponents of the lighting operations.
    spread.assign(size_t(cap) * 9, 0.0f);
    strings.resize(p.registers.size());
    // One row of cap bytes for each nesting level, with level 0 at the front.
    masks.assign(size_t(p.maskDepth) * size_t(cap), 0);
    // Constants are written here once and for the whole capacity. run() does not restore them,
    // unlike the numeric parameters.
    for (const VxSlInitial& i : p.initial) {
        if (comps(i.reg) == 0) {
            strings[size_t(i.reg)] = i.string;
            continue;
        }
        float* d = at(i.reg);
        const int lanes = varying(i.reg) ? cap : 1;
        // The stride is the constant's own length, so it must have as many floats as its register
        // has components.
        for (int l = 0; l < lanes; ++l)
            std::copy(i.floats.begin(), i.floats.end(), d + size_t(l) * i.floats.size());
    }
    // Stays at -1 for registers that are not parameters. The elements of an array parameter sit in
    // consecutive registers, each with its own offset.
    parameterOffset.assign(p.registers.size(), -1);
    for (const VxSlNamed& param : p.parameters)
        for (int e = 0; e < param.elements; ++e) {
            const int r = param.reg + e;
            parameterOffset[size_t(r)] = int(parameterValues.size());
            // A numeric parameter reads as 0 until setParameter() gives it a value. A string one
            // adds no floats here, as its text is kept in its register.
            parameterValues.resize(parameterValues.size() + size_t(comps(r)), 0.0f);
        }
}

// Where the host writes a global before a run: its first lane, or null when the program has no
// global of that name. globalVarying() tells whether one value or one per point is expected there.
float* VxSlMachine::global(const char* name)
{
    const VxSlNamed* g = p.global(name);
    return g ? at(g->reg) : nullptr;
}

bool VxSlMachine::globalVarying(const char* name) const
{
    const VxSlNamed* g = p.global(name);
    return g && varying(g->reg);
}

// Binds a numeric parameter for the runs that follow. An unknown name, a string parameter or a
// wrong number of floats gives false and changes nothing.
bool VxSlMachine::setParameter(const std::string& name, const std::vector<float>& floats)
{
    const VxSlNamed* param = p.parameter(name);
    if (!param || comps(param->reg) == 0)
        return false;
    const size_t per = size_t(comps(param->reg));
    // Accepted are a value for each element, one element's worth repeated over the array, or a
    // single float for everything. For an array of 2 colours that means 6, 3 or 1 floats.
    if (floats.size() != per * size_t(param->elements) && floats.size() != 1 && floats.size() != per)
        return false;
    for (int e = 0; e < param->elements; ++e)
        for (size_t k = 0; k < per; ++k) {
            // For the second of 2 colours (e = 1) and its last channel (k = 2), six floats give
            // index 1 * 3 + 2 = 5, three floats index 2 and one float index 0.
            const size_t i = floats.size() == 1 ? 0 : floats.size() == per ? k : size_t(e) * per + k;
            parameterValues[size_t(parameterOffset[size_t(param->reg + e)]) + k] = floats[i];
        }
    return true;
}

// Binds a string parameter straight in its register, since run() copies only numeric ones. When
// there are fewer strings than elements the last one is repeated, and surplus strings are ignored.
bool VxSlMachine::setParameter(const std::string& name, const std::vector<std::string>& values)
{
    const VxSlNamed* param = p.parameter(name);
    if (!param || comps(param->reg) != 0 || values.empty())
        return false;
    for (int e = 0; e < param->elements; ++e)
        strings[size_t(param->reg + e)] = values[std::min(values.size() - 1, size_t(e))];
    return true;
}

// Reads a parameter's register as the last run left it, or gives null for an unknown name or a
// string. The pointer leads into the machine's own storage, so the next run overwrites what it
// shows. A uniform parameter has the same value at every lane.
const float* VxSlMachine::output(const std::string& name, int lane) const
{
    const VxSlNamed* param = p.parameter(name);
    if (!param || comps(param->reg) == 0)
        return nullptr;
    return &storage[offset[size_t(param->reg)] + (varying(param->reg) ? size_t(lane) * size_t(comps(param->reg)) : 0)];
}

// Looks only at the n lanes of the current run, as the rest of the row may hold old bytes. With no
// lanes the answer is false.
bool VxSlMachine::anyActive(int l) const
{
    const uint8_t* m = &masks[size_t(l) * size_t(cap)];
    for (int i = 0; i < n; ++i)
        if (m[i])
            return true;
    return false;
}

// With no lanes there is no zero byte to find, so this is true while anyActive() is false.
bool VxSlMachine::allActive() { return std::memchr(mask(level), 0, size_t(n)) == nullptr; }

// One operation over the active points: the destination first, then sources
// each of the destination's components or of one, broadcast.
template <typename F> void VxSlMachine::elementwise(const int32_t* ops, int sources, F f)
{
    const int d = ops[0];
    const int c = comps(d);
    float* dst = at(d);
    // Wider values, the matrices, take the slower path below, because spread has room for only
    // three floats per point and source.
    if (varying(d) && c <= 3) {
        // One flat loop over the points' floats, each source spread to the
        // destination's layout first unless it has it already; the points
        // that do not run keep their values (what f gives them is dropped:
        // f has no effects).
        const size_t total = size_t(n) * size_t(c);
        const float* a[3];
        for (int k = 0; k < sources; ++k) {
            const int r = ops[k + 1];
            const float* v = at(r);
            if (varying(r) && comps(r) == c) {
                a[k] = v;
                continue;
            }
            // Each source has its own third of the buffer, so spreading one leaves the others
            // intact.
            float* t = &spread[size_t(k) * size_t(cap) * 3];
            if (varying(r))
                for (int i = 0; i < n; ++i)
                    for (int e = 0; e < c; ++e)
                        t[size_t(i) * size_t(c) + size_t(e)] = v[i];
            else if (comps(r) == 1)
                std::fill(t, t + total, v[0]);
            else
                for (int i = 0; i < n; ++i)
                    std::copy(v, v + c, t + size_t(i) * size_t(c));
            a[k] = t;
        }
        // f takes three arguments whatever the operation uses. The spare ones point at the first
        // source so that reading them is valid.
        for (int k = sources; k < 3; ++k)
            a[k] = a[0];
        // With every point running, the loop needs no test of the mask. The destination may also
        // be a source, as element j is read before it is written and no later step reads it again.
        if (allActive()) {
            for (size_t j = 0; j < total; ++j)
                dst[j] = f(a[0][j], a[1][j], a[2][j]);
            return;
        }
        const uint8_t* m = mask(level);
        if (c == 1) {
            for (int i = 0; i < n; ++i) {
                const float v = f(a[0][i], a[1][i], a[2][i]);
                // A point that is off gets its own value written back, so there is a store for
                // each point and no branch.
                dst[i] = m[i] ? v : dst[i];
            }
            return;
        }
        for (int i = 0; i < n; ++i)
            for (int e = 0; e < c; ++e) {
                const size_t j = size_t(i) * size_t(c) + size_t(e);
                const float v = f(a[0][j], a[1][j], a[2][j]);
                dst[j] = m[i] ? v : dst[j];
            }
        return;
    }
    // The general path, for matrices and uniform destinations: a step of 0 repeats a uniform
    // source over the points or a single component over the destination's. Scaling a matrix by a
    // float reads elements 0 to 15 of one and element 0 of the other.
    const float* src[3] = {nullptr, nullptr, nullptr};
    size_t laneStep[3] = {0, 0, 0}, compStep[3] = {0, 0, 0};
    for (int k = 0; k < sources; ++k) {
        const int r = ops[k + 1];
        src[k] = at(r);
        compStep[k] = comps(r) == 1 ? 0 : 1;
        laneStep[k] = varying(r) ? size_t(comps(r)) : 0;
    }
    // A uniform destination is computed once whatever the mask says, from the first lane of its
    // sources.
    if (!varying(d)) {
        for (int e = 0; e < c; ++e) {
            float a[3];
            for (int k = 0; k < sources; ++k)
                a[k] = src[k][size_t(e) * compStep[k]];
            dst[e] = f(a[0], a[1], a[2]);
        }
        return;
    }
    const uint8_t* m = mask(level);
    for (int i = 0; i < n; ++i) {
        if (!m[i])
            continue;
        float* o = dst + size_t(i) * size_t(c);
        for (int e = 0; e < c; ++e) {
            float a[3];
            for (int k = 0; k < sources; ++k)
                a[k] = src[k][size_t(i) * laneStep[k] + size_t(e) * compStep[k]];
            o[e] = f(a[0], a[1], a[2]);
        }
    }
}

// Asks the host for the lights reaching the points in register Preg and keeps them, with unit
// directions, for the lighting operations and light loops that follow.
void VxSlMachine::lightsAt(int Preg, VxSlServices& services)
{
    // The key is the register's number, not its contents: later calls in the same run with the
    // same register reuse the first answer. run() drops it, since the points change between runs.
    if (lightsValid && lightsP == Preg)
        return;
    services.lights(at(Preg), varying(Preg), n, lightResults);
    // Directions are stored light by light with n points each, so light l at point i starts at
    // float (l * n + i) * 3. Readers must use the same n, not the capacity.
    lightDirs.resize(size_t(lightResults.count) * size_t(n) * 3);
    // Ambient lights have none; where a light is not, its direction is not read.
    for (int l = 0; l < lightResults.count; ++l)
        if (!lightResults.ambient[size_t(l)])
            for (int i = 0; i < n; ++i)
                if (lightResults.on(l, i))
                    normalize3(lightResults.l(l, i), &lightDirs[(size_t(l) * size_t(n) + size_t(i)) * 3]);
    lightsValid = true;
    lightsP = Preg;
}

// Tells whether light l passes a light loop's category filter. For a light in "key,rim", the
// filters "rim,fill" and "&key,rim" pass, while "&key,fill" and "-key" do not.
bool VxSlMachine::lightOn(int l, const std::string& category) const
{
    if (category.empty())
        return true;
    // "name": the light is in that category; "-name": it is not; "&a,b": in each.
    const std::string& own = lightResults.category[size_t(l)];
    // Compares whole items between commas, so "key" does not match a light in "keylight".
    auto has = [&](const std::string& c) {
        size_t start = 0;
        // Using <= lets an empty list still yield one empty item. The loop ends because end stops
        // at the length and start then goes one past it.
        while (start <= own.size()) {
            const size_t end = std::min(own.find(',', start), own.size());
            if (own.compare(start, end - start, c) == 0)
                return true;
            start = end + 1;
        }
        return false;
    };
    if (category[0] == '-')
        return !has(category.substr(1));
    const bool all = category[0] == '&';
    std::string list = all ? category.substr(1) : category;
    size_t start = 0;
    bool any = false;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const bool in = has(list.substr(start, end - start));
        // With '&' a single missing category settles it. If none was missing, any is true by the
        // end, as the list has at least one item.
        if (all && !in)
            return false;
        any = any || in;
        start = end + 1;
    }
    return any;
}

// Runs the program once over the first lanes points, at most the capacity. False means the step
// limit ended it early, leaving the registers as they were at that moment.
bool VxSlMachine::run(int lanes, VxSlServices& services)
{
    n = std::min(std::max(lanes, 0), cap);
    level = 0;
    // Every point starts active at the outermost level, and deeper levels are filled when they are
    // pushed. The program's mask depth must therefore be at least 1.
    std::fill(masks.begin(), masks.begin() + n, uint8_t(1));
    lightsValid = false;
    light = -1;
    // Parameters as bound, in every point.
    for (const VxSlNamed& param : p.parameters)
        for (int e = 0; e < param.elements; ++e) {
            const int r = param.reg + e;
            const int c = comps(r);
            if (c == 0)
                continue;
            // Copied afresh each run, so what the shader itself wrote to a numeric parameter last
            // time does not carry over.
            const float* v = &parameterValues[size_t(parameterOffset[size_t(r)])];
            float* d = at(r);
            const int count = varying(r) ? n : 1;
            for (int i = 0; i < count; ++i)
                std::copy(v, v + c, d + size_t(i) * size_t(c));
        }
    const size_t end = p.code.size();
    uint64_t steps = 0;
    for (size_t pc = 0; pc < end; ++pc) {
        // The limit counts instructions, not points, and ends loops that would run on. A limit of
        // 0 means none.
        if (stepLimit && ++steps > stepLimit)
            return false;
        const VxSlInstruction& in = p.code[pc];
        // An instruction's operands are consecutive register numbers, with the destination first
        // where there is one. Jumps and mask operations put a target, level or condition there
        // instead.
        const int32_t* o = &p.operands[in.first];
        switch (in.op) {
        case VxSlOp::Mov:
            elementwise(o, 1, [](float a, float, float) { return a; });
            break;
        case VxSlOp::SMov:
            strings[size_t(o[0])] = strings[size_t(o[1])];
            break;
        case VxSlOp::Add:
            elementwise(o, 2, [](float a, float b, float) { return a + b; });
            break;
        case VxSlOp::Sub:
            elementwise(o, 2, [](float a, float b, float) { return a - b; });
            break;
        case VxSlOp::Mul:
            elementwise(o, 2, [](float a, float b, float) { return a * b; });
            break;
        case VxSlOp::Div:
            // Division by zero gives 0, which keeps infinities and NaN out of the values computed
            // from it. Mod below does the same.
            elementwise(o, 2, [](float a, float b, float) { return b != 0 ? a / b : 0.0f; });
            break;
        case VxSlOp::Neg:
            elementwise(o, 1, [](float a, float, float) { return -a; });
            break;
        case VxSlOp::Mod:
            // The remainder takes the divisor's sign: -1 mod 3 is -1 - 3 * floor(-1/3) = -1 + 3 =
            // 2, where std::fmod would give -1.
            elementwise(o, 2, [](float a, float b, float) { return b != 0 ? a - b * std::floor(a / b) : 0.0f; });
            break;
        case VxSlOp::Pow:
            elementwise(o, 2, [](float a, float b, float) { return std::pow(a, b); });
            break;
        case VxSlOp::Min:
            elementwise(o, 2, [](float a, float b, float) { return std::min(a, b); });
            break;
        case VxSlOp::Max:
            elementwise(o, 2, [](float a, float b, float) { return std::max(a, b); });
            break;
        case VxSlOp::Clamp:
            // The upper bound is applied last, so it wins when the bounds are crossed.
            elementwise(o, 3, [](float a, float lo, float hi) { return std::min(std::max(a, lo), hi); });
            break;
        case VxSlOp::Mix:
            elementwise(o, 3, [](float a, float b, float t) { return a * (1 - t) + b * t; });
            break;
        case VxSlOp::Select:
            // Both choices were computed beforehand. The condition may be a single float for all
            // components or one for each.
            elementwise(o, 3, [](float c, float a, float b) { return c != 0 ? a : b; });
            break;
        case VxSlOp::Step:
            // The edge comes first, and a value exactly on it gives 1.
            elementwise(o, 2, [](float lo, float x, float) { return x < lo ? 0.0f : 1.0f; });
            break;
        case VxSlOp::Smoothstep:
            elementwise(o, 3, [](float lo, float hi, float x) {
                if (x < lo)
                    return 0.0f;
                if (x >= hi)
                    return 1.0f;
                // The tests above leave only lo <= x < hi, so the divisor is above 0 and equal
                // edges act as a plain step. For edges 0 and 2 and x = 0.5, t is 0.25 and the
                // result 0.0625 * 2.5 = 0.15625.
                const float t = (x - lo) / (hi - lo);
                return t * t * (3 - 2 * t);
            });
            break;
        case VxSlOp::Abs:
            elementwise(o, 1, [](float a, float, float) { return std::fabs(a); });
            break;
        case VxSlOp::Sign:
            elementwise(o, 1, [](float a, float, float) { return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f; });
            break;
        case VxSlOp::Floor:
            elementwise(o, 1, [](float a, float, float) { return std::floor(a); });
            break;
        case VxSlOp::Ceil:
            elementwise(o, 1, [](float a, float, float) { return std::ceil(a); });
            break;
        case VxSlOp::Round:
            // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            elementwise(o, 1, [](float a, float, float) { return std::round(a); });
            break;
        case VxSlOp::Sqrt:
            // Zero and negative values give 0, here and for the inverse root, instead of NaN or
            // infinity.
            elementwise(o, 1, [](float a, float, float) { return a > 0 ? std::sqrt(a) : 0.0f; });
            break;
        case VxSlOp::InverseSqrt:
            elementwise(o, 1, [](float a, float, float) { return a > 0 ? 1 / std::sqrt(a) : 0.0f; });
            break;
        case VxSlOp::Exp:
            elementwise(o, 1, [](float a, float, float) { return std::exp(a); });
            break;
        case VxSlOp::Log:
            elementwise(o, 1, [](float a, float, float) { return std::log(a); });
            break;
        case VxSlOp::Sin:
            elementwise(o, 1, [](float a, float, float) { return std::sin(a); });
            break;
        case VxSlOp::Cos:
            elementwise(o, 1, [](float a, float, float) { return std::cos(a); });
            break;
        case VxSlOp::Tan:
            elementwise(o, 1, [](float a, float, float) { return std::tan(a); });
            break;
        case VxSlOp::Asin:
            // Rounding can take the cosine or sine of unit vectors just past 1, where asin and
            // acos would return NaN, hence the clamp.
            elementwise(o, 1, [](float a, float, float) { return std::asin(std::min(1.0f, std::max(-1.0f, a))); });
            break;
        case VxSlOp::Acos:
            elementwise(o, 1, [](float a, float, float) { return std::acos(std::min(1.0f, std::max(-1.0f, a))); });
            break;
        case VxSlOp::Atan:
            elementwise(o, 1, [](float a, float, float) { return std::atan(a); });
            break;
        case VxSlOp::Atan2:
            elementwise(o, 2, [](float y, float x, float) { return std::atan2(y, x); });
            break;
        case VxSlOp::Radians:
            elementwise(o, 1, [](float a, float, float) { return a * float(M_PI / 180); });
            break;
        case VxSlOp::Degrees:
            elementwise(o, 1, [](float a, float, float) { return a * float(180 / M_PI); });
            break;
        case VxSlOp::Lt:
            // Truth values are the floats 1 and 0, and whatever tests one takes anything but 0 as
            // true. These comparisons go component by component, while Eq and Ne in execute()
            // judge whole values.
            elementwise(o, 2, [](float a, float b, float) { return a < b ? 1.0f : 0.0f; });
            break;
        case VxSlOp::Le:
            elementwise(o, 2, [](float a, float b, float) { return a <= b ? 1.0f : 0.0f; });
            break;
        case VxSlOp::Gt:
            elementwise(o, 2, [](float a, float b, float) { return a > b ? 1.0f : 0.0f; });
            break;
        case VxSlOp::Ge:
            elementwise(o, 2, [](float a, float b, float) { return a >= b ? 1.0f : 0.0f; });
            break;
        case VxSlOp::And:
            elementwise(o, 2, [](float a, float b, float) { return a != 0 && b != 0 ? 1.0f : 0.0f; });
            break;
        case VxSlOp::Or:
            elementwise(o, 2, [](float a, float b, float) { return a != 0 || b != 0 ? 1.0f : 0.0f; });
            break;
        case VxSlOp::Not:
            elementwise(o, 1, [](float a, float, float) { return a == 0 ? 1.0f : 0.0f; });
            break;
        case VxSlOp::SEq:
        case VxSlOp::SNe:
        case VxSlOp::Match: {
            // A string register holds one text for all points, so one comparison serves every
            // lane.
            const std::string& a = strings[size_t(o[1])];
            const std::string& b = strings[size_t(o[2])];
            bool r;
            if (in.op == VxSlOp::Match) {
                try {
                    // The first string is the pattern and may match anywhere in the second. One
                    // that does not compile counts as no match, so a bad pattern does not end the
                    // run.
                    r = std::regex_search(b, std::regex(a, std::regex::extended));
                } catch (const std::regex_error&) {
                    r = false;
                }
            } else {
                // For SNe the right side is false, so equal strings give false and different ones
                // true.
                r = (a == b) == (in.op == VxSlOp::SEq);
            }
            const float v = r ? 1.0f : 0.0f;
            float* d = at(o[0]);
            const int count = varying(o[0]) ? n : 1;
            for (int i = 0; i < count; ++i)
                d[i] = v;
            break;
        }
        case VxSlOp::Concat:
            // Built up on the side, because the destination may also be one of the strings being
            // joined.
            scratch.clear();
            for (int k = 1; k < in.count; ++k)
                scratch += strings[size_t(o[k])];
            strings[size_t(o[0])] = scratch;
            break;
        case VxSlOp::Format:
        case VxSlOp::Printf: {
            // Format has its destination ahead of the pattern, whereas Printf starts with the
            // pattern.
            const int first = in.op == VxSlOp::Format ? 1 : 0;
            // The values at the first active point.
            int lane = 0;
            while (lane < n && !mask(level)[lane])
                ++lane;
            // Printf writes one line of text for the whole batch, with the values of the first
            // active point, and nothing when no point is active.
            if (lane == n && in.op == VxSlOp::Printf)
                break;
            std::vector<const float*> numbers;
            std::vector<int> cs;
            std::vector<const std::string*> texts;
            for (int k = first + 1; k < in.count; ++k) {
                const int r = o[k];
                const int c = comps(r);
                cs.push_back(c);
                texts.push_back(c == 0 ? &strings[size_t(r)] : nullptr);
                numbers.push_back(c == 0 ? nullptr : at(r) + (varying(r) ? size_t(lane) * size_t(c) : 0));
            }
            std::string text;
            format(strings[size_t(o[first])], numbers, cs, texts, text);
            if (in.op == VxSlOp::Format)
                strings[size_t(o[0])] = text;
            else
                services.print(text);
            break;
        }
        default:
            // pc goes by reference so that jumps and light loops can move it.
            execute(in, o, services, pc);
        }
    }
    return true;
}

// The operations that need a point's whole value, the lights, the host or the mask stack. Results
// are often gathered in locals first, since the destination may also be a source.
void VxSlMachine::execute(const VxSlInstruction& in, const int32_t* o, VxSlServices& services, size_t& pc)
{
    switch (in.op) {
    case VxSlOp::Eq:
    case VxSlOp::Ne: {
        const int c = comps(o[1]);
        const bool eq = in.op == VxSlOp::Eq;
        perPoint(o[0], [&](int i) {
            // Exact equality over all the components of the first operand. The second must have as
            // many, since nothing is broadcast here.
            const float *a = at(o[1], i), *b = at(o[2], i);
            bool same = true;
            for (int k = 0; k < c; ++k)
                same = same && a[k] == b[k];
            *at(o[0], i) = same == eq ? 1.0f : 0.0f;
        });
        break;
    }
    case VxSlOp::Dot:
        perPoint(o[0], [&](int i) { *at(o[0], i) = dot3(at(o[1], i), at(o[2], i)); });
        break;
    case VxSlOp::Cross:
        perPoint(o[0], [&](int i) {
            const float *a = at(o[1], i), *b = at(o[2], i);
            float* d = at(o[0], i);
            // All three are computed before d is written, as d may be a or b.
            const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
            d[0] = x;
            d[1] = y;
            d[2] = z;
        });
        break;
    case VxSlOp::Length:
        perPoint(o[0], [&](int i) {
            const float* a = at(o[1], i);
            *at(o[0], i) = std::sqrt(dot3(a, a));
        });
        break;
    case VxSlOp::Normalize:
        perPoint(o[0], [&](int i) { normalize3(at(o[1], i), at(o[0], i)); });
        break;
    case VxSlOp::Distance:
        perPoint(o[0], [&](int i) {
            const float *a = at(o[1], i), *b = at(o[2], i);
            const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
            *at(o[0], i) = std::sqrt(dot3(d, d));
        });
        break;
    case VxSlOp::Faceforward:
        // N turned to face against I, judged by Nref.
        perPoint(o[0], [&](int i) {
            const float *N = at(o[1], i), *I = at(o[2], i), *ref = at(o[3], i);
            const float k = dot3(I, ref) > 0 ? -1.0f : 1.0f;
            float* d = at(o[0], i);
            for (int e = 0; e < 3; ++e)
                d[e] = N[e] * k;
        });
        break;
    case VxSlOp::Reflect:
        perPoint(o[0], [&](int i) {
            const float *I = at(o[1], i), *N = at(o[2], i);
            // N must have unit length for a true mirror direction. I = (1, -1, 0) on N = (0, 1, 0)
            // gives k = -2 and the result (1, 1, 0).
            const float k = 2 * dot3(I, N);
            float* d = at(o[0], i);
            const float r[3] = {I[0] - k * N[0], I[1] - k * N[1], I[2] - k * N[2]};
            std::copy(r, r + 3, d);
        });
        break;
    case VxSlOp::Refract:
        perPoint(o[0], [&](int i) {
            const float *I = at(o[1], i), *N = at(o[2], i);
            const float eta = *at(o[3], i);
            const float IdN = dot3(I, N);
            // Below 0 this means total internal reflection, and the result is the zero vector.
            // With eta 1.5 and I . N = -0.5, k is 1 - 2.25 * 0.75 = -0.6875.
            const float k = 1 - eta * eta * (1 - IdN * IdN);
            float r[3] = {0, 0, 0};
            if (k >= 0)
                for (int e = 0; e < 3; ++e)
                    r[e] = eta * I[e] - (eta * IdN + std::sqrt(k)) * N[e];
            std::copy(r, r + 3, at(o[0], i));
        });
        break;
    case VxSlOp::Triple:
        perPoint(o[0], [&](int i) {
            const float r[3] = {*at(o[1], i), *at(o[2], i), *at(o[3], i)};
            std::copy(r, r + 3, at(o[0], i));
        });
        break;
    case VxSlOp::Comp:
        perPoint(o[0], [&](int i) {
            // The index is truncated towards zero. Outside 0 to 2 the read gives 0, and SetComp
            // likewise changes nothing.
            const int k = int(*at(o[2], i));
            *at(o[0], i) = k >= 0 && k < 3 ? at(o[1], i)[k] : 0.0f;
        });
        break;
    case VxSlOp::SetComp:
        perPoint(o[0], [&](int i) {
            const int k = int(*at(o[1], i));
            if (k >= 0 && k < 3)
                at(o[0], i)[k] = *at(o[2], i);
        });
        break;
    case VxSlOp::MatrixComp:
        perPoint(o[0], [&](int i) {
            // Row first, then column: with row vectors the x translation is row 3, column 0, which
            // is element 12.
            const int r = int(*at(o[2], i)), c = int(*at(o[3], i));
            *at(o[0], i) = r >= 0 && r < 4 && c >= 0 && c < 4 ? at(o[1], i)[r * 4 + c] : 0.0f;
        });
        break;
    case VxSlOp::MatMul:
        perPoint(o[0], [&](int i) {
            float r[16];
            vxSlMultiply(at(o[1], i), at(o[2], i), r);
            std::copy(r, r + 16, at(o[0], i));
        });
        break;
    case VxSlOp::TransformPoint:
    case VxSlOp::TransformVector:
    case VxSlOp::TransformNormal: {
        // Row vectors: p' = p M; normals by the inverse transposed.
        float inverse[16];
        const bool normal = in.op == VxSlOp::TransformNormal;
        const bool uniformMatrix = !varying(o[1]);
        // One inversion serves all points when the matrix is uniform; a varying matrix is inverted
        // at each point below.
        if (normal && uniformMatrix)
            invert(at(o[1]), inverse);
        perPoint(o[0], [&](int i) {
            const float* m = at(o[1], i);
            const float* v = at(o[2], i);
            float r[3];
            if (normal) {
                if (!uniformMatrix)
                    invert(m, inverse);
                // Indexing along the rows of the inverse multiplies by its transpose. Under a
                // scaling of x by 2 the normal (1, 1, 0) becomes (0.5, 1, 0), still at right
                // angles to the stretched surface; it is not renormalized.
                for (int c = 0; c < 3; ++c)
                    r[c] = v[0] * inverse[c * 4 + 0] + v[1] * inverse[c * 4 + 1] + v[2] * inverse[c * 4 + 2];
            } else {
                // A vector's w of 0 drops the translation row, so directions only turn and scale.
                const float w = in.op == VxSlOp::TransformPoint ? 1.0f : 0.0f;
                for (int c = 0; c < 3; ++c)
                    r[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + w * m[12 + c];
                if (w != 0) {
                    const float h = v[0] * m[3] + v[1] * m[7] + v[2] * m[11] + m[15];
                    // A projective matrix needs the division by the homogeneous coordinate. A
                    // value of 0 is left undivided, which avoids infinities.
                    if (h != 1 && h != 0)
                        for (float& x : r)
                            x /= h;
                }
            }
            std::copy(r, r + 3, at(o[0], i));
        });
        break;
    }
    case VxSlOp::SpaceMatrix: {
        float* m = at(o[0]);
        // An unknown space acts as the identity, and all 16 elements are written, whatever the
        // call left in them.
        if (!services.spaceMatrix(strings[size_t(o[1])], strings[size_t(o[2])], m))
            for (int k = 0; k < 16; ++k)
                m[k] = k % 5 == 0 ? 1.0f : 0.0f;
        break;
    }
    case VxSlOp::Du:
    case VxSlOp::Dv: {
        // Forward differences within each point's three lanes; nothing changes without neighbours.
        const int c = comps(o[0]), sc = comps(o[1]);
        const int along = in.op == VxSlOp::Du ? 1 : 2;
        const bool changes = neighbours && varying(o[1]);
        perPoint(o[0], [&](int i) {
            float* d = at(o[0], i);
            // Lanes come in threes: a point, its neighbour in u and its neighbour in v. Lane 7
            // belongs to the group starting at 6, where Du compares lanes 6 and 7 and Dv lanes 6
            // and 8.
            const int base = i - i % 3;
            // A uniform value has no slope, and a group cut off by the end of the batch has no
            // complete neighbours, so both give 0.
            if (!changes || base + 2 >= n) {
                std::fill(d, d + c, 0.0f);
                return;
            }
            // All three lanes of a group get the same difference. The neighbours are read whatever
            // their mask, and the destination must be another register than the source, or a lane
            // written earlier would spoil the later ones.
            const float* a = at(o[1], base);
            const float* b = at(o[1], base + along);
            const float step = *at(o[2], base);
            for (int e = 0; e < c; ++e) {
                const int k = sc == 1 ? 0 : e;
                d[e] = step != 0 ? (b[k] - a[k]) / step : 0.0f;
            }
        });
        break;
    }
    case VxSlOp::Depth:
        perPoint(o[0], [&](int i) { *at(o[0], i) = services.depth(at(o[1], i)); });
        break;
    case VxSlOp::Noise1:
    case VxSlOp::Noise3:
    case VxSlOp::CellNoise1:
    case VxSlOp::CellNoise3: {
        const int c = comps(o[0]);
        const bool three = in.op == VxSlOp::Noise3 || in.op == VxSlOp::CellNoise3;
        const bool cell = in.op == VxSlOp::CellNoise1 || in.op == VxSlOp::CellNoise3;
        perPoint(o[0], [&](int i) {
            const float* x = at(o[1], i);
            // The one-dimensional forms are the three-dimensional noise along its x axis.
            const float X = x[0], Y = three ? x[1] : 0.0f, Z = three ? x[2] : 0.0f;
            float* d = at(o[0], i);
            for (int e = 0; e < c; ++e)
                // Further channels are the same field, offset far away.
                d[e] = cell ? vxSlCellNoise(X, Y, Z, e)
                            : vxSlNoise(X + 31.416f * float(e), Y + 47.853f * float(e), Z + 12.793f * float(e));
        });
        break;
    }
    case VxSlOp::Random: {
        const int c = comps(o[0]);
        perPoint(o[0], [&](int i) {
            float* d = at(o[0], i);
            for (int e = 0; e < c; ++e) {
                // Every channel of every active point advances the one sequence. run() does not
                // restart it, so a value depends on all the draws before it.
                randomState = randomState * 1664525u + 1013904223u;
                // The low bits of such a generator repeat soonest and are dropped. The 24 left of
                // a 32-bit state fit a float exactly, so the largest result is 16777215 /
                // 16777216, just below 1.
                d[e] = float(randomState >> 8) * (1.0f / 16777216.0f);
            }
        });
        break;
    }
    case VxSlOp::Ambient:
    case VxSlOp::Diffuse:
    case VxSlOp::Specular:
    case VxSlOp::Phong: {
        // Without P in the program there is nowhere to gather light, and the result is black.
        const VxSlNamed* P = p.global("P");
        if (!P) {
            perPoint(o[0], [&](int i) { std::fill(at(o[0], i), at(o[0], i) + 3, 0.0f); });
            break;
        }
        lightsAt(P->reg, services);
        const VxSlOp kind = in.op;
        const bool lit = kind != VxSlOp::Ambient, shiny = kind == VxSlOp::Specular || kind == VxSlOp::Phong;
        // A light at a time over the points, each point's sum in the light's order.
        const int lanes = varying(o[0]) ? n : 1;
        const uint8_t* m = mask(level);
        // The buffer elementwise() uses is free here and is split into normals, view vectors and
        // exponents, worked out once per point instead of once per light.
        float* Nn = &spread[0];
        float* V = &spread[size_t(cap) * 3];
        float* roughness = &spread[size_t(cap) * 6];
        for (int i = 0; i < lanes; ++i) {
            if (lanes > 1 && !m[i])
                continue;
            if (lit)
                normalize3(at(o[1], i), Nn + 3 * i);
            if (shiny) {
                normalize3(at(o[2], i), V + 3 * i);
                // Holds the roughness for specular and the exponent for phong.
                roughness[i] = *at(o[3], i);
            }
        }
        // Cleared only now that N, V and the exponent are copied out, so the result may share a
        // register with one of them.
        for (int i = 0; i < lanes; ++i)
            if (lanes == 1 || m[i])
                std::fill(at(o[0], i), at(o[0], i) + 3, 0.0f);
        for (int l = 0; l < lightResults.count; ++l) {
            const bool ambient = lightResults.ambient[size_t(l)] != 0;
            // Ambient() takes only the ambient lights and the other three only the rest, so no
            // light is counted by both.
            if (ambient == lit)
                continue;
            if (lit &&
                (kind == VxSlOp::Diffuse ? lightResults.nondiffuse[size_t(l)] : lightResults.nonspecular[size_t(l)]))
                continue;
            for (int i = 0; i < lanes; ++i) {
                if ((lanes > 1 && !m[i]) || !lightResults.on(l, i))
                    continue;
                const float* Cl = lightResults.cl(l, i);
                float* sum = at(o[0], i);
                if (!lit) {
                    for (int e = 0; e < 3; ++e)
                        sum[e] += Cl[e];
                    continue;
                }
                // Unit directions were prepared by lightsAt() for lights that are not ambient and
                // are present at the point, which the tests above have made sure of.
                const float* Ln = &lightDirs[(size_t(l) * size_t(n) + size_t(i)) * 3];
                const float* N = Nn + 3 * i;
                const float facing = dot3(N, Ln);
                // The hemisphere about N, as illuminance (P, N, PI/2) has it.
                if (!(facing > 0))
                    continue;
                float k;
                if (kind == VxSlOp::Diffuse) {
                    // The cosine of the angle between the two: a light 60 degrees off the normal
                    // adds half its colour.
                    k = facing;
                } else if (kind == VxSlOp::Specular) {
                    k = vxSlSpecularBrdf(Ln, N, V + 3 * i, roughness[i]);
                } else {
                    // phong: the mirror of -V about N against L, to the power size.
                    const float* v = V + 3 * i;
                    const float VN = dot3(v, N);
                    const float R[3] = {2 * VN * N[0] - v[0], 2 * VN * N[1] - v[1], 2 * VN * N[2] - v[2]};
                    const float rl = dot3(R, Ln);
                    // Tested first because a negative base with a fractional exponent would give
                    // NaN.
                    k = rl > 0 ? std::pow(rl, roughness[i]) : 0.0f;
                }
                for (int e = 0; e < 3; ++e)
                    sum[e] += Cl[e] * k;
            }
        }
        break;
    }
    case VxSlOp::IlluminanceStart:
        // The loop's register numbers are kept for each IlluminanceNext. The light index starts at
        // -1, as it is advanced before use.
        illCategory = o[0];
        illP = o[1];
        illAxis = o[2];
        illAngle = o[3];
        lightsAt(illP, services);
        light = -1;
        break;
    case VxSlOp::IlluminanceNext: {
        // The next light any point sees within the cone; past the last, the loop ends.
        const VxSlNamed* Lg = p.global("L");
        const VxSlNamed* Clg = p.global("Cl");
        // The loop needs a mask level of its own, pushed beforehand. It is rebuilt from the level
        // below for each light, so points that left the body early for one light return for the
        // next.
        uint8_t* cur = mask(level);
        const uint8_t* parent = mask(level - 1);
        for (;;) {
            if (++light >= lightResults.count) {
                // One less than the target, because the run loop adds 1 before the next
                // instruction.
                pc = size_t(o[0]) - 1;
                return;
            }
            if (lightResults.ambient[size_t(light)] || !lightOn(light, strings[size_t(illCategory)]))
                continue;
            bool any = false;
            for (int i = 0; i < n; ++i) {
                cur[i] = 0;
                if (!parent[i] || !lightResults.on(light, i))
                    continue;
                const float* L = lightResults.l(light, i);
                const float* axis = at(illAxis, i);
                float inside = 1;
                // A zero axis means no cone, so light from every direction is taken.
                if (dot3(axis, axis) > 0) {
                    float An[3];
                    const float* Ln = &lightDirs[(size_t(light) * size_t(n) + size_t(i)) * 3];
                    normalize3(axis, An);
                    // Compares cosines, which fall as the angle grows. With an angle of PI/2 the
                    // bound is about 0, the hemisphere around the axis.
                    inside = dot3(Ln, An) > std::cos(*at(illAngle, i)) ? 1.0f : 0.0f;
                }
                if (inside == 0)
                    continue;
                cur[i] = 1;
                any = true;
                // The body reads the light through the globals L and Cl, set only at points it
                // reaches. L is handed over as the light gave it, not normalized.
                if (Lg)
                    std::copy(L, L + 3, at(Lg->reg, i));
                if (Clg)
                    std::copy(lightResults.cl(light, i), lightResults.cl(light, i) + 3, at(Clg->reg, i));
            }
            // A light that reaches no active point is passed over without running the body.
            if (any)
                return;
        }
    }
    case VxSlOp::Texture:
    case VxSlOp::Texture4:
    case VxSlOp::Environment:
    case VxSlOp::Environment4:
    case VxSlOp::Shadow:
        lookup(in, o, services);
        break;
    case VxSlOp::Spline:
    case VxSlOp::PNoise:
    case VxSlOp::Noise4:
    case VxSlOp::PNoise4:
    case VxSlOp::CellNoise4:
    case VxSlOp::FilterStep:
    case VxSlOp::Fresnel:
    case VxSlOp::PtLined:
    case VxSlOp::RotatePoint:
    case VxSlOp::SpecularBrdf:
    case VxSlOp::Determinant:
    case VxSlOp::MatTranslate:
    case VxSlOp::MatRotate:
    case VxSlOp::MatScale:
    case VxSlOp::MatrixSetComp:
    case VxSlOp::ColorTransform:
    case VxSlOp::Query:
    case VxSlOp::QueryFound:
    case VxSlOp::Warn:
    case VxSlOp::Trace:
    case VxSlOp::Transmission:
    case VxSlOp::Occlusion:
    case VxSlOp::IndirectDiffuse:
    case VxSlOp::GatherStart:
    case VxSlOp::GatherNext:
    case VxSlOp::GatherMiss:
        library(in, o, services, pc);
        break;
    case VxSlOp::Jump:
        // The run loop's increment then lands on the target itself: for target 12, pc becomes 11.
        pc = size_t(o[0]) - 1;
        break;
    case VxSlOp::JumpNone:
        // Skips a block, or leaves a loop, once no point is left to run it.
        if (!anyActive(level))
            pc = size_t(o[0]) - 1;
        break;
    case VxSlOp::MaskPush:
        // The new level starts as a copy, to be narrowed by what follows. The program's mask depth
        // must cover the deepest nesting, as nothing is checked here.
        std::copy(mask(level), mask(level) + n, mask(level + 1));
        ++level;
        break;
    case VxSlOp::MaskPop:
        // The outer level was kept untouched by the narrowing inside, so dropping the inner one is
        // enough to bring its points back.
        --level;
        break;
    case VxSlOp::MaskAnd: {
        uint8_t* m = mask(level);
        const float* c = at(o[0]);
        const size_t step = varying(o[0]) ? 1 : 0;
        // Only switches points off: a point inactive at this level stays so even where the
        // condition holds.
        for (int i = 0; i < n; ++i)
            m[i] = m[i] && c[size_t(i) * step] != 0;
        break;
    }
    case VxSlOp::MaskElse: {
        uint8_t* m = mask(level);
        const uint8_t* parent = mask(level - 1);
        const float* c = at(o[0]);
        const size_t step = varying(o[0]) ? 1 : 0;
        // Worked out from the level below, not by inverting the current mask, which would wake
        // points that were off outside. With parent 1 1 0 and condition 1 0 0, MaskAnd gives 1 0 0
        // and this 0 1 0. The condition's register must still hold its value.
        for (int i = 0; i < n; ++i)
            m[i] = parent[i] && c[size_t(i) * step] == 0;
        break;
    }
    case VxSlOp::Clear: {
        const uint8_t* m = mask(level);
        // Takes the points active now out of the levels from o[0] up, so they stay off until those
        // levels are popped or rebuilt. From level 3 with o[0] = 1, levels 1 and 2 lose them while
        // level 0 keeps them.
        for (int l = o[0]; l < level; ++l) {
            uint8_t* d = mask(l);
            for (int i = 0; i < n; ++i)
                d[i] = d[i] && !m[i];
        }
        // Must come last, as the loop above still reads this level to know which points are
        // leaving.
        std::fill(mask(level), mask(level) + n, uint8_t(0));
        break;
    }
    default:
        break;
    }
}
