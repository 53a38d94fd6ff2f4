/*
 * Finds elements in a description by searching its bytes for tags, without building a tree. The
 * public readers first remove the comments, so positions refer to that stripped copy and not to
 * the caller's text. element and elements walk forward through next, which pairs an opening tag
 * with the first closing tag of the same name after it. openedContent and closesItsFirstElement
 * serve texts that may stop in the middle, and so do not ask for a complete element.
 */
#include "nevora/XmlElementReader.h"

#include "app/XmlComments.h"

namespace {

struct Found {
    QByteArray content;
    qsizetype next = 0;  // where the search for the following element starts
};

char asciiUpper(char c) {
    // Only a to z change, so the bytes of accented UTF-8 letters are compared exactly.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether xml holds tag at position at, letters compared without regard to ASCII case.
bool nameAt(const QByteArray& xml, qsizetype at, const QByteArray& tag) {
    // Guards the end of xml only: the caller must pass a position that is not negative.
    if (at + tag.size() > xml.size()) return false;
    for (qsizetype i = 0; i < tag.size(); ++i) {
        if (asciiUpper(xml[at + i]) != asciiUpper(tag[i])) return false;
    }
    return true;
}

// The position of the first marker + tag at or after from whose name ends there (the next
// character is ">", white space, or "/" when slashEnds); -1 when there is none.
qsizetype findTag(const QByteArray& xml, const QByteArray& marker, const QByteArray& tag,
                  qsizetype from, bool slashEnds) {
    for (qsizetype at = xml.indexOf(marker, from); at >= 0; at = xml.indexOf(marker, at + 1)) {
        const qsizetype after = at + marker.size() + tag.size();
        // A name that touches the end of the text is refused, since its next character could still
        // make it a longer name.
        if (!nameAt(xml, at + marker.size(), tag) || after >= xml.size()) continue;
        const char c = xml[after];
        if (c == '>' || isBlank(c) || (slashEnds && c == '/')) return at;
    }
    return -1;
}

std::optional<Found> next(const QByteArray& xml, const QByteArray& tag, qsizetype from) {
    // An empty name would let findTag accept the "<" of any closing tag, whose "/" would pass for
    // the end of the name.
    if (tag.isEmpty()) return std::nullopt;
    const qsizetype open = findTag(xml, "<", tag, from, true);
    if (open < 0) return std::nullopt;
    const qsizetype openEnd = xml.indexOf('>', open + 1 + tag.size());
    if (openEnd < 0) return std::nullopt;
    // In "<a/>" the ">" is at 3 and the "/" at 2: the content is empty and the search goes on from
    // 4.
    if (xml[openEnd - 1] == '/') return Found{{}, openEnd + 1};
    const qsizetype close = findTag(xml, "</", tag, openEnd + 1, false);
    if (close < 0) return std::nullopt;
    // For "<a>x</a>", openEnd is 2 and close is 4: the content is the one byte at 3, and next is
    // 7, the closing tag's ">".
    return Found{xml.mid(openEnd + 1, close - openEnd - 1), close + 2 + tag.size()};
}

bool isNameEnd(char c) {
    return c == '>' || c == '/' || isBlank(c);
}

// The name of the first element of xml; empty when the text holds no opening tag yet.
QByteArray firstElementName(const QByteArray& xml) {
    for (qsizetype at = xml.indexOf('<'); at >= 0; at = xml.indexOf('<', at + 1)) {
        if (at + 1 >= xml.size()) return {};
        const char c = xml[at + 1];
        if (c == '?' || c == '!') {
            // Comments are gone already: a declaration or a DOCTYPE ends at its ">".
            const qsizetype end = xml.indexOf('>', at + 2);
            if (end < 0) return {};
            // The loop's own step then resumes just after this ">".
            at = end;
            continue;
        }
        qsizetype end = at + 1;
        while (end < xml.size() && !isNameEnd(xml[end])) ++end;
        // A name cut off by the end of the text counts as none, as it may be incomplete.
        return end < xml.size() ? xml.mid(at + 1, end - at - 1) : QByteArray();
    }
    return {};
}

}  // namespace

std::optional<QByteArray> XmlElementReader::openedContent(const QByteArray& text,
                                                          const QByteArray& tag) {
    if (tag.isEmpty()) return std::nullopt;
    const QByteArray xml = XmlComments::removed(text);
    const qsizetype open = findTag(xml, "<", tag, 0, true);
    if (open < 0) return std::nullopt;
    const qsizetype openEnd = xml.indexOf('>', open + 1 + tag.size());
    // Empty but present: the caller can tell a tag still being written from one that never opened.
    if (openEnd < 0) return QByteArray();
    return xml.mid(openEnd + 1);
}

bool XmlElementReader::closesItsFirstElement(const QByteArray& written) {
    const QByteArray xml = XmlComments::removed(written);
    const QByteArray name = firstElementName(xml);
    if (name.isEmpty()) return false;
    const QByteArray text = xml.trimmed();
    if (!text.endsWith('>')) return false;
    // The closing tag may hold blanks before its ">".
    const QByteArray last = text.left(text.size() - 1).trimmed();
    const QByteArray closing = "</" + name;
    // The size is tested first because nameAt would otherwise get a negative position. For
    // "<a>x</a >", last is "<a>x</a" and its final three bytes match "</a".
    return last.size() >= closing.size() && nameAt(last, last.size() - closing.size(), closing);
}

std::optional<QByteArray> XmlElementReader::element(const QByteArray& text, const QByteArray& tag,
                                                    int n) {
    const QByteArray xml = XmlComments::removed(text);
    qsizetype from = 0;
    for (int k = 1; k <= n; ++k) {
        std::optional<Found> found = next(xml, tag, from);
        if (!found) return std::nullopt;
        if (k == n) return std::move(found->content);
        from = found->next;
    }
    // Reached only when n is below 1, as the loop then never runs.
    return std::nullopt;
}

QList<QByteArray> XmlElementReader::elements(const QByteArray& text, const QByteArray& tag,
                                             qsizetype limit) {
    const QByteArray xml = XmlComments::removed(text);
    QList<QByteArray> contents;
    qsizetype from = 0;
    // A limit of zero or less gives an empty list.
    while (contents.size() < limit) {
        std::optional<Found> found = next(xml, tag, from);
        if (!found) break;
        contents << std::move(found->content);
        from = found->next;
    }
    return contents;
}

bool XmlElementReader::ExtractXMLBlock(const QByteArray& xml, const QByteArray& tag, int n,
                                       QByteArray& value) {
    std::optional<QByteArray> found = element(xml, tag, n);
    // value is written only once the reading is over, so it may be the same object as xml.
    value = found.value_or(QByteArray());
    return found.has_value();
}
