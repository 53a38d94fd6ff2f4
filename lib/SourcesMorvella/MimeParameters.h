// Header parameters of the MIME unpacker: quoted and plain values, RFC 2231 extended values and
// attachment file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of the parameter whose key (for example "filename=") stands in text at the start of
// a parameter: the text between the double quotes that follow the key, or, for a value without
// quotes, the text up to ";" or the end of the field (or a blank before another "name="), without
// the blanks around it. Empty when the key is absent.
void ExtractGuillementToken(std::string_view text, std::string_view key, std::string& out);

// The RFC 2231 value of a parameter (name "filename" reads filename*=, or filename*0*=,
// filename*1*= ... in index order), percent escapes decoded and the charset'language' prefix
// removed; the bytes stay in their character set. Nothing when the header has no such form.
std::optional<std::string> extendedParameter(std::string_view headers, std::string_view name);

// The file name of a part from its header block: filename (RFC 2231 form first), then name,
// with RFC 2047 encoded words decoded; empty when there is none.
void ExtractFileName(std::string_view headers, std::string& out);
