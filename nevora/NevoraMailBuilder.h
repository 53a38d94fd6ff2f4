// Turns one Nevora message description into one mail, in three stages that the emission step
// runs in turn: the draft (recipients, emitter, subject, clear text with the patient pre-header,
// the inlined text documents and the list of the packed ones, the containers), the encryption of
// the clear text (the key the caller names, then the default key), and the mail itself.
//
// Every listed document goes into the mail or the mail is not built: a document that cannot be
// read or packed refuses the description with a reason for the log, and it stays in place for a
// later step. Whatever would refuse the description at every attempt (a document that breaks a
// rule of the container, recipients too long for it, a NUL byte in the text to encrypt) is found
// before the first container is packed, and so is a document that cannot be opened, so that no
// key byte is given up for a mail that cannot go. A document listed twice goes in once. Text
// reaches the library as Windows-1252 with LF line ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "MailMessage.h"
#include "app/LibraryCharacters.h"
#include "nevora/ContainerFolder.h"
#include "nevora/MessageDescription.h"
#include "nevora/NevoraCipher.h"
#include "nevora/NevoraEmitter.h"
#include "nevora/NevoraMailRecord.h"
#include "nevora/NevoraRecipients.h"
#include "nevora/RoutesFile.h"

struct NevoraMailSettings {
    QByteArray sender;      // the From address
    QByteArray defaultKey;  // packs every container; the second try of the text encryption
    QByteArray keyFolder;
    int accents = 1;  // the documents' text form: 1 Mac text, any other value Windows text
    NevoraDomains domains;
};

struct NevoraMailDraft {
    // A document to go in a container of its own.
    struct Packed {
        QByteArray source;  // absolute, as the file system spells it
        QString container;
        QString name;  // IDDOCUMENT + "." + EXTENSION read as text, for the log
        qint64 size = 0;
    };
    NevoraRecipients recipients;
    NevoraEmitter emitter;
    QString subject;
    QByteArray clearText;  // Windows-1252, LF line ends: what the library encrypts
    // The characters of the clear text written in plain form, or as "?" (LibraryCharacters), for
    // the log; empty when every character goes as it is.
    QByteArray spelledOut;
    // An inlined UTF-8 text held bytes read one by one in the setting's set.
    bool strayBytes = false;
    QStringList containers;  // attached in this order
    NevoraMailRecord record;
    QList<Packed> packed;  // the containers to make, in the mail's order
};

class NevoraMailBuilder {
public:
    // A text document shorter than this goes inline in the clear text; anything else is packed.
    static constexpr qint64 kInlineLimit = 20000;
    static constexpr const char* kNoRecipientSubject = "Message Nevora sans destinataire !";

    // A document's bytes in the library's text form, by the documents' text-form setting;
    // without text when a character has neither a Windows-1252 byte nor a plain form.
    using LibraryTextOf = std::function<LibraryCharacters::Conversion(const QByteArray&, int)>;
    using Lines = std::function<void(const QByteArray&)>;

    struct Refusal {
        QByteArray why;            // for the log
        bool forGood = false;      // the description as it stands is refused at every attempt
        bool waitsForKey = false;  // refused for its key alone: it goes once a sound one is there
    };

    // debug receives the diagnosis lines; leave it empty while debug lines are off.
    NevoraMailBuilder(NevoraCipher& cipher, NevoraMailSettings settings, LibraryTextOf libraryText,
                      Lines debug = {});

    // descriptionPath: the description file, absolute, as the file system spells it. Nothing,
    // with refusal set, when a listed document cannot be read or packed, or the text cannot be
    // encrypted.
    std::optional<NevoraMailDraft> draft(const MessageDescription& description,
                                         const QByteArray& descriptionPath,
                                         const RoutesFile& routes,
                                         const ContainerFolder& containers, Refusal& refusal);

    // The draft as far as no key byte is given up: everything draft() checks, its containers
    // planned (packed) and none made (containers empty).
    std::optional<NevoraMailDraft> plan(const MessageDescription& description,
                                        const QByteArray& descriptionPath, const RoutesFile& routes,
                                        const ContainerFolder& containers, Refusal& refusal);
    // The bytes on the wire of the mail a planned draft makes, at most by what its key comment
    // lines leave unused (see MailSize).
    static qint64 plannedMailSize(const NevoraMailDraft& planned, const QByteArray& sender);

    // The armoured text: with key first, then with the default key, in which case keyNotFound
    // receives the line to log. Nothing when neither key encrypts it (the mail is not sent), with
    // refusal, when given, saying why.
    std::optional<QByteArray> encrypt(const NevoraMailDraft& draft, const QByteArray& key,
                                      const QString& descriptionName, QByteArray& keyNotFound,
                                      Refusal* refusal = nullptr);

    // The mail ready for the SMTP client; nothing, with refusal set, when a container cannot be
    // attached.
    static std::optional<MailMessage> compose(const NevoraMailDraft& draft,
                                              const QByteArray& sender, const QByteArray& encrypted,
                                              QByteArray& refusal);

    static QString subjectOf(const MessageDescription& description, bool anyMailed);

private:
    struct Parts;
    // Inlines the document, or plans its container; nothing is packed yet.
    bool addDocument(const NevoraDocument& document, const ContainerFolder& containers,
                     Parts& parts, Refusal& refusal);
    static bool checkPacking(const Parts& parts, const QByteArray& recipients, Refusal& refusal);
    bool packAll(const QList<NevoraMailDraft::Packed>& packed, const QByteArray& recipients,
                 Refusal& refusal);
    static MailMessage composeHeaders(const NevoraMailDraft& draft, const QByteArray& sender,
                                      const QByteArray& body);
    void debug(const QByteArray& line) const;

    NevoraCipher& cipher_;
    NevoraMailSettings settings_;
    LibraryTextOf libraryText_;
    Lines debug_;
};
