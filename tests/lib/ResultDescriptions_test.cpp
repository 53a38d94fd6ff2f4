// Every result code the library defines has a short description that can stand inside one field
// of a log line. The codes are read from the header that defines them, so that a code added
// without a description fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ResultDescriptions.h"

namespace {

struct DefinedCode {
    std::string name;
    std::int32_t value = 0;
};

// Each "constexpr std::int32_t kName = value;" of the header.
std::vector<DefinedCode> definedCodes() {
    std::ifstream header(MORV_SOURCE_DIR "/lib/include/ResultCodes.h");
    EXPECT_TRUE(header.good());
    constexpr std::string_view kDefinition = "constexpr std::int32_t ";
    std::vector<DefinedCode> codes;
    for (std::string line; std::getline(header, line);) {
        const std::size_t start = line.find(kDefinition);
        if (start == std::string::npos) continue;
        std::istringstream fields(line.substr(start + kDefinition.size()));
        DefinedCode code;
        std::string equals;
        fields >> code.name >> equals >> code.value;
        EXPECT_TRUE(fields && equals == "=" && code.name.starts_with('k')) << line;
        codes.push_back(code);
    }
    return codes;
}

TEST(ResultDescriptions, EveryDefinedCodeIsDescribed) {
    const std::vector<DefinedCode> codes = definedCodes();
    // The header holds some eighty codes; far fewer means it is no longer read right.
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
