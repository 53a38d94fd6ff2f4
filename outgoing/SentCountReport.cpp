#include "outgoing/SentCountReport.h"

#include "Clock.h"

SentCountReport::SentCountReport() {
    connect(&post_, &HttpFormPost::finished, this, [this](const HttpFormPost::Result& result) {
        // Files sent while the report was in flight stay pending for the next one.
        if (result.ok()) foldsentcount_ += carried_;
    });
}

QByteArray SentCountReport::xml(qint32 count) {
    return "<sentcount>" + QByteArray::number(count) + "</sentcount>";
}

bool SentCountReport::send(const QByteArray& address, const QByteArray& site, const QDateTime& at,
                           qint32 count) {
    if (inFlight()) return false;
    carried_ = count;
    post_.post(QUrl(QString::fromUtf8(address)),
               {{QStringLiteral("name"), QString::fromUtf8(site)},
                {QStringLiteral("timeevt"), at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                {QStringLiteral("xml"), QString::fromLatin1(xml(count))}});
    return true;
}
