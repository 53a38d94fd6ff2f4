// Stand-in for the companion plug-in that registers MorvellaClass: the five methods the program
// calls, each over this library's engine with the same arguments (empty cc and bcc for the text
// encryption). The eight methods the program binds but never calls have no declaration here.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "ContainerPacking.h"
#include "MimeUnpacker.h"
#include "PluginApi.h"
#include "PluginDeclarations.h"
#include "PluginGlue.h"
#include "TextMethods.h"

// Named rather than anonymous so that tests can build both plug-ins into one program.
namespace MorvellaPlugin {

using PluginGlue::entryOf;

std::int32_t RBDecrypterMem4(void* /*self*/, HostString rdonnees, HostString* rresultat,
                             HostString rkeyfolderpath, HostString* rmessageid) {
    return TextMethods::decrypterMem4(rdonnees, rresultat, rkeyfolderpath, nullptr, rmessageid);
}

// ---- Attachment container ----

// Packs the source files ("|"-separated paths) into an encrypted container at the destination;
// the container is written only on success.
std::int32_t RBCrypterPieceJointe2(void* /*self*/, HostString rfileNameSourceFile,
                                   HostString rfileNameDestFile, HostString rusername,
                                   HostString rkeyfolderpath, HostString rfieldto,
                                   std::int32_t format) {
    return PluginGlue::guarded([&] {
        const std::string sources(PluginGlue::view(rfileNameSourceFile));
        const std::string destination(PluginGlue::view(rfileNameDestFile));
        const std::string user(PluginGlue::view(rusername));
        const std::string keyFolder(PluginGlue::view(rkeyfolderpath));
        const std::string to(PluginGlue::view(rfieldto));
        if (PluginGlue::anyHoldsNul({sources, destination, user, keyFolder, to})) {
            return MorvResult::kTextHoldsNul;
        }
        return MORCrypterPieceJointe2(sources.c_str(), destination.c_str(), user.c_str(),
                                      keyFolder.c_str(), to.c_str(), format, 0);
    });
}

// Unpacks a container into the destination folder (a path ending with "/"); a container that
// does not load, or that holds a refused name, writes nothing.
std::int32_t RBDecrypterPieceJointe2(void* /*self*/, HostString rfileNameSourceFile,
                                     HostString rpathDestFiles, HostString rkeyfolderpath) {
    return PluginGlue::guarded([&] {
        const std::string source(PluginGlue::view(rfileNameSourceFile));
        const std::string folder(PluginGlue::view(rpathDestFiles));
        const std::string keyFolder(PluginGlue::view(rkeyfolderpath));
        if (PluginGlue::anyHoldsNul({source, folder, keyFolder})) {
            return MorvResult::kTextHoldsNul;
        }
        return MORDecrypterPJ(source.c_str(), folder.c_str(), keyFolder.c_str(), 0);
    });
}

// ---- MIME unpacking ----

// Splits a MIME entity into files of the three folders (or three file paths when
// foldersarefiles is not 0). The entity is taken whole, NUL bytes included; a path holding a NUL
// byte is refused.
std::int32_t RBDEMIMER(void* /*self*/, HostString medonnees, HostString mailfolder,
                       HostString htmlfolder, HostString pjfolder, std::int32_t foldersarefiles) {
    return PluginGlue::guarded([&] {
        const std::string_view mail = PluginGlue::view(medonnees);
        const std::string_view mailFolder = PluginGlue::view(mailfolder);
        const std::string_view htmlFolder = PluginGlue::view(htmlfolder);
        const std::string_view attachmentFolder = PluginGlue::view(pjfolder);
        if (PluginGlue::anyHoldsNul({mailFolder, htmlFolder, attachmentFolder})) {
            return MorvResult::kTextHoldsNul;
        }
        return VardekDemimer(mail, mailFolder, htmlFolder, attachmentFolder, foldersarefiles);
    });
}

// ---- Class record ----

const PluginMethodDefinition MorvellaClassMethods[] = {
    {entryOf(&TextMethods::crypterMem4), nullptr, PluginDeclarations::kRBCrypterMem4,
     kPluginFlagConsoleSafe},
    {entryOf(&RBDecrypterMem4), nullptr, PluginDeclarations::kRBDecrypterMem4,
     kPluginFlagConsoleSafe},
    {entryOf(&RBCrypterPieceJointe2), nullptr, PluginDeclarations::kRBCrypterPieceJointe2,
     kPluginFlagConsoleSafe},
    {entryOf(&RBDecrypterPieceJointe2), nullptr, PluginDeclarations::kRBDecrypterPieceJointe2,
     kPluginFlagConsoleSafe},
    {entryOf(&RBDEMIMER), nullptr, PluginDeclarations::kRBDEMIMER, kPluginFlagConsoleSafe},
};

PluginClassDefinition MorvellaClassDefinition = {
    .version = 9,
    .name = PluginDeclarations::kMorvellaClass,
    .superName = nullptr,
    .dataSize = 1,
    .constructor = &PluginGlue::noInstanceHook,
    .destructor = &PluginGlue::noInstanceHook,
    .properties = nullptr,
    .propertyCount = 0,
    .methods = MorvellaClassMethods,
    .methodCount = std::size(MorvellaClassMethods),
    .events = nullptr,
    .eventCount = 0,
    .eventInstances = nullptr,
    .eventInstanceCount = 0,
    .interfaces = "",
    .bindings = nullptr,
    .bindingCount = 0,
    .constants = nullptr,
    .constantCount = 0,
    .flags = kPluginFlagConsoleSafe,
    .sharedProperties = nullptr,
    .sharedPropertyCount = 0,
    .sharedMethods = nullptr,
    .sharedMethodCount = 0,
};

std::int32_t PluginEntry() {
    return PluginGlue::host().registerClass(&MorvellaClassDefinition);
}

}  // namespace MorvellaPlugin

extern "C" __attribute__((visibility("default"))) int32_t MorvPluginMain(
    const PluginHostApi* host) {
    return PluginGlue::runMain(host, &MorvellaPlugin::PluginEntry);
}
