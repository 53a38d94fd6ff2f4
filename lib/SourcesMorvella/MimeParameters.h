// Header parameters of the MIME code: the parameter lists of Content-Type and Content-Disposition
// fields, read as RFC 2045 writes them (quoted strings whole, with their escapes; comments),
// RFC 2231 extended values and attachment file names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The field a parameter list belongs to: it says which parameters the field defines.
enum class MimeField { ContentType, ContentDisposition };

struct MimeParameter {
    std::string_view name;  // as written ("filename", "filename*0*")
    std::string value;      // a quoted string without its quotes and escapes, or a plain value
    std::size_t end = 0;    // offset of the byte that ends the value
};

// The parameters of a field's value (the text after its colon, or from its first ";" on; it may
// be folded, and ends at a line break that folds nothing). The type or disposition at its start
// is passed over; a parameter that follows it without its ";" still counts. A plain value is a
// word followed by nothing but blanks and comments up to ";" or the end; a value that is more
// than one word (a name written with blanks and no quotes) runs to ";" or the end, unless a blank
// in it is followed by a parameter that the field defines and whose ";" is missing.
std::vector<MimeParameter> readMimeParameters(std::string_view value, MimeField field);

// The first parameter of that name (ASCII letters without case), or nullptr.
const MimeParameter* findMimeParameter(const std::vector<MimeParameter>& parameters,
                                       std::string_view name);

// The value of the first parameter of that name (ASCII letters without case); nothing when the
// field has no such parameter.
std::optional<std::string> mimeParameter(std::string_view value, std::string_view name,
                                         MimeField field);

// The value of the parameter whose key (for example "charset=") is given, from a Content-Type
// field's value; empty when the parameter is absent.
void ExtractGuillementToken(std::string_view text, std::string_view key, std::string& out);

// A file or attachment name parameter: its RFC 2231 form (name*=, or name*0*=, name*1*= ... in
// index order, percent escapes decoded, the charset'language' prefix removed), else the plain one
// with its RFC 2047 encoded words decoded; the bytes stay in their character set. Empty when there
// is neither.
std::string nameParameter(const std::vector<MimeParameter>& parameters, std::string_view name);

// The file name of a part from its header block: filename (RFC 2231 form first), then name, each
// from the Content-Disposition and the Content-Type fields; empty when there is none.
void ExtractFileName(std::string_view headers, std::string& out);
