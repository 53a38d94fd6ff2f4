// Test helper: GMime as an independent reference for the library's MIME code, and the mail
// fixtures of tests/lib/fixtures/mail/ (stored with CR LF line ends; tests also run them LF-only).
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// One leaf of GMime's tree (depth first); a message/rfc822 part is one leaf, not entered.
struct GMimeLeaf {
    std::string contentType;  // "type/subtype", lower case
    std::string fileName;     // UTF-8, as GMime decodes it (filename, else name)
    std::string charset;      // the charset parameter, as written
    std::string bytes;        // decoded content; empty for an embedded message
    bool embeddedMessage = false;
};

// What GMime reads from a mail.
struct GMimeMail {
    bool parsed = false;
    std::string subject;  // UTF-8
    std::string from;     // UTF-8, as GMime formats the address list
    std::optional<std::int64_t> date;
    std::string boundary;  // the boundary parameter of the mail's own Content-Type
    std::vector<GMimeLeaf> leaves;
};

// Initialises GMime once for the test program.
void useGMime();

GMimeMail gmimeRead(const std::string& mail);

#ifdef MORV_SOURCE_DIR
// A fixture's bytes (MORV_SOURCE_DIR is defined for each test program).
inline std::string readFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(MORV_SOURCE_DIR) / "tests/lib/fixtures/mail" / name,
                     std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
#endif
std::string toLf(const std::string& text);

// UTF-8 text as ISO-8859-1, a character beyond U+00FF becoming 0xA1; invalid UTF-8 is kept.
std::string utf8ToLatin1(const std::string& text);
