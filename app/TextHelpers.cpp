// The small text, time-stamp and parameter helpers that the pipelines share.
#include "app/TextHelpers.h"

#include <algorithm>

#include "app/XmlComments.h"

QString TextHelpers::mystr(qint32 n) {
    QString text = QString::number(n);
    return text.size() < 2 ? '0' + text : text;
}

QString TextHelpers::myTimeToStamp(const QDateTime& date) {
    const QDate d = date.date();
    const QTime t = date.time();
    return QString::number(d.year()) + '-' + mystr(d.month()) + '-' + mystr(d.day()) + ' ' +
           mystr(t.hour()) + ':' + mystr(t.minute()) + ':' + mystr(t.second());
}

// The tag is found whatever the letter case of either side, only in its bare form "<TAG>"; what
// a comment holds is neither a tag nor part of the value.
QByteArray TextHelpers::ExtractXMLValue(const QByteArray& received, const QByteArray& tag) {
    const QByteArray data = XmlComments::removed(received);
    const QByteArray upper = data.toUpper();
    const QByteArray name = tag.toUpper();
    const qsizetype open = upper.indexOf('<' + name + '>');
    const qsizetype close = upper.indexOf("</" + name + '>');
    if (open < 0 || close < 0 || open >= close) return {};
    const qsizetype start = open + name.size() + 2;
    return data.mid(start, close - start);
}

// The markers are exact bytes, as the library writes them. An end marker standing before the
// first begin marker still counts as found, with an empty value.
bool TextHelpers::ExtractParamFromParam(const QByteArray& parameters, const QByteArray& name,
                                        QByteArray& value) {
    const QByteArray begin = '#' + name + "BEGIN#";
    const qsizetype l = parameters.indexOf(begin);
    const qsizetype m = parameters.indexOf('#' + name + "END#");
    value.clear();
    if (l < 0 || m < 0) return false;
    const qsizetype start = l + begin.size();
    if (m > start) value = parameters.mid(start, m - start);
    return true;
}

// The first line's content goes; its line break stays, so the text keeps its number of lines.
void TextHelpers::deletecodepatient(QByteArray& text) {
    const qsizetype lf = text.indexOf('\n');
    const qsizetype cr = text.indexOf('\r');
    qsizetype p = -1;
    if (lf >= 0 && cr >= 0)
        p = std::min(lf, cr);
    else
        p = std::max(lf, cr);
    if (p > 0) text.remove(0, p);
}

// Each byte in upper-case hexadecimal without leading zero: 10 gives "A", 255 "FF".
void TextHelpers::myHexadecimal(const QByteArray& data, QByteArray& result) {
    result.clear();
    for (const char c : data)
        result += QByteArray::number(static_cast<unsigned char>(c), 16).toUpper();
}

QByteArray TextHelpers::GetAFNORMESID(const QByteArray&) {
    return {};
}
