// Every result code the library defines has a short description that can stand inside one field
// of a log line. The codes are read from the header that defines them, so that a code added
// without a description fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ResultDescriptions.h"

namespace {

struct DefinedCode {
    std::string name;
    std::int32_t value;
};

std::vector<DefinedCode> definedCodes() {
    std::ifstream header(MORV_SOURCE_DIR "/lib/include/ResultCodes.h");
    EXPECT_TRUE(header.good());
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    static const std::regex definition(R"(constexpr\s+std::int32_t\s+(k\w+)\s*=\s*(-?\d+)\s*;)");
    std::vector<DefinedCode> codes;
    for (auto m = std::sregex_iterator(source.begin(), source.end(), definition);
         m != std::sregex_iterator(); ++m) {
        codes.push_back({(*m)[1].str(), std::stoi((*m)[2].str())});
    }
    return codes;
}

TEST(ResultDescriptions, EveryDefinedCodeIsDescribed) {
    const std::vector<DefinedCode> codes = definedCodes();
    // The header holds some eighty codes; far fewer means the pattern no longer reads it.
    ASSERT_GT(codes.size(), 70u);
    for (const DefinedCode& code : codes) {
        EXPECT_NE(MorvResult::Describe(code.value), MorvResult::kUnknownCode)
            << code.name << " = " << code.value;
    }
}

TEST(ResultDescriptions, EachValueHasOneShortDescriptionThatFitsALogField) {
    std::set<std::int32_t> seen;
    for (const MorvResult::Description& entry : MorvResult::kDescriptions) {
        EXPECT_TRUE(seen.insert(entry.code).second) << "described twice: " << entry.code;
        const std::string_view text = entry.text;
        EXPECT_FALSE(text.empty()) << entry.code;
        EXPECT_LE(text.size(), 100u) << entry.code;
        // One field of a log line, closed by the parenthesis that follows it.
        EXPECT_EQ(text.find_first_of("\t\r\n()"), std::string_view::npos) << entry.code;
    }
}

TEST(ResultDescriptions, ReadsTheCodesItIsGiven) {
    const struct {
        std::int32_t code;
        std::string_view text;
    } cases[] = {
        {MorvResult::kOk, "succès"},
        {MorvResult::kContainerMalformed, "conteneur tronqué ou incohérent"},
        {MorvResult::kFileNotFound, "fichier ou clé introuvable"},
        {MorvResult::kSignWrongPassword, "mot de passe de la clé privée faux ou absent"},
        {MorvResult::kCrcMismatch, "CRC du fichier de clé faux"},
        // Values the library never returns, such as mbed TLS's own numbers.
        {-15232, MorvResult::kUnknownCode},
        {12345, MorvResult::kUnknownCode},
    };
    for (const auto& c : cases) EXPECT_EQ(MorvResult::Describe(c.code), c.text) << c.code;
}

}  // namespace
