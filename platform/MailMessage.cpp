// GLib's headers use "signals" as a field name: they come before any Qt header.
#include <gmime/gmime.h>

#include "Clock.h"
#include "MailMessage.h"
#include "WholeFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

void ensureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one reference to a GObject.
template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    explicit GObjectRef(T* adopted) : object_(adopted) {}
    ~GObjectRef() { reset(); }
    GObjectRef(const GObjectRef& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectRef& operator=(GObjectRef other) {
        std::swap(object_, other.object_);
        return *this;
    }
    void reset() {
        if (object_) g_object_unref(object_);
        object_ = nullptr;
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

struct FormatOptionsDeleter {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
struct DateTimeDeleter {
    void operator()(GDateTime* date) const { g_date_time_unref(date); }
};
struct TimeZoneDeleter {
    void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeDeleter>;

std::unique_ptr<GMimeFormatOptions, FormatOptionsDeleter> wireFormat() {
    std::unique_ptr<GMimeFormatOptions, FormatOptionsDeleter> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(),
                                                    GMIME_PARAM_ENCODING_METHOD_RFC2231);
    return options;
}

QByteArray memoryStreamBytes(GMimeStream* stream) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return QByteArray(reinterpret_cast<const char*>(array->data),
                      static_cast<qsizetype>(array->len));
}

GObjectRef<GMimeStream> memoryStream(const QByteArray& bytes) {
    return GObjectRef<GMimeStream>(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QByteArray writeObject(GMimeObject* object) {
    auto options = wireFormat();
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, options.get(), stream.get());
    return memoryStreamBytes(stream.get());
}

GObjectRef<GMimeMessage> parseMessage(const QByteArray& bytes) {
    ensureGMime();
    GObjectRef<GMimeStream> stream = memoryStream(bytes);
    GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return GObjectRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Header values never carry a line break or NUL: a name cannot smuggle in a header of its own.
QByteArray headerSafe(const QString& value) {
    QByteArray utf8 = value.toUtf8();
    for (char& c : utf8)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return utf8;
}

bool isHeaderName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (c.unicode() < 33 || c.unicode() > 126 || c == u':') return false;
    return true;
}

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// The bytes a data wrapper holds, its transfer encoding undone or (raw) kept.
QByteArray wrapperBytes(GMimeDataWrapper* wrapper, bool raw) {
    if (!wrapper) return {};
    GObjectRef<GMimeStream> out(g_mime_stream_mem_new());
    if (raw) {
        GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
        g_mime_stream_reset(source);
        g_mime_stream_write_to_stream(source, out.get());
    } else {
        g_mime_data_wrapper_write_to_stream(wrapper, out.get());
    }
    return memoryStreamBytes(out.get());
}

bool isAttachmentDisposed(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

bool isPlainTextBodyCandidate(GMimeObject* object) {
    if (!GMIME_IS_PART(object) || isAttachmentDisposed(object)) return false;
    if (g_mime_part_get_filename(GMIME_PART(object))) return false;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return !type || g_mime_content_type_is_type(type, "text", "plain");
}

GMimeObject* findPlainTextPart(GMimeObject* object) {
    if (!object) return nullptr;
    if (isPlainTextBodyCandidate(object)) return object;
    if (!GMIME_IS_MULTIPART(object)) return nullptr;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
        if (GMimeObject* found = findPlainTextPart(g_mime_multipart_get_part(multipart, i)))
            return found;
    return nullptr;
}

bool isInlineText(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    bool text = !type || g_mime_content_type_is_type(type, "text", "*");
    return text && !isAttachmentDisposed(object) && !g_mime_part_get_filename(GMIME_PART(object));
}

QByteArray mimeTypeOf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type) return "text/plain";
    GString_ mime(g_mime_content_type_get_mime_type(type));
    return QByteArray(mime.get()).toLower();
}

MailAttachment attachmentOf(GMimeObject* object) {
    MailAttachment attachment;
    attachment.mimeType = mimeTypeOf(object);
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
        if (disposition)
            attachment.name =
                fromUtf8(g_mime_content_disposition_get_parameter(disposition, "filename"));
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) attachment.content = writeObject(GMIME_OBJECT(inner));
        return attachment;
    }
    attachment.name = fromUtf8(g_mime_part_get_filename(GMIME_PART(object)));
    attachment.content = wrapperBytes(g_mime_part_get_content(GMIME_PART(object)), false);
    return attachment;
}

