/*
 * Turns the text of one MIME part into header lines, named fields and a body, and back again. The
 * init calls store the text, and parseContent reads its header lines through the setters; the
 * encoded body is kept as an offset into that text, or as a separate copy when it came from
 * elsewhere. Decoding waits until the decoded content is asked for, and plain text in a known
 * charset is then brought to ISO-8859-1. generateEml goes the other way: it writes a new text from
 * the fields and parses that, so text, headers and fields agree again.
 */
#include "MailPart.h"

#include "CharsetConverter.h"
#include "MimeBase64.h"
#include "MimeHeaderBlock.h"
#include "MimeParameters.h"
#include "QuotedPrintable.h"
#include "ResultCodes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace {

using namespace MorvResult;

// Checks lead and continuation bytes only; overlong forms pass. The bytes C3 A9 are accepted,
// while a lone E9, as Latin-1 has it, announces three bytes and fails.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // Also refuses a sequence that would run past the end, before the loop below reads its
        // bytes.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

constexpr std::size_t kQuotedPrintableLine = 76;
// Not a multiple of 4, so a line may end inside a group of four symbols and a reader must join the
// lines before decoding.
constexpr std::size_t kBase64Line = 75;

// Copies the terminator too: dst needs size() + 1 bytes, and the matching length call does not
// count that extra one.
std::int32_t copyOut(const std::string& text, char* dst) {
    if (dst == nullptr) return kPartNoDestination;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return kOk;
}

std::int32_t lengthOf(const std::string& text, std::int32_t& length) {
    length = static_cast<std::int32_t>(text.size());
    return kOk;
}

