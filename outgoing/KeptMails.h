// Mails that were built but could not go (no server, the login or the mail refused, the link cut,
// no progress), kept by the file they came from: the document in the ordinary modes, the message
// description in the Nevora mode. A later step that reaches that file hands the kept mail over
// again as it is, so that its encryption spends key bytes once however long the server stays
// away. A kept mail goes only while every file it carries is still the version it carries (its
// content, see FileVersion: a touch of its metadata alone changes nothing) and the settings that
// shape a mail are as they were; otherwise it is dropped and the mail is built afresh.
//
// Kept in memory only: nothing is built before the server has been reached, so a server that is
// away spends no key byte after a restart either; a mail refused by a server that is up is built
// once more after a restart. Bounded: the mails of files gone, changed or held go at each batch,
// and no more than kMaxBytes of documents are kept at once.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <functional>
#include <optional>
#include <variant>

#include "app/FileVersion.h"
#include "app/GatewaySettings.h"
#include "nevora/NevoraEmissionStep.h"
#include "outgoing/OutgoingMailRecord.h"

class KeptMails {
public:
    // Past this many bytes of carried files, a mail that fails is not kept (unless set otherwise).
    static constexpr qint64 kMaxBytes = qint64(512) * 1024 * 1024;

    // What of the settings goes into a mail (sender, keys, text forms, modes, recipient rules),
    // and the routes file's content as the Nevora step read it: the same files under the same
    // shape give the same mail.
    struct Shape {
        QByteArray sender;
        QByteArray defaultKey;
        QByteArray keyFolder;
        QByteArray hprimKey;
        QByteArray hprimRecipient;
        qint32 accents = 0;
        bool line11Key = false;
        bool binary = false;
        bool proxy = false;
        bool hprim = false;
        bool preHeader = false;
        bool lzo = false;
        bool information = false;
        bool nameInSubject = false;
        bool afnorIdentifier = false;
        bool nevora = false;
        std::optional<QByteArray> routes;  // digest of the routes file's content
        bool operator==(const Shape&) const = default;

        static Shape of(const GatewaySettings& settings, std::optional<QByteArray> routes = {});
    };

    using Mail = std::variant<OutgoingMail, NevoraOutgoingMail>;
    struct Kept {
        Mail mail;
        Shape shape;
    };

    // The mail itself, and the file it is kept by.
    static const MailMessage& messageOf(const Mail& mail);
    static QByteArray sourceOf(const Mail& mail);

    enum class Keeping {
        Kept,
        LeftOut,       // the cap would be passed: not kept, the first time for this file
        LeftOutAgain,  // not kept, and not kept either the last time
    };
    // Keeps the mail (in place of any other of its file), unless the cap would be passed.
    Keeping keep(Kept kept);
    // The mail kept for source, taken out of the keeping, when it may go as it is under shape;
    // nothing otherwise, and a kept mail that may not go is dropped.
    template <class T>
    std::optional<T> take(const QByteArray& source, const Shape& shape) {
        std::optional<Mail> mail = takeMail(source, shape);
        if (!mail || !std::holds_alternative<T>(*mail)) return std::nullopt;
        return std::get<T>(std::move(*mail));
    }
    // Drops the mails whose files changed or went, and those of files held for good; a file gone
    // is no longer remembered as left out.
    void prune(const std::function<bool(const QByteArray& source)>& held);

    qsizetype size() const { return kept_.size(); }
    // The cap in place of kMaxBytes (tests): it applies to the mails kept from then on.
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }

private:
    std::optional<Mail> takeMail(const QByteArray& source, const Shape& shape);
    void drop(const QByteArray& source);

    QHash<QByteArray, Kept> kept_;
    // The files whose last mail the cap left out.
    QSet<QByteArray> leftOut_;
    qint64 bytes_ = 0;
    qint64 maxBytes_ = kMaxBytes;
};