// The leaves other than the body: the attachments, or (inlineText) the inline text parts.
void collectParts(GMimeObject* object, GMimeObject* body, bool inlineText,
                  QList<MailAttachment>& out) {
    if (!object || object == body) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            collectParts(g_mime_multipart_get_part(multipart, i), body, inlineText, out);
        return;
    }
    if ((GMIME_IS_PART(object) && isInlineText(object)) == inlineText)
        out.append(attachmentOf(object));
}

void appendAddresses(InternetAddressList* list, QList<QByteArray>& out) {
    if (!list) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            appendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                            out);
            continue;
        }
        QByteArray addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        if (addr.isEmpty()) continue;
        bool seen = false;
        for (const QByteArray& known : out)
            seen = seen || known.compare(addr, Qt::CaseInsensitive) == 0;
        if (!seen) out.append(addr);
    }
}

QList<QByteArray> addressesIn(const QString& text) {
    QList<QByteArray> out;
    ensureGMime();
    GObjectRef<InternetAddressList> list(
        internet_address_list_parse(nullptr, headerSafe(text).constData()));
    appendAddresses(list.get(), out);
    return out;
}

DateTimePtr toGDateTime(const QDateTime& date) {
    std::unique_ptr<GTimeZone, TimeZoneDeleter> zone(g_time_zone_new_offset(date.offsetFromUtc()));
    DateTimePtr utc(g_date_time_new_from_unix_utc(date.toSecsSinceEpoch()));
    return DateTimePtr(g_date_time_to_timezone(utc.get(), zone.get()));
}

bool isSevenBitSafe(const QByteArray& bytes) {
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0 || c >= 0x80) return false;
        if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return false;
            continue;
        }
        if (c == '\n') {
            lineLength = 0;
            continue;
        }
        if (++lineLength > 998) return false;
    }
    return true;
}

