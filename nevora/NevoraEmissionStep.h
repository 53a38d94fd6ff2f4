// One send step of the Nevora mode: finds the next message description lying directly in the
// emission root, turns it into one encrypted mail and hands that mail to the caller, which queues
// it on the SMTP client. A description that cannot be mailed as it stands is logged and left in
// place (passed over for the rest of the batch, or held when retrying cannot help), and the scan
// goes on within the same step: a step ends either with a mail handed over or with nothing left.
// No mail is built (nothing read or encrypted) before the caller says that the server can take
// it: a step that meets a description to build a mail for while the server is not reached ends
// there, and the caller takes it again once it is; a description that would be set aside whoever
// the server is (read and planned without packing or encrypting) is set aside before, and no mail
// over the size the server advertises is built.
//
// The step knows nothing of the outgoing road: its settings come as values, what it needs of the
// road (the batch's set-aside list, the record of held files, the key named on line 11, the
// documents' text conversion, the hand-over) as small services.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "MailMessage.h"
#include "app/FileVersion.h"
#include "app/FolderListing.h"
#include "nevora/DescriptionScan.h"
#include "nevora/ListedDocuments.h"
#include "nevora/NevoraCipher.h"
#include "nevora/NevoraMailBuilder.h"
#include "nevora/NevoraMailRecord.h"
#include "nevora/SeenUnchanged.h"

class GatewayLog;
class NevoraEmissionNotices;
class RoutesFile;

struct NevoraEmissionSettings {
    QString emissionRoot;  // the emission folder; nothing is sent while it is not a folder
    QString routesFile;    // "RoutesNevora.txt" in the Documents folder
    QString privateTemp;   // the per-step container folders are made in here
    NevoraMailSettings mail;
    // The largest mail the server of the session takes, as it advertised it: no mail over it is
    // built. Nothing when it names none.
    std::optional<qint64> serverSizeLimit;
    // The program's records folder (Documents), where the library records how far each key is
    // used: a description waiting because that could not be recorded goes again once it can.
    QString recordsFolder;
    // Where what a mail carried is archived: a description whose files could not go there is
    // never mailed.
    QString archive;
};

// The mail of one description, ready for the SMTP client, with what it carries.
struct NevoraOutgoingMail {
    MailMessage mail;
    NevoraMailRecord record;
    FolderEntry description;
    QDateTime stepDate;
    // The description and its documents as the step read them: what the mail carries.
    FileVersions versions;
};

struct NevoraEmissionServices {
    // A description refused, failed or cut off in this batch, or held for good; or a document
    // whose copy was archived while a description could not tell yet whether it lists it.
    std::function<bool(const FolderEntry&)> passesOver;
    // Retrying may help: passed over until the batch ends.
    std::function<void(const FolderEntry&)> setAside;
    // Retrying cannot help: held until the description or one of the documents it lists (as the
    // file system spells their paths) changes.
    std::function<void(const FolderEntry&, const QByteArray& reason,
                       const QList<QByteArray>& documents)>
        hold;
    // The key that encrypts a clear text: the default key, or the one line 11 names.
    std::function<QByteArray(const QByteArray& clearText)> keyOf;
    NevoraMailBuilder::LibraryTextOf libraryText;
    // Queues the mail and starts the send.
    std::function<void(NevoraOutgoingMail&&)> handOver;
    // The mail an earlier step built for the description and could not send, when it may go as
    // it is (nothing it carries has changed since): no key byte is spent on it again. Optional.
    std::function<std::optional<NevoraOutgoingMail>(const FolderEntry& description)> keptMail;
    // Asked before a mail is built for the description: whether the server can take it now.
    // Always when left empty.
    std::function<bool(const FolderEntry& description)> serverReached;
    // The library's two calls, a fresh pair for each step; the plug-ins when left empty.
    std::function<std::unique_ptr<NevoraCipher>()> makeCipher;
    // What the descriptions list, kept from step to step so that a step reads again only the
    // descriptions that changed, and how long one has been unable to tell what it lists; one of
    // the step's own when left empty.
    ListedDocuments* listed = nullptr;
    // How long each file of the root has been seen unchanged, kept from step to step: a
    // description is ready once seen unchanged for the wait, whatever its times. When left
    // empty, its modification time tells.
    SeenUnchanged* seen = nullptr;
    // The root as the batch listed it, sorted by name: the steps of a batch scan that one listing.
    // Whoever gives it keeps seen and listed up to date with it and with what changed in the root
    // since (its entries found changed replaced in place). The root is listed at each step when
    // left empty.
    std::function<const QList<FolderEntry>&()> listing;
    // Whether the entry of listing, about to be taken, is the file that stands at its path now;
    // when it is not, the listing, seen and listed now hold what stands there. Always when left
    // empty.
    std::function<bool(const FolderEntry&)> standsAsListed;
};

class NevoraEmissionStep {
public:
    enum class Outcome {
        HandedOver,     // a mail is in flight; the position stays on its description
        NothingLeft,    // no description to send (or no emission folder): the batch is over
        RoutesMissing,  // descriptions wait while the routes file is missing: the batch is over
        AwaitsServer,   // a mail is to be built for the description at the position, once the
                        // server is reached
    };

    // notices: what the steps of this run have said already.
    NevoraEmissionStep(NevoraEmissionSettings settings, NevoraEmissionServices services,
                       GatewayLog& log, NevoraEmissionNotices& notices);

    // position: 1-based index in the sorted listing of the emission root, kept between steps.
    Outcome run(qsizetype& position, const QDateTime& now);

private:
    enum class Taken { HandedOver, LeftInPlace, AwaitsServer };

    Taken take(const FolderEntry& description, const RoutesFile& routes, const QDateTime& now);
    // What sets the description aside whoever the server is, found before it is reached:
    // nothing when a mail can be built for it.
    std::optional<Taken> refusedBeforeServer(const FolderEntry& description,
                                             const RoutesFile& routes);
    Taken handOver(const FolderEntry& description, NevoraOutgoingMail&& mail);
    Taken setAside(const FolderEntry& description, const QByteArray& why);
    Taken hold(const FolderEntry& description, const QByteArray& why);
    // The files in the emission root that the description names as its documents, there or not.
    QList<QByteArray> listedDocuments(const FolderEntry& description) const;
    Taken wait(const FolderEntry& description, const QList<QByteArray>& lines);
    // before: a line that goes ahead of the refusal's own.
    Taken refuse(const FolderEntry& description, const NevoraMailBuilder::Refusal& refusal,
                 const QByteArray& before = {});
    // Logs line, after the description's "fichier  exploitable" when that is still to be said.
    void say(const QByteArray& line);
    // Says once, as they stand, what keeps a ready description from being taken.
    void sayKeptBack(const FolderEntry& passed, const DescriptionScan::KeptBack& why);

    NevoraEmissionSettings settings_;
    NevoraEmissionServices services_;
    GatewayLog& log_;
    NevoraEmissionNotices& notices_;
    QByteArray announcement_;  // "fichier  exploitable", while it waits to be said
    QByteArray keysStamp_;     // the key files as they stood when the step took its description
};
