// The plug-ins show their host and callers only the plug-in entry and the library's entry points:
// no engine class, no C++ runtime piece instantiated inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The demangled names of the defined dynamic symbols of a shared library.
std::set<std::string> exportedSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only --demangle '" + library + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::set<std::string> names;
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // "<address> <type> <name>"; the name may hold blanks (demangled parameter lists).
        const auto first = text.find(' ');
        const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second != std::string::npos) names.insert(text.substr(second + 1));
    }
    return names;
}

struct ScriptedNames {
    std::set<std::string> c;               // plain C names
    std::vector<std::string> cxxPrefixes;  // "name*" globs of the extern "C++" block, without "*"
};

// Removes every "/* ... */" comment.
std::string withoutComments(std::string text) {
    for (auto open = text.find("/*"); open != std::string::npos; open = text.find("/*", open)) {
        const auto close = text.find("*/", open + 2);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    return text;
}

// The names ending in ";" of a block of the script, one per line.
std::vector<std::string> namesOf(const std::string& block) {
    std::vector<std::string> names;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t");
        const auto semicolon = line.find(';');
        if (first == std::string::npos || semicolon == std::string::npos) continue;
        const std::string name = line.substr(first, semicolon - first);
        if (name.find_first_of(" :{}") == std::string::npos) names.push_back(name);
    }
    return names;
}

// What the version script makes global.
ScriptedNames scriptedNames(const std::string& script) {
    std::ifstream in(script);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = withoutComments(whole.str());
    ScriptedNames names;
    const auto cxx = text.find("extern \"C++\"");
    if (cxx != std::string::npos) {
        const auto open = text.find('{', cxx);
        const auto close = text.find('}', open);
        for (std::string glob : namesOf(text.substr(open + 1, close - open - 1))) {
            if (!glob.empty() && glob.back() == '*') glob.pop_back();
            names.cxxPrefixes.push_back(glob);
        }
        text.erase(cxx, close + 1 - cxx);
    }
    for (const std::string& name : namesOf(text))
        if (name != "*") names.c.insert(name);
    return names;
}

const std::string kBin = std::string(MORV_BINARY_DIR) + "/bin/";
const std::string kLib = std::string(MORV_SOURCE_DIR) + "/lib/";

TEST(ExportedSymbolsTest, PrivatePluginShowsItsEntryPointsOnly) {
    const std::set<std::string> exported = exportedSymbols(kBin + "libMorvellaPrivate.so");
    ASSERT_FALSE(exported.empty()) << "nm found no symbol";
    const ScriptedNames scripted = scriptedNames(kLib + "MorvellaPrivate.map");
    const std::set<std::string>& expected = scripted.c;
    ASSERT_TRUE(expected.count("MorvPluginMain"));
    for (const std::string& name : exported) {
        bool cxxEntry = false;
        for (const std::string& prefix : scripted.cxxPrefixes)
            cxxEntry = cxxEntry || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(expected.count(name) || cxxEntry) << "exported but not an entry: " << name;
    }
    // Each C++ entry point is there too, with its parameter list.
    for (const std::string& prefix : scripted.cxxPrefixes) {
        const bool found = std::any_of(exported.begin(), exported.end(), [&](const std::string& n) {
            return n.rfind(prefix, 0) == 0;
        });
        EXPECT_TRUE(found) << prefix;
    }
    // Every named entry point is really there, also those no plug-in method calls.
    for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << name;
    for (const char* name : {"crypterMem4", "decrypterbinaire", "infoclefs", "vardlog"})
        EXPECT_TRUE(exported.count(name)) << name;
}

TEST(ExportedSymbolsTest, CompanionPluginShowsItsEntryOnly) {
    EXPECT_EQ(exportedSymbols(kBin + "libMorvella.so"), std::set<std::string>{"MorvPluginMain"});
}

}  // namespace