GObjectRef<GMimeDataWrapper> contentOf(const QByteArray& bytes) {
    GObjectRef<GMimeStream> stream = memoryStream(bytes);
    return GObjectRef<GMimeDataWrapper>(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

void replacePart(GMimeObject* top, GMimeObject* current, GMimeObject* replacement) {
    std::unique_ptr<GMimePartIter, decltype(&g_mime_part_iter_free)> walker(
        g_mime_part_iter_new(top), &g_mime_part_iter_free);
    do {
        if (g_mime_part_iter_get_current(walker.get()) == current) {
            g_mime_part_iter_replace(walker.get(), replacement);
            return;
        }
    } while (g_mime_part_iter_next(walker.get()));
}

// The multiparts of the tree in which no part was found, in document order.
void collectPartless(GMimeObject* object, QList<GMimeMultipart*>& out) {
    if (!object || !GMIME_IS_MULTIPART(object)) return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    if (count == 0) out.append(multipart);
    for (int i = 0; i < count; ++i) collectPartless(g_mime_multipart_get_part(multipart, i), out);
}

QList<GMimeMultipart*> partlessMultiparts(GMimeMessage* message) {
    QList<GMimeMultipart*> out;
    if (message) collectPartless(g_mime_message_get_mime_part(message), out);
    return out;
}

bool isFoldingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

qsizetype afterBlanks(const QByteArray& text, qsizetype i) {
    while (i < text.size() && isFoldingBlank(text[i])) ++i;
    return i;
}

// After the quoted string that opens at i; -1 when it never closes.
qsizetype afterQuoted(const QByteArray& text, qsizetype i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return -1;
}

// After the comment (comments nest) that opens at i; -1 when it never closes.
qsizetype afterComment(const QByteArray& text, qsizetype i) {
    int depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return i + 1;
    }
    return -1;
}

// Where the comments that follow an unquoted boundary lie in a Content-Type header's raw value,
// [first, second); nothing when the boundary is quoted or missing or no comment follows it.
std::optional<std::pair<qsizetype, qsizetype>> boundaryComment(const QByteArray& value) {
    for (qsizetype i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '"' || c == '(') {
            i = c == '"' ? afterQuoted(value, i) : afterComment(value, i);
            if (i < 0) return std::nullopt;
            continue;
        }
        ++i;
        if (c != ';') continue;
        i = afterBlanks(value, i);
        const qsizetype name = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';' && !isFoldingBlank(value[i]))
            ++i;
        if (value.mid(name, i - name).compare("boundary", Qt::CaseInsensitive) != 0) continue;
        i = afterBlanks(value, i);
        if (i >= value.size() || value[i] != '=') return std::nullopt;
        i = afterBlanks(value, i + 1);
        const qsizetype token = i;
        while (i < value.size() && !isFoldingBlank(value[i]) && value[i] != '(' &&
               value[i] != ';' && value[i] != '"')
            ++i;
        if (i == token || (i < value.size() && value[i] == '"')) return std::nullopt;
        qsizetype end = i;
        for (qsizetype next = afterBlanks(value, end); next < value.size() && value[next] == '(';
             next = afterBlanks(value, end)) {
            end = afterComment(value, next);
            if (end < 0) return std::nullopt;
        }
        const qsizetype rest = afterBlanks(value, end);
        if (end == i || (rest < value.size() && value[rest] != ';')) return std::nullopt;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

// Where the value of a parsed Content-Type header starts in the bytes it was read from; -1 when
// the header is not found there as GMime read it.
qsizetype contentTypeValueAt(const QByteArray& bytes, GMimeHeader* header) {
    const gint64 offset = g_mime_header_get_offset(header);
    const char* name = g_mime_header_get_name(header);
    if (offset < 0 || offset >= bytes.size() || !name) return -1;
    qsizetype colon = static_cast<qsizetype>(offset) + static_cast<qsizetype>(qstrlen(name));
    while (colon < bytes.size() && (bytes[colon] == ' ' || bytes[colon] == '\t')) ++colon;
    if (colon >= bytes.size() || bytes[colon] != ':') return -1;
    const QByteArrayView raw(g_mime_header_get_raw_value(header));
    const qsizetype start = colon + 1;
    if (raw.size() > bytes.size() - start || QByteArrayView(bytes).sliced(start, raw.size()) != raw)
        return -1;
    return start;
}

// Text with some spans cut out of it, and how to find a place in it in the text it was cut from.
class CutText {
public:
    // cuts: [from, to) spans of source, in order and apart.
    CutText(const QByteArray& source, const QList<std::pair<qsizetype, qsizetype>>& cuts) {
        text_.reserve(source.size());
        qsizetype kept = 0;
        qsizetype removed = 0;
        for (const auto& [from, to] : cuts) {
            text_.append(QByteArrayView(source).sliced(kept, from - kept));
            removed += to - from;
            shifts_.append(Shift{text_.size(), removed});
            kept = to;
        }
        text_.append(QByteArrayView(source).sliced(kept));
    }

    const QByteArray& text() const { return text_; }
    QByteArray take() { return std::move(text_); }

    // The place in the source of the byte at this place of the text.
    qint64 inSource(qint64 place) const {
        if (place < 0) return place;
        const auto isBefore = [](qint64 value, const Shift& shift) { return value < shift.from; };
        const auto after = std::upper_bound(shifts_.cbegin(), shifts_.cend(), place, isBefore);
        return after == shifts_.cbegin() ? place : place + std::prev(after)->removed;
    }

private:
    // From each place of the text on, how many bytes of the source were cut before it.
    struct Shift {
        qsizetype from;
        qsizetype removed;
    };
    QByteArray text_;
    QList<Shift> shifts_;
};

// The bytes with the comment after each partless multipart's unquoted boundary taken out, in one
// pass whatever their number; nothing when there is none.
std::optional<CutText> withoutBoundaryComments(const QByteArray& bytes, GMimeMessage* message) {
    QList<std::pair<qsizetype, qsizetype>> cuts;
    for (GMimeMultipart* multipart : partlessMultiparts(message)) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(multipart));
        GMimeHeader* header = g_mime_header_list_get_header(headers, "Content-Type");
        const qsizetype start = header ? contentTypeValueAt(bytes, header) : -1;
        if (start < 0) continue;
        if (const auto comment = boundaryComment(g_mime_header_get_raw_value(header)))
            cuts.append({start + comment->first, start + comment->second});
    }
    std::sort(cuts.begin(), cuts.end());
    // Two multiparts never share a header; if GMime ever says so, the span is cut once.
    qsizetype end = 0;
    cuts.removeIf([&end](const std::pair<qsizetype, qsizetype>& cut) {
        if (cut.first < end) return true;
        end = cut.second;
        return false;
    });
    if (cuts.isEmpty()) return std::nullopt;
    return CutText(bytes, cuts);
}

