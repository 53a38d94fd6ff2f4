/*
 * Builds the connector XML as one string and encodes it to UTF-8 at the end. render writes the
 * frame in a fixed order through Lines, whose push takes markup as it is and whose element sends
 * the value through escaped. Anything that comes from a message must therefore go through element.
 */
#include "nevora/ConnectorXml.h"

#include <QDir>
#include <QList>

#include "app/TextCompare.h"

using namespace Qt::StringLiterals;

namespace {

class Lines {
public:
    // MyPushXML: depth TABs, the line, LF.
    void push(int depth, const QString& line) { text_ += QString(depth, u'\t') + line + u'\n'; }
    // Only the value is escaped; the tag is written as given and must already be a valid XML name.
    void element(int depth, const QString& tag, const QString& value) {
        push(depth, u'<' + tag + u'>' + ConnectorXml::escaped(value) + u"</"_s + tag + u'>');
    }
    QByteArray utf8() const { return text_.toUtf8(); }

private:
    QString text_;
};

// XML 1.0 allows TAB, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and the supplementary planes.
bool isXmlChar(char32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Line breaks are allowed in XML but would split a line of the layout.
bool isLineBreak(char32_t c) {
    // isXmlChar accepts all five of these, so escaped needs this second test to keep one element
    // on one line.
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

void writeDocument(Lines& out, const ConnectorDocument& d) {
    out.push(3, u"<MSGDOCUMENT>"_s);
    out.element(4, u"IdDocument"_s, d.id);
    // A document that is not text gets neither element, rather than empty ones.
    if (d.text) {
        out.push(4, u"<TypeDoc>1</TypeDoc>"_s);
        out.push(4, u"<Extension>txt</Extension>"_s);
    }
    for (const char* line :
         {"<Titre></Titre>", "<Sujet></Sujet>", "<Auteur></Auteur>", "<Commentaire></Commentaire>",
          "<Resume></Resume>", "<Anonyme>0</Anonyme>", "<TailleDocument>0</TailleDocument>"})
        out.push(4, QString::fromLatin1(line));
    out.element(4, u"NomOriginal"_s, d.fullPath);
    out.push(4, u"<Etat>0</Etat>"_s);
    out.push(3, u"</MSGDOCUMENT>"_s);
}

}  // namespace

ConnectorDocument ConnectorDocument::of(const QString& fileName, const QString& folder) {
    // split gives at least one part, even for an empty name, so first() is valid; parts[1] needs
    // the size test. "12.TXT" gives id "12" and text true, "12.a.txt" gives id "12" and text
    // false.
    const QStringList parts = fileName.split(u'.');
    return {parts.first(),
            parts.size() > 1 && TextCompare::equalsIgnoringAsciiCase(parts[1], u"txt"_s),
            QDir(folder).absoluteFilePath(fileName)};
}

QString ConnectorXml::strndigits(int value, int width) {
    // Pads but never cuts: 7 in width 2 gives "07", 123 in width 2 stays "123".
    return QString::number(value).rightJustified(width, u'0');
}

QString ConnectorXml::stamp(const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    // The year is not padded, so fourteen characters need a four-digit year: 5 March 2024,
    // 07:08:09 gives 20240305070809.
    return QString::number(d.year()) + strndigits(d.month(), 2) + strndigits(d.day(), 2) +
           strndigits(t.hour(), 2) + strndigits(t.minute(), 2) + strndigits(t.second(), 2);
}

QString ConnectorXml::escaped(const QString& value) {
    QString out;
    out.reserve(value.size());
    // Goes by code point, so a character beyond U+FFFF is tested whole and not as two surrogates.
    for (const char32_t c : value.toUcs4()) {
        // Each such character becomes its own blank, so CR LF gives two. Quotes pass unchanged:
        // the result suits element text, not an attribute.
        if (!isXmlChar(c) || isLineBreak(c))
            out += u' ';
        else if (c == u'&')
            out += u"&amp;"_s;
        else if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QByteArray ConnectorXml::render(const ConnectorXmlValues& v) {
    Lines out;
    out.push(0, u"<CONNECTEUR>"_s);
    out.push(1, u"<MESSAGE>"_s);
    out.push(2, u"<MSGNEVORA>"_s);
    out.element(3, u"IdMessage"_s, v.messageId);
    out.element(3, u"IdNevoraEmetteur"_s, v.idEmetteur);
    out.push(3, u"<IdCarteEmetteur></IdCarteEmetteur>"_s);
    out.push(3, u"<IdTypeMessage>32</IdTypeMessage>"_s);
    out.element(3, u"DateEnvoi"_s, v.stamp);
    out.element(3, u"DateEvenement"_s, v.stamp);
    out.push(3, u"<IdPatientNevora>0</IdPatientNevora>"_s);
    out.push(3, u"<IdPatMed></IdPatMed>"_s);
    out.element(3, u"Titre"_s, v.title);
    out.element(3, u"NomEmetteur"_s, v.replyTo);
    out.push(2, u"</MSGNEVORA>"_s);
    // Two levels open on one line and close together below, so their children stand at depth 3,
    // not 4.
    out.push(2, u"<MSGDESTINATAIRES><MSGDESTINATAIRE>"_s);
    out.element(3, u"IdNevoraDestinataire"_s, v.idDestinataire);
    for (const char* line :
         {"<TypeDestinataire>D</TypeDestinataire>", "<IdCarteDestinataire></IdCarteDestinataire>",
          "<DateReception>0</DateReception>", "<DateExpiration>0</DateExpiration>",
          "<Etat>0</Etat>", "<AccuseReception>0</AccuseReception>",
          "<PrenomDestinataire></PrenomDestinataire>"})
        out.push(3, QString::fromLatin1(line));
    out.element(3, u"NomDestinataire"_s, v.tg);
    out.push(3, u"<TelDestinataire>0</TelDestinataire>"_s);
    out.push(3, u"<CPDestinataire>0</CPDestinataire>"_s);
    out.push(2, u"</MSGDESTINATAIRE></MSGDESTINATAIRES>"_s);
    out.push(2, u"<MSGDOCUMENTS>"_s);
    for (const ConnectorDocument& d : v.documents) writeDocument(out, d);
    out.push(2, u"</MSGDOCUMENTS>"_s);
    out.push(1, u"</MESSAGE>"_s);
    out.push(0, u"</CONNECTEUR>"_s);
    return out.utf8();
}
