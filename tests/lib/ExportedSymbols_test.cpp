// The plug-ins show their host and callers only the plug-in entry and the library's entry points:
// no engine class, no C++ runtime piece instantiated inside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

// The plain C names the version script makes global.
std::set<std::string> scriptedCNames(const std::string& script) {
    std::ifstream in(script);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    text = std::regex_replace(text, std::regex(R"(extern "C\+\+" \{[\s\S]*?\};)"), "");
    std::set<std::string> names;
    const std::regex name(R"(^\s*([A-Za-z_][A-Za-z0-9_]*);)", std::regex::multiline);
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

const std::string kBin = std::string(MORV_BINARY_DIR) + "/bin/";
const std::string kLib = std::string(MORV_SOURCE_DIR) + "/lib/";

TEST(ExportedSymbolsTest, PrivatePluginShowsItsEntryPointsOnly) {
    const std::set<std::string> exported = exportedSymbols(kBin + "libMorvellaPrivate.so");
    ASSERT_FALSE(exported.empty()) << "nm found no symbol";
    std::set<std::string> expected = scriptedCNames(kLib + "MorvellaPrivate.map");
    ASSERT_TRUE(expected.count("MorvPluginMain"));
    for (const std::string& name : exported) {
        const bool cxxEntry = name.rfind("GetDataBlock(", 0) == 0 ||
                              name.rfind("encode64(", 0) == 0 || name.rfind("Upper(", 0) == 0;
        EXPECT_TRUE(expected.count(name) || cxxEntry) << "exported but not an entry: " << name;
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