// A part as a reading found it: the place of its first header and of its content (-1 for none).
using PartPlace = std::pair<qint64, qint64>;
// Every part a reading found, with the place of the multipart that holds it.
using PartLayout = std::map<PartPlace, PartPlace>;

constexpr PartPlace kNoPlace{-1, -1};

PartPlace placeOf(GMimeObject* object, const std::function<qint64(qint64)>& inSource) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    const qint64 header =
        g_mime_header_list_get_count(headers) > 0
            ? g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0))
            : -1;
    qint64 content = -1;
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
        GMimeStream* stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
        if (stream) content = stream->bound_start;
    }
    return {inSource(header), inSource(content)};
}

// False when a part has no place that tells it from the others.
bool addLayout(GMimeObject* object, const PartPlace& parent,
               const std::function<qint64(qint64)>& inSource, PartLayout& out) {
    const PartPlace place = placeOf(object, inSource);
    if (place == kNoPlace || !out.emplace(place, parent).second) return false;
    if (!GMIME_IS_MULTIPART(object)) return true;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
        if (!addLayout(g_mime_multipart_get_part(multipart, i), place, inSource, out)) return false;
    return true;
}

std::optional<PartLayout> layoutOf(GMimeMessage* message,
                                   const std::function<qint64(qint64)>& inSource) {
    PartLayout layout;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (top && !addLayout(top, kNoPlace, inSource, layout)) return std::nullopt;
    return layout;
}

// Whether the new reading finds every part the previous one found, at the same place and in the
// same multipart, so that it only gives structure to what lay in no part. A boundary equal to an
// enclosing one takes that one's delimiters: the parts after it move into it, and the text before
// them, which the previous reading kept as content in no part, would become a preamble and be lost.
bool keepsEveryPart(GMimeMessage* previous, GMimeMessage* next, const CutText& cut) {
    const std::optional<PartLayout> before = layoutOf(previous, [](qint64 place) { return place; });
    const std::optional<PartLayout> after =
        layoutOf(next, [&cut](qint64 place) { return cut.inSource(place); });
    if (!before || !after) return false;
    for (const auto& [place, parent] : *before) {
        const auto found = after->find(place);
        if (found == after->end() || found->second != parent) return false;
    }
    return true;
}

QByteArray writeContent(GMimeObject* object) {
    auto options = wireFormat();
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_content_to_stream(object, options.get(), stream.get());
    return memoryStreamBytes(stream.get());
}

// How many multiparts hold something that lies in none of their parts: no part was found in
// them and their content is not blank.
qsizetype unplacedCount(GMimeMessage* message) {
    qsizetype count = 0;
    for (GMimeMultipart* multipart : partlessMultiparts(message))
        count += writeContent(GMIME_OBJECT(multipart)).trimmed().isEmpty() ? 0 : 1;
    return count;
}

// RFC 2045 reads an unquoted boundary as a token: a comment after it is no part of it. GMime
// takes the comment into the boundary and so finds no part. The message is read again without
// such comments (a round for each level they hid) while each round keeps every part the round
// before found; the last such reading is kept only when it leaves less content outside any part.
GObjectRef<GMimeMessage> withBoundariesAsTokens(GObjectRef<GMimeMessage> parsed,
                                                const QByteArray& bytes) {
    constexpr int kLevels = 8;
    GObjectRef<GMimeMessage> reread = parsed;
    QByteArray text = bytes;
    for (int level = 0; level < kLevels; ++level) {
        std::optional<CutText> cut = withoutBoundaryComments(text, reread.get());
        if (!cut) break;
        GObjectRef<GMimeMessage> again = parseMessage(cut->text());
        if (!again || !keepsEveryPart(reread.get(), again.get(), *cut)) break;
        reread = again;
        text = cut->take();
    }
    if (reread.get() == parsed.get() || unplacedCount(reread.get()) >= unplacedCount(parsed.get()))
        return parsed;
    return reread;
}

