#include "MimeParameters.h"

#include "MimeEncodedWords.h"
#include "MimePartView.h"
#include "MimeQuotedPrintable.h"
#include "MimeSearch.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace {

// RFC 2231 continuations beyond this index are ignored.
constexpr int kMaxContinuations = 100;
constexpr std::size_t npos = std::string_view::npos;

// The parameters each field defines (RFC 2045, 2046, 2387, 1847, 3676, 6522 and 8551 for
// Content-Type, with the attachment name that clients write there; RFC 2183 for
// Content-Disposition). A blank followed by one of them ends a plain value whose ";" is missing.
constexpr std::string_view kContentTypeParameters[] = {
    "charset",    "boundary",   "name",      "format",      "delsp",       "type",
    "start",      "start-info", "protocol",  "micalg",      "report-type", "smime-type",
    "id",         "number",     "total",     "access-type", "expiration",  "size",
    "permission", "site",       "directory", "mode",        "server",      "subject"};
constexpr std::string_view kContentDispositionParameters[] = {
    "filename", "creation-date", "modification-date", "read-date", "size"};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LongPosFrom(b, a, 0) == 0;
}

// A parameter's name without its RFC 2231 section ("filename*0*" is "filename").
std::string_view baseName(std::string_view name) {
    return name.substr(0, name.find('*'));
}

bool definedBy(MimeField field, std::string_view name) {
    const auto matches = [name](std::string_view defined) { return equalNoCase(name, defined); };
    if (field == MimeField::ContentType)
        return std::any_of(std::begin(kContentTypeParameters), std::end(kContentTypeParameters),
                           matches);
    return std::any_of(std::begin(kContentDispositionParameters),
                       std::end(kContentDispositionParameters), matches);
}

bool isSpace(char c) {
    return isBlank(c) || isLineBreak(c);
}

bool isNameChar(char c) {
    return !isSpace(c) && c != ';' && c != '=' && c != '(' && c != '"';
}

// A field ends at a line break that folds nothing; the line breaks left in it fold.
std::string_view wholeField(std::string_view text) {
    for (std::size_t i = text.find_first_of("\r\n"); i != npos;
         i = text.find_first_of("\r\n", i + lineBreakLength(text, i))) {
        if (foldLength(text, i) == 0) return text.substr(0, i);
    }
    return text;
}

// Past a comment that opens at text[at]: comments nest, and a backslash takes the next byte.
std::size_t skipComment(std::string_view text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Past blanks, folds and comments.
std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (isSpace(text[at])) {
            ++at;
        } else if (text[at] == '(') {
            at = skipComment(text, at);
        } else {
            break;
        }
    }
    return at;
}

// Past a quoted string that opens at text[at].
std::size_t skipQuoted(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The next ";" at or after at that stands outside quoted strings and comments, or the end.
std::size_t nextSeparator(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] != ';') {
        if (text[at] == '"') {
            at = skipQuoted(text, at);
        } else if (text[at] == '(') {
            at = skipComment(text, at);
        } else {
            ++at;
        }
    }
    return at;
}

// The text without the line breaks of its folds (their blanks stay) and without blanks at either
// end.
std::string unfoldedValue(std::string_view text) {
    std::string value;
    for (const char c : text)
        if (!isLineBreak(c)) value += c;
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

// Whether the blank at text[at] starts a run that is followed by a parameter the field defines
// ("size=" after a name written without quotes nor ";").
bool startsDefinedParameter(std::string_view text, std::size_t at, MimeField field) {
    if (!isSpace(text[at]) || (at > 0 && isSpace(text[at - 1]))) return false;
    std::size_t name = at;
    while (name < text.size() && isSpace(text[name])) ++name;
    std::size_t end = name;
    while (end < text.size() && isNameChar(text[end])) ++end;
    std::size_t equals = end;
    while (equals < text.size() && isBlank(text[equals])) ++equals;
    return end > name && equals < text.size() && text[equals] == '=' &&
           definedBy(field, baseName(text.substr(name, end - name)));
}

// A value read: the value, the byte that ends it and where the reading goes on.
struct ValueRead {
    std::string value;
    std::size_t end = 0;
    std::size_t next = 0;
};

ValueRead quotedValue(std::string_view text, std::size_t at) {
    ValueRead read;
    std::size_t i = at + 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (isLineBreak(text[i])) continue;
        if (text[i] == '\\' && i + 1 < text.size() && !isLineBreak(text[i + 1])) ++i;
        read.value += text[i];
    }
    read.end = i;
    read.next = nextSeparator(text, std::min(i + 1, text.size()));
    return read;
}

ValueRead plainValue(std::string_view text, std::size_t at, MimeField field) {
    // A comment follows a blank: "(" inside a word is text ("scan(1)").
    std::size_t word = at;
    while (word < text.size() && !isSpace(text[word]) && text[word] != ';' && text[word] != '"')
        ++word;
    const std::size_t after = skipSpace(text, word);
    if (word > at && (after == text.size() || text[after] == ';'))
        return {std::string(text.substr(at, word - at)), after, after};
    // More than one word: the value runs to ";", unless the ";" before a parameter is missing.
    std::size_t end = at;
    while (end < text.size() && text[end] != ';' && !startsDefinedParameter(text, end, field))
        ++end;
    return {unfoldedValue(text.substr(at, end - at)), end, end};
}

