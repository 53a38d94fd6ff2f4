#include "MimePartView.h"

#include "MimeSearch.h"

#include <algorithm>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LongPosFrom(b, a, 0) == 0;
}

// Whether value starts with word, followed by nothing, ";", a blank, a comment or a NUL (where a
// C string ends: "text/html\0; ..." is HTML).
bool startsWithWord(std::string_view value, std::string_view word) {
    if (value.size() < word.size() || !equalNoCase(value.substr(0, word.size()), word))
        return false;
    if (value.size() == word.size()) return true;
    const char next = value[word.size()];
    return next == ';' || next == '(' || next == '\0' || isBlank(next);
}

// The fields of a header block. A line that starts with a blank continues the field before it
// (its line break left out, its blanks kept); a line without a colon (the rest of a boundary
// line, stray text) starts no field.
std::vector<MimeHeaderField> readFields(std::string_view headers) {
    std::vector<MimeHeaderField> fields;
    bool inField = false;
    for (std::size_t at = 0; at < headers.size();) {
        std::size_t end = headers.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view line = headers.substr(at, end - at);
        if (at > 0 && !line.empty() && isBlank(line.front())) {
            if (inField) fields.back().value += line;
        } else {
            const std::size_t colon = line.find(':');
            inField = colon != std::string_view::npos;
            if (inField)
                fields.push_back(
                    {trimmed(line.substr(0, colon)), std::string(line.substr(colon + 1)), at});
        }
        at = end + std::max<std::size_t>(lineBreakLength(headers, end), 1);
    }
    for (MimeHeaderField& field : fields) field.value = std::string(trimmed(field.value));
    return fields;
}

}  // namespace

MimePartView::MimePartView(std::string_view text) : text_(text), headers_(text), body_(text) {
    const MimeBlankLine blank = findBlankLine(text);
    if (blank.start >= 0) {
        headers_ = text.substr(0, blank.start);
        body_ = text.substr(blank.end);
    }
    fields_ = readFields(headers_);
}

void MimePartView::dropFinalLineBreak() {
    if (body_.ends_with("\r\n")) {
        body_.remove_suffix(2);
    } else if (body_.ends_with('\n')) {
        body_.remove_suffix(1);
    }
}

const MimeHeaderField* MimePartView::field(std::string_view name) const {
    for (const MimeHeaderField& f : fields_)
        if (equalNoCase(f.name, name)) return &f;
    return nullptr;
}

const std::string* MimePartView::fieldValue(std::string_view name) const {
    const MimeHeaderField* found = field(name);
    return found == nullptr ? nullptr : &found->value;
}

bool MimePartView::has(std::string_view headerText) const {
    const std::size_t colon = headerText.find(':');
    const std::string_view name = headerText.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos
                                       ? std::string_view()
                                       : trimmed(headerText.substr(colon + 1));
    for (const MimeHeaderField& f : fields_) {
        if (equalNoCase(f.name, name) && (value.empty() || startsWithWord(f.value, value)))
            return true;
    }
    return false;
}

std::ptrdiff_t MimePartView::contentTypeAt() const {
    const MimeHeaderField* type = field("Content-Type");
    return type == nullptr ? -1 : static_cast<std::ptrdiff_t>(type->at);
}

bool MimePartView::isMultipart() const {
    const MimeHeaderField* type = field("Content-Type");
    return type != nullptr && LongPosFrom("multipart/", type->value, 0) == 0;
}

bool MimePartView::isHtml() const {
    return has("Content-Type: text/html") ||
           (LongPosFrom("<html>", text_, 0) >= 0 && LongPosFrom("</html>", text_, 0) >= 0);
}
