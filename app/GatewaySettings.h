// The gateway's settings as one plain value: what the settings file holds, what start-up adds
// (the default key, the monitoring service, the working folders) and the debug box.
//
// The application object owns the live value. The roads take a copy at each step or handler, so
// that a setting changed in the settings window applies from the next step on and never in the
// middle of one. The debug box is the exception: it is read live through GatewayLog, since it can
// be ticked in the middle of a batch or a run.
//
// Texts that cross into the library, the settings file or the log are byte strings. A folder is
// its absolute path; an empty path is an unset folder.
#pragma once

#include <QByteArray>
#include <QString>

struct GatewaySettings {
    // ---- The settings file, in its order (see app/SettingsFile.cpp) ----
    QString fTxFolderItems;
    QString fRxFolderItems;
    QByteArray fsmtp;
    QByteArray fpop3;
    QByteArray fcomptepop3;
    QByteArray fpassword;
    QByteArray femail;
    bool fAutoSendAtLaunch = false;
    bool fAutoReceiveAtLaunch = false;
    bool fCheckBoxCrypted = false;
    bool fAutoAFNORVQS = false;
    bool fCheckBoxAuth = false;
    bool fCheckBoxHPRIM = false;
    QByteArray fClefHPRIM;
    QByteArray fDestHPRIM;
    bool fCheckBoxTxPJ = false;
    bool fmonitoringOK = false;
    bool fOpenStatAtLaunch = false;
    bool f1dossierParExp = true;
    bool fFxNevora = false;
    bool fTxTXTouMVZ = false;
    qint32 fCR = 0;
    bool fgenererxmlksw = false;
    qint32 faccents = 1;
    bool fproxymorvella = false;
    bool fLZO = false;
    qint32 faccentsFichierAPoster = 1;
    bool fprehprim = false;
    bool fquotedprintable = false;
    bool fClefLigne11 = false;
    bool fcheckboxinfo = false;
    bool fdeletecodepatient = false;
    bool fdecodequotedprintable = false;
    bool fPrefsubmit = false;
    QByteArray fKeyFolderPath;
    bool fNFichierSujet = false;
    QByteArray fext = QByteArrayLiteral(".txt");

    // ---- Found at start-up ----
    // The default key (empty when none was found in the key folder).
    QByteArray fdefaultKey;
    // The monitoring service of the sent-count report; no report without a host.
    QByteArray fdbhost;
    QByteArray fsitename;

    // ---- The working folders, made at start-up under Documents ----
    QString ftempfolder;
    QString fsentfolder;
    QString fWaitAckfolder;
    QString fAckfolder;
    QString fPepinFolder;
    QString fPepinTXFolder;
    // The program's own folder.
    QString fmorvellafolder;

    // ---- The debug box: only the application's live value is read (GatewayLog::debugOn) ----
    bool fdebug = false;
};
