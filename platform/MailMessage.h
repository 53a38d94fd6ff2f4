// One Internet mail message (RFC 5322 with MIME), read from the wire or composed for sending.
//
// A value type: copies are cheap and share their storage until one of them is changed.
//
// Reading
// - header(name): the first header of that name, the name matched without regard to case, the
//   value unfolded (line breaks taken out, the blank after each kept, as RFC 5322 says) and its
//   RFC 2047 encoded words decoded; "" when there is none.
// - plainTextBody(): the content of the message's plain-text part as bytes, in the character set
//   the part declares (plainTextCharset(), not converted). The plain-text part is the message
//   itself when it is a single text/plain part (or has no Content-Type at all); in a multipart
//   mail it is the first text/plain part met depth-first that is not an attachment (so the plain
//   alternative of a multipart/alternative). A mail with no such part has an empty body.
//   A base64 transfer encoding is undone; a quoted-printable one is NOT: the text comes as it was
//   transmitted, soft line breaks and =XX escapes included, so that the reception's own
//   quoted-printable settings decide whether it is decoded (decoding twice would corrupt any
//   "=" of the text). Line ends are kept as transmitted (CR LF on the wire; in a message
//   composed here and not yet sent, as given to setPlainTextBody()).
//   plainTextBodyDecoded() gives the same part with every transfer encoding undone.
// - attachments(): every part that is not the plain-text body and not a multipart container:
//   parts marked "attachment", parts that carry a file name, and non-text parts; in document
//   order, with their decoded bytes. The name comes from the Content-Disposition filename
//   (RFC 2231 and RFC 2047 forms decoded), else the Content-Type name; it is the sender's text
//   and must go through SafeName before it names a file.
// - otherTextParts(): the inline text parts that are neither the plain-text body nor
//   attachments (an HTML alternative, a second text/plain part), in document order, with their
//   decoded bytes and no name. Together with the body and attachments() they cover every leaf.
// - hasContentOutsideParts(): some of what the message carries lies in no leaf, so none of the
//   above gives it: a multipart in which no part was found (its boundary never appears, it
//   names none, or it holds no part at all) and whose content is not blank. An unquoted
//   boundary is read as RFC 2045 says, without a comment that follows it, unless reading it so
//   would move a part found with the comment read into the boundary (a boundary equal to an
//   enclosing one's takes that one's delimiters): such a multipart stays one without parts.
// - asReceived(): the bytes the message was read from, exactly (toBytes() is GMime's rewriting
//   of them, which may change line ends where no part holds the text).
//
// Composing
// - A new message carries Date (from Clock::current()), Message-ID and MIME-Version.
// - Every header value set here has its CR, LF and NUL characters replaced by blanks, so that
//   no name can inject a header. Non-ASCII subjects and display names are RFC 2047 encoded;
//   attachment names are written in the RFC 2231 form.
// - The plain-text body travels 7bit when it is ASCII with lines of at most 998 bytes and LF or
//   CR LF line ends (LF becomes CR LF on the wire); anything else (8-bit bytes, bare CR, NUL,
//   long lines) travels base64, byte-exact. Either way an armoured text arrives intact.
// - Attachments travel base64, byte-exact.
// - Bcc recipients take part in the envelope but never appear in toBytes().
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSharedDataPointer>
#include <QString>

typedef struct _GMimeMessage GMimeMessage;

struct MailAttachment {
    QString name;         // as the sender gave it: untrusted
    QByteArray mimeType;  // "type/subtype", lower case
    QByteArray content;   // transfer encoding undone

    // Writes the content to a file (created or truncated); false when it cannot be written.
    bool saveTo(const QString& path) const;
};

class MailMessage {
public:
    // A new message to compose: Date, Message-ID and MIME-Version already set.
    MailMessage();
    ~MailMessage();
    MailMessage(const MailMessage& other);
    MailMessage& operator=(const MailMessage& other);
    MailMessage(MailMessage&& other) noexcept;
    MailMessage& operator=(MailMessage&& other) noexcept;

    // Parses a whole message as received (CR LF or LF line ends). A text that holds no header at
    // all still gives a message, whose body is that text; isNull() is true only for empty bytes.
    // A null message reads as empty everywhere.
    static MailMessage fromBytes(const QByteArray& bytes);
    bool isNull() const;

    // The whole message, CR LF line ends, ready for DATA (before dot-stuffing). Bcc is left out.
    QByteArray toBytes() const;
    // The bytes given to fromBytes(); toBytes() for a message composed or changed here.
    QByteArray asReceived() const;

    // --- Reading --------------------------------------------------------------------------
    QString header(const QString& name) const;
    bool hasHeader(const QString& name) const;
    QString from() const;       // header("From")
    QString to() const;         // header("To")
    QString replyTo() const;    // header("Reply-To")
    QString subject() const;    // header("Subject")
    QString messageId() const;  // without angle brackets
    QDateTime date() const;     // invalid when missing or unreadable

    QByteArray plainTextBody() const;
    QByteArray plainTextBodyDecoded() const;
    QByteArray plainTextCharset() const;  // lower case; "" when none declared
    QList<MailAttachment> attachments() const;
    QList<MailAttachment> otherTextParts() const;
    bool hasContentOutsideParts() const;

    // --- Envelope (for MAIL FROM / RCPT TO) ------------------------------------------------
    // The bare address (addr-spec) of the first From mailbox; "" when there is none.
    QByteArray envelopeSender() const;
    // The bare addresses of To, Cc and Bcc, in that order, each once (compared without case).
    QList<QByteArray> envelopeRecipients() const;

    // --- Composing --------------------------------------------------------------------------
    // address: "user@host" or "Display Name <user@host>".
    void setFrom(const QString& address);
    void addTo(const QString& address);
    void addCc(const QString& address);
    void addBcc(const QString& address);
    void setReplyTo(const QString& address);
    void setSubject(const QString& subject);
    void setDate(const QDateTime& date);
    // Sets (replacing every header of that name) or adds a header. Names must be printable
    // ASCII without ":" or blanks; a bad name is ignored.
    void setHeader(const QString& name, const QString& value);
    void addHeader(const QString& name, const QString& value);
    void removeHeader(const QString& name);

    // The plain-text body: its bytes and the character set they are in ("us-ascii", "utf-8",
    // "iso-8859-1", ...). Replaces the current plain-text part.
    void setPlainTextBody(const QByteArray& bytes, const QByteArray& charset);
    void setPlainTextBody(const QString& text);  // UTF-8

    // Appends an attachment (base64). name is cut to what follows its last "/" or "\".
    void addAttachment(const QString& name, const QByteArray& content,
                       const QByteArray& mimeType = "application/octet-stream");
    // Loads a file as an attachment named after it; false when the file cannot be read.
    bool addAttachmentFile(const QString& path,
                           const QByteArray& mimeType = "application/octet-stream");

private:
    class Data;
    explicit MailMessage(Data* data);
    // The message to change: the bytes it was read from no longer describe it.
    GMimeMessage* edited();
    QSharedDataPointer<Data> d;
};
