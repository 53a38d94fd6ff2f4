#include "app/PluginBindings.h"

#include <QDir>

#include <sys/stat.h>

#include <initializer_list>
#include <limits>

#include "HostString.h"
#include "PluginHost.h"
#include "PosixFile.h"

namespace {

using namespace PluginBindings;

// Instance methods: the object's data first, then the declared parameters.
using Add5Func = int32_t (*)(void*, int32_t);
using CrypterMem4Func = int32_t (*)(void*, HostString, HostString*, HostString, HostString,
                                    HostString, HostString, HostString*);
using DecrypterMem4PrivFunc = int32_t (*)(void*, HostString, HostString*, HostString, HostString*,
                                          HostString*);
using DHprimFunc = int32_t (*)(void*, HostString, int32_t, HostString*, HostString, HostString*,
                               HostString*);
using GetEimsFunc = int32_t (*)(void*, HostFolderItem, HostString*, HostString*, int32_t);
using SetEimsFunc = int32_t (*)(void*, HostFolderItem, HostString, HostString);
using Sha1Func = void (*)(void*, HostString, HostString*);
using DecrypterMem4Func = int32_t (*)(void*, HostString, HostString*, HostString, HostString*);
using CrypterPieceJointeFunc = int32_t (*)(void*, HostString, HostString, HostString, HostString,
                                           HostString, int32_t);
using DecrypterPieceJointeFunc = int32_t (*)(void*, HostString, HostString, HostString);
using DemimerFunc = int32_t (*)(void*, HostString, HostString, HostString, HostString, int32_t);

struct Bindings {
    const PluginClassDefinition* privateClass = nullptr;
    Add5Func add5func = nullptr;
    CrypterMem4Func privateCrypterMem4 = nullptr;
    DecrypterMem4PrivFunc decrypterMem4Priv = nullptr;
    DHprimFunc dhprim = nullptr;
    GetEimsFunc getEimsFromDest2 = nullptr;
    SetEimsFunc setEimsFromDest = nullptr;
    Sha1Func sha1 = nullptr;

    const PluginClassDefinition* morvellaClass = nullptr;
    CrypterMem4Func crypterMem4 = nullptr;
    DecrypterMem4Func decrypterMem4 = nullptr;
    CrypterPieceJointeFunc crypterPieceJointe2 = nullptr;
    DecrypterPieceJointeFunc decrypterPieceJointe2 = nullptr;
    DemimerFunc demimer = nullptr;
};

Bindings& bound() {
    static Bindings bindings;
    return bindings;
}

const QString kProblem = QStringLiteral("PLUGIN ERR\t");

// Binds the methods of one class, noting each one that the plug-in does not declare.
class ClassBinder {
public:
    ClassBinder(const PluginHost& host, const char* className, QStringList& problems)
        : host_(host), className_(className), problems_(problems) {
        definition_ = host.findClass(className_);
        if (definition_ == nullptr)
            problems_ << kProblem + QStringLiteral("Classe introuvable\t") + className;
    }

    const PluginClassDefinition* definition() const { return definition_; }

    template <typename Function>
    void bind(Function& target, const char* declaration) {
        target = nullptr;
        if (definition_ == nullptr) return;
        const QByteArray qualified = className_ + '.' + declaration;
        const PluginFunction function = host_.findMethod(qualified);
        if (function == nullptr)
            problems_ << kProblem + QStringLiteral("Methode introuvable\t") +
                             QString::fromLatin1(qualified);
        target = reinterpret_cast<Function>(function);
    }

private:
    const PluginHost& host_;
    const QByteArray className_;
    QStringList& problems_;
    const PluginClassDefinition* definition_ = nullptr;
};

bool anyHoldsNul(std::initializer_list<const QByteArray*> texts) {
    for (const QByteArray* text : texts)
        if (text->contains('\0')) return true;
    return false;
}

std::unique_ptr<PluginInstance> newInstance(const PluginClassDefinition* definition) {
    if (definition == nullptr) return nullptr;
    return std::make_unique<PluginInstance>(*definition);
}

void* dataOf(const std::unique_ptr<PluginInstance>& instance) {
    return instance ? instance->data() : nullptr;
}

// Both classes declare the same text encryption.
int32_t callCrypterMem4(CrypterMem4Func method, void* self, const QByteArray& rdonnees,
                        QByteArray& rresultat, const QByteArray& rusername,
                        const QByteArray& rkeyfolderpath, const QByteArray& rfieldto,
                        const QByteArray& rparam, QByteArray& rmessageid) {
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&rdonnees, &rusername, &rkeyfolderpath, &rfieldto, &rparam}))
        return kTextHoldsNul;
    const OwnedHostString donnees(rdonnees), username(rusername), keyfolder(rkeyfolderpath),
        fieldto(rfieldto), param(rparam);
    HostStringSlot resultat(rresultat), messageid(rmessageid);
    const int32_t result = method(self, donnees.get(), resultat.pointer(), username.get(),
                                  keyfolder.get(), fieldto.get(), param.get(), messageid.pointer());
    rresultat = resultat.value();
    rmessageid = messageid.value();
    return result;
}

}  // namespace