QString baseName(const QString& name) {
    qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return name.mid(cut + 1);
}

}  // namespace

// ----------------------------------------------------------------------------------------------

class MailMessage::Data : public QSharedData {
public:
    Data() = default;
    explicit Data(GObjectRef<GMimeMessage> parsed) : message(std::move(parsed)) {}
    // A detached copy owns a GMime tree of its own: the tree is rebuilt from its wire form.
    Data(const Data& other) : QSharedData(other), bcc(other.bcc), received(other.received) {
        if (other.message) message = parseMessage(writeObject(GMIME_OBJECT(other.message.get())));
    }

    GObjectRef<GMimeMessage> message;
    QList<QString> bcc;
    // The bytes the message was read from; empty once it is changed here.
    QByteArray received;
};

MailMessage::MailMessage() : d(new Data) {
    ensureGMime();
    d->message = GObjectRef<GMimeMessage>(g_mime_message_new(TRUE));
    setDate(Clock::current().now());
    GString_ id(g_mime_utils_generate_message_id("localhost"));
    g_mime_message_set_message_id(d->message.get(), id.get());
    g_mime_object_set_header(GMIME_OBJECT(d->message.get()), "MIME-Version", "1.0", nullptr);
}

MailMessage::MailMessage(Data* data) : d(data) {}
MailMessage::~MailMessage() = default;
MailMessage::MailMessage(const MailMessage& other) = default;
MailMessage& MailMessage::operator=(const MailMessage& other) = default;
MailMessage::MailMessage(MailMessage&& other) noexcept = default;
MailMessage& MailMessage::operator=(MailMessage&& other) noexcept = default;

MailMessage MailMessage::fromBytes(const QByteArray& bytes) {
    GObjectRef<GMimeMessage> parsed = parseMessage(bytes);
    if (parsed) {
        parsed = withBoundariesAsTokens(std::move(parsed), bytes);
    } else if (!bytes.isEmpty()) {
        // Text without any header: an empty header block in front makes it the body.
        parsed = parseMessage("\r\n" + bytes);
    }
    auto* data = new Data(std::move(parsed));
    data->received = bytes;
    MailMessage mail(data);
    if (!data->message) return mail;
    // Blind copies belong to the envelope only.
    GMimeObject* object = GMIME_OBJECT(data->message.get());
    if (const char* bcc = g_mime_object_get_header(object, "Bcc")) {
        data->bcc.append(QString::fromUtf8(bcc));
        while (g_mime_object_remove_header(object, "Bcc")) {
        }
    }
    return mail;
}

bool MailMessage::isNull() const {
    return !d->message;
}

QByteArray MailMessage::toBytes() const {
    if (!d->message) return {};
    return writeObject(GMIME_OBJECT(d->message.get()));
}

QByteArray MailMessage::asReceived() const {
    return d->received.isEmpty() ? toBytes() : d->received;
}

// --- Reading ----------------------------------------------------------------------------------

QString MailMessage::header(const QString& name) const {
    if (!d->message) return {};
    return fromUtf8(
        g_mime_object_get_header(GMIME_OBJECT(d->message.get()), name.toUtf8().constData()));
}

bool MailMessage::hasHeader(const QString& name) const {
    if (!d->message) return false;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(d->message.get()));
    return g_mime_header_list_contains(headers, name.toUtf8().constData());
}

QString MailMessage::from() const {
    return header(QStringLiteral("From"));
}
QString MailMessage::to() const {
    return header(QStringLiteral("To"));
}
QString MailMessage::replyTo() const {
    return header(QStringLiteral("Reply-To"));
}
QString MailMessage::subject() const {
    return header(QStringLiteral("Subject"));
}

QString MailMessage::messageId() const {
    if (!d->message) return {};
    return fromUtf8(g_mime_message_get_message_id(d->message.get()));
}

QDateTime MailMessage::date() const {
    if (!d->message) return {};
    GDateTime* date = g_mime_message_get_date(d->message.get());
    if (!date) return {};
    const int offset = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::OffsetFromUTC, offset);
}

