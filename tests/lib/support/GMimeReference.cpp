#include "GMimeReference.h"

namespace {

std::string lowerType(GMimeContentType* type) {
    if (type == nullptr) return {};
    std::string text = std::string(g_mime_content_type_get_media_type(type)) + "/" +
                       g_mime_content_type_get_media_subtype(type);
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

std::string decodedContent(GMimePart* part) {
    GRef<GMimeStream> decoded(g_mime_stream_mem_new());
    if (GMimeDataWrapper* content = g_mime_part_get_content(part))
        g_mime_data_wrapper_write_to_stream(content, decoded.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace

void useGMime() {
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

GMimeMail gmimeRead(const std::string& mail) {
    useGMime();
    GMimeMail read;
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mail.data(), mail.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return read;
    read.parsed = true;
    if (const char* subject = g_mime_message_get_subject(message.get())) read.subject = subject;
    if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
        if (char* text = internet_address_list_to_string(from, nullptr, FALSE)) {
            read.from = text;
            g_free(text);
        }
    }
    if (GDateTime* date = g_mime_message_get_date(message.get()))
        read.date = g_date_time_to_unix(date);
    if (const char* boundary = g_mime_object_get_content_type_parameter(
            g_mime_message_get_mime_part(message.get()), "boundary"))
        read.boundary = boundary;
    std::vector<GMimeObject*> pending{g_mime_message_get_mime_part(message.get())};
    while (!pending.empty()) {
        GMimeObject* object = pending.back();
        pending.pop_back();
        if (object == nullptr) continue;
        if (GMIME_IS_MULTIPART(object)) {
            auto* multipart = GMIME_MULTIPART(object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
                pending.push_back(g_mime_multipart_get_part(multipart, i));
            continue;
        }
        GMimeLeaf leaf;
        leaf.contentType = lowerType(g_mime_object_get_content_type(object));
        if (const char* charset = g_mime_object_get_content_type_parameter(object, "charset"))
            leaf.charset = charset;
        if (GMIME_IS_PART(object)) {
            if (const char* name = g_mime_part_get_filename(GMIME_PART(object)))
                leaf.fileName = name;
            leaf.bytes = decodedContent(GMIME_PART(object));
        } else {
            leaf.embeddedMessage = true;
            const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
            if (name == nullptr) name = g_mime_object_get_content_type_parameter(object, "name");
            if (name != nullptr) leaf.fileName = name;
        }
        read.leaves.push_back(std::move(leaf));
    }
    return read;
}

std::string toLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string utf8ToLatin1(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    std::string out;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        out += c <= 0xFF ? static_cast<char>(c) : '\xA1';
    }
    return out;
}
