// The fixed mail values of the Nevora exchange, given as values so that tests choose their own.
#pragma once

#include <QByteArray>

#include "BuildSettings.h"

struct NevoraDomains {
    QByteArray network;     // the network's medical mail domain (Reply-To parameter)
    QByteArray regional;    // the network's regional medical mail domain (routes)
    QByteArray postmaster;  // the address of mail that has nowhere else to go

    static NevoraDomains fromBuildSettings() {
        return {BuildSettings::kNetworkDomain, BuildSettings::kRegionalDomain,
                BuildSettings::kPostmasterAddress};
    }
};