std::string_view textOrEmpty(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// A null pointer or a length of zero or less counts as no bytes, so callers need no check of their
// own.
std::string_view bytesOf(const char* bytes, std::int32_t length) {
    if (bytes == nullptr || length <= 0) return {};
    return {bytes, static_cast<std::size_t>(length)};
}

// "; name=" and the quoted name; a name outside printable ASCII travels in its RFC 2231 form,
// labelled UTF-8 when it is valid UTF-8 and ISO-8859-1 otherwise.
std::string nameParameterText(const std::string& parameter, const std::string& name) {
    // Quotes and backslashes count as not plain, so the quoted form never needs escaping. Bytes
    // from 0x80 fail whether char is signed or not.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) return "; " + parameter + "=\"" + name + "\"";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "; " + parameter + "*=" + (isUtf8(name) ? "UTF-8" : "ISO-8859-1") + "''";
    // All but ASCII letters and digits is percent-encoded, the dot included: "é.pdf" in UTF-8 ends
    // as name*=UTF-8''%C3%A9%2Epdf.
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // The second test keeps the result ASCII even where the locale's isalnum accepts higher
        // bytes.
        if (std::isalnum(c) != 0 && c < 0x80) {
            text += ch;
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    return text;
}

// A missing parameter and an empty one give the same empty string.
std::string valueOf(const std::vector<MimeParameter>& parameters, std::string_view name) {
    const MimeParameter* found = findMimeParameter(parameters, name);
    return found == nullptr ? std::string() : found->value;
}

// True for the bytes that quoted-printable may carry as themselves: printable ASCII without "="
// (61). Space is left out too, because its treatment depends on what follows it.
bool isHexPairByte(unsigned char c) {
    return (c >= 33 && c <= 60) || (c >= 62 && c <= 126);
}

}  // namespace

MailPart::MailPart() {
    init();
}

// The views are held by unique pointers and cannot be shared, so each is cloned;
// addAlternativeView takes over the clone and sets hasAlternativeViews_. The two iterators are not
// taken from the source.
MailPart::MailPart(const MailPart& source)
    : text_(source.text_),
      textOffset_(source.textOffset_),
      textLength_(source.textLength_),
      decodedContent_(source.decodedContent_),
      encodedOwn_(source.encodedOwn_),
      encodedOffset_(source.encodedOffset_),
      contentType_(source.contentType_),
      contentDecoded_(source.contentDecoded_),
      needsParse_(source.needsParse_),
      transferEncoding_(source.transferEncoding_),
      contentDisposition_(source.contentDisposition_),
      fileName_(source.fileName_),
      pjName_(source.pjName_),
      charset_(source.charset_),
      boundary_(source.boundary_),
      contentID_(source.contentID_),
      outputObj_(source.outputObj_),
      headers_(source.headers_) {
    for (const auto& view : source.alternativeViews_) addAlternativeView(new MailPart(*view));
}

MailPart::~MailPart() = default;

// Resets the fields and the views but not headers_, which unload clears before it calls here.
std::int32_t MailPart::init() {
    text_.reset();
    textOffset_ = textLength_ = 0;
    decodedContent_.clear();
    encodedOwn_.clear();
    // npos says that the body is not an offset into the text but sits in encodedOwn_.
    encodedOffset_ = std::string::npos;
    contentType_.clear();
    transferEncoding_.clear();
    contentDisposition_.clear();
    fileName_.clear();
    pjName_.clear();
    charset_.clear();
    boundary_.clear();
    contentID_.clear();
    contentDecoded_ = false;
    // Lets the first header access parse whatever text is there, through ensureParsed.
    needsParse_ = true;
    outputObj_ = nullptr;
    hasAlternativeViews_ = false;
    // Views form one level: a view's own views are dropped, not kept.
    alternativeViews_.clear();
    // One before the first header, so that getNextHeader on a fresh part returns header 0.
    headerIterator_ = -1;
    viewIterator_ = 0;
    return kOk;
}

// Drops the text, the headers and the views but keeps the named fields and the output object,
// unlike unload.
std::int32_t MailPart::destroy() {
    headers_.clear();
    alternativeViews_.clear();
    text_.reset();
    decodedContent_ = encodedOwn_ = std::string();
    contentDecoded_ = false;
    hasAlternativeViews_ = false;
    return kOk;
}

// Returns the part to its initial state. This also drops the views and outputObj_, so a caller who
// wants to keep them must set them aside, as generateEml does.
std::int32_t MailPart::unload() {
    headers_.clear();
    text_.reset();
    decodedContent_ = encodedOwn_ = std::string();
    return init();
}

std::int32_t MailPart::setOutputObj(VerbosePrint* output) {
    outputObj_ = output;
    return kOk;
}

std::int32_t MailPart::setOutputFunction(void (*)(const char*)) {
    return kOk;
}

// For a part with its own headers. The bytes are copied, so the caller's buffer may go afterwards.
// Parsing the copy, and not the argument, is what lets parseContent keep the body as an offset.
std::int32_t MailPart::initFromMultiPartContent(const char* content, std::int32_t length) {
    try {
        ownText(std::string(bytesOf(content, length)));
        parseContent(partText().data(), static_cast<std::int32_t>(partText().size()));
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

void MailPart::ownText(std::string text) {
    textOffset_ = 0;
    // Taken before the move below, after which text no longer has a dependable size.
    textLength_ = text.size();
    text_ = ownedText(std::move(text));
}

// For a part inside a larger message: it holds on to the message's buffer and an offset instead of
// copying.
std::int32_t MailPart::initFromSharedContent(SharedText buffer, std::size_t offset,
                                             std::size_t length) {
    // The offset is tested first and the length against what remains, so no sum can overflow. With
    // 100 bytes, offset 90 and length 20, only 10 remain and the range is refused. The code for a
    // bad range is kPartNoMemory, as for a failed allocation.
    if (!buffer || offset > buffer->size() || length > buffer->size() - offset)
        return kPartNoMemory;
    text_ = std::move(buffer);
    textOffset_ = offset;
    textLength_ = length;
    return parseContent(partText().data(), static_cast<std::int32_t>(length));
}

std::int32_t MailPart::initFromSinglePartContent(const char* content, std::int32_t length,
                                                 const char* contentType, const char* encoding,
                                                 const char* disposition) {
    return initFromSinglePartContent(content, length, textOrEmpty(contentType),
                                     textOrEmpty(encoding), textOrEmpty(disposition));
}

// For a body whose header values come separately. The values go through the same setters that
// parsing uses, and an empty one leaves its field as it was.
std::int32_t MailPart::initFromSinglePartContent(const char* content, std::int32_t length,
                                                 std::string_view contentType,
                                                 std::string_view encoding,
                                                 std::string_view disposition) {
    try {
        setContentType(contentType);
        setContentEncoding(encoding);
        setContentDisposition(disposition);
        ownText(std::string(bytesOf(content, length)));
        encodedOwn_.clear();
        // The whole text is the body, so it starts at 0.
        encodedOffset_ = 0;
        // The text is a bare body: reading it as headers would lose the body, so the header
        // lines are the message's own values.
        const std::pair<std::string_view, std::string_view> lines[] = {
            {"Content-Type: ", contentType},
            {"Content-Transfer-Encoding: ", encoding},
            {"Content-Disposition: ", disposition}};
        for (const auto& [name, value] : lines) {
            if (!value.empty()) headers_.push_back(std::string(name).append(value));
        }
        // Without this the first header access would call parseContent and read the body as
        // headers.
        needsParse_ = false;
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

// Splits text into header lines and body and fills the named fields. When a header occurs twice,
// the later non-empty value replaces the earlier one.
std::int32_t MailPart::parseContent(const char* content, std::int32_t length) {
    try {
        const std::string_view text = bytesOf(content, length);
        const HeaderBlock block = readHeaderBlock(text, kPartHeaderRules);
        headers_ = block.lines;
        for (const std::string& line : headers_) {
            std::string_view name;
            std::string value;
            // A line that does not split into name and value stays in headers_ but sets no field.
            if (!splitHeaderLine(line, name, value)) continue;
            // Values go whole, NUL bytes and all: a name is never cut short at one.
            if (myStrcasecmp(name, "Content-Type") == 0) setContentType(value);
            if (myStrcasecmp(name, "Content-Transfer-Encoding") == 0) setContentEncoding(value);
            if (myStrcasecmp(name, "Content-Disposition") == 0) setContentDisposition(value);
            if (myStrcasecmp(name, "Content-ID") == 0) setContentID(value);
        }
        // The pointer tells the part's own text from a caller's buffer. Only the first lasts as
        // long as the part, so a foreign body has to be copied.
        if (text_ && content == partText().data()) {
            // The body is the end of the part's own text: kept as an offset, not a copy.
            encodedOwn_.clear();
            encodedOffset_ = block.bodyStart;
        } else {
            encodedOwn_.assign(text.substr(block.bodyStart));
            encodedOffset_ = std::string::npos;
        }
        needsParse_ = false;
        // Any content decoded earlier belongs to the previous body; this makes the next request
        // decode again.
        contentDecoded_ = false;
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::setContentType(const char* value) {
    return setContentType(textOrEmpty(value));
}

// Once a value has parameters, all three fields are replaced, even by nothing: "text/plain;
// charset=UTF-8" sets charset_ and empties pjName_ and boundary_. A value without parameters
// changes only contentType_.
std::int32_t MailPart::setContentType(std::string_view text) {
    if (text.empty()) return kOk;
    try {
        contentType_ = fieldToken(text);
        const std::vector<MimeParameter> parameters =
            readMimeParameters(text, MimeField::ContentType);
        if (parameters.empty()) return kOk;
        pjName_ = nameParameter(parameters, "name");
        charset_ = valueOf(parameters, "charset");
        boundary_ = valueOf(parameters, "boundary");
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::setContentEncoding(const char* value) {
    return setContentEncoding(textOrEmpty(value));
}

std::int32_t MailPart::setContentEncoding(std::string_view text) {
    if (text.empty()) return kOk;
    try {
        transferEncoding_ = fieldToken(text);
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::setContentDisposition(const char* value) {
    return setContentDisposition(textOrEmpty(value));
}

std::int32_t MailPart::setContentDisposition(std::string_view text) {
    if (text.empty()) return kOk;
    try {
        contentDisposition_ = fieldToken(text);
        const std::string name =
            nameParameter(readMimeParameters(text, MimeField::ContentDisposition), "filename");
        // Unlike pjName_, a file name set earlier survives a field that brings none.
        if (!name.empty()) fileName_ = name;
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::setContentID(const char* value) {
    return setContentID(textOrEmpty(value));
}

// Stores the identifier without its brackets: "<part1.img>" becomes "part1.img". Without a closing
// bracket the rest of the value is taken, and a value of only brackets and blanks empties the
// field.
std::int32_t MailPart::setContentID(std::string_view text) {
    if (text.empty()) return kOk;
    const std::size_t start = text.find_first_not_of("< \t");
    text = start == std::string_view::npos ? std::string_view() : text.substr(start);
    try {
        contentID_.assign(text.substr(0, text.find('>')));
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

// Null or empty text clears the charset, where the header setters above ignore it. An empty
// charset makes convertCharset leave the content alone.
std::int32_t MailPart::setCharset(const char* text) {
    try {
        charset_.assign(textOrEmpty(text));
    } catch (const std::bad_alloc&) {
        return kModelConversionMemory;
    }
    return kOk;
}

std::int32_t MailPart::setFileName(const char* text) {
    if (textOrEmpty(text).empty()) return kOk;
    try {
        fileName_.assign(text);
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

// The new body is no longer the end of the part's text, so the offset has to go along with it.
std::int32_t MailPart::setEncodedContent(const char* bytes, std::int32_t length) {
    try {
        encodedOwn_.assign(bytesOf(bytes, length));
        encodedOffset_ = std::string::npos;
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::setDecodedContent(const char* bytes, std::int32_t length) {
    try {
        decodedContent_.assign(bytesOf(bytes, length));
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    // Stops decodeTransfer from overwriting these bytes with the decoded form of the encoded body.
    // An empty content does not raise the flag, so a part not yet decoded is still decoded on
    // request.
    if (length > 0) contentDecoded_ = true;
    return kOk;
}

// Adds the line to the list only: the named fields do not follow, and a later parseContent
// replaces the whole list.
std::int32_t MailPart::addHeader(const char* line) {
    try {
        headers_.emplace_back(textOrEmpty(line));
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

std::int32_t MailPart::addAlternativeView(MailPart* view) {
    // The part owns the view from here on, so it is freed even when push_back throws. The caller
    // must not delete it.
    std::unique_ptr<MailPart> owned(view);
    if (!owned) return kOk;
    // Keeps views to one level: a view loses any views of its own.
    owned->alternativeViews_.clear();
    owned->hasAlternativeViews_ = false;
    hasAlternativeViews_ = true;
    alternativeViews_.push_back(std::move(owned));
    // The walk starts over, so a view added halfway through is reached, but earlier ones come
    // round again.
    viewIterator_ = 0;
    return kOk;
}

// This and the getters below share one contract: ask for the length first, then pass a buffer one
// byte larger. A null dst gives kPartNoDestination.
std::int32_t MailPart::getContentType(char* dst) const {
    return copyOut(contentType_, dst);
}
std::int32_t MailPart::getContentTypeLenght(std::int32_t& n) const {
    return lengthOf(contentType_, n);
}
std::int32_t MailPart::getTransferEncoding(char* dst) const {
    return copyOut(transferEncoding_, dst);
}
std::int32_t MailPart::getTransferEncodingLenght(std::int32_t& n) const {
    return lengthOf(transferEncoding_, n);
}
std::int32_t MailPart::getContentDisposition(char* dst) const {
    return copyOut(contentDisposition_, dst);
}
std::int32_t MailPart::getContentDispositionLenght(std::int32_t& n) const {
    return lengthOf(contentDisposition_, n);
}
std::int32_t MailPart::getFileName(char* dst) const {
    return copyOut(fileName_, dst);
}
std::int32_t MailPart::getFileNameLenght(std::int32_t& n) const {
    return lengthOf(fileName_, n);
}
std::int32_t MailPart::getPjName(char* dst) const {
    return copyOut(pjName_, dst);
}
std::int32_t MailPart::getPjNameLenght(std::int32_t& n) const {
    return lengthOf(pjName_, n);
}
std::int32_t MailPart::getCharset(char* dst) const {
    return copyOut(charset_, dst);
}
std::int32_t MailPart::getCharsetLenght(std::int32_t& n) const {
    return lengthOf(charset_, n);
}
std::int32_t MailPart::getBoundary(char* dst) const {
    return copyOut(boundary_, dst);
}
std::int32_t MailPart::getBoundaryLenght(std::int32_t& n) const {
    return lengthOf(boundary_, n);
}
std::int32_t MailPart::getContentID(char* dst) const {
    return copyOut(contentID_, dst);
}
std::int32_t MailPart::getContentIDLenght(std::int32_t& n) const {
    return lengthOf(contentID_, n);
}
std::int32_t MailPart::getPartContent(char* dst) const {
    if (dst == nullptr) return kPartNoDestination;
    const std::string_view text = partText();
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return kOk;
}
std::int32_t MailPart::getPartContentLenght(std::int32_t& n) const {
    n = static_cast<std::int32_t>(partText().size());
    return kOk;
}

std::int32_t MailPart::getEncodedContent(char* dst) const {
    // A null buffer is accepted here without an error, unlike in the other getters.
    if (dst == nullptr) return kOk;
    const std::string_view body = encoded();
    if (!body.empty()) std::memcpy(dst, body.data(), body.size());
    dst[body.size()] = '\0';
    return kOk;
}
std::int32_t MailPart::getEncodedContentLenght(std::int32_t& n) const {
    n = static_cast<std::int32_t>(encoded().size());
    return kOk;
}

// Undoes the transfer encoding once; contentDecoded_ makes later calls return at once. Any
// encoding other than the two named, such as 7bit or 8bit, is copied as it stands.
std::int32_t MailPart::decodeTransfer() {
    if (contentDecoded_) return kOk;
    const std::string_view encodedBody = encoded();
    try {
        // Built aside, so that a failed allocation leaves decodedContent_ and its flag as they
        // were.
        std::string decoded;
        if (myStrcasecmp(transferEncoding_, "quoted-printable") == 0) {
            decodeQuotedPrintable(encodedBody, decoded);
        } else if (myStrcasecmp(transferEncoding_, "base64") == 0) {
            decodeBase64(encodedBody.data(), static_cast<std::int32_t>(encodedBody.size()),
                         decoded);
        } else {
            decoded.assign(encodedBody);
        }
        decodedContent_ = std::move(decoded);
        contentDecoded_ = true;
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
    return kOk;
}

// Applies to text/plain with a stated charset only; other content keeps its bytes. A charset not
// handled here keeps both its bytes and its label.
void MailPart::convertCharset() {
    if (myStrncasecmp(contentType_, "text/plain", 10) != 0 || charset_.empty()) return;
    if (startsWithNoCase(charset_, "UTF-8")) {
        decodedContent_ = convertRunsToLatin1(decodedContent_, CharsetConverterCharset::UTF8);
    } else if (startsWithNoCase(charset_, "ISO8859-2") ||
               startsWithNoCase(charset_, "ISO-8859-2")) {
        decodedContent_ = convertRunsToLatin1(decodedContent_, CharsetConverterCharset::ISO8859_2);
    } else if (!charset_.starts_with("US-ASCII")) {
        return;
    }
    // The new label matches none of the branches above, which is what stops a second call from
    // converting the text twice. US-ASCII needs only this step, being a subset of ISO-8859-1.
    charset_ = "ISO8859-1";
}

// Decodes and converts before measuring, since conversion can shorten the text: "é" takes two
// bytes in UTF-8 and one in ISO-8859-1. The conversion is not repeated, so getDecodedContent then
// copies exactly this length and a zero byte.
std::int32_t MailPart::getDecodedContentLenght(std::int32_t& length) {
    if (const std::int32_t result = decodeTransfer(); result != kOk) return result;
    try {
        convertCharset();
    } catch (const std::bad_alloc&) {
        return kModelConversionMemory;
    }
    length = static_cast<std::int32_t>(decodedContent_.size());
    return kOk;
}

std::int32_t MailPart::getDecodedContent(char* dst) {
    std::int32_t length = 0;
    if (const std::int32_t result = getDecodedContentLenght(length); result != kOk) return result;
    return copyOut(decodedContent_, dst);
}

// parseContent clears needsParse_, so the text is read once however many header calls follow.
void MailPart::ensureParsed() {
    if (needsParse_) parseContent(partText().data(), static_cast<std::int32_t>(partText().size()));
}

// The line points into headers_: it is valid until the list changes, for instance through
// addHeader or a new parse.
std::int32_t MailPart::getHeaderAt(std::int32_t index, const char*& line) {
    ensureParsed();
    line = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= headers_.size()) return kPartNothing;
    // Moves only on success, so getNextHeader past the last header keeps returning kPartNothing.
    headerIterator_ = index;
    line = headers_[static_cast<std::size_t>(index)].c_str();
    return kOk;
}

// Returns kOk even for a part without headers; a null line is the sign. getNextHeader reports the
// same case as kPartNothing.
std::int32_t MailPart::getFirstHeader(const char*& line) {
    getHeaderAt(0, line);
    return kOk;
}

std::int32_t MailPart::getNextHeader(const char*& line) {
    return getHeaderAt(static_cast<std::int32_t>(headerIterator_ + 1), line);
}

std::int32_t MailPart::getLastHeader(const char*& line) {
    // Needed although getHeaderAt parses too: the size is read before that call. An empty list
    // gives index -1, which getHeaderAt refuses.
    ensureParsed();
    getHeaderAt(static_cast<std::int32_t>(headers_.size()) - 1, line);
    return kOk;
}

std::int32_t MailPart::getNumberOfHeader(std::int32_t& count) {
    ensureParsed();
    count = static_cast<std::int32_t>(headers_.size());
    return kOk;
}

// Two bytes a line for the CR LF that getAllHeader adds: lines of 10 and 20 bytes give 34. The
// closing zero byte is not counted. Neither call parses, so they show headers_ as it stands.
std::int32_t MailPart::getAllHeaderLenght(std::int32_t& length) const {
    std::size_t total = 0;
    for (const std::string& line : headers_) total += line.size() + 2;
    length = static_cast<std::int32_t>(total);
    return kOk;
}

std::int32_t MailPart::getAllHeader(char* dst) const {
    if (dst == nullptr) return kPartNoDestination;
    for (const std::string& line : headers_) {
        std::memcpy(dst, line.data(), line.size());
        dst += line.size();
        *dst++ = '\r';
        *dst++ = '\n';
    }
    *dst = '\0';
    return kOk;
}

std::int32_t MailPart::asAlternativeView(bool& has) const {
    has = hasAlternativeViews_;
    return kOk;
}

std::int32_t MailPart::getNumberOfAlternativeView(std::int32_t& count) const {
    count = static_cast<std::int32_t>(alternativeViews_.size());
    return kOk;
}

// Views handed out here and below stay the property of the part; callers must not delete them.
std::int32_t MailPart::getFirstAlternativeView(MailPart*& view) {
    viewIterator_ = 0;
    return getNextAlternativeView(view);
}

// The end of the list is a null view with kOk, not an error.
std::int32_t MailPart::getNextAlternativeView(MailPart*& view) {
    view = nullptr;
    if (viewIterator_ < alternativeViews_.size()) view = alternativeViews_[viewIterator_++].get();
    return kOk;
}

std::int32_t MailPart::getLastAlternativeView(MailPart*& view) {
    view = alternativeViews_.empty() ? nullptr : alternativeViews_.back().get();
    // Puts the walk at its end, so getNextAlternativeView then gives null.
    viewIterator_ = alternativeViews_.size();
    return kOk;
}

// Leaves the walk where it is, so it can be used in the middle of one.
std::int32_t MailPart::getAlternativeViewAt(std::int32_t index, MailPart*& view) const {
    view = nullptr;
    if (index >= 0 && static_cast<std::size_t>(index) < alternativeViews_.size())
        view = alternativeViews_[static_cast<std::size_t>(index)].get();
    return kOk;
}

// Rebuilds the part's text from its fields and parses it again. Headers without a named field are
// not carried over, and the old text is replaced only once the new one is complete.
std::int32_t MailPart::generateEml() {
    try {
        // The header says ISO-8859-1 for plain text: the body is brought to it first.
        if (startsWithNoCase(contentType_, "text/plain") && !contentDecoded_) {
            std::int32_t length = 0;
            getDecodedContentLenght(length);
        }
        std::string body;
        if (!contentDecoded_) {
            // Never decoded, so the body still matches its transfer encoding and can go out as it
            // is.
            body.assign(encoded());
        } else if (startsWithNoCase(transferEncoding_, "quoted-printable")) {
            encodeQuotedPrintable(decodedContent_, body);
        } else if (myStrcasecmp(transferEncoding_, "base64") == 0) {
            encodeBase64(decodedContent_, body);
        } else {
            // Decoded bytes may lie above 127, which 7bit would not allow. The call below has
            // nothing left to decode here, but converts the charset of content set through
            // setDecodedContent.
            transferEncoding_ = "8bit";
            std::int32_t length = 0;
            getDecodedContentLenght(length);
            body = decodedContent_;
        }
        std::string text = "Content-Type: " + contentType_;
        if (startsWithNoCase(contentType_, "text/plain")) {
            // Written whatever charset_ says, and a name parameter is not written for plain text.
            text += "; charset=ISO-8859-1";
        } else if (!pjName_.empty()) {
            text += nameParameterText("name", pjName_);
        }
        text += "\r\n";
        if (!transferEncoding_.empty())
            text += "Content-Transfer-Encoding: " + transferEncoding_ + "\r\n";
        if (!contentDisposition_.empty()) {
            text += "Content-Disposition: " + contentDisposition_;
            if (!fileName_.empty()) text += nameParameterText("filename", fileName_);
            text += "\r\n";
        }
        if (!contentID_.empty()) text += "Content-ID: " + contentID_ + "\r\n";
        text += "\r\n";
        text += body;
        body = std::string();
        // The views render the same content: they stay with the regenerated part.
        VerbosePrint* output = outputObj_;
        // unload would destroy the views. Moving the pointers keeps the objects themselves, so
        // views already handed out stay valid.
        auto views = std::move(alternativeViews_);
        const bool hasViews = hasAlternativeViews_;
        unload();
        outputObj_ = output;
        alternativeViews_ = std::move(views);
        hasAlternativeViews_ = hasViews;
        // The text must be owned before it is parsed, so that the body becomes an offset into it.
        // The parse also clears contentDecoded_, and the next request decodes the new body.
        ownText(std::move(text));
        return parseContent(partText().data(), static_cast<std::int32_t>(partText().size()));
    } catch (const std::bad_alloc&) {
        return kPartNoMemory;
    }
}

std::int32_t MailPart::decodeQuotedPrintable(std::string_view text, std::string& out) {
    // "==" stands for one "="; everything else decodes as the unpacker decodes it.
    out = QuotedPrintable::decode(text, {.doubledEqualsIsEqual = true});
    return kOk;
}

std::int32_t MailPart::decodeBase64(const char* text, std::int32_t length, std::string& out) {
    // An empty view may have a null pointer: decodeTransfer then keeps its empty string and does
    // not look at this result.
    if (text == nullptr) return kPartNoDestination;
    out = decodeBase64Body(bytesOf(text, length)).bytes;
    return kOk;
}

std::int32_t MailPart::encodeQuotedPrintable(std::string_view bytes, std::string& out) {
    out.clear();
    // An estimate only: text with many escaped bytes grows beyond it, up to three bytes for one.
    out.reserve(bytes.size() + bytes.size() / 8 + 16);
    std::size_t line = 0;
    // Each token is kept whole on its line, and the soft break's "=" stays within 76 columns.
    auto put = [&](std::string_view token) {
        // Column 76 is kept for the "=": at column 72 the token "=E9" ends at 75 and stays, at 73
        // it would reach 76 and moves to the next line.
        if (line + token.size() > kQuotedPrintableLine - 1) {
            out += "=\r\n";
            line = 0;
        }
        out += token;
        line += token.size();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The start i + 1 is at most the size, so substr does not throw on the last byte and gives
        // an empty view.
        const bool crlfNext = bytes.substr(i + 1, 2) == "\r\n";
        // Only a full CR LF counts as a line end and is kept. A lone CR or LF is written as =0D or
        // =0A, so that it comes back unchanged.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
        } else if (isHexPairByte(c)) {
            put(std::string_view(bytes.data() + i, 1));
        } else if ((c == ' ' || c == '\t') && !crlfNext && i + 1 < bytes.size()) {
            // A blank stays as it is only inside a line. Before a line end or at the very end it
            // goes to the branch below, because trailing blanks can be lost on the way: "a " and
            // CR LF become "a=20" and CR LF.
            put(std::string_view(bytes.data() + i, 1));
        } else {
            put(convertCharToHexaString(c));
        }
    }
    return kOk;
}

std::int32_t MailPart::encodeBase64(std::string_view bytes, std::string& out) {
    out.clear();
    // Four symbols for each group of three bytes, rounded up: 10 bytes need 16. The string is then
    // cut to the count that encode64 reports.
    std::string symbols((bytes.size() + 2) / 3 * 4, '\0');
    std::uint32_t needed = 0;
    encode64(bytes, symbols.data(), static_cast<std::uint32_t>(symbols.size()), &needed);
    symbols.resize(needed);
    // Where the padding starts, or the full length when there is none; the line breaks below are
    // decided by it.
    const std::size_t data =
        symbols.find('=') == std::string::npos ? symbols.size() : symbols.find('=');
    out.reserve(symbols.size() + symbols.size() / kBase64Line * 2);
    // 57 bytes give 76 symbols, so one symbol follows on a second line. 56 bytes also give 76, but
    // the last is "=" at position 75: no break is written, and the single line is 76 long.
    for (std::size_t at = 0; at < symbols.size(); at += kBase64Line) {
        out.append(symbols, at, kBase64Line);
        // Only symbols count: no line end after the last one nor after padding.
        if (at + kBase64Line < data) out += "\r\n";
    }
    return kOk;
}

// Always three characters with capital digits: 0xE9 gives "=E9". encodeQuotedPrintable passes them
// on as one token, so a line break never splits them.
std::string MailPart::convertCharToHexaString(unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'=', kHex[byte >> 4], kHex[byte & 0x0F]};
}
