// What each result code of the library means, in a few words for the log: an operator reading
// "CONTENEUR ERR\t-74" learns nothing from the number alone. One entry per value; where several
// codes share a value (ResultCodes.h says why), the entry names each meaning, since the value
// alone cannot tell them apart. The texts are plain UTF-8 without TAB or line end, so that they
// can stand inside one field of a log line.
#pragma once

#include <cstdint>
#include <string_view>

#include "ResultCodes.h"

namespace MorvResult {

// One row of the table: a value and the text logged for it. The row owns no memory, so its text
// must outlive it; the string literals used below last as long as the program.
struct Description {
    // The number as entry points return it. It stands for every name that shares the value: -5 is
    // kLayerKeyMissing, kEnvelopeNoRecipients and kModelNoParts at once.
    std::int32_t code;
    std::string_view text;
};

// Describe() takes the first entry whose value matches, so a second entry with the same value
// would never be reached. A new name for a value already listed must therefore extend that entry's
// text; a new value needs a line of its own. The order of the entries has no effect on the result
// as long as the values stay distinct. Codes kept outside ResultCodes.h, such as the -401 and -402
// of CharsetConverter, have no entry here.
inline constexpr Description kDescriptions[] = {
    {kOk, "succès"},
    {kDecode64OutputFull, "sortie pleine, décodage base64 arrêté"},
    {kEnvelopeSenderSize, "expéditeur de l'enveloppe vide ou trop long"},
    {kFailed, "échec d'ouverture, de lecture ou d'écriture, ou argument refusé"},
    {kNotOpen, "fichier non ouvert, ressources illisibles, sortie trop petite ou pièce non écrite"},
    {kArmourChecksum, "somme de contrôle de l'armure fausse, ou démimage impossible"},
    {kArmourMalformed, "armure malformée, couche trop courte ou enveloppe sans expéditeur"},
    {kLayerKeyMissing,
     "clé introuvable ou mal nommée, enveloppe sans destinataire ou message sans partie"},
    {kBadKeyVersion, "version de clé inconnue ou fichier de clé trop court"},
    {kNoMemory, "mémoire insuffisante"},
    {kKeyOffsetOutside, "position hors de la clé"},
    {kModelConversionMemory, "mémoire insuffisante pour une conversion"},
    {kContainerCannotCreate, "fichier du conteneur impossible à créer"},
    {kContainerFormat2, "conteneur au format 2 non pris en charge"},
    {kDemimer2HtmlNotWritten, "partie HTML impossible à écrire"},
    {kContainerReadFailed, "fichier illisible pour le conteneur"},
    {kContainerWriteFailed, "écriture impossible pour le conteneur"},
    {kSignNullArgument, "argument manquant"},
    {kFileNotFound, "fichier ou clé introuvable"},
    {kContainerTooLarge, "conteneur ou fichier trop gros"},
    {kTextHoldsNul, "texte contenant un octet nul"},
    {kContainerEmpty, "conteneur vide ou sans marque"},
    {kContainerMalformed, "conteneur tronqué ou incohérent"},
    {kContainerBadName, "nom de fichier refusé dans le conteneur"},
    {kContainerNoSource, "aucun fichier à empaqueter"},
    {kHprimTooLarge, "texte HPRIM trop gros une fois décompressé"},
    {kMimeBadName, "nom de pièce jointe refusé"},
    {kMimeTooDeep, "parties MIME trop imbriquées"},
    {kEnvelopeValueTooLong, "expéditeur ou destinataire trop long pour l'enveloppe"},
    {kEnvelopeWriteFailed, "enveloppe impossible à écrire"},
    {kInfoKeyMissing, "fichier de clé introuvable, ou destinataire absent de l'enveloppe"},
    {kModelContentOpen, "fichier de contenu impossible à ouvrir"},
    {kModelRecordMismatch, "enregistrement d'un autre message"},
    {kModelContentWrite, "fichier de contenu impossible à écrire"},
    {kModelTooLong, "valeur trop longue pour son champ"},
    {kModelNoText, "message sans texte ou date illisible"},
    {kModelNoBoundary, "message multipart sans frontière"},
    {kModelNoMemory, "mémoire insuffisante pour le message"},
    {kModelNullDestination, "destination manquante"},
    {kModelNoSuchItem, "partie ou ligne d'en-tête introuvable"},
    {kModelNoBasicHeader, "aucun message généré"},
    {kModelBadName, "nom de fichier ou de dépôt refusé"},
    {kSignNoKey, "aucune clé privée chargée"},
    {kSignCannotCreate, "objet de signature impossible à créer"},
    {kSignNoValue, "valeur absente après une marque de signature"},
    {kSignBadModeText, "texte du mode de signature illisible"},
    {kSignBadMode, "mode de signature inconnu"},
    {kSignBadLength, "signature illisible ou de longueur fausse"},
    {kSignMismatch, "signature fausse pour ce texte"},
    {kSignKeyNotRsa, "clé autre que RSA"},
    {kSignBadKeyId, "identifiant de clé refusé"},
    {kSignBadNotary, "numéro de notaire négatif"},
    {kSignBlockBounds, "bloc de signature mal délimité"},
    {kSignWrongPassword, "mot de passe de la clé privée faux ou absent"},
    {kSignKeyMalformed, "fichier de clé privée illisible"},
    {kSignKeyCheckFailed, "clé privée incohérente"},
    {kSignCertificateMalformed, "fichier de certificat illisible"},
    {kSignPathTooLong, "chemin trop long, ou dernière partie MIME impossible à écrire"},
    {kPartNoMemory, "mémoire insuffisante pour une partie"},
    {kPartNoDestination, "destination ou texte base64 manquant"},
    {kPartNothing, "rien à décoder ou élément introuvable"},
    {kSignNoBlock, "aucun bloc de signature"},
    {kKeyLengthMismatch, "longueur du fichier de clé fausse"},
    {kKeyYearTooOld, "clé antérieure à 2010"},
    {kCrcMismatch, "CRC du fichier de clé faux"},
    {kKeyNotTheLayers, "clé différente de celle qui a chiffré le message"},
    {kKeyUseUnrecorded, "usage de la clé impossible à enregistrer"},
};

// Named rather than written inside Describe(), so that a caller can compare a result with it and
// print the bare number instead.
inline constexpr std::string_view kUnknownCode = "code inconnu";

// The description of a code, or kUnknownCode for a value the library does not define.
constexpr std::string_view Describe(std::int32_t code) {
    // A plain walk over the whole table: no index to keep in step when a line is added, and it can
    // run at compile time. The loop takes its bound from the array, so no end marker is needed.
    for (const Description& entry : kDescriptions) {
        // The view returned points at the literal itself, so the caller may keep it and has
        // nothing to free. Example: -2 gives the one text that covers kNotOpen, kEnvelopeNoFork,
        // kEncodeTooSmall and kDemimer2AttachmentNotWritten.
        if (entry.code == code) return entry.text;
    }
    // Reached when no entry matches, for example for -401. The caller gets a printable text for
    // whatever number it passes, without a special case for failure.
    return kUnknownCode;
}

}  // namespace MorvResult