std::string percentDecoded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const int byte = value[i] == '%' && i + 2 < value.size()
                             ? GetDeciFromHex(value[i + 1], value[i + 2])
                             : -1;
        if (byte < 0) {
            out += value[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

// The RFC 2231 section a parameter's name gives for the base name: its index and whether its
// value is percent-encoded; false when the parameter is no section of it.
bool sectionOf(std::string_view parameter, std::string_view name, int& index, bool& encoded) {
    if (parameter.size() <= name.size() || parameter[name.size()] != '*' ||
        !equalNoCase(parameter.substr(0, name.size()), name))
        return false;
    std::string_view rest = parameter.substr(name.size() + 1);
    index = 0;
    bool numbered = false;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        index = index * 10 + (rest.front() - '0');
        rest.remove_prefix(1);
        numbered = true;
        if (index > kMaxContinuations) return false;
    }
    encoded = !numbered || rest == "*";
    return rest.empty() || (numbered && rest == "*");
}

// The RFC 2231 value of a parameter; nothing when the list has no section of it.
std::optional<std::string> extendedParameter(const std::vector<MimeParameter>& parameters,
                                             std::string_view name) {
    struct Section {
        bool encoded;
        std::string_view value;
    };
    std::map<int, Section> sections;
    for (const MimeParameter& parameter : parameters) {
        int index = 0;
        bool encoded = false;
        if (sectionOf(parameter.name, name, index, encoded))
            sections.emplace(index, Section{encoded, parameter.value});
    }
    if (sections.empty()) return std::nullopt;
    std::string value;
    for (const auto& [index, section] : sections) {
        std::string_view text = section.value;
        if (index == 0 && section.encoded) {
            // charset'language'value
            const std::size_t first = text.find('\'');
            const std::size_t second = first == npos ? first : text.find('\'', first + 1);
            if (second != npos) text.remove_prefix(second + 1);
        }
        value += section.encoded ? percentDecoded(text) : std::string(text);
    }
    return value;
}

}  // namespace

const MimeParameter* findMimeParameter(const std::vector<MimeParameter>& parameters,
                                       std::string_view name) {
    for (const MimeParameter& parameter : parameters)
        if (equalNoCase(parameter.name, name)) return &parameter;
    return nullptr;
}

std::vector<MimeParameter> readMimeParameters(std::string_view value, MimeField field) {
    const std::string_view text = wholeField(value);
    std::vector<MimeParameter> parameters;
    // The type or disposition, as a plain value.
    std::size_t at = plainValue(text, skipSpace(text, 0), field).next;
    while (at < text.size()) {
        if (text[at] == ';') ++at;
        at = skipSpace(text, at);
        std::size_t nameEnd = at;
        while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(at, nameEnd - at);
        const std::size_t equals = skipSpace(text, nameEnd);
        if (name.empty() || equals == text.size() || text[equals] != '=') {
            at = nextSeparator(text, nameEnd);
            continue;
        }
        const std::size_t start = skipSpace(text, equals + 1);
        ValueRead read = start < text.size() && text[start] == '"' ? quotedValue(text, start)
                                                                   : plainValue(text, start, field);
        parameters.push_back({name, std::move(read.value), read.end});
        at = read.next;
    }
    return parameters;
}

std::optional<std::string> mimeParameter(std::string_view value, std::string_view name,
                                         MimeField field) {
    const std::vector<MimeParameter> parameters = readMimeParameters(value, field);
    const MimeParameter* found = findMimeParameter(parameters, name);
    if (found == nullptr) return std::nullopt;
    return found->value;
}

void ExtractGuillementToken(std::string_view text, std::string_view key, std::string& out) {
    if (key.ends_with('=')) key.remove_suffix(1);
    out = mimeParameter(text, key, MimeField::ContentType).value_or(std::string());
}

std::string nameParameter(const std::vector<MimeParameter>& parameters, std::string_view name) {
    if (auto extended = extendedParameter(parameters, name)) return std::move(*extended);
    std::string decoded;
    if (const MimeParameter* plain = findMimeParameter(parameters, name))
        LowDeISOChaine(plain->value, decoded);
    return decoded;
}

void ExtractFileName(std::string_view headers, std::string& out) {
    const MimePartView part(headers);
    std::vector<MimeParameter> parameters;
    for (const auto& [name, field] :
         {std::pair{"Content-Disposition", MimeField::ContentDisposition},
          std::pair{"Content-Type", MimeField::ContentType}}) {
        if (const std::string* value = part.fieldValue(name)) {
            std::vector<MimeParameter> more = readMimeParameters(*value, field);
            parameters.insert(parameters.end(), more.begin(), more.end());
        }
    }
    out.clear();
    for (const std::string_view name : {"filename", "name"}) {
        out = nameParameter(parameters, name);
        if (!out.empty()) return;
    }
}