namespace PluginBindings {

QStringList bindAll(const QString& programFolder) {
    return bindAll(programFolder, PluginHost::program());
}

QStringList bindAll(const QString& programFolder, PluginHost& host) {
    QStringList problems;
    const std::initializer_list<std::pair<const char*, const char*>> plugins = {
        {kPrivatePluginFile, Declarations::kPrivateClass},
        {kMorvellaPluginFile, Declarations::kMorvellaClass}};
    for (const auto& [file, className] : plugins) {
        if (host.findClass(className) != nullptr) continue;
        QString error;
        if (!host.loadLibrary(QDir(programFolder).filePath(QString::fromLatin1(file)), &error))
            problems << kProblem + QStringLiteral("Chargement impossible\t") + file + '\t' + error;
    }
    return problems + bind(host);
}

QStringList bind(const PluginHost& host) {
    using namespace Declarations;
    QStringList problems;
    Bindings& b = bound();

    ClassBinder privateClass(host, kPrivateClass, problems);
    b.privateClass = privateClass.definition();
    privateClass.bind(b.add5func, kAdd5func);
    privateClass.bind(b.privateCrypterMem4, kRBCrypterMem4);
    privateClass.bind(b.decrypterMem4Priv, kRBDecrypterMem4Priv);
    privateClass.bind(b.dhprim, kRBDHPRIM);
    privateClass.bind(b.getEimsFromDest2, kRBGetEIMSFromDest2);
    privateClass.bind(b.setEimsFromDest, kRBSetEIMSFromDest);
    privateClass.bind(b.sha1, kRBSha1);

    ClassBinder morvellaClass(host, kMorvellaClass, problems);
    b.morvellaClass = morvellaClass.definition();
    morvellaClass.bind(b.crypterMem4, kRBCrypterMem4);
    morvellaClass.bind(b.decrypterMem4, kRBDecrypterMem4);
    morvellaClass.bind(b.crypterPieceJointe2, kRBCrypterPieceJointe2);
    morvellaClass.bind(b.decrypterPieceJointe2, kRBDecrypterPieceJointe2);
    morvellaClass.bind(b.demimer, kRBDEMIMER);
    return problems;
}

void clear() {
    bound() = Bindings{};
}

bool packingWaitsForKey(int32_t code, const QByteArray& source) {
    if (!keyUnusable(code)) return false;
    return code != MorvResult::kFileNotFound || sourceOpens(source);
}

bool sourceOpens(const QByteArray& source) {
    // Without waiting for a writer, should a pipe stand where the document was.
    struct stat info {};
    return PosixFile::openToRead(source, info).get() >= 0;
}

}  // namespace PluginBindings

MorvellaPrivateClass::MorvellaPrivateClass() : instance_(newInstance(bound().privateClass)) {}
MorvellaPrivateClass::~MorvellaPrivateClass() = default;

int32_t MorvellaPrivateClass::add5func(int32_t v) {
    const auto method = bound().add5func;
    return method == nullptr ? kMethodMissing : method(dataOf(instance_), v);
}

int32_t MorvellaPrivateClass::RBCrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                                            const QByteArray& rusername,
                                            const QByteArray& rkeyfolderpath,
                                            const QByteArray& rfieldto, const QByteArray& rparam,
                                            QByteArray& rmessageid) {
    return callCrypterMem4(bound().privateCrypterMem4, dataOf(instance_), rdonnees, rresultat,
                           rusername, rkeyfolderpath, rfieldto, rparam, rmessageid);
}

int32_t MorvellaPrivateClass::RBDecrypterMem4Priv(const QByteArray& rdonnees, QByteArray& rresultat,
                                                  const QByteArray& rkeyfolderpath,
                                                  QByteArray& param, QByteArray& rmessageid) {
    const auto method = bound().decrypterMem4Priv;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&rdonnees, &rkeyfolderpath})) return kTextHoldsNul;
    const OwnedHostString donnees(rdonnees), keyfolder(rkeyfolderpath);
    HostStringSlot resultat(rresultat), parameters(param), messageid(rmessageid);
    const int32_t result = method(dataOf(instance_), donnees.get(), resultat.pointer(),
                                  keyfolder.get(), parameters.pointer(), messageid.pointer());
    rresultat = resultat.value();
    param = parameters.value();
    rmessageid = messageid.value();
    return result;
}

int32_t MorvellaPrivateClass::RBDHPRIM(const QByteArray& donnees, QByteArray& resultat,
                                       const QByteArray& key, QByteArray& labo,
                                       QByteArray& destinataire) {
    const auto method = bound().dhprim;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&key})) return kTextHoldsNul;
    if (donnees.size() > std::numeric_limits<int32_t>::max()) return kTextTooLong;
    const OwnedHostString data(donnees), keyText(key);
    HostStringSlot result(resultat), laboSlot(labo), destSlot(destinataire);
    const int32_t code =
        method(dataOf(instance_), data.get(), static_cast<int32_t>(donnees.size()),
               result.pointer(), keyText.get(), laboSlot.pointer(), destSlot.pointer());
    resultat = result.value();
    labo = laboSlot.value();
    destinataire = destSlot.value();
    return code;
}

