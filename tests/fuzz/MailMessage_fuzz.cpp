// libFuzzer target: the program's mail message type on arbitrary received mails. Every view is
// read, the bytes given are kept as received, and every leaf that GMime finds when it reads the
// mail as it is must still come out of the message, whichever reading of its boundaries is kept.
// GLib's headers use "signals" as a field name: they come before any Qt header.
#include <gmime/gmime.h>

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "MailMessage.h"

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

QByteArray decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data),
                      static_cast<qsizetype>(bytes->len));
}

// The decoded content of every leaf part of GMime's own reading; a forwarded message is not
// walked, as the mail model gives it whole.
void leavesOf(GMimeObject* object, QList<QByteArray>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            leavesOf(g_mime_multipart_get_part(multipart, i), out);
    } else if (GMIME_IS_PART(object)) {
        out.append(decoded(GMIME_PART(object)));
    }
}

QList<QByteArray> gmimeLeaves(const QByteArray& bytes) {
    QList<QByteArray> leaves;
    Ref<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (message && g_mime_message_get_mime_part(message.get()))
        leavesOf(g_mime_message_get_mime_part(message.get()), leaves);
    return leaves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const MailMessage mail = MailMessage::fromBytes(bytes);
    if (!bytes.isEmpty() && mail.asReceived() != bytes) std::abort();

    QList<QByteArray> given{mail.plainTextBodyDecoded()};
    for (const QList<MailAttachment>& parts : {mail.attachments(), mail.otherTextParts()})
        for (const MailAttachment& part : parts) given.append(part.content);
    mail.plainTextBody();
    mail.hasContentOutsideParts();
    mail.envelopeRecipients();
    mail.toBytes();

    // MailMessage::fromBytes has run g_mime_init.
    for (const QByteArray& leaf : gmimeLeaves(bytes)) {
        const qsizetype at = given.indexOf(leaf);
        if (at < 0) std::abort();
        given.removeAt(at);
    }
    return 0;
}
