#include "app/XmlComments.h"

namespace {

constexpr char kOpen[] = "<!--";
constexpr char kClose[] = "-->";
constexpr qsizetype kOpenSize = sizeof(kOpen) - 1;
constexpr qsizetype kCloseSize = sizeof(kClose) - 1;

}  // namespace

QByteArray XmlComments::removed(const QByteArray& xml) {
    qsizetype open = xml.indexOf(kOpen);
    if (open < 0) return xml;
    QByteArray kept;
    kept.reserve(xml.size());
    qsizetype from = 0;
    while (open >= 0) {
        kept.append(xml.constData() + from, open - from);
        const qsizetype close = xml.indexOf(kClose, open + kOpenSize);
        if (close < 0) return kept;
        from = close + kCloseSize;
        open = xml.indexOf(kOpen, from);
    }
    kept.append(xml.constData() + from, xml.size() - from);
    return kept;
}
