// The program's bindings of the library's plug-in classes, MorvellaPrivateClass and MorvellaClass:
// every declared method is bound at start-up by its declaration text, and the two classes below
// call them with byte strings of explicit length.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "PluginDeclarations.h"
#include "ResultCodes.h"

class PluginHost;
class PluginInstance;

namespace PluginBindings {

// Results of a call that never reached the library, in the library's own codes.
inline constexpr int32_t kMethodMissing = MorvResult::kFailed;
// A text argument holds a NUL byte: the call is refused rather than run on a text cut at that
// byte, as the library itself refuses it.
inline constexpr int32_t kTextHoldsNul = MorvResult::kTextHoldsNul;
// A text too long for the library's 32-bit length: no library code says this, since the
// library's methods never see such a text.
inline constexpr int32_t kTextTooLong = -3;
// An encryption or packing refused for its key file alone, before any key byte was taken: the
// key is missing, its header does not name the file itself or has a KeyVersion other than 1, it
// has no key bytes or an offset outside them, its key bytes no longer match its CRC-32, or how
// far it has been used cannot be recorded. The document waits: the same attempt goes through
// once a sound key is installed. A packing's code says no more than that (see
// packingWaitsForKey).
inline constexpr bool keyUnusable(int32_t code) {
    return code == MorvResult::kFileNotFound || code == MorvResult::kLayerKeyMissing ||
           code == MorvResult::kBadKeyVersion || code == MorvResult::kKeyOffsetOutside ||
           code == MorvResult::kCrcMismatch || code == MorvResult::kKeyUseUnrecorded;
}
// A packing answers kFileNotFound for a source it cannot open as for a missing key: it waits for
// a key only while its source (the path as handed to the library) can be opened. A source that
// cannot be opened is the document's fault, which no key mends.
bool packingWaitsForKey(int32_t code, const QByteArray& source);
// Whether the library can open a packing's source, named by its bytes whatever their character
// set, for reading.
bool sourceOpens(const QByteArray& source);

inline constexpr const char* kPrivatePluginFile = "libMorvellaPrivate.so";
inline constexpr const char* kMorvellaPluginFile = "libMorvella.so";

// Loads both plug-ins from the program's folder into the program's host and binds every declared
// method. Returns one log message per problem (fields separated by TAB, starting with
// "PLUGIN ERR"); empty when everything is bound. The program keeps running either way: a method
// that is not bound returns kMethodMissing when called.
QStringList bindAll(const QString& programFolder);
// The same into a given host, which must outlive the bindings.
QStringList bindAll(const QString& programFolder, PluginHost& host);
// Binds from a host whose plug-ins are already loaded; the host must outlive the bindings.
QStringList bind(const PluginHost& host);
// Forgets every binding: each call then returns kMethodMissing.
void clear();

// The declaration texts, byte for byte, as the plug-ins register them.
namespace Declarations = ::PluginDeclarations;

}  // namespace PluginBindings

// One object of the library's MorvellaPrivateClass. By-reference arguments are QByteArray&: they
// go in with the caller's value and come back with whatever the method stored, NUL bytes kept.
class MorvellaPrivateClass {
public:
    MorvellaPrivateClass();
    ~MorvellaPrivateClass();
    MorvellaPrivateClass(const MorvellaPrivateClass&) = delete;
    MorvellaPrivateClass& operator=(const MorvellaPrivateClass&) = delete;

    int32_t add5func(int32_t v);
    int32_t RBCrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                          const QByteArray& rusername, const QByteArray& rkeyfolderpath,
                          const QByteArray& rfieldto, const QByteArray& rparam,
                          QByteArray& rmessageid);
    int32_t RBDecrypterMem4Priv(const QByteArray& rdonnees, QByteArray& rresultat,
                                const QByteArray& rkeyfolderpath, QByteArray& param,
                                QByteArray& rmessageid);
    // The length given to the library is the size of donnees, which may hold NUL bytes.
    int32_t RBDHPRIM(const QByteArray& donnees, QByteArray& resultat, const QByteArray& key,
                     QByteArray& labo, QByteArray& destinataire);
    int32_t RBGetEIMSFromDest2(const QString& thefile, QByteArray& from, QByteArray& dest,
                               int32_t numdest);
    int32_t RBSetEIMSFromDest(const QString& thefile, const QByteArray& from,
                              const QByteArray& dest);
    // No result: a missing method leaves resultat unchanged.
    void RBSha1(const QByteArray& donnees, QByteArray& resultat);

private:
    std::unique_ptr<PluginInstance> instance_;
};

// One object of the companion plug-in's MorvellaClass: the five methods the program calls.
class MorvellaClass {
public:
    MorvellaClass();
    ~MorvellaClass();
    MorvellaClass(const MorvellaClass&) = delete;
    MorvellaClass& operator=(const MorvellaClass&) = delete;

    int32_t RBCrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                          const QByteArray& rusername, const QByteArray& rkeyfolderpath,
                          const QByteArray& rfieldto, const QByteArray& rparam,
                          QByteArray& rmessageid);
    int32_t RBDecrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                            const QByteArray& rkeyfolderpath, QByteArray& rmessageid);
    int32_t RBCrypterPieceJointe2(const QByteArray& rfileNameSourceFile,
                                  const QByteArray& rfileNameDestFile, const QByteArray& rusername,
                                  const QByteArray& rkeyfolderpath, const QByteArray& rfieldto,
                                  int32_t format);
    int32_t RBDecrypterPieceJointe2(const QByteArray& rfileNameSourceFile,
                                    const QByteArray& rpathDestFiles,
                                    const QByteArray& rkeyfolderpath);
    int32_t RBDEMIMER(const QByteArray& medonnees, const QByteArray& mailfolder,
                      const QByteArray& htmlfolder, const QByteArray& pjfolder,
                      int32_t foldersarefiles);

private:
    std::unique_ptr<PluginInstance> instance_;
};
