#include "app/MonitoringConfig.h"

#include <QList>

#include "app/LineEnds.h"
#include "app/OutsideText.h"
#include "app/TextCompare.h"

MonitoringConfig MonitoringConfig::parse(const QByteArray& content) {
    // Written on a Mac at first; any editor's UTF-8 or UTF-16 reads as well.
    const QByteArray text =
        OutsideText::read(content, OutsideText::ByteSet::MacRoman).text.toUtf8();
    MonitoringConfig config;
    for (const QByteArray& line : LineEnds::split(text)) {
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray value = fields.size() > 1 ? fields[1] : QByteArray();
        if (TextCompare::equalsIgnoringAsciiCase(fields[0], QByteArrayLiteral("host")))
            config.host = value;
        else if (TextCompare::equalsIgnoringAsciiCase(fields[0], QByteArrayLiteral("site")))
            config.site = value;
    }
    return config;
}
