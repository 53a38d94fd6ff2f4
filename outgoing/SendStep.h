// One send step of the ordinary mode: finds the next file of an emission sub-folder that has
// rested more than 300 seconds, names it, reads it, decodes and encrypts (or packs) it and hands
// one mail to the SMTP client. Files that cannot be sent stay in place (or go to the outgoing
// error folder after a failed HPRIM decoding) and the scan goes on within the same step, so a
// step ends either with a mail in flight or with the batch over.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <optional>

#include "app/FolderListing.h"
#include "app/GatewaySettings.h"
#include "app/PluginBindings.h"
#include "outgoing/Recipient.h"

class EmissionState;
class GatewayLog;
class RoadHost;
class SmtpClient;
class QTemporaryDir;

class SendStep {
public:
    // The step reads the settings as they stand when it is made, and hands its mail to smtp.
    SendStep(RoadHost& host, SmtpClient& smtp, EmissionState& state);
    void run();

    // Also used by the Nevora step: the SMTP client's server, port and account, and the
    // hand-over of the batch's mail (fmessage) with the flags that track it.
    void configureClient();
    void handOver(const QDateTime& stepDate);

private:
    enum class Outcome {
        Queued,       // a mail is in flight: the step ends
        MovedAway,    // the file left its folder: the same index now holds the next file
        LeftInPlace,  // the file stays, set aside for this batch: the scan goes to the next index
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

    bool scanFolder(const FolderEntry& item);
    std::optional<Folder> folderFor(const FolderEntry& item);
    Outcome take(const FolderEntry& file, const QDateTime& stepDate, const Folder& folder);
    std::optional<QByteArray> readDocument(const FolderEntry& file);
    bool decodeHprim(QByteArray& data, const FolderEntry& file, const Folder& folder);
    std::optional<Body> prepareBody(const QByteArray& data, const FolderEntry& file,
                                    const Folder& folder, const QTemporaryDir* workFolder);
    std::optional<Body> binaryBody(const QByteArray& data, const FolderEntry& file,
                                   const Folder& folder, const QTemporaryDir* workFolder);
    std::optional<Body> textBody(const QByteArray& data, const FolderEntry& file,
                                 const Folder& folder);
    std::optional<QByteArray> encryptWithLine11Key(const QByteArray& text, const FolderEntry& file,
                                                   const Folder& folder);
    bool buildMail(const QByteArray& data, const FolderEntry& file, const Folder& folder,
                   const Body& body);
    Outcome setAside(const FolderEntry& file, const QByteArray& why);
    void setAsideOrWait(const FolderEntry& file, const QByteArray& why);
    // Logs the file once and holds it until it changes (see HeldFiles).
    void hold(const FolderEntry& file, const QByteArray& why);
    bool nameInUse(const QString& name) const;
    std::optional<QByteArray> libraryText(const QByteArray& data, const FolderEntry& file);
    void log(const QByteArray& line) const;

    RoadHost& host_;
    GatewayLog& log_;
    const GatewaySettings settings_;
    SmtpClient& smtp_;
    EmissionState& state_;
    MorvellaPrivateClass private_;
    MorvellaClass morvella_;
    qint32 code_ = 0;
    // What the last successful HPRIM decoding of this step named.
    QByteArray labo_;
    QByteArray destinataire_;
};
