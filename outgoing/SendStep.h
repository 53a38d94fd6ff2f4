// One send step of the ordinary mode: finds the next file of an emission sub-folder that has
// rested more than 300 seconds, names it, reads it, decodes and encrypts (or packs) it and hands
// one mail over. Files that cannot be sent stay in place (or go to the outgoing error folder after
// a failed HPRIM decoding) and the scan goes on within the same step, so a step ends with a mail
// handed over, with the batch over, or waiting for the server.
//
// No mail is built (nothing read, decoded or encrypted) before the road says that the server can
// take it: a server that is away costs no key byte. A file that would be set aside whoever the
// server is (unreadable, still waiting for a key, a name or size no container takes, a file this
// gateway could not take out of the emission folder afterwards) is set aside before the server is
// reached, and no mail over the size the server advertises is built. A mail
// kept from an earlier step needs no building and is handed over at once.
//
// The step reads its settings as a value, keeps the batch's cursor and passes-over in the road's
// emission state, and hands its mail, with the record of what it carries, to the road.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "app/FolderListing.h"
#include "app/GatewaySettings.h"
#include "app/MailSize.h"
#include "app/PluginBindings.h"
#include "outgoing/OutgoingMailRecord.h"
#include "outgoing/Recipient.h"
#include "outgoing/SizeRefusals.h"

class EmissionState;
class GatewayLog;
class QTemporaryDir;

struct SendStepSettings {
    GatewaySettings gateway;  // as they stood when the step began
    QString privateTemp;      // binary mode: the step's copies and containers are made in here
    QString documents;        // the Documents folder, which holds the program's own folders
    // The largest mail the server takes, as it advertised it (nothing when it names none), once
    // known: no mail over it is built, and a document it refused for its size goes again only
    // to a larger one.
    SizeRefusals::ServerLimit server;
};

class SendStep {
public:
    enum class Outcome {
        HandedOver,    // a mail is in flight; the cursor stays on its file
        NothingLeft,   // no file left to send: the batch is over
        AwaitsServer,  // a mail is to be built for the file under the cursor, once the server is
                       // reached
    };
    using HandOver = std::function<void(OutgoingMail&&)>;
    // Asked before a mail is built for file: whether the server can take it now. Always when
    // left empty.
    using ServerReached = std::function<bool(const FolderEntry& file)>;

    SendStep(SendStepSettings settings, EmissionState& state, GatewayLog& log, HandOver handOver,
             ServerReached serverReached = {});
    Outcome run();

private:
    enum class Taken {
        HandedOver,    // a mail is in flight: the step ends
        MovedAway,     // the file left its folder: the same index now holds the next file
        LeftInPlace,   // the file stays, set aside for this batch: the scan goes to the next index
        AwaitsServer,  // nothing done yet: the step ends, the cursor on the file
    };
    struct Folder {
        QString name;
        bool monitoring = false;
        Recipient recipient;
    };
    struct Body {
        QByteArray text;
        QByteArray charset;
        QString attachment;  // a file to attach; empty for none
    };
    // How the step ended in the folder; nothing when no file of it is left.
    std::optional<Outcome> scanFolder(const FolderEntry& item);
    std::optional<Folder> folderFor(const FolderEntry& item);
    Taken take(const FolderEntry& file, const QDateTime& stepDate, const Folder& folder);
    // What sets the file aside whoever the server is, found before it is reached: nothing when
    // a mail can be built for it.
    std::optional<Taken> refusedBeforeServer(const FolderEntry& file);
    std::optional<OutgoingMail> keptMail(const FolderEntry& file, const QDateTime& stepDate);
    QString nextName(const QDateTime& stepDate, const QString& name);
    std::optional<QByteArray> readDocument(const FolderEntry& file);
    // Nothing when the data is decoded; otherwise what became of the file.
    std::optional<Taken> decodeHprim(QByteArray& data, const FolderEntry& file,
                                     const Folder& folder, const QString& newName);
    std::optional<Body> prepareBody(const QByteArray& data, const FolderEntry& file,
                                    const Folder& folder, const QTemporaryDir* workFolder);
    std::optional<Body> binaryBody(const QByteArray& data, const FolderEntry& file,
                                   const Folder& folder, const QTemporaryDir* workFolder);
    std::optional<Body> textBody(const QByteArray& data, const FolderEntry& file,
                                 const Folder& folder);
    std::optional<QByteArray> encryptWithLine11Key(const QByteArray& text, const FolderEntry& file,
                                                   const Folder& folder);
    std::optional<MailMessage> buildMail(const FolderEntry& file, const Folder& folder,
                                         const QString& newName, const Body& body);
    MailMessage composeMail(const FolderEntry& file, const Folder& folder, const QString& newName,
                            const Body& body) const;
    // Whether the mail that the armoured text and a container of containerBytes (none when
    // negative) would make is over the limit the server advertised; such a document is set
    // aside, said once until its content or the limit changes, before any key byte is spent on
    // it.
    bool overServerLimit(const FolderEntry& file, const Folder& folder,
                         const MailSize::Armoured& text, qint64 containerBytes = -1);
    Taken setAside(const FolderEntry& file, const QByteArray& why);
    void setAsideOrWait(const FolderEntry& file, const QByteArray& why, qint32 code);
    void logUnlessWaitingStill(const FolderEntry& file, const QByteArray& line, qint32 code);
    // Logs the file once and holds it until it changes (see HeldFiles).
    void hold(const FolderEntry& file, const QByteArray& why);
    // Holds a file too large for any container, with the library's own words for it.
    void holdOversized(const FolderEntry& file);
    // Holds a file whose copy the container can never take, as the library would refuse it.
    bool breaksContainerRules(const FolderEntry& file, const QString& copy, const QByteArray& data);
    bool nameInUse(const QString& name) const;
    std::optional<QByteArray> libraryText(const QByteArray& data, const FolderEntry& file);
    void log(const QByteArray& line) const;

    const SendStepSettings settings_;
    const GatewaySettings& gateway_ = settings_.gateway;
    EmissionState& state_;
    GatewayLog& log_;
    HandOver handOver_;
    ServerReached serverReached_;
    MorvellaPrivateClass private_;
    MorvellaClass morvella_;
    // The key files as they stood when the step took its file (KeyFolderStamp).
    QByteArray keysStamp_;
    // The digest of the document the step read last, as it was read.
    QByteArray contentDigest_;
    // What the last successful HPRIM decoding of this step named.
    QByteArray labo_;
    QByteArray destinataire_;
};