QByteArray MailMessage::plainTextBody() const {
    if (!d->message) return {};
    GMimeObject* part = findPlainTextPart(g_mime_message_get_mime_part(d->message.get()));
    if (!part) return {};
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    const bool quotedPrintable = content && g_mime_data_wrapper_get_encoding(content) ==
                                                GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    return wrapperBytes(content, quotedPrintable);
}

QByteArray MailMessage::plainTextBodyDecoded() const {
    if (!d->message) return {};
    GMimeObject* part = findPlainTextPart(g_mime_message_get_mime_part(d->message.get()));
    if (!part) return {};
    return wrapperBytes(g_mime_part_get_content(GMIME_PART(part)), false);
}

QByteArray MailMessage::plainTextCharset() const {
    if (!d->message) return {};
    GMimeObject* part = findPlainTextPart(g_mime_message_get_mime_part(d->message.get()));
    GMimeContentType* type = part ? g_mime_object_get_content_type(part) : nullptr;
    if (!type) return {};
    return QByteArray(g_mime_content_type_get_parameter(type, "charset")).toLower();
}

QList<MailAttachment> MailMessage::attachments() const {
    QList<MailAttachment> out;
    if (!d->message) return out;
    GMimeObject* top = g_mime_message_get_mime_part(d->message.get());
    collectParts(top, findPlainTextPart(top), false, out);
    return out;
}

QList<MailAttachment> MailMessage::otherTextParts() const {
    QList<MailAttachment> out;
    if (!d->message) return out;
    GMimeObject* top = g_mime_message_get_mime_part(d->message.get());
    collectParts(top, findPlainTextPart(top), true, out);
    return out;
}

bool MailMessage::hasContentOutsideParts() const {
    return d->message && unplacedCount(d->message.get()) > 0;
}

bool MailAttachment::saveTo(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A write the disk refuses (full) shows at the flush, which the commit alone may not report.
    if (file.write(content) != content.size() || !file.flush() ||
        file.error() != QFileDevice::NoError)
        return false;
    return file.commit();
}

// --- Envelope ---------------------------------------------------------------------------------

QByteArray MailMessage::envelopeSender() const {
    if (!d->message) return {};
    QList<QByteArray> from;
    appendAddresses(g_mime_message_get_from(d->message.get()), from);
    return from.isEmpty() ? QByteArray() : from.first();
}

QList<QByteArray> MailMessage::envelopeRecipients() const {
    QList<QByteArray> out;
    if (!d->message) return out;
    appendAddresses(g_mime_message_get_to(d->message.get()), out);
    appendAddresses(g_mime_message_get_cc(d->message.get()), out);
    for (const QString& bcc : d->bcc)
        for (const QByteArray& address : addressesIn(bcc)) {
            bool seen = false;
            for (const QByteArray& known : out)
                seen = seen || known.compare(address, Qt::CaseInsensitive) == 0;
            if (!seen) out.append(address);
        }
    return out;
}

// --- Composing --------------------------------------------------------------------------------

namespace {

void addAddressesTo(GMimeMessage* message, GMimeAddressType type, const QString& address) {
    GObjectRef<InternetAddressList> parsed(
        internet_address_list_parse(nullptr, headerSafe(address).constData()));
    if (!parsed) return;
    internet_address_list_append(g_mime_message_get_addresses(message, type), parsed.get());
}

}  // namespace

// A message changed here is no longer the bytes it was read from.
GMimeMessage* MailMessage::edited() {
    d->received.clear();
    return d->message.get();
}

void MailMessage::setFrom(const QString& address) {
    GMimeMessage* message = edited();
    if (!message) return;
    internet_address_list_clear(g_mime_message_get_from(message));
    addAddressesTo(message, GMIME_ADDRESS_TYPE_FROM, address);
}

void MailMessage::addTo(const QString& address) {
    if (GMimeMessage* message = edited()) addAddressesTo(message, GMIME_ADDRESS_TYPE_TO, address);
}

void MailMessage::addCc(const QString& address) {
    if (GMimeMessage* message = edited()) addAddressesTo(message, GMIME_ADDRESS_TYPE_CC, address);
}

void MailMessage::addBcc(const QString& address) {
    edited();
    d->bcc.append(QString::fromUtf8(headerSafe(address)));
}

