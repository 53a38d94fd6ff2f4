// One MIME entity (a mail or one part of it) seen as its header block and its body, with the
// unpacker's header tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One header field, read whole: its continuation lines joined to it.
struct MimeHeaderField {
    std::string_view name;  // without the blanks around it
    std::string value;      // unfolded, without the blanks around it
    std::size_t at = 0;     // where the field's line starts in the entity's text
};

class MimePartView {
public:
    explicit MimePartView(std::string_view text);

    std::string_view text() const { return text_; }
    // Everything before the blank line (the whole text when there is none).
    std::string_view headers() const { return headers_; }
    // Everything after the blank line (the whole text when there is none).
    std::string_view body() const { return body_; }

    // Leaves out of the body the line break that ends it: in a multipart body the line break
    // before a boundary belongs to the boundary (RFC 2046).
    void dropFinalLineBreak();

    // Whether a header field matches the header text "Name: value": the field's name equal, and
    // its value starting with the given one as a whole word (followed by nothing, ";", a blank,
    // a comment or a NUL); "Name:" alone asks whether the field is there. ASCII letters compared
    // without case.
    bool has(std::string_view headerText) const;
    // Whether the Content-Type field's value is a "multipart/" type.
    bool isMultipart() const;
    // The value of the first field of that name (ASCII letters without case), or nullptr.
    const std::string* fieldValue(std::string_view name) const;
    // Where the Content-Type field starts, or -1.
    std::ptrdiff_t contentTypeAt() const;
    // A text/html Content-Type, or both "<html>" and "</html>" anywhere in the text.
    bool isHtml() const;

private:
    const MimeHeaderField* field(std::string_view name) const;

    std::string_view text_;
    std::string_view headers_;
    std::string_view body_;
    std::vector<MimeHeaderField> fields_;
};
