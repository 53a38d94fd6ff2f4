#include "app/MonitoringConfig.h"

#include <QList>

#include "app/ByteOrderMark.h"
#include "app/Charset.h"
#include "app/TextCompare.h"

MonitoringConfig MonitoringConfig::parse(const QByteArray& content) {
    QByteArray text = content;
    // Saved as UTF-8 by a Windows editor: the values are UTF-8 already.
    const bool utf8File = ByteOrderMark::removeUtf8(text);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    MonitoringConfig config;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray value = fields.size() > 1 ? fields[1] : QByteArray();
        // Mac OS Roman maps every byte, so the conversion cannot fail.
        const QByteArray utf8 =
            utf8File ? value
                     : Charset::convert(value, Charset::kMacRoman, Charset::kUtf8).value_or(value);
        if (TextCompare::equalsIgnoringAsciiCase(fields[0], QByteArrayLiteral("host")))
            config.host = utf8;
        else if (TextCompare::equalsIgnoringAsciiCase(fields[0], QByteArrayLiteral("site")))
            config.site = utf8;
    }
    return config;
}