void MailMessage::setReplyTo(const QString& address) {
    GMimeMessage* message = edited();
    if (!message) return;
    internet_address_list_clear(g_mime_message_get_reply_to(message));
    addAddressesTo(message, GMIME_ADDRESS_TYPE_REPLY_TO, address);
}

void MailMessage::setSubject(const QString& subject) {
    if (GMimeMessage* message = edited())
        g_mime_message_set_subject(message, headerSafe(subject).constData(), "utf-8");
}

void MailMessage::setDate(const QDateTime& date) {
    GMimeMessage* message = edited();
    if (!message || !date.isValid()) return;
    g_mime_message_set_date(message, toGDateTime(date).get());
}

void MailMessage::setHeader(const QString& name, const QString& value) {
    GMimeMessage* message = edited();
    if (!message || !isHeaderName(name)) return;
    g_mime_object_set_header(GMIME_OBJECT(message), name.toLatin1().constData(),
                             headerSafe(value).constData(), "utf-8");
}

void MailMessage::addHeader(const QString& name, const QString& value) {
    GMimeMessage* message = edited();
    if (!message || !isHeaderName(name)) return;
    g_mime_object_append_header(GMIME_OBJECT(message), name.toLatin1().constData(),
                                headerSafe(value).constData(), "utf-8");
}

void MailMessage::removeHeader(const QString& name) {
    GMimeMessage* message = edited();
    if (!message || !isHeaderName(name)) return;
    if (name.compare(u"Bcc", Qt::CaseInsensitive) == 0) d->bcc.clear();
    GMimeObject* object = GMIME_OBJECT(message);
    while (g_mime_object_remove_header(object, name.toLatin1().constData())) {
    }
}

void MailMessage::setPlainTextBody(const QString& text) {
    setPlainTextBody(text.toUtf8(), "utf-8");
}

void MailMessage::setPlainTextBody(const QByteArray& bytes, const QByteArray& charset) {
    GMimeMessage* message = edited();
    if (!message) return;
    GObjectRef<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    const QByteArray declared = charset.isEmpty() ? QByteArray("us-ascii") : charset;
    g_mime_text_part_set_charset(part.get(), headerSafe(QString::fromLatin1(declared)).constData());
    g_mime_part_set_content(GMIME_PART(part.get()), contentOf(bytes).get());
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), isSevenBitSafe(bytes)
                                                                 ? GMIME_CONTENT_ENCODING_7BIT
                                                                 : GMIME_CONTENT_ENCODING_BASE64);

    GMimeObject* top = g_mime_message_get_mime_part(message);
    GMimeObject* current = findPlainTextPart(top);
    if (!top || current == top) {
        g_mime_message_set_mime_part(message, GMIME_OBJECT(part.get()));
        return;
    }
    if (current) {
        replacePart(top, current, GMIME_OBJECT(part.get()));
        return;
    }
    // Attachments only so far: the text goes first.
    if (GMIME_IS_MULTIPART(top)) {
        g_mime_multipart_insert(GMIME_MULTIPART(top), 0, GMIME_OBJECT(part.get()));
        return;
    }
    GObjectRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    g_mime_multipart_add(mixed.get(), top);
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed.get()));
}

void MailMessage::addAttachment(const QString& name, const QByteArray& content,
                                const QByteArray& mimeType) {
    GMimeMessage* message = edited();
    if (!message) return;
    const QByteArray type =
        mimeType.contains('/') ? mimeType : QByteArray("application/octet-stream");
    const qsizetype slash = type.indexOf('/');
    GObjectRef<GMimePart> part(
        g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData()));
    g_mime_part_set_content(part.get(), contentOf(content).get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_filename(part.get(), headerSafe(baseName(name)).constData());

    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (top && GMIME_IS_MULTIPART(top) &&
        g_mime_content_type_is_type(g_mime_object_get_content_type(top), "multipart", "mixed")) {
        g_mime_multipart_add(GMIME_MULTIPART(top), GMIME_OBJECT(part.get()));
        return;
    }
    GObjectRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    if (top) g_mime_multipart_add(mixed.get(), top);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed.get()));
}

bool MailMessage::addAttachmentFile(const QString& path, const QByteArray& mimeType) {
    const std::optional<QByteArray> content = WholeFile::read(path);
    if (!content) return false;
    addAttachment(QFileInfo(path).fileName(), *content, mimeType);
    return true;
}
