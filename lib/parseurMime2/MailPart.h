// One MIME part of a mail message: its raw text, header lines, the fields read from them, its
// body in its transfer encoding and, on demand, decoded; the quoted-printable and Base64 codecs in
// both directions; and the alternative views (other parts that render the same content).
//
// Copy getters write the text and a terminator into a caller buffer that the matching length
// getter sizes; buffers here are std::string, so a body may hold zero bytes and grows as needed.
#pragma once

#include "ModelInterfaces.h"
#include "SharedText.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MailPart {
public:
    MailPart();
    MailPart(const MailPart& source);
    MailPart& operator=(const MailPart&) = delete;
    ~MailPart();

    std::int32_t init();
    std::int32_t destroy();
    std::int32_t unload();
    std::int32_t setOutputObj(VerbosePrint* output);
    static std::int32_t setOutputFunction(void (*function)(const char*));

    // A multipart segment: header lines, empty line, body.
    std::int32_t initFromMultiPartContent(const char* content, std::int32_t length);
    // The body of a single-part message and the message's own header values.
    std::int32_t initFromSinglePartContent(const char* content, std::int32_t length,
                                           const char* contentType, const char* encoding,
                                           const char* disposition);
    // The same with header values that may hold NUL bytes (read from a mail): kept whole.
    std::int32_t initFromSinglePartContent(const char* content, std::int32_t length,
                                           std::string_view contentType, std::string_view encoding,
                                           std::string_view disposition);
    std::int32_t parseContent(const char* content, std::int32_t length);

    std::int32_t setContentType(const char* value);
    std::int32_t setContentEncoding(const char* value);
    std::int32_t setContentDisposition(const char* value);
    std::int32_t setContentID(const char* value);
    // The same for values that may hold NUL bytes (read from a mail): every byte is kept, so that
    // a name holding one is refused whole where it is used rather than cut short.
    std::int32_t setContentType(std::string_view value);
    std::int32_t setContentEncoding(std::string_view value);
    std::int32_t setContentDisposition(std::string_view value);
    std::int32_t setContentID(std::string_view value);
    std::int32_t setCharset(const char* text);
    std::int32_t setFileName(const char* text);
    std::int32_t setEncodedContent(const char* bytes, std::int32_t length);
    std::int32_t setDecodedContent(const char* bytes, std::int32_t length);
    std::int32_t addHeader(const char* line);
    // The part takes ownership of view.
    std::int32_t addAlternativeView(MailPart* view);

    std::int32_t getContentType(char* dst) const;
    std::int32_t getContentTypeLenght(std::int32_t& length) const;
    std::int32_t getTransferEncoding(char* dst) const;
    std::int32_t getTransferEncodingLenght(std::int32_t& length) const;
    std::int32_t getContentDisposition(char* dst) const;
    std::int32_t getContentDispositionLenght(std::int32_t& length) const;
    std::int32_t getFileName(char* dst) const;
    std::int32_t getFileNameLenght(std::int32_t& length) const;
    std::int32_t getPjName(char* dst) const;
    std::int32_t getPjNameLenght(std::int32_t& length) const;
    std::int32_t getCharset(char* dst) const;
    std::int32_t getCharsetLenght(std::int32_t& length) const;
    std::int32_t getBoundary(char* dst) const;
    std::int32_t getBoundaryLenght(std::int32_t& length) const;
    std::int32_t getContentID(char* dst) const;
    std::int32_t getContentIDLenght(std::int32_t& length) const;
    std::int32_t getPartContent(char* dst) const;
    std::int32_t getPartContentLenght(std::int32_t& length) const;
    std::int32_t getEncodedContent(char* dst) const;
    std::int32_t getEncodedContentLenght(std::int32_t& length) const;
    // Decodes (once) by the transfer encoding and brings a text/plain body in UTF-8 or ISO-8859-2
    // to ISO-8859-1, relabelling its charset "ISO8859-1".
    std::int32_t getDecodedContentLenght(std::int32_t& length);
    std::int32_t getDecodedContent(char* dst);

    std::int32_t getFirstHeader(const char*& line);
    std::int32_t getNextHeader(const char*& line);
    std::int32_t getLastHeader(const char*& line);
    std::int32_t getHeaderAt(std::int32_t index, const char*& line);
    std::int32_t getNumberOfHeader(std::int32_t& count);
    std::int32_t getAllHeaderLenght(std::int32_t& length) const;
    std::int32_t getAllHeader(char* dst) const;

    std::int32_t asAlternativeView(bool& has) const;
    std::int32_t getNumberOfAlternativeView(std::int32_t& count) const;
    std::int32_t getFirstAlternativeView(MailPart*& view);
    std::int32_t getNextAlternativeView(MailPart*& view);
    std::int32_t getLastAlternativeView(MailPart*& view);
    std::int32_t getAlternativeViewAt(std::int32_t index, MailPart*& view) const;

    // Rebuilds the part's text from its fields and reads it again.
    std::int32_t generateEml();

    // Codecs; each returns a new buffer in out.
    static std::int32_t decodeQuotedPrintable(std::string_view text, std::string& out);
    static std::int32_t decodeBase64(const char* text, std::int32_t length, std::string& out);
    static std::int32_t encodeQuotedPrintable(std::string_view bytes, std::string& out);
    static std::int32_t encodeBase64(std::string_view bytes, std::string& out);
    // "=" and two upper-case hexadecimal digits.
    static std::string convertCharToHexaString(unsigned char byte);

    // Views on the texts, for the model's own use.
    const std::string& contentTypeText() const { return contentType_; }
    const std::string& dispositionText() const { return contentDisposition_; }
    const std::string& boundaryText() const { return boundary_; }
    std::string_view encodedView() const { return encoded(); }
    // The decoded body as far as it has been decoded (getDecodedContentLenght first).
    std::string_view decodedView() const { return decodedContent_; }
    std::string_view partText() const {
        return text_ ? std::string_view(*text_).substr(textOffset_, textLength_)
                     : std::string_view();
    }

    // The buffer that holds the part's text (shared by the parts cut from one text).
    const SharedText& sharedText() const { return text_; }
    // A segment that is the range [offset, offset + length) of a buffer shared with its owner.
    std::int32_t initFromSharedContent(SharedText buffer, std::size_t offset, std::size_t length);

private:
    void ownText(std::string text);
    std::string_view encoded() const {
        if (encodedOffset_ == std::string::npos) return encodedOwn_;
        return partText().substr(encodedOffset_);
    }
    void ensureParsed();
    std::int32_t decodeTransfer();
    void convertCharset();

    // The part's text: a range of a buffer that may be shared with the message it was cut from
    // (and with copies of the part), so that a part costs no copy of its bytes.
    SharedText text_;
    std::size_t textOffset_ = 0;
    std::size_t textLength_ = 0;
    std::string decodedContent_;
    // The encoded body: its own bytes, or the end of the part's text from encodedOffset_.
    std::string encodedOwn_;
    std::size_t encodedOffset_ = std::string::npos;
    std::string contentType_;
    bool contentDecoded_ = false;
    bool needsParse_ = true;
    std::string transferEncoding_;
    std::string contentDisposition_;
    std::string fileName_;
    std::string pjName_;
    std::string charset_;
    std::string boundary_;
    std::string contentID_;
    VerbosePrint* outputObj_ = nullptr;
    std::vector<std::string> headers_;
    std::ptrdiff_t headerIterator_ = -1;  // before the first line
    bool hasAlternativeViews_ = false;
    std::vector<std::unique_ptr<MailPart>> alternativeViews_;
    std::size_t viewIterator_ = 0;
};
