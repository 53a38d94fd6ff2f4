// The Nevora element reader and connector XML writer on arbitrary bytes. The first byte chooses
// the tag length (0 to 15 bytes taken from what follows) and the element number; the rest is the
// description text. Every content read must be a part of the text without its comments, which
// are no markup and no content, and a connector XML made with
// the text as its values must parse as XML with one element a line.
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/XmlComments.h"
#include "nevora/ConnectorXml.h"
#include "nevora/XmlElementReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype tagLength = std::min<qsizetype>(data[0] % 16, bytes.size() - 1);
    const QByteArray tag = bytes.mid(1, tagLength);
    const QByteArray xml = bytes.mid(1 + tagLength);
    const int n = 1 + data[0] / 64;
    if (const std::optional<QByteArray> content = XmlElementReader::element(xml, tag, n)) {
        if (!XmlComments::removed(xml).contains(*content)) __builtin_trap();
    }
    if (XmlElementReader::elements(xml, tag, 8).size() > 8) __builtin_trap();

    ConnectorXmlValues values;
    values.title = QString::fromUtf8(xml);
    values.replyTo = QString::fromLatin1(xml);
    values.tg =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(xml.constData()), xml.size() / 2);
    const QByteArray connector = ConnectorXml::render(values);
    QXmlStreamReader reader(connector);
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError() || connector.count('\n') != 31) __builtin_trap();
    return 0;
}
