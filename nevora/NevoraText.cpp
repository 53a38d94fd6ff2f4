#include "nevora/NevoraText.h"

#include <QUtf8StringView>

#include "app/Charset.h"
#include "app/LibraryCharacters.h"

QString NevoraText::decode(const QByteArray& bytes) {
    if (QUtf8StringView(bytes).isValidUtf8()) return QString::fromUtf8(bytes);
    const std::optional<QByteArray> utf8 =
        Charset::convert(bytes, Charset::kWindows1252, Charset::kUtf8);
    if (utf8) return QString::fromUtf8(*utf8);
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const std::optional<QByteArray> one =
            Charset::convert(QByteArray(1, byte), Charset::kWindows1252, Charset::kUtf8);
        text += one ? QString::fromUtf8(*one) : QString(QChar(static_cast<uchar>(byte)));
    }
    return text;
}

QByteArray NevoraText::toLibrary(const QString& text, QByteArray* spelledOut) {
    LibraryCharacters::Conversion conversion =
        LibraryCharacters::fromText(text, LibraryCharacters::Missing::QuestionMark);
    if (spelledOut) LibraryCharacters::addSpelledOut(*spelledOut, conversion.spelledOut);
    return conversion.text.value_or(QByteArray());
}

QString NevoraText::oneLine(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x85 || u == 0x2028 || u == 0x2029) c = u' ';
    }
    return text;
}
