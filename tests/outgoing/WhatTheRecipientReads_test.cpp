// What a document says reaches its recipient: through the program, the library's real plug-ins
// and a scripted SMTP peer, the mail decrypted as the recipient's gateway decrypts it. Every
// character arrives as it was, in a plain form that the log names, or the file is held; no line
// is lost to mixed line ends; the Nevora patient block carries the birth date.
#include <gtest/gtest.h>

#include <span>

#include "../support/MailPeers.h"
#include "../support/NevoraFixture.h"
#include "app/Charset.h"
#include "nevora/RoutesFile.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

const QByteArray kSpelledOut = "ATTENTION\tCaractères écrits en toutes lettres\t";

QByteArray cp1252(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "CP1252");
}

QByteArray mac(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "MACINTOSH");
}

QByteArray utf16(const char* utf8, bool bigEndian) {
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The Windows-1252 text the recipient reads, in UTF-8 for the messages of a failed check (a
// byte Windows-1252 leaves undefined shown by its code).
std::string readable(const QByteArray& windows) {
    std::string text;
    for (const char byte : windows) {
        const std::optional<QByteArray> one =
            Charset::convert(QByteArray(1, byte), "CP1252", "UTF-8");
        text += one ? one->toStdString()
                    : "<" + QByteArray::number(static_cast<uchar>(byte), 16).toStdString() + ">";
    }
    return text;
}

struct CharacterCase {
    const char* what;
    int accents;  // 1 Mac text, 2 Windows text
    QByteArray document;
    const char* reads;       // UTF-8
    const char* spelledOut;  // what the log names, "" for no line
};

class WhatTheRecipientReadsTest : public ::testing::Test {
protected:
    WhatTheRecipientReadsTest() {
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
    }

    App& app() { return home.app(); }

    // The text of the last mail, decrypted.
    QByteArray lastText() { return home.decrypt(smtp.messages().last().plainTextBodyDecoded()); }

    // Drops the document into CAB1, runs a batch and gives what the recipient reads, or nothing
    // when no mail went.
    std::optional<QByteArray> send(const QString& name, const QByteArray& document) {
        const qsizetype before = smtp.messages().size();
        home.drop("CAB1", name, document);
        runBatch(home);
        if (smtp.messages().size() == before) return std::nullopt;
        return lastText();
    }

    int logCount(const QByteArray& message) const {
        return static_cast<int>(home.logMessages().count(message));
    }

    // Sends each document and checks what its recipient reads and what the log names.
    void expectRead(std::span<const CharacterCase> cases, const QByteArray& prefix);

    Home home;
    FakeSmtp smtp;
};

// The cases the filter changed in silence, and two that must stay as they were.
TEST_F(WhatTheRecipientReadsTest, EveryCharacterArrivesAsItWasOrInAPlainForm) {
    const CharacterCase cases[] = {
        {"Windows, no-break spaces as Word writes French", 2,
         cp1252("Glycémie") + "\xA0: 5,2\xA0mmol/L", "Glycémie : 5,2 mmol/L", "U+00A0"},
        {"Windows, a bullet", 2, cp1252("• Cholestérol total"), "- Cholestérol total", "•"},
        {"Windows, three quarters, never read as a number", 2,
         cp1252("Posologie : ¾ cp le matin, 1¾ cp le soir"),
         "Posologie : 3/4 cp le matin, 1 3/4 cp le soir", "¾"},
        {"Windows, a caron", 2, cp1252("Née à Košice"), "Née à Kosice", "š"},
        {"Windows, an undefined byte", 2, "a\x81z", "a?z", "U+0081"},
        {"Windows, the filter's other changes", 2,
         cp1252("‚ „ Ž ˜ ž ¤ ¦ ª ¯ ´ Ð Ý Š") + " \x8D \x8F \x90 \x9D",
         ", ,, Z ~ z ? | a - ' D Y S ? ? ? ?",
         "‚ „ Ž ˜ ž ¤ ¦ ª ¯ ´ Ð Ý Š U+008D U+008F U+0090 U+009D"},
        {"Windows setting, a UTF-8 document", 2, "\xC3\xA0 jeun, fen\xC3\xAAtre, h\xC3\xB4pital",
         "à jeun, fenêtre, hôpital", ""},
        {"Windows setting, a UTF-8 document with its byte-order mark", 2,
         "\xEF\xBB\xBFN\xC3\xA9"
         "e \xC3\xA0 Ko\xC5\xA1ice",
         "Née à Kosice", "š"},
        {"Mac, a no-break space and a bullet", 1, mac("5,2\u00A0mmol/L\r• Cholestérol\r"),
         "5,2 mmol/L\n- Cholestérol\n", "U+00A0 •"},
        {"Windows, typographic single quotes become apostrophes as ever, unsaid", 2,
         cp1252("l’état ‘x’"), "l'état 'x'", ""},
        {"Windows, what the filter carries stays", 2, cp1252("€ œ … – — “” ½ ¼ · ° µ ±"),
         "€ œ … – — “” ½ ¼ · ° µ ±", ""},
    };
    expectRead(cases, "doc");
}

// French typography as Word (French autocorrect) and a Mac write it: a word's last accented
// letter, a no-break space and a sign spell a UTF-8 sequence in the single-byte set; the whole
// document decides its reading, and it arrives as typed.
TEST_F(WhatTheRecipientReadsTest, FrenchTypographyArrivesAsTyped) {
    const CharacterCase cases[] = {
        {"Windows, é, a no-break space and »", 2,
         cp1252("Aspect du sérum\u00A0: «\u00A0hémolysé\u00A0»"), "Aspect du sérum : « hémolysé »",
         "U+00A0"},
        {"Windows, É and a no-break space", 2,
         cp1252("Patient\u00A0: «\u00A0DUPONT ANDRÉ\u00A0», né le 02/03/1950"),
         "Patient : « DUPONT ANDRÉ », né le 02/03/1950", "U+00A0"},
        {"Windows, an upper-case line", 2, cp1252("CÔTÉ\u00A0: GAUCHE"), "CÔTÉ : GAUCHE", "U+00A0"},
        {"Windows, à, a no-break space and »", 2, cp1252("Tube «\u00A0déjà\u00A0» centrifugé"),
         "Tube « déjà » centrifugé", "U+00A0"},
        {"Mac, no-break spaces around ≥", 1, mac("DFG\u00A0≥\u00A060\u00A0mL/min"),
         "DFG >= 60 mL/min", "U+00A0 ≥"},
        {"Mac, a no-break space before É", 1, mac("Patiente\u00A0: Mme\u00A0Émilie DUPONT"),
         "Patiente : Mme Émilie DUPONT", "U+00A0"},
        {"Mac, a no-break space before µ", 1, mac("Créatinine\u00A0: 80\u00A0µmol/L"),
         "Créatinine : 80 µmol/L", "U+00A0"},
        // A superscript or subscript never becomes a plain digit beside its base.
        {"UTF-8, powers of ten", 2,
         "Leucocytes : 7,5 \xC3\x97 10\xE2\x81\xB9/L\nH\xC3\xA9maties : 4,6 \xC3\x97 "
         "10\xE2\x81\xB6/\xC2\xB5L\n",
         "Leucocytes : 7,5 × 10^9/L\nHématies : 4,6 × 10^6/µL\n", "⁹ ⁶"},
        {"UTF-8, a superscript minus, an index, a square", 1,
         "Cl\xE2\x81\xBB 102\n10\xE2\x81\xBB\xC2\xB3 mol/L\npCO\xE2\x82\x82\n5 m\xC2\xB2\n",
         "Cl^- 102\n10^-3 mol/L\npCO_2\n5 m²\n", "⁻ ₂"},
        // Cyrillic initials beside a Cyrillic name, with and without the byte order mark.
        {"UTF-8, Cyrillic initials", 2,
         "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 \xD0\x98. \xD0\x90.", "Petrov I. A.",
         "П е т р о в И А"},
        {"UTF-8 behind its mark, Cyrillic initials", 2,
         "\xEF\xBB\xBF\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 \xD0\x98. \xD0\x90.",
         "Petrov I. A.", "П е т р о в И А"},
    };
    expectRead(cases, "fr");
}

// Results a laboratory's software writes in UTF-8, and the template lines around them that its
// word processor keeps in the setting's set, holding more accented letters than the results.
const QByteArray kResults =
    "Cr\xC3\xA9" "atinine : 80 \xC2\xB5mol/L\r\nH\xC3\xA9moglobine : 13,5 g/dL\r\n";
const char* const kResultsRead = "Créatinine : 80 µmol/L\nHémoglobine : 13,5 g/dL\n";
const char* const kFooter =
    "Laboratoire agréé – Société d’exercice libéral – siège : 4, rue de l’Église – Orléans – "
    "résultats validés\r\n";
const char* const kFooterRead =
    "Laboratoire agréé – Société d'exercice libéral – siège : 4, rue de l'Église – Orléans – "
    "résultats validés\n";
const char* const kLetterhead = "Centre hospitalier Sainte-Thérèse – Pôle médico-technique – "
                                "Unité de biochimie – Chef de service : Pr Bénédicte Lévêque\r\n";
const char* const kLetterheadRead = "Centre hospitalier Sainte-Thérèse – Pôle médico-technique – "
                                    "Unité de biochimie – Chef de service : Pr Bénédicte Lévêque\n";

// Each part of a document is read in the set it was written in, whichever part holds more; a
// UTF-8 text whose only characters beyond ASCII are a Greek sign, a Vietnamese name or an
// ordinal's superscript letters is UTF-8.
TEST_F(WhatTheRecipientReadsTest, EachPartArrivesInTheSetItWasWrittenIn) {
    const std::string results = kResultsRead;
    const std::string withFooter = results + kFooterRead;
    const std::string afterLetterhead = kLetterheadRead + results;
    const CharacterCase cases[] = {
        {"Windows, UTF-8 results, then a Windows-1252 legal footer", 2, kResults + cp1252(kFooter),
         withFooter.c_str(), ""},
        {"Windows, the same results after a Windows-1252 letterhead", 2,
         cp1252(kLetterhead) + kResults, afterLetterhead.c_str(), ""},
        {"Mac, the same results before a Mac OS Roman footer", 1, kResults + mac(kFooter),
         withFooter.c_str(), ""},
        {"Windows, a Windows-1252 letter with a name merged in UTF-8", 2,
         cp1252("Cher confrère,\r\nJe vous adresse ") + "Mme H\xC3\xA9l\xC3\xA8ne M\xC3\xBCller" +
             cp1252(", âgée de 72 ans, pour une dyspnée évoluant depuis février ; l’échographie "
                    "révèle une fraction d’éjection altérée.\r\n"),
         "Cher confrère,\nJe vous adresse Mme Hélène Müller, âgée de 72 ans, pour une dyspnée "
         "évoluant depuis février ; l'échographie révèle une fraction d'éjection altérée.\n",
         ""},
        {"Windows, a Greek capital as a sign", 2, "\xCE\x94 INR : 0,4\r\n", "D INR : 0,4\n", "Δ"},
        {"Windows, a Greek capital before a hyphen", 2, "\xCE\x93-GT : 45 UI/L\r\n",
         "G-GT : 45 UI/L\n", "Γ"},
        {"Mac, a unit's Greek capital", 1, "R = 120 \xCE\xA9\n", "R = 120 O\n", "Ω"},
        {"Windows, a Vietnamese name", 2, "Patiente : TR\xC6\xAF\xC6\xA0NG Th\xE1\xBB\x8B Hoa\r\n",
         "Patiente : TRUONG Thi Hoa\n", "Ư Ơ ị"},
        {"Mac, a Vietnamese name whose letters are all of Latin Extended-B", 1,
         "M. Ph\xC6\xB0\xC6\xA1ng\r\n", "M. Phuong\n", "ư ơ"},
        {"Mac, an ordinal's and an abbreviation's superscript letters", 1,
         "Le 1\xE1\xB5\x89\xCA\xB3 janvier, M\xE1\xB5\x90\xE1\xB5\x89 Martin\n",
         "Le 1er janvier, Mme Martin\n", "ᵉ ʳ ᵐ"},
        {"Windows, a Vietnamese name and an ordinal beside a Windows-1252 footer", 2,
         "Patiente : Mme Tr\xC6\xB0\xC6\xA1ng\r\nFracture du 5\xE1\xB5\x89 m\xC3\xA9tatarsien\r\n" +
             cp1252("Validé par Dr Lefèvre\r\n"),
         "Patiente : Mme Truong\nFracture du 5e métatarsien\nValidé par Dr Lefèvre\n", "ư ơ ᵉ"},
    };
    expectRead(cases, "part");
}

void WhatTheRecipientReadsTest::expectRead(std::span<const CharacterCase> cases,
                                           const QByteArray& prefix) {
    int n = 0;
    for (const CharacterCase& c : cases) {
        SCOPED_TRACE(c.what);
        app().settings().faccentsFichierAPoster = c.accents;
        const QByteArray name = prefix + QByteArray::number(++n) + ".txt";
        const std::optional<QByteArray> text = send(QString::fromLatin1(name), c.document);
        if (!text) {
            ADD_FAILURE() << "held: " << home.logMessages().join('\n').constData();
            RecordProperty(c.what, "held");
            continue;
        }
        EXPECT_EQ(*text, cp1252(c.reads)) << "the recipient reads: " << readable(*text);
        RecordProperty(c.what, readable(*text));
        const QByteArray line = kSpelledOut + c.spelledOut + '\t' + name;
        int saidOfIt = 0;
        for (const QByteArray& m : home.logMessages())
            saidOfIt += m.startsWith(kSpelledOut) && m.endsWith('\t' + name) ? 1 : 0;
        EXPECT_EQ(saidOfIt, *c.spelledOut ? 1 : 0) << home.logMessages().join('\n').constData();
        if (*c.spelledOut) {
            EXPECT_EQ(logCount(line), 1);
        }
    }
}

// What today's tools write: UTF-8 in the Mac setting too, the typography of a word processor,
// an accent written apart from its letter, two files joined, UTF-16 with its byte order mark,
// CR LF written through a text-mode stream.
TEST_F(WhatTheRecipientReadsTest, WhatTodaysToolsWriteArrivesAsWritten) {
    const char* typography =
        "Glyc\xC3\xA9mie\xE2\x80\xAF: 5,2\xE2\x80\x89mmol/L\n\xE2\x88\x92" "1 \xE2\x80\x91 5 "
        "\xCE\xBCmol\nLe\xCC\x81on\n\xEF\xBB\xBFsuite\n";
    const char* typographyReads = "Glycémie : 5,2 mmol/L\n-1 - 5 µmol\nLéon\nsuite\n";
    const char* typographySaid = "U+202F U+2009 − ‑ μ";
    const CharacterCase cases[] = {
        {"Mac, UTF-8 from TextEdit", 1, "Cr\xC3\xA9" "atinine 80 \xC2\xB5mol/L\nT\xC2\xB0 37,8 \xC2\xB0" "C\n",
         "Créatinine 80 µmol/L\nT° 37,8 °C\n", ""},
        {"Mac, UTF-8 with plus-minus, a sign and a typographic apostrophe", 1,
         "GLUCOSE 5,2 \xC2\xB5mol/L \xC2\xB1 0,1\nDFG \xE2\x89\xA5 60\nl\xE2\x80\x99" "etat\n",
         "GLUCOSE 5,2 µmol/L ± 0,1\nDFG >= 60\nl'etat\n", "≥"},
        {"Windows, a word processor's typography, two files joined", 2, typography,
         typographyReads, typographySaid},
        {"Mac, the same", 1, typography, typographyReads, typographySaid},
        {"Windows, UTF-16 LE (Notepad's Unicode, PowerShell's Out-File)", 2,
         utf16("H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9\r\nDFG \xE2\x89\xA5 60\r\n", false),
         "Hélène Dupré\nDFG >= 60\n", "≥"},
        {"Mac, UTF-16 BE", 1, utf16("H\xC3\xA9l\xC3\xA8ne\r\xE2\x80\xA2 60\r", true),
         "Hélène\n- 60\n", "•"},
        {"Windows, CR LF through a text-mode stream", 2,
         "Ligne 1\r\r\nLigne 2\r\r\nR\xE9sultat\r\r\n", "Ligne 1\nLigne 2\nRésultat\n", ""},
        {"Mac, a Mac OS Roman quote before an accented letter", 1, mac("l’état, d’après “École”"),
         "l'état, d'après “École”", ""},
    };
    expectRead(cases, "tool");
}

// A UTF-8 document with a footer from a Windows template: each stray byte is read in the
// setting's set, the UTF-8 around it stays UTF-8, and the log says so once.
TEST_F(WhatTheRecipientReadsTest, AStrayWindowsLineGarblesNothingElse) {
    const QByteArray document = "Patiente : H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9\r\n"
                                "Cr\xC3\xA9" "atinine : 80 \xC2\xB5mol/L\r\n" +
                                cp1252("Validé par Dr Lefèvre\r\n");
    const std::optional<QByteArray> text = send("mixte.txt", document);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, cp1252("Patiente : Hélène Dupré\nCréatinine : 80 µmol/L\n"
                            "Validé par Dr Lefèvre\n"))
        << "the recipient reads: " << readable(*text);
    RecordProperty("mixed", readable(*text));
    EXPECT_EQ(logCount("ATTENTION\tTexte UTF-8 avec des octets lus en Windows-1252\tmixte.txt"), 1)
        << home.logMessages().join('\n').constData();
}

// Mailed in clear to an establishment's proxy: the text is declared in the set it goes in.
TEST_F(WhatTheRecipientReadsTest, ProxyClearTextIsDeclaredInTheSetItIsSentIn) {
    app().settings().fproxymorvella = true;
    const QByteArray utf8 = "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 DFG \xE2\x89\xA5 60\r\n";
    const struct {
        const char* what;
        int accents;
        QByteArray document;
        QByteArray charset;
        QByteArray body;
    } cases[] = {
        {"Windows setting, UTF-8", 2, utf8, "utf-8", utf8},
        {"Mac setting, UTF-8", 1, utf8, "utf-8", utf8},
        {"Windows setting, UTF-16", 2, utf16("H\xC3\xA9l\xC3\xA8ne \xE2\x89\xA5 60\r\n", false),
         "utf-8", "H\xC3\xA9l\xC3\xA8ne \xE2\x89\xA5 60\r\n"},
        {"Windows setting, Windows-1252 as it stands", 2, cp1252("Hélène\r\n"), "windows-1252",
         cp1252("Hélène\r\n")},
        {"Mac setting, Mac OS Roman as it stands", 1, mac("Hélène\r"), "macintosh",
         mac("Hélène\r")},
        {"Windows setting, French typography as it stands", 2,
         cp1252("Aspect du sérum\u00A0: «\u00A0hémolysé\u00A0»\r\n"), "windows-1252",
         cp1252("Aspect du sérum\u00A0: «\u00A0hémolysé\u00A0»\r\n")},
        {"Mac setting, French typography as it stands", 1, mac("DFG\u00A0≥\u00A060\r"), "macintosh",
         mac("DFG\u00A0≥\u00A060\r")},
        {"Windows setting, UTF-8 results with a Windows-1252 footer", 2,
         kResults + cp1252(kFooter), "utf-8", kResults + kFooter},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app().settings().faccentsFichierAPoster = c.accents;
        const qsizetype before = smtp.messages().size();
        home.drop("CAB1", "clair" + QString::number(++n) + ".txt", c.document);
        runBatch(home);
        ASSERT_EQ(smtp.messages().size(), before + 1);
        const MailMessage mail = smtp.messages().last();
        EXPECT_EQ(mail.plainTextCharset(), c.charset);
        EXPECT_EQ(mail.plainTextBodyDecoded(), c.body);
        RecordProperty(c.what, mail.plainTextCharset().toStdString() + ": " +
                                   mail.plainTextBodyDecoded().toStdString());
    }
}

// A UTF-8 document given to the Windows setting that holds a character no form fits is held,
// never sent as Windows bytes.
TEST_F(WhatTheRecipientReadsTest, AUtf8DocumentWithoutAnyWindowsFormIsHeld) {
    const QString file = home.drop("CAB1", "infini.txt", "x \xE2\x88\x9E");
    runBatch(home);
    EXPECT_TRUE(smtp.messages().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(logCount("EMISSION ERR\tCaractère sans équivalent Windows\t∞\tinfini.txt\t"
                       "Fichier retenu"),
              1)
        << home.logMessages().join('\n').constData();
}

// Header lines H1..H12 after the transport pre-header, then results R1..R15.
QByteArray hprimLines(const QByteArray& headerEnd, const QByteArray& resultEnd,
                      const QByteArray& first = "LABO TEST") {
    QByteArray text = hprimTransport({});
    text.replace(0, 40, first.leftJustified(40, ' '));
    for (int i = 1; i <= 12; ++i) text += "H" + QByteArray::number(i) + headerEnd;
    for (int i = 1; i <= 15; ++i) text += "R" + QByteArray::number(i) + resultEnd;
    return text;
}

QByteArray foldedLines(const QByteArray& first) {
    QByteArray text;
    for (int i = 1; i <= 10; ++i) text += "H" + QByteArray::number(i) + '\n';
    text += "x......... " + first + "\nx......... Dr Martin\n";
    for (int i = 1; i <= 15; ++i) text += "R" + QByteArray::number(i) + '\n';
    return text;
}

// An HPRIM document saved as UTF-16 (Notepad's "Unicode", PowerShell's Out-File), CR LF: its
// pre-header is 256 characters, one of them accented.
QByteArray hprimUtf16(bool bigEndian) {
    QByteArray text = hprimLines("\r\n", "\r\n", "LABO DE L'XTANG");
    text.replace("XTANG", "\xC3\x89TANG");
    return utf16(text.constData(), bigEndian);
}

TEST_F(WhatTheRecipientReadsTest, NoResultLineIsLostToMixedLineEnds) {
    app().settings().fprehprim = true;
    const struct {
        const char* what;
        int accents;
        QByteArray document;
        QByteArray first = "LABO TEST";
    } cases[] = {
        {"LF header lines, CR LF results", 2, hprimLines("\n", "\r\n")},
        {"a Mac text with an LF block appended", 1, hprimLines("\r", "\n")},
        {"CR CR LF throughout (CR LF through a text-mode stream)", 2,
         hprimLines("\r\r\n", "\r\r\n")},
        {"UTF-16 LE, CR LF", 2, hprimUtf16(false), cp1252("LABO DE L'\xC3\x89TANG")},
        {"UTF-16 BE, CR LF, Mac setting", 1, hprimUtf16(true), cp1252("LABO DE L'\xC3\x89TANG")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app().settings().faccentsFichierAPoster = c.accents;
        const std::optional<QByteArray> text =
            send("res" + QString::number(++n) + ".hpr", c.document);
        ASSERT_TRUE(text) << home.logMessages().join('\n').constData();
        EXPECT_EQ(readable(*text), readable(foldedLines(c.first))) << "the recipient reads:\n"
                                                                   << readable(*text);
        RecordProperty(c.what, QByteArray(*text).replace('\n', ", ").toStdString());
    }
}

// The key named on line 11, counted at any line end: after the pre-header is folded (CR CR LF
// too), and in a Windows text whose first lines end with CR alone.
TEST_F(WhatTheRecipientReadsTest, TheLineElevenKeyIsReadFromLineEleven) {
    app().settings().fClefLigne11 = true;
    app().settings().fdebug = true;
    app().settings().fprehprim = true;
    ASSERT_TRUE(send("folded.hpr", hprimLines("\n", "\r\n", "CAB1")));
    EXPECT_EQ(logCount("CRYPTAGE message \tfolded.hpr\twith\tCAB1"), 1)
        << home.logMessages().join('\n').constData();
    // CR LF written through a text-mode stream: each CR CR LF one line end.
    ASSERT_TRUE(send("crcrlf.hpr", hprimLines("\r\r\n", "\r\r\n", "CAB1")));
    EXPECT_EQ(logCount("CRYPTAGE message \tcrcrlf.hpr\twith\tCAB1"), 1)
        << home.logMessages().join('\n').constData();

    app().settings().fprehprim = false;
    QByteArray crFirst;
    for (int i = 1; i <= 10; ++i) crFirst += "L" + QByteArray::number(i) + '\r';
    crFirst += "x......... CAB1\rL12\r";
    for (int i = 13; i <= 15; ++i) crFirst += "L" + QByteArray::number(i) + "\r\n";
    ASSERT_TRUE(send("cr.txt", crFirst));
    EXPECT_EQ(logCount("CRYPTAGE message \tcr.txt\twith\tCAB1"), 1)
        << home.logMessages().join('\n').constData();

    // A text-mode stream's CR CR LF in a text given to the Mac setting: one line end each.
    app().settings().faccentsFichierAPoster = 1;
    QByteArray crcrlf;
    for (int i = 1; i <= 10; ++i) crcrlf += "L" + QByteArray::number(i) + "\r\r\n";
    crcrlf += "x......... CAB1\r\r\n";
    for (int i = 12; i <= 15; ++i) crcrlf += "L" + QByteArray::number(i) + "\r\r\n";
    ASSERT_TRUE(send("crcrlf.txt", crcrlf));
    EXPECT_EQ(logCount("CRYPTAGE message \tcrcrlf.txt\twith\tCAB1"), 1)
        << home.logMessages().join('\n').constData();
    EXPECT_FALSE(home.logged("KeyNotFound")) << home.logMessages().join('\n').constData();
}

struct NevoraCase {
    const char* what;
    int accents;
    QByteArray nom;       // UTF-8, as the network writes it
    QByteArray dateNais;  // as the description writes it
    QByteArray document;  // inlined
    const char* nomReads;
    const char* birthReads;
    const char* documentReads;
    const char* spelledOut;
};

// The patient block, the inlined texts and the birth date, on the Nevora road.
TEST_F(WhatTheRecipientReadsTest, TheNevoraMailSaysWhatItsDescriptionSays) {
    app().settings().fFxNevora = true;
    reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"), nf::routes());
    const NevoraCase cases[] = {
        {"a caron in the name, a birth date with its time", 2, "\xC5\xA0imon", "202612150830",
         cp1252("Glycémie") + "\xA0: 5,2\xA0mmol/L\r\n\x95 Cholest\xE9rol total\r\n", "Simon",
         "15/12/2026", "Glycémie : 5,2 mmol/L\n- Cholestérol total\n", "Š U+00A0 •"},
        {"a no-break space in the name, a birth date with its seconds, a UTF-8 text", 2,
         "Le\xC2\xA0Gall", "19800102000000", "\xC3\xA0 jeun, fen\xC3\xAAtre, h\xC3\xB4pital\r\n",
         "Le Gall", "02/01/1980", "à jeun, fenêtre, hôpital\n", "U+00A0"},
        {"a Mac text", 1, "L\xC3\xA9on", "19800102", mac("5,2\u00A0mmol/L\r• Cholestérol\r"),
         "Léon", "02/01/1980", "5,2 mmol/L\n- Cholestérol\n", "U+00A0 •"},
        {"a UTF-8 text in the Mac setting, a name with its accent written apart", 1, "Le\xCC\x81on",
         "19800102",
         "GLUCOSE 5,2 \xC2\xB5mol/L \xC2\xB1 0,1\nDFG \xE2\x89\xA5 60\nl\xE2\x80\x99"
         "etat\n",
         "Léon", "02/01/1980", "GLUCOSE 5,2 µmol/L ± 0,1\nDFG >= 60\nl'etat\n", "≥"},
        {"a UTF-8 text with a Windows-1252 footer", 2, "Dupont", "19800102",
         "Cr\xC3\xA9"
         "atinine \xE2\x89\xA5 80\r\nValid\xE9 par Dr Lef\xE8vre\r\n",
         "Dupont", "02/01/1980", "Créatinine >= 80\nValidé par Dr Lefèvre\n", "≥"},
        {"a UTF-16 text", 2, "Dupont", "19800102",
         utf16("H\xC3\xA9l\xC3\xA8ne\r\nDFG \xE2\x89\xA5 60\r\n", false), "Dupont", "02/01/1980",
         "Hélène\nDFG >= 60\n", "≥"},
        {"a Windows-1252 text with French typography", 2, "Dupont", "19800102",
         cp1252("Tube «\u00A0déjà\u00A0» centrifugé\r\n"), "Dupont", "02/01/1980",
         "Tube « déjà » centrifugé\n", "U+00A0"},
        // Alone, the Hausa ɗ spells "É—" in Windows-1252; beside the description's other UTF-8
        // values it is UTF-8.
        {"a name whose only letter beyond ASCII is read with the whole description", 2,
         "A\xC9\x97" "ama", "19800102", "x\r\n", "Adama", "02/01/1980", "x\n", "ɗ"},
    };
    int n = 0;
    for (const NevoraCase& c : cases) {
        SCOPED_TRACE(c.what);
        app().settings().faccentsFichierAPoster = c.accents;
        nf::Description d;
        d.recipients = {{nf::kAlice}};
        d.patient = nf::Patient{};
        d.patient->nom = c.nom;
        d.patient->dateNais = c.dateNais;
        const QByteArray id = "R" + QByteArray::number(++n);
        d.documents = {{id, "txt", "cr.txt", c.document}};
        const QByteArray name = "d" + QByteArray::number(n) + ".xml";
        nf::drop(home.emission(), QString::fromLatin1(name), d, home.clock().now());
        const qsizetype before = smtp.messages().size();
        runBatch(home);
        ASSERT_EQ(smtp.messages().size(), before + 1);
        const QByteArray text = lastText();
        const QList<QByteArray> lines = text.split('\n');
        ASSERT_GE(lines.size(), 12) << readable(text);
        EXPECT_EQ(lines[1], cp1252(c.nomReads)) << readable(text);
        EXPECT_EQ(lines[6], c.birthReads) << readable(text);
        const QByteArray extract = "------ Extraction Fichier 'cr.txt' ------\n";
        EXPECT_TRUE(text.contains(extract + cp1252(c.documentReads))) << readable(text);
        RecordProperty(c.what, readable(text));
        EXPECT_EQ(logCount(kSpelledOut + c.spelledOut + '\t' + name), 1)
            << home.logMessages().join('\n').constData();
        const bool stray = QByteArray(c.what).contains("footer");
        EXPECT_EQ(logCount("ATTENTION\tTexte UTF-8 avec des octets lus en Windows-1252\t" + name),
                  stray ? 1 : 0);
    }
}

// The routes file as Notepad's "Unicode" and Excel's "Unicode Text" save it: every participant
// is reached at its route, never the postmaster; a file in which no line can be read is no
// routes, and the descriptions wait, said once.
TEST_F(WhatTheRecipientReadsTest, RoutesSavedAsUtf16RouteEveryParticipant) {
    app().settings().fFxNevora = true;
    const QString routes = home.path("Documents/RoutesNevora.txt");
    const QByteArray unmarked = utf16(nf::routes().constData(), false).mid(2);
    const struct {
        const char* what;
        QByteArray file;
        bool routed;
    } cases[] = {
        {"UTF-16 LE", utf16(nf::routes().constData(), false), true},
        {"UTF-16 BE", utf16(nf::routes().constData(), true), true},
        {"UTF-16 without its mark: no line can be read", unmarked, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reception_kit::writeFile(routes, c.file);
        nf::Description d;
        d.recipients = {{nf::kAlice}};
        const QByteArray id = "U" + QByteArray::number(++n);
        d.documents = {{id, "txt", "u.txt", "x\r\n"}};
        nf::drop(home.emission(), "u" + QString::number(n) + ".xml", d, home.clock().now());
        const qsizetype before = smtp.recipients().size();
        runBatch(home);
        runBatch(home);
        const QList<QByteArray> to = smtp.recipients().mid(before);
        if (c.routed) {
            ASSERT_EQ(to.size(), 1) << to.join(' ').constData();
            EXPECT_TRUE(to.front().startsWith("alice@")) << to.front().constData();
        } else {
            EXPECT_TRUE(to.isEmpty()) << to.join(' ').constData();
            EXPECT_EQ(logCount(RoutesFile::kMissingWarning), 1)
                << home.logMessages().join('\n').constData();
        }
    }
}

// A UTF-8 routes file to which PowerShell 5's Add-Content appended Windows-1252 lines holding more
// accents: each line is read in the set it was written in, and every participant is reached at
// its route, from a UTF-8 description and from a Windows-1252 one.
TEST_F(WhatTheRecipientReadsTest, RoutesAddedInWindows1252KeepTheUtf8Routes) {
    app().settings().fFxNevora = true;
    reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"),
                             nf::routes() + "D-H\xC3\x89L\xC3\x88NE\thelene\tout\r\n" +
                                 cp1252("D-FRANÇOISE-BÉRÉNICE\tfrancoise\tout\r\n"
                                        "D-GÉRALDINE-LÉA-THÉRÈSE\tgeraldine\tout\r\n"));
    const struct {
        const char* what;
        QByteArray id;
        const char* mailbox;
    } cases[] = {
        {"a UTF-8 description", "D-H\xC3\x89L\xC3\x88NE", "helene@"},
        {"a Windows-1252 description", cp1252("D-GÉRALDINE-LÉA-THÉRÈSE"), "geraldine@"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nf::Description d;
        d.recipients = {{c.id}};
        const QByteArray id = "W" + QByteArray::number(++n);
        d.documents = {{id, "txt", "w.txt", "x\r\n"}};
        nf::drop(home.emission(), "w" + QString::number(n) + ".xml", d, home.clock().now());
        const qsizetype before = smtp.recipients().size();
        runBatch(home);
        const QList<QByteArray> to = smtp.recipients().mid(before);
        ASSERT_EQ(to.size(), 1) << home.logMessages().join('\n').constData();
        EXPECT_TRUE(to.front().startsWith(c.mailbox)) << to.front().constData();
        RecordProperty(c.what, to.front().toStdString());
    }
}

// A Windows-1252 description whose identifier holds an accent and a Windows-1252 routes file: the
// identifier is looked up as the file's are read, and its participant reached at its route.
TEST_F(WhatTheRecipientReadsTest, AnAccentedIdentifierFindsItsRoute) {
    app().settings().fFxNevora = true;
    reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"),
                             nf::routes() + cp1252("D-HÉLÈNE\thelene\tout\r\n"));
    nf::Description d;
    d.recipients = {{cp1252("D-HÉLÈNE")}};
    d.documents = {{"A1", "txt", "a.txt", "x\r\n"}};
    nf::drop(home.emission(), "a1.xml", d, home.clock().now());
    const qsizetype before = smtp.recipients().size();
    runBatch(home);
    const QList<QByteArray> to = smtp.recipients().mid(before);
    ASSERT_EQ(to.size(), 1) << home.logMessages().join('\n').constData();
    EXPECT_TRUE(to.front().startsWith("helene@")) << to.front().constData();
}

}  // namespace