int32_t MorvellaPrivateClass::RBGetEIMSFromDest2(const QString& thefile, QByteArray& from,
                                                 QByteArray& dest, int32_t numdest) {
    const auto method = bound().getEimsFromDest2;
    if (method == nullptr) return kMethodMissing;
    const HostFolderItemHandle file(thefile);
    HostStringSlot fromSlot(from), destSlot(dest);
    const int32_t result =
        method(dataOf(instance_), file.get(), fromSlot.pointer(), destSlot.pointer(), numdest);
    from = fromSlot.value();
    dest = destSlot.value();
    return result;
}

int32_t MorvellaPrivateClass::RBSetEIMSFromDest(const QString& thefile, const QByteArray& from,
                                                const QByteArray& dest) {
    const auto method = bound().setEimsFromDest;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&from, &dest})) return kTextHoldsNul;
    const HostFolderItemHandle file(thefile);
    const OwnedHostString fromText(from), destText(dest);
    return method(dataOf(instance_), file.get(), fromText.get(), destText.get());
}

void MorvellaPrivateClass::RBSha1(const QByteArray& donnees, QByteArray& resultat) {
    const auto method = bound().sha1;
    if (method == nullptr || donnees.contains('\0')) return;
    const OwnedHostString data(donnees);
    HostStringSlot result(resultat);
    method(dataOf(instance_), data.get(), result.pointer());
    resultat = result.value();
}

MorvellaClass::MorvellaClass() : instance_(newInstance(bound().morvellaClass)) {}
MorvellaClass::~MorvellaClass() = default;

int32_t MorvellaClass::RBCrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                                     const QByteArray& rusername, const QByteArray& rkeyfolderpath,
                                     const QByteArray& rfieldto, const QByteArray& rparam,
                                     QByteArray& rmessageid) {
    return callCrypterMem4(bound().crypterMem4, dataOf(instance_), rdonnees, rresultat, rusername,
                           rkeyfolderpath, rfieldto, rparam, rmessageid);
}

int32_t MorvellaClass::RBDecrypterMem4(const QByteArray& rdonnees, QByteArray& rresultat,
                                       const QByteArray& rkeyfolderpath, QByteArray& rmessageid) {
    const auto method = bound().decrypterMem4;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&rdonnees, &rkeyfolderpath})) return kTextHoldsNul;
    const OwnedHostString donnees(rdonnees), keyfolder(rkeyfolderpath);
    HostStringSlot resultat(rresultat), messageid(rmessageid);
    const int32_t result = method(dataOf(instance_), donnees.get(), resultat.pointer(),
                                  keyfolder.get(), messageid.pointer());
    rresultat = resultat.value();
    rmessageid = messageid.value();
    return result;
}

int32_t MorvellaClass::RBCrypterPieceJointe2(const QByteArray& rfileNameSourceFile,
                                             const QByteArray& rfileNameDestFile,
                                             const QByteArray& rusername,
                                             const QByteArray& rkeyfolderpath,
                                             const QByteArray& rfieldto, int32_t format) {
    const auto method = bound().crypterPieceJointe2;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul(
            {&rfileNameSourceFile, &rfileNameDestFile, &rusername, &rkeyfolderpath, &rfieldto}))
        return kTextHoldsNul;
    const OwnedHostString source(rfileNameSourceFile), destination(rfileNameDestFile),
        username(rusername), keyfolder(rkeyfolderpath), fieldto(rfieldto);
    return method(dataOf(instance_), source.get(), destination.get(), username.get(),
                  keyfolder.get(), fieldto.get(), format);
}

int32_t MorvellaClass::RBDecrypterPieceJointe2(const QByteArray& rfileNameSourceFile,
                                               const QByteArray& rpathDestFiles,
                                               const QByteArray& rkeyfolderpath) {
    const auto method = bound().decrypterPieceJointe2;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&rfileNameSourceFile, &rpathDestFiles, &rkeyfolderpath})) return kTextHoldsNul;
    const OwnedHostString source(rfileNameSourceFile), destination(rpathDestFiles),
        keyfolder(rkeyfolderpath);
    return method(dataOf(instance_), source.get(), destination.get(), keyfolder.get());
}

int32_t MorvellaClass::RBDEMIMER(const QByteArray& medonnees, const QByteArray& mailfolder,
                                 const QByteArray& htmlfolder, const QByteArray& pjfolder,
                                 int32_t foldersarefiles) {
    const auto method = bound().demimer;
    if (method == nullptr) return kMethodMissing;
    if (anyHoldsNul({&medonnees, &mailfolder, &htmlfolder, &pjfolder})) return kTextHoldsNul;
    const OwnedHostString message(medonnees), mail(mailfolder), html(htmlfolder), pj(pjfolder);
    return method(dataOf(instance_), message.get(), mail.get(), html.get(), pj.get(),
                  foldersarefiles);
}
