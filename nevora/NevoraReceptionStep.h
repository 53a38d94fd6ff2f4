// The Nevora reception of one received message, up to what it delivers: the MIME entity that the
// message's plain-text body carries is unpacked into three work folders, its text part
// ("corps.txt") decrypted, and the sender and recipient read from the decrypted message's
// parameters. Publishing the text with its connector XML, or keeping the message whole in the
// error folder, is the caller's. The work folders are made for the message, in a folder of its
// own, and removed before run() returns, so no decrypted text stays behind in them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

#include "nevora/NevoraReceived.h"

class MorvellaClass;
class MorvellaPrivateClass;

// The two library calls of the reception, behind one seam.
class NevoraReceptionLibrary {
public:
    virtual ~NevoraReceptionLibrary() = default;
    // Splits a MIME entity into three folders (absolute paths ending with "/"): the text part
    // becomes "corps.txt" in mailFolder (a further one "corps-2.txt", "corps-3.txt"...), the
    // HTML part goes to htmlFolder, attachments to attachmentFolder. 0 on success.
    virtual int32_t demime(const QByteArray& entity, const QByteArray& mailFolder,
                           const QByteArray& htmlFolder, const QByteArray& attachmentFolder) = 0;
    // Decrypts an armoured text: the clear text without its parameters (Windows-1252, LF), and
    // the parameter text from "#DESTBEGIN#" on. 0 on success.
    virtual int32_t decrypt(const QByteArray& armoured, QByteArray& clear,
                            QByteArray& parameters) = 0;
};

// Through the bound plug-ins, with the library objects made for the message: MorvellaClass
// unpacks, MorvellaPrivateClass decrypts (the decryption that also returns the parameters).
class PluginNevoraReceptionLibrary final : public NevoraReceptionLibrary {
public:
    PluginNevoraReceptionLibrary(MorvellaClass& unpacker, MorvellaPrivateClass& decrypter,
                                 QByteArray keyFolder);
    int32_t demime(const QByteArray& entity, const QByteArray& mailFolder,
                   const QByteArray& htmlFolder, const QByteArray& attachmentFolder) override;
    int32_t decrypt(const QByteArray& armoured, QByteArray& clear, QByteArray& parameters) override;

private:
    MorvellaClass& unpacker_;
    MorvellaPrivateClass& decrypter_;
    QByteArray keyFolder_;
};

struct NevoraUnpackedFile {
    QString name;  // as the unpacker named it
    QByteArray content;
};

struct NevoraReception {
    enum class Outcome {
        Delivered,      // clear and received hold what is to be published
        Undeliverable,  // the message holds nothing deliverable; why says what, for the log
        NotTried,       // the work folders could not be used; why says what
    };
    Outcome outcome = Outcome::Undeliverable;
    bool shortBody = false;  // why the message is undeliverable: too short to hold a message
    QByteArray why;          // one log field
    // The library's result when the decryption failed (0 otherwise): the caller tells a key that
    // cannot be read now from one that does not fit.
    int32_t decryption = 0;
    // The key files the text part names, when its decryption failed.
    QList<QByteArray> keys;
    QByteArray clear;
    NevoraReceived received;
    // What the unpacker wrote besides the text part (the further text parts, the HTML part,
    // then the attachments), so that the caller keeps it.
    QList<NevoraUnpackedFile> unpacked;
    // The message's work folder when something of it could not be removed, for the log.
    QString notRemoved;
};

class NevoraReceptionStep {
public:
    static constexpr const char* kTextPart = "corps.txt";
    // The start of the name of the folder, inside workFolder, that holds the three work folders
    // while a message is unpacked.
    static constexpr const char* kWorkFolderName = "nevora";

    // workFolder: a private folder of the program.
    NevoraReceptionStep(NevoraReceptionLibrary& library, QString workFolder);

    NevoraReception run(const QByteArray& body);

private:
    // Unpacks the body into the three work folders (mail empty: they could not be made) and
    // decrypts its text part.
    NevoraReception unpack(const QString& mail, const QString& html, const QString& attachments,
                           const QByteArray& body);
    // Decrypts the text part the unpacker wrote and reads its parameters.
    void decrypt(const QString& textPart, NevoraReception& r);

    NevoraReceptionLibrary& library_;
    QString workFolder_;
};
